/*
 * Checks which first connection is made at application start: an immediate one when a marker file
 * asks for it, a clock synchronisation when the date lies before 2019, or none. The first test
 * calls the decision alone, the second sends the requests to a recording link and then through the
 * real one, and the third runs the whole start step with both joined. Settings, marker and system
 * clock outlive a round, so each table round sets all three before the code under test reads them.
 * Requests that need the modem wait for its data link, while those over Ethernet go out during the
 * start.
 */
#include "app/InitialConnection.h"

#include "app/RemoteLinkHook.h"
#include "foundation/base/SystemClock.h"
#include "remote/ExecutionMode.h"
#include "remote/RSI2.h"
#include "settings/ConfigManager.h"
#include "settings/NtpConfig.h"
#include "settings/ServerConfig.h"
#include "support/AppContextBoard.h"
#include "support/ClockRestore.h"
#include "support/FakeConnectionStrategy.h"
#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/ScopedTz.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace initial_connection_test {

namespace {

using Request = tolmtest::RecordingRemoteLink::Request;
using Tolm2Fw::InitialConnectionState;

constexpr unsigned kAppLog = 12;

// Local dates of the fake clock, in UTC (the test sets TZ).
constexpr time_t kValidClock = 1704067200;   // 2024-01-01 00:00:00
// This value and the next lie one second apart, on either side of the limit: from 1546300800 on
// the clock counts as valid, at 1546300799 it does not.
constexpr time_t kFirstValid = 1546300800;   // 2019-01-01 00:00:00
constexpr time_t kLastInvalid = 1546300799;  // 2018-12-31 23:59:59
constexpr time_t kInvalidClock = 1527811200; // 2018-06-01 00:00:00

// The two requests differ in identifier as well as in reason, so a comparison shows which of the
// two paths was taken.
const Request kStartupRequest{Tolm2Fw::kInitialConnectionId, RSI2Mod::ON_REQUEST_STARTUP};
const Request kNtpRequest{Tolm2Fw::kInitialNtpConnectionId, RSI2Mod::NTP_FORCE_SYNC};

class InitialConnectionTest : public tolmtest::AppContextBoard {
protected:
    void setClock(time_t seconds) {
        const struct timespec time = {seconds, 0};
        // ASSERT leaves only this helper; the calling test goes on with the failure recorded.
        ASSERT_EQ(0, U_SetSystemClock(&time));
    }
    // The first server's interface and the NTP servers, as the settings give them.
    static void configure(const std::string& interface, bool ntpEnabled) {
        // Works on the one configuration manager of the process, so the settings last until the
        // next call. New objects are handed over each time, so nothing of an earlier round remains
        // in them.
        auto* manager = platform::ConfigManager::getConcreteInstance();
        auto server = std::make_shared<rsi::ServerConfig>(0);
        server->m_interface = interface;
        manager->setServerConfig(0, server);
        auto ntp = std::make_shared<platform::NtpConfig>();
        ntp->m_ntp1 = ntpEnabled ? "127.0.0.1" : "";
        ntp->m_ntp2 = "";
        manager->setNtpConfig(ntp);
    }
    void setMarker(bool present) {
        // Removing a marker that is not there is no error, so either state can be asked for
        // whatever the round before has left.
        if (present)
            touch(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION);
        else
            std::filesystem::remove(board.host(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));
    }
    bool markerExists() const { return exists(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION); }

