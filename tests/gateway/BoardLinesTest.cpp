// The foundation's inputs and relay over the gateway's shared sysfs lines, as the board's input
// layer builds them.
#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"
#include "gateway/Gpio.h"

#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace board_lines_test {

namespace {

using tolmtest::SandboxRoot;
using tolmtest::TempDir;

// The sysfs tree of the GPIO class as ordinary files under the sandbox root; the line code
// appends to them, so each file shows everything written.
class BoardLinesTest : public ::testing::Test {
protected:
    BoardLinesTest() { m_root.dir().write("sys/class/gpio/export", ""); }

    void MakeLine(int number, const std::string& direction, const std::string& value) const {
        std::string dir = "sys/class/gpio/gpio" + std::to_string(number) + "/";
        m_root.dir().write(dir + "direction", direction);
        m_root.dir().write(dir + "value", value);
        m_root.dir().write(dir + "edge", "");
    }
    std::string Read(int number, const std::string& name) const {
        return TempDir::read(m_root.host("/sys/class/gpio/gpio" + std::to_string(number) + "/" + name));
    }

    SandboxRoot m_root;
};

TEST_F(BoardLinesTest, RelayPulsesItsSharedCoilLines) {
    MakeLine(30, "out\n", "0\n");
    MakeLine(31, "out\n", "0\n");
    std::vector<unsigned char> values;
    UtilsCpp::LatchingRelay<SharedGpio> relay(30, 31, 0, 1, [&values](unsigned char v) { values.push_back(v); });
    EXPECT_EQ(TempDir::read(m_root.host("/sys/class/gpio/export")), "3031");
    // Both lines rested, then the on line pulsed into the initial value.
    EXPECT_EQ(Read(30, "value"), "0\n010");
    EXPECT_EQ(Read(31, "value"), "0\n0");
    relay.SetValue(0);
    EXPECT_EQ(Read(31, "value"), "0\n010");
    EXPECT_EQ(values, (std::vector<unsigned char>{1, 0}));
    EXPECT_EQ(Read(30, "direction"), "out\n"); // a shared output keeps its direction
}

TEST_F(BoardLinesTest, CountingInputAndVoltageCurrentInputDriveTheirSharedLines) {
    MakeLine(40, "in\n", "");
    UtilsCpp::CountingGeneralInput<SharedGpio> input(5, 40, 1);
    EXPECT_EQ(Read(40, "direction"), "in\nhigh"); // made an output at the class level

    m_root.dir().write("sys/bus/iio/devices/iio:device0/in_voltage3_raw", "2000\n");
    MakeLine(7, "out\n", "1\n");
    UtilsCpp::VoltageCurrentADC<SharedGpio> adc({7, 1, 3, 0, 0.25f, 0.01f});
    EXPECT_EQ(adc.GetScaleCoef(), 0.01f); // the line reads the current level
    MakeLine(7, "out\n", "0\n");
    EXPECT_EQ(adc.GetScaleCoef(), 0.25f);
    EXPECT_EQ(adc.GetValue(), 2000u);
}

} // namespace

} // namespace board_lines_test
