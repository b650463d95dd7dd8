#include "app/BoardIo.h"

#include "protocols/io/IoChannelAccess.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace board_io_test {

namespace {

// Each analogue input of the board reads a converter count of 1000 as 5243 with its mode line at
// the mode level (the first analogue kind) and 2576 with it at the other (the second kind): one
// scale per mode, the same on the four inputs.
TEST(BoardIo, EachAnalogueInputScalesItsCountByItsMode) {
    tolmtest::SandboxRoot board;
    tolmtest::ScopedGpioRecorder gpios;
    const auto inputs = Tolm2Fw::BoardAnalogueInputs();
    ASSERT_EQ(4u, inputs.size());
    io::internal::DigitalIoBus<tolmtest::SandboxGpio> buses;
    const int channels[] = {4, 5, 8, 9};
    for (unsigned bus = 0; bus < inputs.size(); ++bus) {
        EXPECT_EQ(channels[bus], inputs[bus].channel) << bus;
        const std::string path =
            board.host("/sys/bus/iio/devices/iio:device0/in_voltage" + std::to_string(channels[bus]) + "_raw");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "1000\n";
        buses.adcs().Insert(bus, std::make_unique<UtilsCpp::VoltageCurrentADC<tolmtest::SandboxGpio>>(inputs[bus]));
    }
    const std::vector<uint32_t> last{0, 0, 0};
    io::internal::PulseSimulation simulation;
    for (unsigned bus = 0; bus < inputs.size(); ++bus) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(5243u, io::internal::readValue(bus, io::IO_TYPE_ANALOG, last, buses, false, simulation).raw);
        EXPECT_EQ(2576u, io::internal::readValue(bus, io::IO_TYPE_ANALOG_2, last, buses, false, simulation).raw);
        EXPECT_EQ(5243u, io::internal::readValue(bus, io::IO_TYPE_ANALOG, last, buses, false, simulation).raw);
    }
}

} // namespace

} // namespace board_io_test
