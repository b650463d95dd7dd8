#include "gateway/GpioLine.h"

#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using tolmtest::SandboxRoot;
using tolmtest::TempDir;

// The sysfs tree of the GPIO class as ordinary files under the sandbox root; the line code
// appends to them, so each file shows everything written.
class GpioLineTest : public ::testing::Test {
protected:
    GpioLineTest() { m_root.dir().write("sys/class/gpio/export", ""); }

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

TEST_F(GpioLineTest, FactoryMakesSharedLinesThatReachTheirFiles) {
    MakeLine(12, "in\n", "1\n");
    MakeLine(13, "out\n", "0\n");
    UtilsCpp::GpioLineFactory factory = MakeSharedGpioLine;
    std::shared_ptr<UtilsCpp::GpioLine> input = factory(12, "CountPulseTask_12", true, 0);
    std::shared_ptr<UtilsCpp::GpioLine> output = factory(13, "LatchingRelay_13", false, 1);
    EXPECT_EQ(TempDir::read(m_root.host("/sys/class/gpio/export")), "1213");
    EXPECT_EQ(Read(12, "direction"), "in\n");
    EXPECT_EQ(Read(13, "direction"), "out\n"); // an output keeps its level

    EXPECT_EQ(input->DoGetValue(), 1);
    input->DoSetEdge(true, true);
    EXPECT_EQ(Read(12, "edge"), "both");
    int fd = input->DoOpenEdge();
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf - 1), 2);
    EXPECT_STREQ(buf, "1\n");
    close(fd);

    output->DoSetValue(1);
    EXPECT_EQ(Read(13, "value"), "0\n1");
}

TEST_F(GpioLineTest, NewOutputStartsAtItsLevel) {
    MakeLine(20, "in\n", "");
    std::shared_ptr<UtilsCpp::GpioLine> line = MakeSharedGpioLine(20, "CountingGeneralInput_3", false, 0);
    EXPECT_EQ(Read(20, "direction"), "in\nlow");
}

} // namespace