    // The date limits hold only in UTC: one hour west of it, kFirstValid would still be 23:00 on
    // 2018-12-31. As members, the zone and the clock guard also do their work when a test ends
    // early.
    tolmtest::ScopedTz utc{"UTC"};
    tolmtest::ClockRestore clockRestore;
};

TEST_F(InitialConnectionTest, DecisionFollowsTheMarkerTheClockTheNtpSettingsAndTheFirstServersRoute) {
    struct Case {
        const char* name;
        bool marker;
        const char* interface;
        time_t clock;
        bool ntpEnabled;
        bool noNtp;
        InitialConnectionState state;
        const char* line;
    };
    // The marker wins whatever the clock and --no_ntp say. Without it a valid clock ends the
    // matter, and only a bad one makes the NTP server and the option count. The route follows the
    // first server's interface, where "sdcard" is treated like Ethernet.
    const Case cases[] = {
        {"marker over modem", true, "modem", kValidClock, true, false, Tolm2Fw::IMMEDIATE_VIA_MODEM,
         "Immediate connection via Modem is requested"},
        {"marker over Ethernet", true, "ethernet", kValidClock, true, false, Tolm2Fw::IMMEDIATE_VIA_ETHERNET,
         "Immediate connection via Ethernet is requested"},
        {"marker over the SD card", true, "sdcard", kValidClock, true, false, Tolm2Fw::IMMEDIATE_VIA_ETHERNET,
         "Immediate connection via Ethernet is requested"},
        {"marker wins over a bad clock", true, "modem", kInvalidClock, true, true, Tolm2Fw::IMMEDIATE_VIA_MODEM,
         "Immediate connection via Modem is requested"},
        {"valid clock", false, "modem", kValidClock, true, false, Tolm2Fw::NONE, "No need for NTP synchronisation"},
        {"first second of 2019", false, "modem", kFirstValid, true, false, Tolm2Fw::NONE,
         "No need for NTP synchronisation"},
        {"last second of 2018", false, "modem", kLastInvalid, true, false, Tolm2Fw::NTP_VIA_MODEM,
         "Need for NTP synchronisation via Modem"},
        {"NTP over Ethernet", false, "ethernet", kInvalidClock, true, false, Tolm2Fw::NTP_VIA_ETHERNET,
         "Need for NTP synchronisation via Ethernet"},
        {"NTP over the SD card's route", false, "sdcard", kInvalidClock, true, false, Tolm2Fw::NTP_VIA_ETHERNET,
         "Need for NTP synchronisation via Ethernet"},
        {"no NTP server", false, "modem", kInvalidClock, false, false, Tolm2Fw::NONE,
         "Need for NTP synchronisation but NTP server is not configured"},
        {"--no_ntp", false, "modem", kInvalidClock, true, true, Tolm2Fw::NONE,
         "Need for NTP synchronisation but it is disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.interface, c.ntpEnabled);
        setMarker(c.marker);
        setClock(c.clock);
        // Opened once the settings are in place, so the single line expected below is the
        // decision's own.
        tolmtest::LogCapture log(kAppLog);
        Tolm2Fw::AppContext::CliOptions options;
        options.noNtp = c.noNtp;

        EXPECT_EQ(c.state, Tolm2Fw::IsInitialConnectionNeeded(kAppLog, options));
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(1u, log.lines().size());
        // The marker is consumed by the start that sees it.
        EXPECT_FALSE(markerExists());
    }
}

TEST_F(InitialConnectionTest, RequestsReachTheRemoteLinkWithTheFirstServersIdentifiersAndReasons) {
    tolmtest::ScopedRemoteLink remote;
    // True asks for the clock synchronisation and false for the startup request; the recorded
    // order below shows it.
    Tolm2Fw::ManageInitialConnectionAsync(true, kAppLog);
    Tolm2Fw::ManageInitialConnectionAsync(false, kAppLog);
    EXPECT_EQ((std::vector<Request>{kNtpRequest, kStartupRequest}), remote.link->requests());

    // Through the real remote link, both identifiers start a run of the first server.
    auto factory = std::make_shared<tolmtest::FactoryLog>();
    // Signalled before any run begins, so a run that waits for it goes straight on.
    factory->control->release.SignalAll();
    auto link =
        Tolm2Fw::MakeRemoteLinkHook([&](int) { return std::make_unique<tolmtest::FakeConnectionFactory>(factory); });
    // The module is taken through install, init and start here, and through stop and release at
    // the end of the test.
    link.installServices();
    link.init(6, [] {});
    link.startModule();
    Tolm2Fw::ManageInitialConnectionAsync(false, kAppLog);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 1; }));
    // The first run's thread records its result after the run has ended; a request while it is
    // still in progress is not one for a new run.
    ASSERT_TRUE(tolmtest::WaitFor([] { return !RSI2Mod::RSI2::getConcreteInstance()->StrategyIsInProgress(1).first; }));
    Tolm2Fw::ManageInitialConnectionAsync(true, kAppLog);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 2; }));
    // Two different identifiers were sent, yet both runs were set up with id 1. That id belongs to
    // the server whose configuration number is 0.
    EXPECT_EQ((std::vector<unsigned>{1, 1}), factory->control->initIds());
    for (const auto& call : factory->calls())
        EXPECT_EQ(0, call.serverConfig->m_serverNumber);
    // The run's thread goes on a little after the run has ended (its result is recorded): the stop
    // joins it only if it has gone by then, and a thread left behind is a leak.
    EXPECT_TRUE(tolmtest::WaitFor([] { return !RSI2Mod::RSI2::getConcreteInstance()->StrategyIsInProgress(1).first; }));
    link.stopModule();
    link.releaseInstance();
}

