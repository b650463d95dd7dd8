// The NTP and time zone pages together, as the start step wires them: the time module first among
// the NTP listeners, then the NTP page, then the zone page. Checked: servers and zones refused
// before anything is stored, a zone that links the sandbox's local time, the time status, the
// NTP actions handed to the remote link, and the manual clock setting with its strict date.
#include "web/pages/DateTimeNtpData.h"
#include "web/pages/DateTimeZoneData.h"

#include "PagesBoard.h"
#include "foundation/base/SystemClock.h"
#include "gateway/Time.h"
#include "settings/NtpTimeListener.h"
#include "support/ClockRestore.h"
#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/ScopedTz.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace date_time_pages_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

class DateTimePages : public tolmtest::PagesBoard {
protected:
    DateTimePages() {
        sandbox.layOutZoneInfo();
        std::filesystem::create_directories(sandbox.host("/etc"));
        TimeMod::Time::releaseInstance();
        manager()->registerNtpConfigListener(std::make_shared<platform::NtpTimeListener>(TimeMod::Time::getInstance()));
        ntp = std::make_shared<DateTime::DateTimeNtpData>(17);
        registerPage(ntp);
        manager()->registerNtpConfigListener(ntp);
        zone = std::make_shared<DateTime::DateTimeTimeZoneData>(17);
        registerPage(zone);
        manager()->registerNtpConfigListener(zone);
        ntp->setTimeZoneData(zone);
    }
    ~DateTimePages() override { TimeMod::Time::releaseInstance(); }

    std::string setNtp(const std::string& json) { return ntp->getOwner()->setRequest(ntp, JsonOf(json)); }
    std::string setZone(const std::string& json) { return zone->getOwner()->setRequest(zone, JsonOf(json)); }
    std::string act(const std::string& name, jsonCtrl::JsonPtr data, jsonCtrl::JsonPtr result = nullptr) {
        return ntp->getOwner()->actionRequest(result ? result : std::make_shared<UtilsCpp::JsonVal>(), name, ntp,
                                              std::move(data));
    }
    static std::shared_ptr<platform::NtpConfig> stored() { return manager()->getNtpConfig(); }
    std::string localtimeLink() const {
        std::error_code ec;
        return std::filesystem::read_symlink(sandbox.host("/etc/localtime"), ec).string();
    }

    tolmtest::ClockRestore clock;
    tolmtest::ToolStub hwclock{sandbox, "/sbin/hwclock"};
    tolmtest::ScopedRemoteLink remote;
    std::shared_ptr<DateTime::DateTimeNtpData> ntp;
    std::shared_ptr<DateTime::DateTimeTimeZoneData> zone;
};

TEST_F(DateTimePages, AZoneSetLinksTheLocalTimeAndShowsOnBothPages) {
    EXPECT_EQ(member("config.datetime.timezone", "timezone"), "UTC");
    tolmtest::LogCapture logs(17);
    ASSERT_EQ(setZone(R"({"timezone":"Europe/Paris"})"), "");
    EXPECT_EQ(localtimeLink(), sandbox.host("/usr/share/zoneinfo/posix/Europe/Paris"));
    EXPECT_EQ(member("config.datetime.ntp", "timezone"), "Europe/Paris");
    EXPECT_TRUE(logs.contains("> set TIMEZONE Europe/Paris"));
    ntp->periodicUpdateWebTime();
    EXPECT_EQ(member("status.datetime", "timezone"), "Europe/Paris");
    EXPECT_EQ(zone->getOwner()->actionRequest(nullptr, "##forceSync##", zone, nullptr), "error:not implemented");
}

TEST_F(DateTimePages, BadServersAndZonesStoreNothing) {
    const std::string saved = ReadWhole("data/config/config.json");
    const std::string longHost(300, 'a');
    for (const std::string& data : {std::string(R"({"ntp1":"-d"})"), R"({"ntp2":")" + longHost + "\"}",
                                    std::string(R"({"ntp1":"a b"})"), std::string(R"({"timezone":"../../etc/passwd"})"),
                                    std::string(R"({"timezone":"Nowhere/Atlantis"})"), std::string(R"({"ntp1":5})")}) {
        EXPECT_NE(setNtp(data), "") << data;
        EXPECT_NE(setZone(data), "") << data;
    }
    EXPECT_EQ(ReadWhole("data/config/config.json"), saved);
    EXPECT_EQ(member("config.datetime.ntp", "ntp2"), "");
    EXPECT_EQ(member("config.datetime.timezone", "timezone"), "UTC");
    EXPECT_EQ(localtimeLink(), "");
    ASSERT_EQ(setNtp(R"({"ntp2":"192.168.1.5"})"), "");
    EXPECT_EQ(stored()->m_ntp2, "192.168.1.5");
    EXPECT_EQ(member("config.datetime.timezone", "ntp2"), "192.168.1.5");
    EXPECT_EQ(member("status.datetime", "status"), "");
}

