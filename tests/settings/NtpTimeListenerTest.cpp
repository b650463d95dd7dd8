#include "settings/NtpTimeListener.h"

#include "gateway/Time.h"
#include "support/ClockRestore.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ntp_time_listener_test {

namespace {

using platform::NtpConfig;
using platform::NtpTimeListener;

// Member order matters: root must exist before the two stubs built on it. Destruction runs in
// reverse, so clock goes last, after the time module and the sandbox.
struct Board {
    tolmtest::ClockRestore clock;
    tolmtest::SandboxRoot root;
    tolmtest::ToolStub hwclock{root, "/sbin/hwclock"};
    tolmtest::ToolStub ntpdate{root, "/usr/sbin/ntpdate"};
    std::shared_ptr<TimeMod::Time> time = std::make_shared<TimeMod::Time>();

    Board() {
        root.layOutZoneInfo();
        std::filesystem::create_directories(root.host("/etc"));
        std::filesystem::create_directories(root.host("/tmp"));
    }
    // A record read from JSON, applied through the listener list as the manager does.
    void apply(const std::string& json) {
        auto config = std::make_shared<NtpConfig>();
        ASSERT_EQ("", config->fromJson(json));
        platform::ConfigListeners<NtpConfig> listeners;
        listeners.addListener(std::make_shared<NtpTimeListener>(time));
        listeners.apply(config);
    }
};

TEST(NtpTimeListener, TheZoneOfTheRecordIsLinked) {
    Board b;
    b.apply(R"({"timezone":"Europe/Paris","sysTimeSyncEnable":false})");
    std::error_code ec;
    // With the error code overload a missing link gives an empty path, and so a failed comparison
    // instead of an exception. Europe/Paris resolves under posix, UTC directly under zoneinfo.
    EXPECT_EQ(std::filesystem::read_symlink(b.root.host("/etc/localtime"), ec).string(),
              b.root.host("/usr/share/zoneinfo/posix/Europe/Paris"));
    // Every value reaches the module as it stands.
    b.apply(R"({"ntp1":"a.example","ntp2":"192.0.2.1","timezone":"UTC","minSynInterval":60,)"
            R"("sysTimeSyncEnable":false,"sysTimeSyncInterval":5000000})");
    auto s = b.time->settings();
    ASSERT_TRUE(s);
    EXPECT_EQ("a.example", s->ntp1);
    EXPECT_EQ("192.0.2.1", s->ntp2);
    EXPECT_EQ("UTC", s->timezone);
    EXPECT_EQ(60, s->minSynInterval);
    EXPECT_FALSE(s->sysTimeSyncEnable);
    EXPECT_EQ(5000000, s->sysTimeSyncInterval);
    EXPECT_EQ(std::filesystem::read_symlink(b.root.host("/etc/localtime"), ec).string(),
              b.root.host("/usr/share/zoneinfo/UTC"));
}

TEST(NtpTimeListener, BadValuesOfTheRecordAreHandledByTheModule) {
    Board b;
    // A huge period: the task copies the clock once and waits; stopping it is prompt.
    b.hwclock.SetOutput("Tue Mar  5 14:02:07 2024  0.000000 seconds\n");
    // The server "-d" is taken from JSON without error; it is refused only when Sync would use it.
    b.apply(R"({"ntp1":"-d","ntp2":"","sysTimeSyncEnable":true,"sysTimeSyncInterval":5000000})");
    EXPECT_TRUE(b.time->SysTimeSyncIsInProgress());
    EXPECT_EQ(0, b.time->SysTimeSyncStop());
    // A server that would read as an option never reaches ntpdate.
    EXPECT_THROW(b.time->Sync(nullptr, true, false), TimeMod::NTPSyncException);
    EXPECT_TRUE(b.ntpdate.Calls().empty());
}

TEST(NtpConfig, TheZoneCheckIsTheTimeModulesOne) {
    tolmtest::SandboxRoot root;
    root.layOutZoneInfo();
    for (const char* zone : {"Europe/Paris", "UTC", "America/Los_Angeles"})
        EXPECT_EQ(NtpConfig::isValidTimeZone(zone), TimeMod::Time::IsTimeZoneAvailable(zone)) << zone;
    // Both sides are checked for false, because mere equality would also hold if both accepted a
    // bad name.
    for (const char* zone : {"../x", "Nowhere/Atlantis", "-a"}) {
        EXPECT_FALSE(NtpConfig::isValidTimeZone(zone)) << zone;
        EXPECT_FALSE(TimeMod::Time::IsTimeZoneAvailable(zone)) << zone;
    }
}

} // namespace

} // namespace ntp_time_listener_test
