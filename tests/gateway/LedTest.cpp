#include "gateway/Led.h"

#include "support/AssertCapture.h"
#include "support/FileEventLog.h"
#include "support/SandboxLed.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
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

// An LED fired on every frame of a serial line: a missing or refusing "shot" costs one report,
// and one more only after a flash that worked.
TEST_F(LedTest, AFailingFlashIsReportedOnceUntilAFlashWorksAgain) {
    m_root.dir().write("sys/class/leds/rx/brightness", "0");
    AssertCapture asserts;
    Led led("rx");
    led.m_keepState = true;
    for (int i = 0; i < 3; ++i)
        led.Flash();
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] Open failed 2 in Flash (", 0), 0u) << asserts.messages()[0];
    m_root.dir().write("sys/class/leds/rx/shot", "old");
    led.Flash();
    EXPECT_EQ(Attribute("rx", "shot"), "1");
    EXPECT_EQ(asserts.count(), 1u);
    std::filesystem::remove(m_root.host("/sys/class/leds/rx/shot"));
    led.Flash();
    led.Flash();
    EXPECT_EQ(asserts.count(), 2u);
}

// An attribute file that cannot take a write at once (a FIFO nobody reads) fails the write and
// is reported; it does not hold the caller.
TEST_F(LedTest, AnAttributeThatCannotTakeAWriteAtOnceFailsInsteadOfWaiting) {
    MakeLed("tx");
    const std::string brightness = m_root.host("/sys/class/leds/tx/brightness");
    std::filesystem::remove(brightness);
    ASSERT_EQ(mkfifo(brightness.c_str(), 0600), 0);
    AssertCapture asserts;
    std::future<void> done;
    // A reader opened at the end frees a writer the FIFO would hold: the test fails, not hangs.
    struct FreeFifo {
        ~FreeFifo() {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (work.valid())
                work.wait();
            close(fd);
        }
        std::string path;
        std::future<void>& work;
    } freeFifo{brightness, done};
    done = std::async(std::launch::async, [] {
        Led led("tx");
        led.m_keepState = true;
        led.On();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(Attribute("tx", "trigger"), "none");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] Open failed 6 in SetValue (", 0), 0u)
        << asserts.messages()[0];
}

// The flasher fires on its own thread what the caller asks: the LEDs armed first, then one
// flash for each LED asked.
TEST_F(LedTest, AFlasherArmsItsLedsAndFiresTheFlashesAsked) {
    MakeLed("tx");
    MakeLed("rx");
    {
        LedFlasher flasher({"tx", "rx"}, 20, 80);
        flasher.Flash(1);
        EXPECT_TRUE(tolmtest::WaitFor([this] { return Attribute("rx", "shot") == "1"; }));
        EXPECT_EQ(Attribute("rx", "trigger"), "oneshot");
        EXPECT_EQ(Attribute("rx", "delay_on"), "20");
        EXPECT_EQ(Attribute("rx", "delay_off"), "80");
        EXPECT_TRUE(tolmtest::WaitFor([this] { return Attribute("tx", "trigger") == "oneshot"; }));
        EXPECT_EQ(Attribute("tx", "shot"), "old");
        flasher.Flash(0);
        EXPECT_TRUE(tolmtest::WaitFor([this] { return Attribute("tx", "shot") == "1"; }));
    }
    EXPECT_EQ(Attribute("tx", "brightness"), "0");
    EXPECT_EQ(Attribute("rx", "brightness"), "0");
}

} // namespace

} // namespace led_test
