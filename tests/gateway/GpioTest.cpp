#include "gateway/Gpio.h"

#include "foundation/base/SystemClock.h"
#include "support/AssertCapture.h"
#include "support/FileEventLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace gpio_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::FileEventLog;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;
using Events = std::vector<std::string>;

// A fake of the GPIO class under a sandbox root: ordinary files that keep everything written to
// them (the code appends), so a test sees each write. Unlike the kernel, a file never changes on
// its own: a direction file says what the test put there first.
class GpioTest : public ::testing::Test {
protected:
    GpioTest() {
        m_root.dir().write("sys/class/gpio/export", "");
        m_root.dir().write("sys/class/gpio/unexport", "");
    }

    std::string ClassFile(const std::string& name) const { return m_root.host("/sys/class/gpio/" + name); }
    std::string LineFile(const std::string& number, const std::string& name) const {
        return ClassFile("gpio" + number + "/" + name);
    }
    void MakeLine(const std::string& number, const std::string& direction, const std::string& value) const {
        m_root.dir().write("sys/class/gpio/gpio" + number + "/direction", direction);
        m_root.dir().write("sys/class/gpio/gpio" + number + "/value", value);
        m_root.dir().write("sys/class/gpio/gpio" + number + "/edge", "");
    }
    FileEventLog Watch(const std::string& number) const {
        return FileEventLog({m_root.host("/sys/class/gpio"), m_root.host("/sys/class/gpio/gpio" + number)});
    }
    static std::string Read(const std::string& path) { return TempDir::read(path); }

    SandboxRoot m_root;
};

TEST_F(GpioTest, GetValueMakesTheLineAnInputOnceThenReads) {
    MakeLine("17", "", "1\n");
    FileEventLog log = Watch("17");
    Gpio gpio("17", "test", false);
    EXPECT_EQ(gpio.GetValue(), 1);
    EXPECT_EQ(log.events(), (Events{"write gpio/export", "write gpio17/direction", "read gpio17/value"}));
    EXPECT_EQ(gpio.GetValue(), 1);
    EXPECT_EQ(log.events(), (Events{"read gpio17/value"}));
    EXPECT_EQ(Read(ClassFile("export")), "17");
    EXPECT_EQ(Read(LineFile("17", "direction")), "in");
}

TEST_F(GpioTest, SetValueOnAFreshLineMakesAnOutputAlreadyAtTheLevel) {
    struct Case {
        int value;
        const char* direction;
    } cases[] = {{1, "high"}, {0, "low"}, {5, "high"}};
    for (const Case& c : cases) {
        MakeLine("4", "out\n", "");
        FileEventLog log = Watch("4");
        Gpio gpio("4", "test", false);
        gpio.SetValue(c.value);
        EXPECT_EQ(log.events(),
                  (Events{"write gpio/export", "write gpio4/direction", "read gpio4/direction", "write gpio4/value"}))
            << c.value;
        EXPECT_EQ(Read(LineFile("4", "direction")), std::string("out\n") + c.direction);
        EXPECT_EQ(Read(LineFile("4", "value")), std::to_string(c.value));
    }
}

TEST_F(GpioTest, SetValueAfterGetValueTurnsTheLineBackIntoAnOutput) {
    MakeLine("4", "out\n", "0\n");
    Gpio gpio("4", "test", false);
    EXPECT_EQ(gpio.GetValue(), 0);
    gpio.SetValue(1);
    gpio.SetValue(0); // already an output: only the value
    EXPECT_EQ(Read(LineFile("4", "direction")), "out\ninhigh");
    EXPECT_EQ(Read(LineFile("4", "value")), "0\n10");
}

TEST_F(GpioTest, ReadValueTexts) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"1\n", 1}, {"0\n", 0}, {"1", 1}, {"", 0}, {"x\n", 0}, {"0\n1\n", 0}};
    for (const Case& c : cases) {
        MakeLine("3", "in\n", c.text);
        Gpio gpio("3", "test", false);
        EXPECT_EQ(gpio.DoGetValue(), c.value) << c.text;
    }
}

TEST_F(GpioTest, SharedLineRewritesTheDirectionOnlyWhenTheKernelShowsAnother) {
    struct Case {
        const char* before;
        bool input;
        int level;
        const char* after;
    } cases[] = {
        {"out\n", false, 1, "out\n"}, // an output keeps its level until the first write
        {"out\n", false, 0, "out\n"},  {"in\n", true, 0, "in\n"},     {"in\n", false, 1, "in\nhigh"},
        {"in\n", false, 0, "in\nlow"}, {"out\n", true, 1, "out\nin"}, {"", false, 0, "low"},
    };
    for (const Case& c : cases) {
        MakeLine("7", c.before, "");
        FileEventLog log = Watch("7");
        SharedGpio gpio(7, "shared", c.input, c.level);
        EXPECT_EQ(Read(LineFile("7", "direction")), c.after) << c.before << c.input << c.level;
        EXPECT_EQ(Read(LineFile("7", "value")), "");
        Events events = log.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], "write gpio/export");
        EXPECT_EQ(events[1], "read gpio7/direction");
    }
    EXPECT_EQ(Read(ClassFile("export")), "7777777");
}

TEST_F(GpioTest, SharedLineReadsAndWritesLeaveTheDirectionAlone) {
    MakeLine("8", "out\n", "1\n");
    SharedGpio gpio("8", "relay", false, 1);
    EXPECT_EQ(gpio.GetValue(), 1);
    gpio.SetValue(0);
    EXPECT_EQ(Read(LineFile("8", "direction")), "out\n");
    EXPECT_EQ(Read(LineFile("8", "value")), "1\n0");
}

