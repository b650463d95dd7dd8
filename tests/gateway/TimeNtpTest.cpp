/*
 * Checks how the time module synchronises through ntpdate, tests a single server, reads ntpdate's
 * output and judges host names. NtpBoard joins a sandbox, a Time object and a recording web
 * service. A typical test first sets the output and exit status ntpdate is to give, then runs the
 * module, then compares the recorded command lines, trace, web tags and last outcome. FakeRoutes
 * and LockedRoutes supply the addresses of host names or the failure to get them. The scan and
 * host name tests call their functions directly, without a board.
 */
#include "gateway/HostRoutes.h"
#include "gateway/I18nTexts.h"
#include "gateway/NtpOutput.h"
#include "gateway/Time.h"

#include "TimeSandbox.h"
#include "foundation/base/SockAddr.h"
#include "support/AssertCapture.h"
#include "support/RecordingWebService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace time_ntp_test {

namespace {

using tolmtest::RecordingWebService;
using tolmtest::TimeSandbox;
using Entry = RecordingWebService::Entry;

// Both lines carry the same offset, so the delta expected in the trace is 0.012345 whichever of
// them is read.
constexpr const char* kGoodOutput = "server 192.0.2.1, stratum 2, offset 0.012345, delay 0.02571\n"
                                    " 5 Mar 14:02:07 ntpdate[812]: adjust time server 192.0.2.1 offset 0.012345 sec\n";

// The routes recorded for host names, as the Ethernet module would give them.
class FakeRoutes : public TimeMod::HostRoutes {
public:
    explicit FakeRoutes(std::map<std::string, std::vector<std::string>> routes) : m_routes(std::move(routes)) {}
    // A host missing from the map throws, which the module answers with a notice instead of a
    // failure. A known host gives one /32 route per address, in the order listed, so a test can
    // tell whether the module sorts them.
    std::vector<U_Route4> GetRoutes(const std::string& host) override {
        auto it = m_routes.find(host);
        if (it == m_routes.end())
            throw UtilsCpp::IndexOutOfRangeException(host);
        std::vector<U_Route4> routes;
        for (const std::string& dest : it->second) {
            U_Route4 route = {};
            // A mistyped address in a test case shows up here as a failure and not as a wrong
            // command line later.
            EXPECT_EQ(0, U_In4AddrInit(&route.dest, dest.c_str()));
            route.prefixSz = 32;
            routes.push_back(route);
        }
        return routes;
    }

private:
    std::map<std::string, std::vector<std::string>> m_routes;
};

// An empty string leaves that server slot unused; two empty strings disable NTP. Fields not set
// here keep their defaults, among them the least interval between synchronisations.
std::shared_ptr<const TimeMod::TimeSettings> Servers(const std::string& ntp1, const std::string& ntp2) {
    auto s = std::make_shared<TimeMod::TimeSettings>();
    s->ntp1 = ntp1;
    s->ntp2 = ntp2;
    s->timezone = "UTC";
    s->sysTimeSyncEnable = false; // keeps the hardware-clock stub for the synchronisation alone
    return s;
}

// A module with the servers applied, and its web log.
struct NtpBoard {
    // Declared ahead of time, so the sandbox is in place before the module is constructed and is
    // removed after it is destroyed.
    TimeSandbox box;
    TimeMod::Time time;
    std::shared_ptr<RecordingWebService> ws = std::make_shared<RecordingWebService>();