// The decision and the requests as the start step uses them.
TEST_F(InitialConnectionTest, StartStepMakesOneRequestOverItsRoute) {
    struct Case {
        const char* name;
        bool marker;
        const char* interface;
        time_t clock;
        bool noNtp;
        InitialConnectionState decided;
        std::vector<Request> atEndOfStart;  // made by the start step itself
        std::vector<Request> onModemLinkUp; // made at the first connected notification
    };
    // A case fills one of the two lists or neither: over Ethernet the request is made by the
    // start, over the modem only once the link is up.
    const Case cases[] = {
        {"marker over modem", true, "modem", kValidClock, false, Tolm2Fw::IMMEDIATE_VIA_MODEM, {}, {kStartupRequest}},
        {"marker over Ethernet",
         true,
         "ethernet",
         kInvalidClock,
         false,
         Tolm2Fw::IMMEDIATE_VIA_ETHERNET,
         {kStartupRequest},
         {}},
        {"NTP over modem", false, "modem", kInvalidClock, false, Tolm2Fw::NTP_VIA_MODEM, {}, {kNtpRequest}},
        {"NTP over Ethernet", false, "ethernet", kInvalidClock, false, Tolm2Fw::NTP_VIA_ETHERNET, {kNtpRequest}, {}},
        {"NTP forbidden", false, "modem", kInvalidClock, true, Tolm2Fw::NONE, {}, {}},
        {"valid clock", false, "ethernet", kValidClock, false, Tolm2Fw::NONE, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::ScopedRemoteLink remote;
        auto recorded = std::make_shared<tolmtest::HookCalls>();
        hooks.calls = recorded;
        // Cleared so that a listener found after the start can only have been registered in this
        // round.
        hooks.modemConnectionListener = nullptr;
        Tolm2Fw::ModuleHooks installed = hooks.make();
        // Puts the real hook in place of the fixture's, so that the start runs the real decision
        // and makes real requests.
        installed.initialConnection = Tolm2Fw::MakeInitialConnectionHook();
        Tolm2Fw::installModuleHooks(installed);
        // The settings the configuration manager loads from its file at the init step.
        configure(c.interface, true);
        setMarker(c.marker);
        setClock(c.clock);
        tolmtest::LogCapture log(kAppLog);
        Tolm2Fw::AppContext::CliOptions options;
        options.noNtp = c.noNtp;
        auto context = makeContext(options);
        runToStarted(*context);

        EXPECT_FALSE(markerExists());
        // take() also empties the record, so the second take further down sees only what the link
        // notifications brought about.
        EXPECT_EQ(c.atEndOfStart, remote.link->take());
        EXPECT_EQ(c.noNtp, log.contains("Need for NTP synchronisation but it is disabled"));
        const bool viaModem = c.decided == Tolm2Fw::NTP_VIA_MODEM || c.decided == Tolm2Fw::IMMEDIATE_VIA_MODEM;
        // Only the modem routes register a listener. Ending the test on a mismatch keeps the calls
        // below from going through an empty one.
        ASSERT_EQ(viaModem, static_cast<bool>(hooks.modemConnectionListener));
        // The state is kept only while a request is still owed. Over Ethernet the request has
        // already gone out, so the context reports NONE.
        EXPECT_EQ(viaModem ? c.decided : Tolm2Fw::NONE, context->GetInitialConnectionState());
        if (viaModem) {
            // Nothing until the data link is up, then one request for every later notification.
            hooks.modemConnectionListener(false);
            EXPECT_TRUE(remote.link->requests().empty());
            hooks.modemConnectionListener(true);
            hooks.modemConnectionListener(false);
            hooks.modemConnectionListener(true);
            // Nothing is owed after the first link-up. The second one adds no request, as the list
            // taken below has just one.
            EXPECT_EQ(Tolm2Fw::NONE, context->GetInitialConnectionState());
        }
        EXPECT_EQ(c.onModemLinkUp, remote.link->take());
        stopAndRelease(*context);
        context.reset();
        // Lowers the process-wide stop flag, so the next round does not begin with a stop already
        // asked.
        g_ZODereAppStopAsked.store(0);
    }
}

} // namespace

} // namespace initial_connection_test
