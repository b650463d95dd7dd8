#include "web/rest/HttpConfigDateTime.h"

#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "gateway/I18nTexts.h"
#include "gateway/Time.h"
#include "settings/NtpConfig.h"
#include "support/ClockRestore.h"
#include "support/RecordingRemoteLink.h"
#include "support/ScopedTz.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"
#include "web/http/RequestLogger.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace http_config_date_time_test {

namespace {

using tolmtest::CurlReply;
using Request = tolmtest::RecordingRemoteLink::Request;

class HttpConfigDateTimeTest : public tolmtest::RestBoard {
protected:
    // The zone files must be in the sandbox before a request names a zone: the tests expect
    // Europe/Paris to be accepted and Nowhere/Atlantis to be refused.
    HttpConfigDateTimeTest() { sandbox.layOutZoneInfo(); }
    // Time is a singleton that would otherwise outlive this board and be carried into the next
    // test.
    ~HttpConfigDateTimeTest() override { TimeMod::Time::releaseInstance(); }

    // Reads the live configuration without going through the endpoint, so a wrong reply cannot
    // hide a wrong record.
    static std::shared_ptr<platform::NtpConfig> stored() {
        return platform::ConfigManager::getConcreteInstance()->getNtpConfig();
    }

    tolmtest::ClockRestore clock;
    // The sandbox belongs to the base class, so it exists before this stub is built and is
    // destroyed after it.
    tolmtest::ToolStub hwclock{sandbox, "/sbin/hwclock"};
    tolmtest::ScopedRemoteLink remote;
};

TEST_F(HttpConfigDateTimeTest, SettingsWithTheLastNtpStatus) {
    CurlReply first = get("/model/dateTime");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(first.body.find(R"("lastNptStatus":"")"), std::string::npos) << first.body;
    EXPECT_NE(first.body.find(R"("ntp1":)"), std::string::npos) << first.body;

    ASSERT_EQ(get("/actions/dateTime/forceSync").body, "OK");
    // The action only hands the request to the link. No result has come back yet, so the status
    // read next is still empty.
    EXPECT_EQ(remote.link->requests(), (std::vector<Request>{{10, 4}}));
    EXPECT_NE(get("/model/dateTime").body.find(R"("lastNptStatus":"")"), std::string::npos) << "no result yet";
    // The remote link writes the run's result into the NTP log; the date, a blank and the text.
    Http::WebLogger::getConcreteInstance()
        ->getWebLogger("status.logs.strategy.ntp")
        ->setResult(true, i18n::ZX_NTP_CHECK_SERVER_SUCCESS, std::make_shared<UtilsCpp::JsonVal>());
    CurlReply after = get("/model/dateTime");
    const size_t at = after.body.find(R"("lastNptStatus":")");
    ASSERT_NE(at, std::string::npos) << after.body;
    // The searched key with its colon and opening quote is 17 characters long, so the value begins
    // at at + 17 and runs to the next quote.
    const std::string status = after.body.substr(at + 17, after.body.find('"', at + 17) - at - 17);
    // A date such as 2024-05-01 12:20:30 fills positions 0 to 18, so the blank stands at 19 and
    // the text begins at 20. A size above 20 therefore means that the text is not empty.
    EXPECT_EQ(status.size() > 20 && status[19] == ' ' && status.find(" #") == std::string::npos, true) << status;
}

TEST_F(HttpConfigDateTimeTest, AChangeKeepsWhatItDoesNotNameAndGoodValuesAreStored) {
    const std::string ntp1 = stored()->m_ntp1;
    // lastNptStatus is part of what GET answers but not a setting: sent in a change it is accepted
    // without error and is absent from the reply.
    CurlReply changed = call("PUT", "/model/dateTime", R"({"ntp2":"pool.example.org","lastNptStatus":"x"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body.find("lastNptStatus"), std::string::npos) << changed.body;
    EXPECT_NE(changed.body.find(R"("ntp2":"pool.example.org")"), std::string::npos) << changed.body;
    EXPECT_EQ(stored()->m_ntp1, ntp1);
    EXPECT_EQ(stored()->m_ntp2, "pool.example.org");
    // An empty ntp2 is a valid value that clears the second server, unlike leaving the member out,
    // which keeps it.
    ASSERT_EQ(call("PUT", "/model/dateTime", R"({"ntp1":"192.0.2.1","ntp2":"","timezone":"Europe/Paris"})").status,
              200);
    EXPECT_EQ(stored()->m_ntp1, "192.0.2.1");
    EXPECT_EQ(stored()->m_ntp2, "");
    EXPECT_EQ(stored()->m_timezone, "Europe/Paris");
}

TEST_F(HttpConfigDateTimeTest, HostsAndZonesThatCannotBeTakenAreRefusedNamingTheMember) {
    // Starts from known good values, so the comparison at the end is made against a record that a
    // change has already been stored in.
    ASSERT_EQ(call("PUT", "/model/dateTime", R"({"ntp1":"192.0.2.1","timezone":"UTC"})").status, 200);
    const std::string before = stored()->toJson();
    const struct {
        std::string body;
        // Each host case breaks one rule: a leading dash, a blank, 300 characters, a shell
        // separator. The last case pairs a bad zone with a good ntp1; as the record must stay
        // equal, the good half must not be stored either.
        const char* member;
    } cases[] = {
        {R"({"ntp1":"-oProxyCommand=x"})", "ntp1"},
        {R"({"ntp2":"a b"})", "ntp2"},
        {R"({"ntp1":")" + std::string(300, 'a') + "\"}", "ntp1"},
        {R"({"ntp2":"host;reboot"})", "ntp2"},
        {R"({"timezone":"../../etc/passwd"})", "timezone"},
        {R"({"timezone":"Nowhere/Atlantis","ntp1":"ok.example"})", "timezone"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/model/dateTime", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        // The closing bracket is part of the search, so the reply must name this member and no
        // other.
        EXPECT_NE(reply.body.find(std::string(R"("attributes":[")") + c.member + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
    }
    EXPECT_EQ(call("PUT", "/model/dateTime", "{").status, 400);
    EXPECT_EQ(stored()->toJson(), before);
}

TEST_F(HttpConfigDateTimeTest, IntervalsOutsideTheirBoundsAreRefusedWithTheBounds) {
    const std::string before = stored()->toJson();
    const struct {
        const char* body;
        const char* member;
        // Both bounds are inclusive: 0 and 31536001 are refused here, while 1 and 31536000 are
        // stored at the end. Text is refused even when it holds digits, as "3600" does. With ntp1
        // given as a number beside a bad interval, the interval is the member named.
        const char* bounds;
    } cases[] = {
        {R"({"sysTimeSyncInterval":0})", "sysTimeSyncInterval", "(1 to 31536000)"},
        {R"({"sysTimeSyncInterval":-5})", "sysTimeSyncInterval", "(1 to 31536000)"},
        {R"({"sysTimeSyncInterval":-1,"ntp2":"pool.example.org"})", "sysTimeSyncInterval", "(1 to 31536000)"},
        {R"({"sysTimeSyncInterval":31536001})", "sysTimeSyncInterval", "(1 to 31536000)"},
        {R"({"minSynInterval":-1})", "minSynInterval", "(1 to 31536000)"},
        {R"({"minSynInterval":0})", "minSynInterval", "(1 to 31536000)"},
        {R"({"sysTimeSyncInterval":"x"})", "sysTimeSyncInterval", "(1 to 31536000)"},
        {R"({"minSynInterval":"3600"})", "minSynInterval", "(1 to 31536000)"},
        {R"({"ntp1":5,"sysTimeSyncInterval":0})", "sysTimeSyncInterval", "(1 to 31536000)"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/model/dateTime", c.body);
        EXPECT_EQ(reply.status, 400) << c.body << " " << reply.body;
        EXPECT_NE(reply.body.find(std::string(R"("attributes":[")") + c.member + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
        EXPECT_NE(reply.body.find(c.bounds), std::string::npos) << c.body << " " << reply.body;
    }
    // The case with a valid ntp2 beside a bad interval is covered too: one bad member refuses the
    // whole change.
    EXPECT_EQ(stored()->toJson(), before);
    ASSERT_EQ(call("PUT", "/model/dateTime", R"({"sysTimeSyncInterval":1,"minSynInterval":31536000})").status, 200);
    EXPECT_EQ(stored()->m_sysTimeSyncInterval, 1);
    EXPECT_EQ(stored()->m_minSynInterval, 31536000);
}

TEST_F(HttpConfigDateTimeTest, NtpActionsAskTheRemoteLinkAndLogTheirText) {
    const struct {
        const char* action;
        int mode;
        const char* text;
    } cases[] = {{"forceSync", 4, "NTP synchronisation request"},
                 {"checkNtp1", 5, "Check NTP server 1"},
                 {"checkNtp2", 6, "Check NTP server 2"}};
    for (const auto& c : cases) {
        EXPECT_EQ(get(std::string("/actions/dateTime/") + c.action).body, "OK") << c.action;
        // take() must hand over the requests and forget them, since each round expects just its
        // own entry. The mode distinguishes the three actions.
        EXPECT_EQ(remote.link->take(), (std::vector<Request>{{10, static_cast<unsigned>(c.mode)}})) << c.action;
        auto log = Http::WebLogger::getConcreteInstance()->getWebLogger("status.logs.strategy.ntp");
        EXPECT_NE(log->getPublishedText().find(c.text), std::string::npos) << log->getPublishedText();
    }
    // setTime exists, but not for GET, so it answers like an unknown action. The PUT of forceSync
    // below is the reverse case.
    for (const char* path : {"/actions/dateTime/", "/actions/dateTime/sync", "/actions/dateTime/setTime"}) {
        CurlReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"unknown action"})") << path;
    }
    EXPECT_EQ(call("PUT", "/actions/dateTime/forceSync", R"("2024-05-01T10:20:30")").status, 404);
    // From here the link declines to start. Its own message has to reach the client, with 503, and
    // nothing may be recorded as started.
    remote.link->refuseStarts("Connection already in progress");
    CurlReply refused = get("/actions/dateTime/forceSync");
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_NE(refused.body.find("Connection already in progress"), std::string::npos) << refused.body;
    EXPECT_TRUE(remote.link->requests().empty());
    EXPECT_EQ(call("POST", "/model/dateTime", "{}").status, 400);
}

TEST_F(HttpConfigDateTimeTest, TheClockIsSetFromAUtcTextAndAnswersTheLocalTime) {
    // The server runs in this process, so the zone set here is the one its reply is formatted in.
    // It must be in place before the request.
    tolmtest::ScopedTz tz("Europe/Paris");
    CurlReply set = call("PUT", "/actions/dateTime/setTime", R"("2024-05-01T10:20:30")");
    ASSERT_EQ(set.status, 200) << set.body;
    // Paris is two hours ahead in May; a second may pass before the reply is formatted.
    EXPECT_TRUE(set.body.rfind("2024-05-01 12:20:3", 0) == 0) << set.body;
    // 10:20:30 UTC on that day is 1714521600 + 37230 = 1714558830 seconds, so the text was read as
    // UTC although the local zone is Paris.
    EXPECT_EQ(sandbox.dir().read(sandbox.host(U_SANDBOX_CLOCK_FILE)), "1714558830.000000000\n");
    // The clock goes on running after it is set, so a margin of 30 seconds allows for a slow
    // machine.
    EXPECT_NEAR(static_cast<double>(U_Time()), 1714558830.0, 30.0);
    // One run of hwclock, which writes the system time to the hardware clock in UTC.
    EXPECT_EQ(hwclock.Lines(), std::vector<std::string>{"-wu"});

    const struct {
        const char* body;
        // Two stages refuse with two messages. A body that is JSON but not a string has an invalid
        // format; a string that is no acceptable time, such as one with a blank in place of the T,
        // fails when the clock is to be set.
        const char* message;
    } cases[] = {
        {"12", "invalid time format"},
        {R"({"time":"2024-05-01T10:20:30"})", "invalid time format"},
        {"null", "invalid time format"},
        {R"("2024-05-01 10:20:30")", "Unable to set date and time"},
        {R"("")", "Unable to set date and time"},
        {R"("4048-05-01T10:20:30")", "Unable to set date and time"}, // past the last settable second
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/actions/dateTime/setTime", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.body << " " << reply.body;
    }
    EXPECT_EQ(call("PUT", "/actions/dateTime/setTime", "\"2024").status, 400);
    // Still the time of the one accepted request, so none of the refused ones touched the clock.
    EXPECT_EQ(sandbox.dir().read(sandbox.host(U_SANDBOX_CLOCK_FILE)), "1714558830.000000000\n");
}

// ---- connect and cancel-connect ---------------------------------------------------------------

class HttpActionConnectTest : public tolmtest::RestBoard {
protected:
    tolmtest::ScopedRemoteLink remote;
};

TEST_F(HttpActionConnectTest, ConnectStartsTheServersConnectionAndAnswersABareOk) {
    // Ids in the path count from 0 while the link counts from 1: id 0 must be recorded as 1, and
    // id 1 as 2.
    for (unsigned id : {0u, 1u}) {
        CurlReply reply = call("GET", "/actions/connect/" + std::to_string(id));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "OK");
        EXPECT_EQ(reply.headers.count("set-cookie"), 0u) << reply.raw;
        EXPECT_EQ(remote.link->take(), (std::vector<Request>{{id + 1, 10}}));
    }
    // These parse as numbers but name no server, so they get a different message from the texts
    // below that are no usable id.
    for (const char* id : {"2", "-1", "99"}) {
        CurlReply reply = get(std::string("/actions/connect/") + id);
        EXPECT_EQ(reply.status, 404) << id;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Invalid server number"})") << id;
    }
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1, a valid server, so it has to
    // be refused while it is parsed.
    for (const char* id : {"", "x", "4294967297"})
        EXPECT_EQ(get(std::string("/actions/connect/") + id).body, R"({"attributes":[],"errorMessage":"Invalid id"})")
            << id;
    // A refused start answers 500 here, where the NTP actions answer 503 for the same refusal by
    // the link.
    remote.link->refuseStarts("A connection is already in progress");
    CurlReply refused = get("/actions/connect/1");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("A connection is already in progress"), std::string::npos) << refused.body;
    EXPECT_TRUE(remote.link->requests().empty());
    EXPECT_EQ(call("POST", "/actions/connect/0", "{}").status, 400);
}

TEST_F(HttpActionConnectTest, CancelAbortsTheConnectionAndAFailedAbortIsReported) {
    CurlReply idle = get("/actions/cancelConnect/1");
    EXPECT_EQ(idle.status, 200);
    EXPECT_EQ(idle.body, "OK");
    EXPECT_EQ(idle.headers.count("set-cookie"), 0u) << idle.raw;
    // Cancelling with nothing running is a success, and the abort is still passed on, with id 1 as
    // 2.
    EXPECT_EQ(remote.link->stops(), std::vector<unsigned>{2});
    EXPECT_EQ(get("/actions/cancelConnect/2").status, 404);

    // The text returned by the abort is its error: a non-empty one becomes the message of a 500,
    // an empty one means success. An exception, tried next, must end as a reply too.
    remote.link->setAbort([](unsigned) { return std::string("Error on abort"); });
    CurlReply late = get("/actions/cancelConnect/0");
    EXPECT_EQ(late.status, 500);
    EXPECT_EQ(late.body, R"({"attributes":[],"errorMessage":"Error on abort"})");
    remote.link->setAbort([](unsigned) -> std::string { throw UtilsCpp::InvalidArgumentException("bad slot"); });
    CurlReply thrown = get("/actions/cancelConnect/0");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_NE(thrown.body.find("bad slot"), std::string::npos) << thrown.body;

    // A cancel holds its request until the run has ended; other requests go on meanwhile.
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    // This runs on a server thread and works on the test's variables by reference. The time limit
    // lets a request that is not released finish with an error text instead of hanging.
    remote.link->setAbort([&](unsigned) {
        entered = true;
        return tolmtest::WaitFor([&] { return released.load(); }, 20000) ? std::string() : "never released";
    });
    CurlReply blocked;
    std::thread cancel([&] { blocked = get("/actions/cancelConnect/1"); });
    // Only when the abort has been entered is the cancel known to be held, so the connect below
    // really runs beside it.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return entered.load(); }, 20000));
    EXPECT_EQ(get("/actions/connect/0").body, "OK");
    released = true;
    // blocked is written by the other thread, so it may be read only after the join.
    cancel.join();
    EXPECT_EQ(blocked.body, "OK");
    web->server->Stop(); // no request thread is left in the abort the test's variables serve
}

} // namespace

} // namespace http_config_date_time_test
