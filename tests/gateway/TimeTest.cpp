#include "gateway/Time.h"

#include "TimeSandbox.h"
#include "foundation/base/SystemClock.h"
#include "support/ScopedTz.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace time_test {

namespace {

using TimeMod::TimeSettings;
using tolmtest::TimeSandbox;

std::shared_ptr<const TimeSettings> Settings(const std::string& zone, bool enable = false, int64_t interval = 14400) {
    auto s = std::make_shared<TimeSettings>();
    s->timezone = zone;
    s->sysTimeSyncEnable = enable;
    s->sysTimeSyncInterval = interval;
    return s;
}

std::string LinkOf(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

TEST(TimeZone, LinksLocaltimeToTheZoneFileAndRefusesOtherNames) {
    TimeSandbox box;
    const std::string localtime = box.host("/etc/localtime");
    TimeMod::Time time;
    struct Case {
        std::string zone;
        std::string linked; // "" when the link stays as it was
    };
    const std::vector<Case> cases = {
        {"Europe/Paris", "/usr/share/zoneinfo/posix/Europe/Paris"},
        {"UTC", "/usr/share/zoneinfo/UTC"},
        {"America/Los_Angeles", "/usr/share/zoneinfo/posix/America/Los_Angeles"},
        {"", ""},
        {"../../../etc/passwd", ""},
        {"Europe/../../x", ""},
        {"-Europe/Paris", ""},
        {"Nowhere/Atlantis", ""}, // no zone file
        {"Europe/Paris\n", ""},
        {"/Europe/Paris", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        time.apply(Settings("Asia/Tokyo"));
        ASSERT_EQ(LinkOf(localtime), box.host("/usr/share/zoneinfo/posix/Asia/Tokyo"));
        time.apply(Settings(c.zone));
        const std::string expected = c.linked.empty() ? "/usr/share/zoneinfo/posix/Asia/Tokyo" : c.linked;
        EXPECT_EQ(LinkOf(localtime), box.host(expected));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box.host("/etc/.localtime.new"))));
    }
}