TEST_F(DateTimePages, NtpActionsGoToTheRemoteLink) {
    EXPECT_EQ(act("##forceSync##", nullptr), "");
    EXPECT_EQ(act("##testntp1##", nullptr), "");
    EXPECT_EQ(act("##testntp2##", nullptr), "");
    EXPECT_EQ(remote.link->requests(),
              (std::vector<tolmtest::RecordingRemoteLink::Request>{{10, 4}, {10, 5}, {10, 6}}));
    const auto lines = tolmtest::LogLines(DateTime::DateTimeNtpData::NTP_LOG);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find("NTP synchronisation request"), std::string::npos)
        << lines[lines.size() - 3];
    EXPECT_EQ(act("##FORCESYNC##", nullptr), "error:unknown action");
    remote.link->refuseStarts("busy");
    EXPECT_THROW(act("##forceSync##", nullptr), UtilsCpp::TryAgainException);
}

TEST_F(DateTimePages, TheClockIsSetFromAStrictUtcDate) {
    tolmtest::ScopedTz tz("Europe/Paris");
    tzset();
    EXPECT_EQ(act("##setTime##", nullptr), "null date");
    auto number = std::make_shared<UtilsCpp::JsonVal>();
    number->setNumber(5);
    EXPECT_EQ(act("##setTime##", number), "date not string");
    const int64_t before = U_GetSystemClockMs();
    for (const char* text : {"2024-03-01 12:00:00", "2024-03-01T12:00:00 reboot", "2024-03-01T12:00:00.1234",
                             "2024-03-01T12:00:00Zx", "2024-3-01T12:00:00", "2024-03-01T25:00:00", ""}) {
        auto date = std::make_shared<UtilsCpp::JsonVal>();
        date->setString(text);
        EXPECT_THROW(act("##setTime##", date), TimeMod::InvalidConfigException) << text;
    }
    EXPECT_LT(std::llabs(U_GetSystemClockMs() - before), 60000) << "the clock was not moved";
    for (const char* text : {"2024-03-01T12:00:00", "2024-03-01T12:00:00.250Z", "2024-03-01T12:00:00Z"}) {
        auto date = std::make_shared<UtilsCpp::JsonVal>();
        date->setString(text);
        auto result = std::make_shared<UtilsCpp::JsonVal>();
        ASSERT_EQ(act("##setTime##", date, result), "") << text;
        EXPECT_EQ(std::string(result->m_text).substr(0, 16), "2024-03-01 13:00") << text;
    }
    startServer();
    auto reply = run("config.datetime.ntp", "##setTime##", R"("2024-03-01 12:00:00")");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "error:Unable to set date and time");
    EXPECT_EQ(run("config.datetime.ntp", "##setTime##", "5").body, "date not string");
    EXPECT_EQ(run("status.datetime", "", "{}").body, "Source not found");
}

TEST(ManualUtcDate, AcceptsOnlyTheDateItsReaderTakesWhole) {
    for (const char* good : {"2024-03-01T12:00:00", "2024-03-01T12:00:00Z", "2024-03-01T12:00:00.5",
                             "2024-03-01T12:00:00.123Z", "1999-12-31T23:59:59"})
        EXPECT_TRUE(DateTime::IsManualUtcDate(good)) << good;
    for (const char* bad : {"", "2024-03-01", "2024-03-01 12:00:00", "2024-03-01T12:00", "2024-03-01T12:00:00.",
                            "2024-03-01T12:00:00.1234", "2024-03-01T12:00:00ZZ", "2024-13-01T12:00:00",
                            "2024-03-01T12:00:60", " 2024-03-01T12:00:00", "2024-03-01T12:00:00+01:00"})
        EXPECT_FALSE(DateTime::IsManualUtcDate(bad)) << bad;
}

} // namespace

} // namespace date_time_pages_test