TEST_F(GpioTest, WritingTheValueOfALineThatIsNotAnOutputIsRefused) {
    MakeLine("8", "in\n", "1\n");
    SharedGpio gpio("8", "relay", true, 0);
    AssertCapture asserts;
    gpio.SetValue(0);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] Direction in instead of out for relay in DoSetValue (", 0),
              0u)
        << asserts.messages()[0];
    EXPECT_EQ(Read(LineFile("8", "value")), "1\n");
}

TEST_F(GpioTest, DestructionReleasesOnlyWhenAsked) {
    MakeLine("9", "in\n", "0\n");
    { Gpio gpio("9", "kept", false); }
    { SharedGpio gpio(9, "shared", true, 0); }
    EXPECT_EQ(Read(ClassFile("unexport")), "");
    { Gpio gpio("9", "released", true); }
    EXPECT_EQ(Read(ClassFile("unexport")), "9");
    EXPECT_EQ(Read(ClassFile("export")), "999");
}

TEST_F(GpioTest, EdgeKeywords) {
    struct Case {
        bool rising;
        bool falling;
        const char* text;
    } cases[] = {{true, true, "both"}, {true, false, "rising"}, {false, true, "falling"}, {false, false, "none"}};
    MakeLine("5", "in\n", "0\n");
    SharedGpio gpio(5, "counter", true, 0);
    for (const Case& c : cases) {
        m_root.dir().write("sys/class/gpio/gpio5/edge", "");
        gpio.DoSetEdge(c.rising, c.falling);
        EXPECT_EQ(Read(LineFile("5", "edge")), c.text);
    }
}

TEST_F(GpioTest, OpenEdgeGivesTheValueFileToTheCaller) {
    MakeLine("5", "in\n", "1\n");
    SharedGpio gpio(5, "counter", true, 0);
    int fd = gpio.DoOpenEdge();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "1\n");
    EXPECT_EQ(write(fd, "0", 1), -1); // read-only
    close(fd);

    AssertCapture asserts;
    SharedGpio missing(6, "missing", true, 0);
    asserts.clear();
    EXPECT_EQ(missing.DoOpenEdge(), -1);
}

TEST_F(GpioTest, FilesThatCannotBeOpenedAreReportedWithTheFunction) {
    AssertCapture asserts;
    {
        Gpio gpio("12", "absent", true); // no gpio12 folder
        EXPECT_EQ(gpio.GetValue(), 0);
        EXPECT_EQ(gpio.DoGetDirection(), "");
        gpio.DoSetEdge(true, false);
        gpio.SetValue(1);
    }
    std::vector<std::string> functions = {"DoSetDirection", "DoGetValue",     "DoGetDirection", "DoSetEdge",
                                          "DoSetDirection", "DoGetDirection", "DoSetValue"};
    std::vector<std::string> messages = asserts.messages();
    ASSERT_EQ(messages.size(), functions.size());
    for (size_t i = 0; i < functions.size(); ++i) {
        std::string expected = "***** [ASSERT] Open failed 2 in " + functions[i] + " (";
        if (functions[i] == "DoSetValue")
            expected = "***** [ASSERT] Direction  instead of out for absent in DoSetValue (";
        EXPECT_EQ(messages[i].rfind(expected, 0), 0u) << messages[i];
        EXPECT_NE(messages[i].find("Gpio.cpp, "), std::string::npos) << messages[i];
    }

    // Without the class files, export and unexport are reported too.
    unlink(ClassFile("export").c_str());
    unlink(ClassFile("unexport").c_str());
    asserts.clear();
    { Gpio gpio("12", "absent", true); }
    messages = asserts.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("***** [ASSERT] Open failed 2 in Gpio (", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("***** [ASSERT] Open failed 2 in ~Gpio (", 0), 0u) << messages[1];
}

TEST_F(GpioTest, ANumberThatIsNotDecimalNeverFormsAPath) {
    MakeLine("7", "out\n", "0\n");
    std::string outside = m_root.dir().write("tmp/direction", "out\n");
    m_root.dir().write("tmp/value", "1\n");
    AssertCapture asserts;
    Gpio gpio("7/../../../../tmp", "bad", false);
    EXPECT_EQ(gpio.GetValue(), 0);
    gpio.SetValue(1);
    EXPECT_EQ(gpio.DoOpenEdge(), -1);
    EXPECT_EQ(Read(outside), "out\n");
    EXPECT_EQ(Read(m_root.host("/tmp/value")), "1\n");
    for (const std::string& message : asserts.messages()) {
        if (message.find("Open failed") != std::string::npos) {
            EXPECT_NE(message.find("Open failed 22 in "), std::string::npos) << message;
        }
    }
    EXPECT_GE(asserts.count(), 3u);
}

// FakeGpio follows the process's wall clock; under the sandbox root setting it only moves an
// offset, which the test puts back.
TEST(FakeGpioTest, FollowsTheWallClockInTwentySecondPeriods) {
    SandboxRoot root;
    struct Case {
        time_t second;
        int value;
    } cases[] = {{1700000000, 0}, {1700000009, 0}, {1700000010, 1}, {1700000019, 1}, {1700000020, 0}};
    FakeGpio fake;
    for (const Case& c : cases) {
        // Retry when the second ran out between setting the clock and reading it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            struct timespec at = {c.second, 0};
            ASSERT_EQ(U_SetSystemClock(&at), 0);
            int value = fake.GetValue();
            if (U_Time() != c.second)
                continue;
            EXPECT_EQ(value, c.value) << c.second;
            break;
        }
    }
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_EQ(0, U_SetSystemClock(&now));
}

} // namespace

} // namespace gpio_test