TEST(TimeZone, AnUnchangedZoneLeavesTheLinkAlone) {
    TimeSandbox box;
    const std::string localtime = box.host("/etc/localtime");
    TimeMod::Time time;
    time.apply(Settings("Europe/Paris"));
    struct stat before = {};
    ASSERT_EQ(0, lstat(localtime.c_str(), &before));
    time.apply(Settings("Europe/Paris"));
    time.UpdateTimeZone();
    struct stat after = {};
    ASSERT_EQ(0, lstat(localtime.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A plain file in place of the link (a board image that copied the zone) is replaced by a link.
    ASSERT_EQ(0, unlink(localtime.c_str()));
    box.root().dir().write("etc/localtime", "TZif");
    time.UpdateTimeZone();
    EXPECT_EQ(LinkOf(localtime), box.host("/usr/share/zoneinfo/posix/Europe/Paris"));
}

TEST(ManualTime, SetsTheClockFromAUtcTextWhateverTheZone) {
    TimeSandbox box;
    tolmtest::ScopedTz tz("Europe/Paris");
    TimeMod::Time time;
    struct Case {
        const char* text;
        long long seconds; // -1: refused
    };
    const std::vector<Case> cases = {
        {"2024-03-05T14:02:07", 1709647327},
        {"2024-03-05T14:02:07.999Z", 1709647327}, // what follows the seconds is ignored
        {"2024-07-01T00:00:00", 1719792000},      // summer time in force locally
        {"2024-03-05 14:02:07", -1},
        {"2024-03-05", -1},
        {"", -1},
        {"05/03/2024 14:02:07", -1},
        {"2024-13-05T14:02:07", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        box.clearCalls();
        std::filesystem::remove(box.host(U_SANDBOX_CLOCK_FILE));
        if (c.seconds < 0) {
            try {
                time.SetManualUtcTime(c.text, "ignored");
                ADD_FAILURE() << "accepted";
            } catch (const TimeMod::InvalidConfigException& e) {
                EXPECT_STREQ("Unable to set date and time", e.GetMessage());
                EXPECT_EQ(116001, e.GetCode());
            }
            EXPECT_FALSE(std::filesystem::exists(box.host(U_SANDBOX_CLOCK_FILE)));
            EXPECT_TRUE(box.hwclock.Lines().empty());
            EXPECT_FALSE(TimeMod::Time::GetLastSync().success);
            continue;
        }
        time.SetManualUtcTime(c.text, "");
        EXPECT_EQ(box.root().dir().read(box.host(U_SANDBOX_CLOCK_FILE)), std::to_string(c.seconds) + ".000000000\n");
        EXPECT_EQ(box.hwclock.Lines(), std::vector<std::string>{"-wu"});
        EXPECT_NEAR(static_cast<double>(U_Time()), static_cast<double>(c.seconds), 5.0);
    }
}

TEST(ManualTime, FormatsTheLocalDateAndTime) {
    TimeSandbox box;
    tolmtest::ScopedTz tz("Europe/Paris");
    TimeMod::Time time;
    time.SetManualUtcTime("2024-03-05T14:02:07", "");
    std::string text;
    time.formatDateTime(&text);
    // A minute may turn between the setting and the reading.
    EXPECT_TRUE(text == "05/03/2024 15:02" || text == "05/03/2024 15:03") << text;
}

TEST(HardwareClock, OnlyA2019OrLaterDateIsCopied) {
    struct Case {
        const char* reply;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"Mon Dec 31 23:59:59 2018  0.000000 seconds\n", false},
        {"Tue Jan  1 00:00:00 2019  0.000000 seconds\n", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TimeSandbox box;
        box.hwclock.SetOutput(c.reply);
        TimeMod::Time time;
        time.apply(Settings("UTC", true, 3600));
        // The task reads the clock first; once it waits, stopping it shows what the turn did.
        ASSERT_TRUE(box.waitForCalls(box.hwclock, c.copied ? 2 : 1));
        EXPECT_TRUE(time.SysTimeSyncIsInProgress());
        EXPECT_EQ(0, time.SysTimeSyncStop());
        std::vector<std::string> expected{""};
        if (c.copied)
            expected.push_back("-ru");
        EXPECT_EQ(box.hwclock.Lines(), expected);
    }
}

TEST(HardwareClock, ChangesOfTheSwitchOrPeriodRestartTheTask) {
    TimeSandbox box;
    box.hwclock.SetOutput("Tue Mar  5 14:02:07 2024  0.000000 seconds\n");
    TimeMod::Time time;

    time.apply(Settings("UTC", false, 3600));
    EXPECT_FALSE(time.SysTimeSyncIsInProgress());
    EXPECT_EQ(-1, time.SysTimeSyncStop());

    // Enabled later: the task starts now.
    time.apply(Settings("UTC", true, 3600));
    ASSERT_TRUE(box.waitForCalls(box.hwclock, 2));
    // Another zone alone does not restart it.
    time.apply(Settings("Europe/Paris", true, 3600));
    EXPECT_TRUE(time.SysTimeSyncIsInProgress());
    // A new period does: a fresh task reads and copies again.
    time.apply(Settings("Europe/Paris", true, 7200));
    ASSERT_TRUE(box.waitForCalls(box.hwclock, 4));
    EXPECT_EQ(box.hwclock.Lines(), (std::vector<std::string>{"", "-ru", "", "-ru"}));
    // Disabled: stopped.
    time.apply(Settings("Europe/Paris", false, 7200));
    EXPECT_FALSE(time.SysTimeSyncIsInProgress());
    // A period of 0 or less runs nothing.
    time.apply(Settings("Europe/Paris", true, 0));
    EXPECT_FALSE(time.SysTimeSyncIsInProgress());
}

TEST(HardwareClock, AHugePeriodIsWaitedWithoutOverflow) {
    for (int64_t interval : {int64_t{5000000}, int64_t{LLONG_MAX}}) {
        SCOPED_TRACE(interval);
        TimeSandbox box;
        box.hwclock.SetOutput("Tue Mar  5 14:02:07 2024  0.000000 seconds\n");
        TimeMod::Time time;
        time.apply(Settings("UTC", true, interval));
        ASSERT_TRUE(box.waitForCalls(box.hwclock, 2));
        EXPECT_TRUE(time.SysTimeSyncIsInProgress());
        EXPECT_EQ(0, time.SysTimeSyncStop());
        EXPECT_EQ(box.hwclock.Lines(), (std::vector<std::string>{"", "-ru"}));
    }
}

TEST(HardwareClock, TheValidityOfADateStartsIn2019) {
    struct tm t = {};
    t.tm_year = 118;
    EXPECT_FALSE(TimeMod::Time::IsTimePointValidForSync(t));
    t.tm_year = 119;
    EXPECT_TRUE(TimeMod::Time::IsTimePointValidForSync(t));
}

} // namespace

namespace {

TEST(TimeStatus, FourTextsThatACopyKeepsBound) {
    TimeMod::Time time;
    EXPECT_EQ(R"({"current":"","lastSync":"","status":"","timezone":""})", time.GetTimeStatus().toJson());
    TimeMod::TimeStatus status;
    ASSERT_EQ("", status.fromJson(R"({"current":"05/03/2024 14:02","timezone":"Europe/Paris"})"));
    TimeMod::TimeStatus copy(status);
    copy.m_status = "ok";
    EXPECT_EQ(R"({"current":"05/03/2024 14:02","lastSync":"","status":"ok","timezone":"Europe/Paris"})", copy.toJson());
}

// A listener that counts the records it is handed.
class CountingStatusListener : public TimeMod::TimeStatusListener {
public:
    void apply(std::shared_ptr<TimeMod::TimeStatus>) override { ++applied; }
    std::atomic<int> applied{0};
};

TEST(TimeStatus, ListenersAreKeptByTheModuleAndHandedNothing) {
    std::weak_ptr<CountingStatusListener> kept;
    {
        TimeMod::Time time;
        EXPECT_EQ(0u, time.timeStatusListenerCount());
        auto page = std::make_shared<CountingStatusListener>();
        kept = page;
        // Registrations from several threads at once all land in the list.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&time, page] { time.addTimeStatusListener(page); });
        for (std::thread& thread : threads)
            thread.join();
        time.addTimeStatusListener(nullptr);
        EXPECT_EQ(4u, time.timeStatusListenerCount());
        page.reset();
        // The module shares the listener, and never changes its status nor hands it over.
        EXPECT_FALSE(kept.expired());
        time.apply(Settings(""));
        EXPECT_EQ(0, kept.lock()->applied.load());
        EXPECT_EQ(R"({"current":"","lastSync":"","status":"","timezone":""})", time.GetTimeStatus().toJson());
    }
    // It lets go of them with itself.
    EXPECT_TRUE(kept.expired());
}

} // namespace

} // namespace time_test