    NtpBoard(const std::string& ntp1, const std::string& ntp2) {
        time.Init(8, false);
        time.apply(Servers(ntp1, ntp2));
    }
    // Sync's outcome: true, or false for NTPSyncException.
    bool sync(bool quiet = false) {
        // The call is unforced, so the least interval applies, and true can also mean that the run
        // was skipped or NTP is disabled. Exceptions of other types pass through to the test.
        try {
            time.Sync(ws, false, quiet);
            return true;
        } catch (const TimeMod::NTPSyncException& e) {
            EXPECT_STREQ("NTP Synchronisation failed.", e.GetMessage());
            return false;
        }
    }
};

TEST(NtpSync, AnOffsetInTheOutputSynchronisesAndSetsTheHardwareClock) {
    NtpBoard b("192.0.2.1", "");
    b.box.ntpdate.SetOutput(kGoodOutput);
    EXPECT_TRUE(b.sync());
    EXPECT_EQ(b.box.ntpdate.Lines(), std::vector<std::string>{"-- 192.0.2.1"});
    EXPECT_TRUE(b.box.traced("[5][Time    ] Clock synchronization delta=0.012345")) << b.box.trace();
    EXPECT_TRUE(b.box.traced("Clock synchronization : /usr/sbin/ntpdate -- 192.0.2.1"));
    EXPECT_EQ(b.box.hwclock.Lines(), std::vector<std::string>{"-wu"});
    EXPECT_EQ(b.ws->tags(), std::vector<int>{i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS});
    // GetLastSync is static: the outcome belongs to the class and not to this board's object.
    TimeMod::DateTimeLastSync last = TimeMod::Time::GetLastSync();
    EXPECT_TRUE(last.success);
    EXPECT_EQ(16u, last.text.size()) << last.text;
}

TEST(NtpSync, OutputWithoutAReadableOffsetFailsYetSetsTheHardwareClock) {
    struct Case {
        std::string output;
        int exitStatus;
        const char* traced;
    };
    // Output without "offset " followed by some text is traced as an invalid return value; this
    // covers the second case, where the output ends right after the space. Text that does not
    // start a number, such as "abc" or a second space, is a connection failure. In the fourth case
    // the readable 0.5 does not help, because the later "offset -x" is the one read.
    const std::vector<Case> cases = {
        {"no server suitable for synchronization found\n", 1, "Invalid ntp ret val: no server suitable"},
        {"adjust time server 192.0.2.1 offset ", 0, "Invalid ntp ret val: "},
        {"adjust time server 192.0.2.1 offset abc sec\n", 0, "NTP connection failure"},
        {"offset 0.5 sec then offset -x\n", 0, "NTP connection failure"}, // the last one counts
        {"adjust time server 192.0.2.1 offset  0.1 sec\n", 0, "NTP connection failure"},
        {"", 0, "ExecuteSyncCmd()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        NtpBoard b("192.0.2.1", "");
        b.box.ntpdate.SetOutput(c.output);
        b.box.ntpdate.SetStatus(c.exitStatus);
        EXPECT_FALSE(b.sync());
        EXPECT_TRUE(b.box.traced(c.traced)) << b.box.trace();
        EXPECT_FALSE(b.box.traced("Clock synchronization delta="));
        // The hardware clock is written after a failure too, with the same arguments as after a
        // success.
        EXPECT_EQ(b.box.hwclock.Lines(), std::vector<std::string>{"-wu"});
        EXPECT_EQ(b.ws->tags(), std::vector<int>{i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED});
        EXPECT_FALSE(TimeMod::Time::GetLastSync().success);
        EXPECT_TRUE(TimeMod::Time::GetLastSync().text.empty());
    }
}

TEST(NtpSync, ServersBecomeOneArgumentPerAddressAfterTheEndOfOptions) {
    struct Case {
        std::string ntp1, ntp2;
        std::map<std::string, std::vector<std::string>> routes;
        std::string args; // "" when nothing runs
        size_t unrouted;  // host names with no route: a notice each, no fault
    };
    const std::vector<Case> cases = {
        {"pool.example", "pool.example", {{"pool.example", {"192.0.2.7"}}}, "-- 192.0.2.7", 0},
        {"a.example", "b.example", {{"a.example", {"192.0.2.9"}}, {"b.example", {"192.0.2.9"}}}, "-- 192.0.2.9", 0},
        {"a.example", "", {{"a.example", {"192.0.2.9", "192.0.2.3"}}}, "-- 192.0.2.3 192.0.2.9", 0},
        {"10.1.1.1", "name.example", {}, "-- 10.1.1.1", 1},
        {"b.example", "a.example", {}, "-- a.example b.example", 2},
        {"-d", "", {}, "", 0},
        {"-d", "192.0.2.4", {}, "-- 192.0.2.4", 0},
        {"--help", "host name", {}, "", 0},
        {"bad_host", "x..example", {}, "", 0},
        {"", "", {}, "", 0}, // disabled: no run, no failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ntp1 + "|" + c.ntp2);
        NtpBoard b(c.ntp1, c.ntp2);
        b.time.SetHostRoutes(std::make_shared<FakeRoutes>(c.routes));
        b.box.ntpdate.SetOutput(kGoodOutput);
        // Catches assertions raised during the synchronisation, to show that a missing route is
        // not reported as a fault.
        tolmtest::AssertCapture asserts;
        bool ok = b.sync();
        EXPECT_EQ(asserts.count(), 0u);
        const std::string trace = b.box.trace();
        size_t notices = 0;
        for (size_t at = trace.find("its name is used as it stands"); at != std::string::npos;
             at = trace.find("its name is used as it stands", at + 1))
            ++notices;
        EXPECT_EQ(notices, c.unrouted) << trace;
        if (c.args.empty()) {
            EXPECT_TRUE(b.box.ntpdate.Calls().empty());
            // With nothing to run, success is expected only if both servers are empty. "-d" with
            // an empty second server is configured but unusable, so it must fail.
            EXPECT_EQ(ok, c.ntp1.empty() && c.ntp2.empty());
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(b.box.ntpdate.Lines(), std::vector<std::string>{c.args});
    }
}

// The routes that cannot be read in time: the synchronisation ends there.
class LockedRoutes : public TimeMod::HostRoutes {
public:
    // Unlike the exception for an unknown host, this one does not make the module fall back to the
    // name.
    std::vector<U_Route4> GetRoutes(const std::string&) override { throw UtilsCpp::LockException("routes"); }
};

TEST(NtpSync, RoutesThatCannotBeReadEndTheSynchronisation) {
    NtpBoard b("pool.example", "");
    b.time.SetHostRoutes(std::make_shared<LockedRoutes>());
    // Called directly because the board's sync() handles just NTPSyncException.
    EXPECT_THROW(b.time.Sync(b.ws, false, false), UtilsCpp::LockException);
    EXPECT_TRUE(b.box.ntpdate.Calls().empty());
    EXPECT_TRUE(b.ws->entries().empty());
}

TEST(NtpSync, DisabledOrForbiddenNtpRunsNothing) {
    {
        NtpBoard b("", "");
        b.box.ntpdate.SetOutput(kGoodOutput);
        // A success is needed first, so that the quiet call below has an outcome to keep.
        b.time.apply(Servers("192.0.2.1", ""));
        ASSERT_TRUE(b.sync());
        b.time.apply(Servers("", ""));
        // Quiet: nothing for the web, the last outcome kept.
        EXPECT_TRUE(b.sync(true));
        EXPECT_TRUE(TimeMod::Time::GetLastSync().success);
        // Empties the log of the first success, so the comparison below sees just the entry of the
        // call that is not quiet.
        b.ws->clear();
        EXPECT_TRUE(b.sync(false));
        EXPECT_EQ(b.ws->entries(), (std::vector<Entry>{{-1, "NTP disabled, synchronisation canceled"}}));
        EXPECT_FALSE(TimeMod::Time::GetLastSync().success);
        EXPECT_EQ(1u, b.box.ntpdate.Calls().size());
        EXPECT_TRUE(b.box.traced("Time sync -> canceled : NTP disabled"));
    }
    {
        NtpBoard b("192.0.2.1", "");
        // The second Init forbids NTP although a server is configured; the synchronisation then
        // counts as successful without a run.
        b.time.Init(8, true); // --no_ntp
        EXPECT_TRUE(b.sync());
        EXPECT_TRUE(b.box.ntpdate.Calls().empty());
    }
}

TEST(NtpSync, AHungNtpdateEndsWithinItsLimitAndBlocksNoSettingsChange) {
    NtpBoard b("192.0.2.1", "");
    b.box.ntpdate.Hang();
    b.time.SetNtpDateTimeLimit(2000);
    std::atomic<bool> ended{false};
    bool ok = true;
    std::thread sync([&] {
        // ok is a plain bool, which is sound because the test reads it after the join; ended is
        // read while this thread runs and has to be atomic.
        ok = b.sync();
        ended = true;
    });
    // Once ntpdate runs, a settings change goes through at once.
    ASSERT_TRUE(TimeSandbox::waitForCalls(b.box.ntpdate, 1));
    b.time.apply(Servers("192.0.2.2", ""));
    // Had apply waited for the synchronisation, ended would be true by now. This relies on apply
    // returning well within the 2000 ms limit.
    EXPECT_FALSE(ended.load());
    EXPECT_EQ(b.time.settings()->ntp1, "192.0.2.2");
    sync.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(b.box.traced("ntpdate did not end within 2000 ms"));
    // The clock is free again.
    b.time.SetManualUtcTime("2024-03-05T14:02:07", "");
}

TEST(NtpSync, ModesAndTheUnknownOne) {
    NtpBoard b("192.0.2.1", "192.0.2.2");
    b.box.ntpdate.SetOutput(kGoodOutput);
    b.time.TimeManagement(b.ws, TimeMod::TIME_MANAGEMENT_SYNC_FORCED, false);
    b.time.TimeManagement(b.ws, TimeMod::TIME_MANAGEMENT_TEST_NTP2, false);
    // The forced mode passes both servers. The test mode passes the second one alone and adds -q,
    // with which ntpdate queries without setting the clock.
    EXPECT_EQ(b.box.ntpdate.Lines(), (std::vector<std::string>{"-- 192.0.2.1 192.0.2.2", "-q -- 192.0.2.2"}));
    try {
        b.time.TimeManagement(b.ws, static_cast<TimeMod::e_timeManagemementMode>(4), false);
        ADD_FAILURE() << "mode 4 accepted";
    } catch (const TimeMod::InvalidConfigException& e) {
        EXPECT_STREQ("TimeManagement unknown mode", e.GetMessage());
    }
    EXPECT_TRUE(b.box.traced("TimeManagement: Unknown mode"));
}

TEST(NtpSync, AnUnforcedSynchronisationWithinTheLeastIntervalIsSkipped) {
    NtpBoard b("192.0.2.1", ""); // "minSynInterval" 3600 s
    b.box.ntpdate.SetOutput(kGoodOutput);
    ASSERT_TRUE(b.sync());
    const TimeMod::DateTimeLastSync first = TimeMod::Time::GetLastSync();
    ASSERT_TRUE(first.success);

    // Asked again at once, by a connection (mode 0) or directly: nothing runs, nothing fails,
    // and the web log and the last outcome stay as they were.
    EXPECT_TRUE(b.sync());
    b.time.TimeManagement(b.ws, TimeMod::TIME_MANAGEMENT_SYNC, false);
    // Skipped calls report success as well, so the number of ntpdate runs is what shows that they
    // were skipped.
    EXPECT_EQ(1u, b.box.ntpdate.Calls().size());
    EXPECT_TRUE(b.box.traced("[1][Time    ] Do not sync, last sync: " + first.text)) << b.box.trace();
    EXPECT_EQ(b.ws->tags(), std::vector<int>{i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS});
    EXPECT_TRUE(TimeMod::Time::GetLastSync().success);

    // A forced synchronisation always runs.
    b.time.TimeManagement(b.ws, TimeMod::TIME_MANAGEMENT_SYNC_FORCED, false);
    b.time.Sync(b.ws, true, false);
    // One run from the first synchronisation and one from each of the two forced calls; the
    // interval of 3600 s has not passed.
    EXPECT_EQ(3u, b.box.ntpdate.Calls().size());
}

TEST(NtpSync, TheLeastIntervalCountsFromTheLastSynchronisationThatSucceeded) {
    auto withInterval = [](int64_t seconds) {
        // Servers returns settings that are const, so the interval is set on a copy.
        auto s = std::make_shared<TimeMod::TimeSettings>(*Servers("192.0.2.1", ""));
        s->minSynInterval = seconds;
        return s;
    };
    {
        // A failure sets no time: the next synchronisation runs.
        NtpBoard b("192.0.2.1", "");
        b.box.ntpdate.SetOutput("no server suitable for synchronization found\n");
        EXPECT_FALSE(b.sync());
        b.box.ntpdate.SetOutput(kGoodOutput);
        EXPECT_TRUE(b.sync());
        EXPECT_EQ(2u, b.box.ntpdate.Calls().size());
    }
    {
        // No least interval: every one runs.
        NtpBoard b("192.0.2.1", "");
        b.time.apply(withInterval(0));
        b.box.ntpdate.SetOutput(kGoodOutput);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(b.sync());
        EXPECT_EQ(3u, b.box.ntpdate.Calls().size());
    }
    {
        // One second: skipped at once, run again once the second has passed.
        NtpBoard b("192.0.2.1", "");
        b.time.apply(withInterval(1));
        b.box.ntpdate.SetOutput(kGoodOutput);
        // Taken before the first synchronisation, so the time measured from here cannot be shorter
        // than the time since that synchronisation.
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(b.sync());
        // Bounds the loop: if the interval never ran out, the check of the call count would fail
        // after 60 s instead of the test hanging.
        const auto limit = before + std::chrono::seconds(60);
        while (b.box.ntpdate.Calls().size() < 2 && std::chrono::steady_clock::now() < limit) {
            EXPECT_TRUE(b.sync());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(2u, b.box.ntpdate.Calls().size());
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_TRUE(b.box.traced("Do not sync, last sync: "));
    }
}

TEST(NtpServerTest, ReportsEachLineAndTheOutcome) {
    struct Case {
        std::string server;
        std::string output;
        int exitStatus;
        const char* refusal; // nullptr: the test ends well
        std::vector<int> tags;
    };
    const std::string line = "server 192.0.2.1, stratum 2, offset 0.001000, delay 0.02571";
    // A good run reports each server line, then the date and time, then success; empty output with
    // status 0 passes without a response entry. A nonzero status gives "server not found" and its
    // lines are not reported. Stratum 0 or an error line gives "server error", but a good line
    // ahead of the error has already been reported. "-d" and the empty name are refused before
    // ntpdate runs.
    const std::vector<Case> cases = {
        {"192.0.2.1",
         line + "\n",
         0,
         nullptr,
         {i18n::ZX_NTP_SERVER_RESPONSE, i18n::ZX_NTP_SERVER_RESULT_DATETIME, i18n::ZX_NTP_CHECK_SERVER_SUCCESS}},
        {"192.0.2.1", "", 0, nullptr, {i18n::ZX_NTP_SERVER_RESULT_DATETIME, i18n::ZX_NTP_CHECK_SERVER_SUCCESS}},
        {"192.0.2.1", line + "\n", 1, "server not found", {i18n::ZX_NTP_CHECK_SERVER_FAILED}},
        {"192.0.2.1",
         "server 192.0.2.1, stratum 0, offset 0.000000, delay 0.00000\n",
         0,
         "server error",
         {i18n::ZX_NTP_CHECK_SERVER_FAILED}},
        {"192.0.2.1",
         line + "\nError resolving x\n",
         0,
         "server error",
         {i18n::ZX_NTP_SERVER_RESPONSE, i18n::ZX_NTP_CHECK_SERVER_FAILED}},
        {"-d", "", 0, "server not found", {i18n::ZX_NTP_CHECK_SERVER_FAILED}},
        {"", "", 0, "server not found", {i18n::ZX_NTP_CHECK_SERVER_FAILED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + "|" + c.output);
        // NTP is disabled on this board, which shows that the server test works from its argument
        // and not from the settings.
        NtpBoard b("", "");
        b.box.ntpdate.SetOutput(c.output);
        b.box.ntpdate.SetStatus(c.exitStatus);
        try {
            b.time.Ntp_ServerTest(b.ws, c.server);
            // Reached when nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const TimeMod::InvalidConfigException& e) {
            ASSERT_NE(c.refusal, nullptr);
            EXPECT_STREQ(c.refusal, e.GetMessage());
        }
        EXPECT_EQ(b.ws->tags(), c.tags);
        if (!c.tags.empty() && c.tags.front() == i18n::ZX_NTP_SERVER_RESPONSE) {
            // line has no newline while the output does, so the entry must hold the text without
            // its line end.
            EXPECT_EQ(b.ws->entries().front().text, line);
        }
        if (c.tags.back() != i18n::ZX_NTP_CHECK_SERVER_SUCCESS) {
            // A failure entry names the server as it was given, including an empty or invalid one.
            EXPECT_EQ(b.ws->entries().back().text, c.server);
        }
        // Only a valid host reaches ntpdate.
        EXPECT_EQ(b.box.ntpdate.Calls().size(), TimeMod::IsValidNtpHost(c.server) ? 1u : 0u);
        // Testing a server must leave the hardware clock alone, unlike a synchronisation.
        EXPECT_TRUE(b.box.hwclock.Calls().empty());
    }
}

TEST(NtpServerTest, AMissingNtpdateIsAProcessFailure) {
    NtpBoard b("", "");
    std::filesystem::remove(b.box.host("/usr/sbin/ntpdate"));
    // A program that cannot be run is kept apart from a server that does not answer, which would
    // be an InvalidConfigException.
    EXPECT_THROW(b.time.Ntp_ServerTest(b.ws, "192.0.2.1"), UtilsCpp::ProcessException);
}

TEST(NtpOutput, ScanReadsTheNumberAfterTheLastOffset) {
    struct Case {
        const char* text;
        TimeMod::NtpScan scan;
        double offset;
    };
    // The word must be followed by a space and at least one more character, so a tab or a bare
    // "offset " counts as no offset. Then a plain decimal is read as far as it goes: "1e3" gives 1
    // because exponents are not taken, and "0x10" gives 0 because reading stops at the x.
    const std::vector<Case> cases = {
        {"adjust time server 1.2.3.4 offset 0.012345 sec", TimeMod::NtpScan::OK, 0.012345},
        {"offset -1.5 sec", TimeMod::NtpScan::OK, -1.5},
        {"offset +2", TimeMod::NtpScan::OK, 2},
        {"offset 1 sec, offset 3.25 sec", TimeMod::NtpScan::OK, 3.25},
        {"offset .5", TimeMod::NtpScan::OK, 0.5},
        {"offset 1e3", TimeMod::NtpScan::OK, 1},
        {"", TimeMod::NtpScan::EMPTY, 0},
        {"no server suitable", TimeMod::NtpScan::NO_OFFSET, 0},
        {"offset here", TimeMod::NtpScan::NO_NUMBER, 0},
        {"offset\t1", TimeMod::NtpScan::NO_OFFSET, 0},
        {"offset ", TimeMod::NtpScan::NO_OFFSET, 0},
        {"offset inf", TimeMod::NtpScan::NO_NUMBER, 0},
        {"offset nan", TimeMod::NtpScan::NO_NUMBER, 0},
        {"offset -", TimeMod::NtpScan::NO_NUMBER, 0},
        {"offset .", TimeMod::NtpScan::NO_NUMBER, 0},
        {"offset 0x10", TimeMod::NtpScan::OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case yields, which shows that the result is written on OK and left untouched
        // otherwise.
        double offset = -99;
        EXPECT_EQ(TimeMod::ScanNtpOffset(c.text, &offset), c.scan);
        EXPECT_DOUBLE_EQ(offset, c.scan == TimeMod::NtpScan::OK ? c.offset : -99);
    }
}

TEST(NtpOutput, HostsAreNamesOrAddressesThatReadAsNoOption) {
    // Labels may be a single letter, start with a digit, hold a hyphen inside or use capitals.
    for (const char* good : {"192.0.2.1", "pool.ntp.org", "a", "ntp-1.example.com", "0.pool.ntp.org", "A.B"})
        EXPECT_TRUE(TimeMod::IsValidNtpHost(good)) << good;
    const std::string longLabel(64, 'a');
    // Three dots put into 251 letters make 254 characters in labels of 63, 63, 63 and 62. Each
    // label is within the DNS limit of 63, so the name is refused for its total length, one above
    // 253.
    const std::string longName = std::string(251, 'a').insert(63, ".").insert(127, ".").insert(191, ".");
    for (const std::string& bad : std::vector<std::string>{
             "", "-d", "--", "-q", "a..b", ".a", "a.", "a_b", "a b", "a;b", "host\n", "-a.b", "a-.b", longLabel,
             longName, "1.2.3.4 -d", std::string("a\0b", 3), std::string("192.0.2.1\0", 10)})
        EXPECT_FALSE(TimeMod::IsValidNtpHost(bad)) << bad;
}

} // namespace

} // namespace time_ntp_test
