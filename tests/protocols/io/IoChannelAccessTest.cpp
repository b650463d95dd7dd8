/*
 * Checks how board channels are lent out and turned into raw values, against GPIO lines and
 * converter files held in a sandbox. The tests fill a DigitalIoBus with converters and a relay,
 * then either borrow an item directly or let readValue borrow it for one read. A borrowed item is
 * blocked for others until its handle is released, and this decides whether a second user is
 * refused or waits. Analogue reads go from the converter file through ScaledCount, whose limits
 * are also tested alone.
 */
#include "protocols/io/IoChannelAccess.h"

#include "foundation/utils/Exceptions.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace io_channel_access_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::SandboxGpio;

// Converter channel 4 with both scale factors: 5.243 applies to IO_TYPE_ANALOG and 2.577 to
// IO_TYPE_ANALOG_2.
UtilsCpp::VoltageCurrentAdcConf Adc0() {
    return {92, 1, 4, 0, 2.577f, 5.243f};
}

// ---- the buses ----------------------------------------------------------------------------------

class IoBusTest : public ::testing::Test {
protected:
    IoBusTest() {
        for (int channel : {4, 5})
            WriteConverter(channel, "1000\n");
    }
    // Replaces the whole content of a converter's raw file below the sandbox root, so a test can
    // change the reading between two reads.
    void WriteConverter(int channel, const std::string& text) {
        const std::string path =
            board.host("/sys/bus/iio/devices/iio:device0/in_voltage" + std::to_string(channel) + "_raw");
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }

    tolmtest::SandboxRoot board;
    tolmtest::ScopedGpioRecorder gpios;
};

TEST_F(IoBusTest, ItemsAreLentToOneUserAndMissingBusesNamed) {
    io::internal::DigitalIoBus<SandboxGpio> buses;
    buses.adcs().Insert(0, std::make_unique<UtilsCpp::VoltageCurrentADC<SandboxGpio>>(Adc0()));
    buses.outputs().Insert(0, std::make_unique<UtilsCpp::LatchingRelay<SandboxGpio>>(124, 116, 1, 0, nullptr));
    // The handle has to stay in scope: the converter counts as lent for as long as it lives, and
    // that makes the second borrow throw.
    auto held = buses.adcs().PreemptADC(0, "holder");
    EXPECT_THROW(buses.adcs().PreemptADC(0, "second"), UtilsCpp::TryAgainException);
    struct Case {
        std::function<void()> borrow;
        const char* text;
    } cases[] = {
        {[&] { buses.adcs().PreemptADC(4, "x"); }, ", ADC not found for this driver : 4"},
        {[&] { buses.inputs().PreemptInput(0, "x"); }, ", input not found for this driver : 0"},
        {[&] { buses.outputs().PreemptOutput(1, 100, "x"); }, ", output not found for this driver : 1"},
    };
    for (const Case& c : cases) {
        try {
            c.borrow();
            // Reached when the borrow succeeds, which is the failure here. An exception of another
            // type is not caught and fails the test as well.
            ADD_FAILURE() << c.text;
        } catch (const UtilsCpp::IndexOutOfRangeException& e) {
            const std::string what = e.what();
            // Passes when the text is found: the comparison with npos has to be false.
            EXPECT_EQ(std::string::npos == what.find(c.text), false) << what;
        }
    }
    // A relay read waits for a writer that gives it back within 100 ms.
    auto relay = buses.outputs().PreemptOutput(0, 100, "writer");
    std::thread writer([&relay] {
        // 20 ms is well inside the 100 ms, yet long enough for the read below to normally find the
        // relay still lent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        relay.reset();
    });
    std::vector<uint32_t> last{0, 0, 0};
    io::internal::PulseSimulation simulation;
    EXPECT_EQ(0u, io::internal::readValue(0, io::IO_TYPE_RELAY, last, buses, false, simulation).raw);
    // The thread refers to the local relay handle and must end before that goes out of scope.
    // Destroying a thread not yet joined would also terminate the program.
    writer.join();
    // A relay bus other than 0 is refused before any borrow.
    EXPECT_THROW(io::internal::readValue(1, io::IO_TYPE_RELAY, last, buses, false, simulation),
                 UtilsCpp::IndexOutOfRangeException);
    EXPECT_THROW(io::internal::readValue(0, static_cast<io::IoType>(7), last, buses, false, simulation),
                 UtilsCpp::NotImplementedException);
}

TEST_F(IoBusTest, AnalogueReadSetsTheModeOnlyWhenItChanges) {
    io::internal::DigitalIoBus<SandboxGpio> buses;
    buses.adcs().Insert(0, std::make_unique<UtilsCpp::VoltageCurrentADC<SandboxGpio>>(Adc0()));
    std::vector<uint32_t> last{0, 0, 0};
    io::internal::PulseSimulation simulation;
    // Drops the operations from building the converter, so that the counts below come from the
    // reads alone.
    gpios->Clear();
    EXPECT_EQ(5243u, io::internal::readValue(0, io::IO_TYPE_ANALOG, last, buses, false, simulation).raw);
    EXPECT_TRUE(gpios->Ops("set").empty()) << "already at the mode level";
    // 1000 times 2.577f falls just short of 2577 in binary and is truncated to 2576. This is the
    // first read in the other mode, so the mode line is set once.
    EXPECT_EQ(2576u, io::internal::readValue(0, io::IO_TYPE_ANALOG_2, last, buses, false, simulation).raw);
    ASSERT_EQ(1u, gpios->Ops("set").size());
    // Text that is no number and, further down, a missing file must both raise an exception
    // instead of passing as a reading of 0.
    WriteConverter(4, "x\n");
    EXPECT_THROW(io::internal::readValue(0, io::IO_TYPE_ANALOG, last, buses, false, simulation),
                 UtilsCpp::SystemException);
    fs::remove(board.host("/sys/bus/iio/devices/iio:device0/in_voltage4_raw"));
    EXPECT_THROW(io::internal::readValue(0, io::IO_TYPE_ANALOG, last, buses, false, simulation),
                 UtilsCpp::SystemException);
}

TEST(ScaledCount, TruncatesSaturatesAndLeavesTheCountForAnUnusableCoefficient) {
    EXPECT_EQ(2576u, io::internal::ScaledCount(1000, 2.577f));
    EXPECT_EQ(0u, io::internal::ScaledCount(1000, -1.0f));
    // The product of 8000000000 does not fit 32 bits and stops at the largest count instead of
    // wrapping round. A negative product stops at 0 in the same way.
    EXPECT_EQ(UINT32_MAX, io::internal::ScaledCount(4000000000u, 2.0f));
    EXPECT_EQ(1000u, io::internal::ScaledCount(1000, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(1000u, io::internal::ScaledCount(1000, std::nanf("")));
    EXPECT_EQ(7u, io::internal::ScaledCount(7, 1.0f));
}

} // namespace

} // namespace io_channel_access_test
