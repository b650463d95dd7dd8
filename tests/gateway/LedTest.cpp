#include "gateway/Led.h"

#include "support/AssertCapture.h"
#include "support/FileEventLog.h"
#include "support/SandboxLed.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace led_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::FileEventLog;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;
using Events = std::vector<std::string>;

// A fake LED class under a sandbox root: each LED folder holds ordinary attribute files, which
// keep the last text written (the code truncates); the order of the writes comes from the
// event log.
class LedTest : public ::testing::Test {
protected:
    void MakeLed(const std::string& folder) const {
        tolmtest::LayOutLed(folder); // under m_root, the board root in force
    }
    std::string Attribute(const std::string& folder, const std::string& attribute) const {
        return TempDir::read(m_root.host("/sys/class/leds/" + folder + "/" + attribute));
    }
    FileEventLog Watch(const std::string& folder) const {
        return FileEventLog({m_root.host("/sys/class/leds/" + folder)});
    }

    SandboxRoot m_root;
};

TEST_F(LedTest, NamesThatBeginWithADigitAreNumberedLeds) {
    struct Case {
        const char* name;
        const char* folder;
    } cases[] = {{"2", "led 2"}, {"10", "led 10"}, {"activity", "activity"}, {"led 3", "led 3"}};
    for (const Case& c : cases) {
        MakeLed(c.folder);
        {
            Led led(c.name);
            led.On();
            EXPECT_EQ(Attribute(c.folder, "brightness"), "1") << c.name;
        }
        EXPECT_EQ(Attribute(c.folder, "brightness"), "0") << c.name;
    }
}

TEST_F(LedTest, ModesWriteTheirAttributesInOrder) {
    struct Case {
        const char* mode;
        void (*run)(Led&);
        Events events;
    } cases[] = {
        {"blinking",
         [](Led& led) { led.SetBlinking(200, 800); },
         {"write activity/trigger", "write activity/delay_on", "write activity/delay_off"}},
        {"oneshot",
         [](Led& led) { led.SetOneShot(50, 950); },
         {"write activity/trigger", "write activity/delay_on", "write activity/delay_off"}},
        {"on", [](Led& led) { led.On(); }, {"write activity/trigger", "write activity/brightness"}},
        {"off", [](Led& led) { led.Off(); }, {"write activity/brightness"}},
        {"shot", [](Led& led) { led.OneShot(); }, {"write activity/shot"}},
    };
    for (const Case& c : cases) {
        MakeLed("activity");
        Led led("activity");
        led.m_keepState = true;
        FileEventLog log = Watch("activity");
        c.run(led);
        EXPECT_EQ(log.events(), c.events) << c.mode;
    }
    EXPECT_EQ(Attribute("activity", "shot"), "1");
}

TEST_F(LedTest, AttributeValues) {
    MakeLed("led 1");
    Led led("1");
    led.SetBlinking(200, 800);
    EXPECT_EQ(Attribute("led 1", "trigger"), "timer");
    EXPECT_EQ(Attribute("led 1", "delay_on"), "200");
    EXPECT_EQ(Attribute("led 1", "delay_off"), "800");
    led.On(); // stops the blinking, stays lit
    EXPECT_EQ(Attribute("led 1", "trigger"), "none");
    EXPECT_EQ(Attribute("led 1", "brightness"), "1");
    led.SetOneShot(30, 70);
    EXPECT_EQ(Attribute("led 1", "trigger"), "oneshot");
    EXPECT_EQ(Attribute("led 1", "delay_on"), "30");
    EXPECT_EQ(Attribute("led 1", "delay_off"), "70");
    led.SetValue("brightness", "0");
    EXPECT_EQ(Attribute("led 1", "brightness"), "0");
}

TEST_F(LedTest, DestructionSwitchesOffUnlessTheStateIsKept) {
    MakeLed("status");
    {
        Led led("status");
        led.SetBlinking(100, 100);
        FileEventLog log = Watch("status");
        {
            Led kept("status");
            kept.m_keepState = true;
        }
        EXPECT_EQ(log.events(), Events{});
    }
    EXPECT_EQ(Attribute("status", "brightness"), "0");
    EXPECT_EQ(Attribute("status", "trigger"), "timer");
}

TEST_F(LedTest, MissingAttributesAreReportedAndTheOtherWritesStillTried) {
    m_root.dir().write("sys/class/leds/partial/brightness", "0");
    AssertCapture asserts;
    Led led("partial");
    led.m_keepState = true;
    led.OneShot();
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] Open failed 2 in SetValue (", 0), 0u)
        << asserts.messages()[0];
    EXPECT_NE(asserts.messages()[0].find("Led.cpp, "), std::string::npos) << asserts.messages()[0];

    asserts.clear();
    led.On(); // no trigger file: brightness is still written
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(Attribute("partial", "brightness"), "1");
}

TEST_F(LedTest, ANameThatIsNotAPlainFolderWritesNothing) {
    m_root.dir().write("sys/class/leds/brightness", "x");
    m_root.dir().write("sys/brightness", "x");
    m_root.dir().write("sys/class/leds/a/b/brightness", "x");
    AssertCapture asserts;
    for (const char* name : {"", ".", "..", "../..", "a/b"}) {
        asserts.clear();
        {
            Led led(name);
            led.On();
        }
        EXPECT_EQ(asserts.count(), 3u) << name; // trigger, brightness, and the off of the destructor
        for (const std::string& message : asserts.messages())
            EXPECT_EQ(message.rfind("***** [ASSERT] Open failed 22 in SetValue (", 0), 0u) << message;
    }
    EXPECT_EQ(TempDir::read(m_root.host("/sys/class/leds/brightness")), "x");
    EXPECT_EQ(TempDir::read(m_root.host("/sys/brightness")), "x");
    EXPECT_EQ(TempDir::read(m_root.host("/sys/class/leds/a/b/brightness")), "x");
}

} // namespace

} // namespace led_test
