#include "remote/ConnectionRoute.h"
#include "remote/ConnectionStatusManagementImpl.h"
#include "remote/InterfaceTexts.h"

#include "foundation/base/SockAddr.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Time.h"
#include "settings/ConfigManager.h"
#include "settings/NtpConfig.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/ClockRestore.h"
#include "support/FakeIoFileNameSource.h"
#include "support/FakeModemLink.h"
#include "support/LogCapture.h"
#include "support/RecordingConnectionStatus.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/RecordingWebService.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace connection_route_test {

namespace {

using namespace Tolm2_RSI2Mod;
using tolmtest::FakeModemLink;
using tolmtest::LogCapture;
using tolmtest::RecordingConnectionStatus;
using tolmtest::RecordingPermanentRoutes;
using tolmtest::RecordingWebService;
using Entry = RecordingWebService::Entry;
using Link = FakeModemLink::Link;

constexpr int kLogId = 6;
constexpr unsigned kConnection = 1;

std::shared_ptr<rsi::ServerConfig> Server(const std::string& interfaceName) {
    auto server = std::make_shared<rsi::ServerConfig>(0);
    server->m_interface = interfaceName;
    return server;
}

U_Route4 Route(const char* dest) {
    U_Route4 route = {};
    EXPECT_EQ(0, U_In4AddrInit(&route.dest, dest));
    route.prefixSz = 32;
    return route;
}

// One connection run's network side on a simulated board: the modem module, the Ethernet
// module's routes and the device file's network lines are fakes; the run's web log and stored
// statuses are recorded.
struct RouteBoard {
    tolmtest::ScopedModemLink modem;
    tolmtest::ScopedIoFileNameSource deviceFile;
    std::shared_ptr<RecordingPermanentRoutes> routes = std::make_shared<RecordingPermanentRoutes>();
    RecordingConnectionStatus stored;
    std::shared_ptr<RecordingWebService> web = std::make_shared<RecordingWebService>();
    UtilsCpp::Event cancel;
    LogCapture system{kLogId};

    explicit RouteBoard(const std::string& interfaceName = rsi::SERVER_CONFIG_INTERFACE_MODEM)
        : server(Server(interfaceName)) {
        platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(routes);
        Tolm2_RSI2Mod::ModemNetworkState network;
        network.rssi = 4;
        network.csqValue = -71;
        network.registrationState = ModemManagerMod::REGISTRATION_REGISTERED;
        network.carrierName = "Op One";
        Tolm2_RSI2Mod::ModemConnectionState link;
        link.isConnected = true;
        link.ipAddress = "10.64.3.2";
        Tolm2_RSI2Mod::ModemDeviceData device;
        device.smsCenterAddress = "+33000000001";
        modem->setStates(network, link, device);
        deviceFile->setNetworkLines(
            {"Network configuration for eth0 : 192.168.1.12/255.255.255.0 gw 192.168.1.1", "Other DNS : 192.168.1.1"});
    }
    ~RouteBoard() { platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(nullptr); }

    ConnectionRoute route(unsigned waitMs = 2000) {
        ConnectionRoute r(kLogId, kConnection, server, std::make_shared<ConnectionStatusManagementImpl>(web, kLogId),
                          web);
        r.SetModemConnectWaitMs(waitMs);
        return r;
    }
    std::vector<RSI2Mod::RSI2_Status> statuses() const {
        std::vector<RSI2Mod::RSI2_Status> list;
        for (const auto& [id, status] : stored.reports()) {
            EXPECT_EQ(kConnection, id);
            list.push_back(status);
        }
        return list;
    }
    std::vector<std::string> webTexts() const {
        std::vector<std::string> texts;
        for (const Entry& e : web->entries())
            texts.push_back(e.tag < 0 ? e.text : "#" + std::to_string(e.tag) + " " + e.text);
        return texts;
    }

    std::shared_ptr<rsi::ServerConfig> server;
};

// What NetworkConnect threw: "" for nothing, else the exception's class tag and message.
std::string Connect(ConnectionRoute& route, const std::vector<std::string>& hosts, unsigned position, int& ticket,
                    UtilsCpp::Event& cancel) {
    try {
        route.NetworkConnect(hosts, position, ticket, cancel);
        return "";
    } catch (const UtilsCpp::CanceledException& e) {
        return std::string("canceled: ") + e.GetMessage();
    } catch (const UtilsCpp::NameResolutionException& e) {
        return std::string("unresolved: ") + e.GetMessage();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        return std::string("refused: ") + e.GetMessage();
    } catch (const UtilsCpp::ExceptionRoot& e) {
        return e.GetMessage();
    }
}

struct ModemCase {
    const char* name;
    const char* apn;
    const char* login;
    const char* password;
    Link link;
    bool abortDuringWait;
    std::string thrown;
    bool requested; // a data-link request was made
};

const ModemCase kModemCases[] = {
    {"link up at once", "internet.m2m", "", "", Link::UP_AT_ONCE, false, "", true},
    {"link up from the modem's thread", "internet.m2m", "u", "p", Link::UP_FROM_THREAD, false, "", true},
    {"APN off with a login of its own", "off", "user", "off", Link::UP_AT_ONCE, false, "", true},
    {"no APN", "", "user", "secret", Link::UP_AT_ONCE, false, "Modem connection not allowed by configuration", false},
    {"everything off", "off", "off", "off", Link::UP_AT_ONCE, false, "Modem connection not allowed by configuration",
     false},
    {"link never up within the wait", "internet.m2m", "", "", Link::NEVER, false, "Modem connection unavailable", true},
    {"abort during the wait", "internet.m2m", "", "", Link::NEVER, true, "canceled: Modem connection canceled", true},
};

TEST(ConnectionRouteTest, OverTheModemTheRunHoldsADataLinkTicketOrGivesItBackOnFailure) {
    for (const ModemCase& c : kModemCases) {
        SCOPED_TRACE(c.name);
        RouteBoard board;
        board.modem->setAccess(c.apn, c.login, c.password);
        board.modem->setLink(c.link);
        if (c.abortDuringWait)
            board.modem->setOnRequest([&board] { board.cancel.SignalAll(); });
        // The abort must end the wait long before the data link's own limit would.
        ConnectionRoute route = board.route(c.abortDuringWait ? kModemConnectWaitMs : 200);
        int ticket = -7;

        EXPECT_EQ(c.thrown, Connect(route, {"pool.ntp.example", "ftp.example"}, 1, ticket, board.cancel));

        EXPECT_EQ(c.requested ? std::vector<int>{1} : std::vector<int>{}, board.modem->requested());
        const auto web = board.webTexts();
        ASSERT_FALSE(web.empty());
        EXPECT_EQ("#178 " + std::string(c.apn), web.front());
        EXPECT_TRUE(board.system.contains("Modem connect needed...\n"));
        EXPECT_TRUE(board.system.contains("Connection to " + std::string(c.apn) + " APN in progress...\n"));
        for (const std::string& line : web)
            EXPECT_EQ(std::string::npos, line.find("secret")); // the password never reaches the web log
        if (c.thrown.empty()) {
            EXPECT_EQ(1, ticket);
            EXPECT_EQ((std::vector<std::string>{"#178 " + std::string(c.apn), "Connection to APN OK",
                                                "Signal level : 4/5, -71 dBm", "Operator : Op One", "IP : 10.64.3.2",
                                                "SMS server : +33000000001"}),
                      web);
            EXPECT_EQ((std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING, RSI2Mod::ROUTE_OPEN}),
                      board.statuses());
            EXPECT_EQ(1, board.routes->refreshes());
            EXPECT_TRUE(board.modem->released().empty());

            route.NetworkDisconnect(ticket);
            EXPECT_EQ(0, ticket);
            EXPECT_EQ(std::vector<int>{1}, board.modem->released());
            EXPECT_EQ("#180 ", board.webTexts().back());
            EXPECT_EQ(RSI2Mod::IDLE, board.statuses().back());
            EXPECT_TRUE(board.system.contains("Disconnect 1...\n"));
            continue;
        }
        // A failed connect leaves no data-link request behind and no route rebuilt.
        EXPECT_EQ(0, ticket);
        EXPECT_EQ(board.modem->requested(), board.modem->released());
        EXPECT_EQ(0, board.routes->refreshes());
        EXPECT_EQ((std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING}), board.statuses());
        const std::string failure = c.abortDuringWait ? "Modem connection canceled" : c.thrown;
        EXPECT_NE(web.end(), std::find(web.begin(), web.end(), "Connection to APN failed : " + failure));
        EXPECT_TRUE(board.system.contains("Connection to APN failed : "));
        EXPECT_EQ(c.requested, web.back() == "#180 ") << web.back();
    }
}

TEST(ConnectionRouteTest, WithoutModemSettingsInForceTheModemIsNotAsked) {
    RouteBoard board;
    board.modem->setConfig(nullptr);
    tolmtest::AssertCapture asserts;
    ConnectionRoute route = board.route();
    int ticket = 0;
    EXPECT_EQ("Modem connection not allowed by configuration",
              Connect(route, {"ftp.example"}, 0, ticket, board.cancel));
    EXPECT_TRUE(asserts.contains("appliedConfig"));
    EXPECT_TRUE(board.modem->requested().empty());
}

struct EthernetCase {
    const char* name;
    std::vector<std::string> hosts;
    unsigned position;
    std::vector<std::string> unresolved;
    std::vector<const char*> failedRoutes;
    bool refreshRefused;
    std::string thrown;
    std::vector<std::string> webAfterNetworkLines;
};

const EthernetCase kEthernetCases[] = {
    {"everything resolved", {"pool.ntp.example", "ftp.example"}, 1, {}, {}, false, "", {}},
    {"an NTP server unresolved",
     {"pool.ntp.example", "ftp.example"},
     1,
     {"pool.ntp.example"},
     {},
     false,
     "",
     {"Name resolve failed for pool.ntp.example -> try to continue"}},
    {"the server unresolved",
     {"pool.ntp.example", "ftp.invalid"},
     1,
     {"pool.ntp.example", "ftp.invalid"},
     {},
     false,
     "unresolved: Fail to resolve name ftp.invalid",
     {"Name resolve failed for pool.ntp.example, ftp.invalid"}},
    {"routes not added",
     {"ftp.example"},
     0,
     {},
     {"192.0.2.7", "192.0.2.8"},
     false,
     "",
     {"Add route failed for 192.0.2.7, 192.0.2.8 -> try to continue"}},
    {"an empty server address is no name to resolve",
     {"pool.ntp.example", ""},
     1,
     {"pool.ntp.example", ""},
     {},
     false,
     "",
     {"Name resolve failed for pool.ntp.example,  -> try to continue"}},
    {"a run that only sets the clock",
     {"pool.ntp.example", "ntp2.invalid"},
     kNoServerPosition,
     {"pool.ntp.example", "ntp2.invalid"},
     {},
     false,
     "",
     {"Name resolve failed for pool.ntp.example, ntp2.invalid -> try to continue"}},
    {"a position past the list",
     {"ftp.example"},
     3,
     {"ftp.example"},
     {},
     false,
     "",
     {"Name resolve failed for ftp.example -> try to continue"}},
    {"the route lock busy", {"ftp.example"}, 0, {}, {}, true, "TimedLockable::Lock failed", {}},
};

TEST(ConnectionRouteTest, OverEthernetTheRoutesAreRebuiltAndOnlyTheServersNameMustResolve) {
    for (const EthernetCase& c : kEthernetCases) {
        SCOPED_TRACE(c.name);
        RouteBoard board(rsi::SERVER_CONFIG_INTERFACE_ETHERNET);
        UtilsCpp::Route4ManageResult result;
        result.unresolvedNames = c.unresolved;
        for (const char* dest : c.failedRoutes)
            result.failedRoutes.push_back(Route(dest));
        board.routes->setRefreshResult(result);
        board.routes->refuse(c.refreshRefused);
        ConnectionRoute route = board.route();
        int ticket = 0;

        EXPECT_EQ(c.thrown, Connect(route, c.hosts, c.position, ticket, board.cancel));

        std::vector<std::string> web{"Network configuration for eth0 : 192.168.1.12/255.255.255.0 gw 192.168.1.1",
                                     "Other DNS : 192.168.1.1"};
        web.insert(web.end(), c.webAfterNetworkLines.begin(), c.webAfterNetworkLines.end());
        EXPECT_EQ(web, board.webTexts());
        EXPECT_TRUE(board.modem->requested().empty());
        EXPECT_EQ(0, ticket);
        EXPECT_EQ(1, board.routes->refreshes());
        const bool failed = !c.thrown.empty();
        EXPECT_EQ((failed ? std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING}
                          : std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING, RSI2Mod::ROUTE_OPEN}),
                  board.statuses());
        // The network state, with the modem's, goes to the system log when the server's name failed.
        const bool unresolved = c.thrown.rfind("unresolved", 0) == 0;
        EXPECT_EQ(unresolved, board.system.contains("Network state :\n"));
        EXPECT_EQ(unresolved, board.system.contains("    Modem registered ? true\n"));
        EXPECT_EQ(unresolved, board.system.contains("    Modem IP : 10.64.3.2\n"));
        EXPECT_EQ(unresolved, board.system.contains("    DNS : "));
        EXPECT_EQ(!c.failedRoutes.empty(), board.system.contains("Add route failed for 192.0.2.7, 192.0.2.8\n"));
    }
}

// Over the modem, a server name that does not resolve (".invalid" never does) once the data link
// is up: the network state is reported, the data link taken for the run is given back at once,
// and the attempt fails; the route is not reported open.
TEST(ConnectionRouteTest, OverTheModemAServerNameThatDoesNotResolveGivesTheDataLinkBack) {
    RouteBoard board;
    board.modem->setAccess("internet.m2m", "", "");
    board.modem->setLink(Link::UP_AT_ONCE);
    UtilsCpp::Route4ManageResult result;
    result.unresolvedNames = {"ftp.invalid"};
    board.routes->setRefreshResult(result);
    ConnectionRoute route = board.route();
    int ticket = 0;

    EXPECT_EQ("unresolved: Fail to resolve name ftp.invalid",
              Connect(route, {"pool.ntp.example", "ftp.invalid"}, 1, ticket, board.cancel));

    EXPECT_EQ(0, ticket);
    EXPECT_EQ(std::vector<int>{1}, board.modem->requested());
    EXPECT_EQ(std::vector<int>{1}, board.modem->released());
    EXPECT_EQ(1, board.routes->refreshes());
    EXPECT_EQ((std::vector<std::string>{"#178 internet.m2m", "Connection to APN OK", "Signal level : 4/5, -71 dBm",
                                        "Operator : Op One", "IP : 10.64.3.2", "SMS server : +33000000001",
                                        "Name resolve failed for ftp.invalid", "#180 "}),
              board.webTexts());
    EXPECT_EQ((std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING}), board.statuses());
    for (const char* line : {"Network state :\n", "    Modem registered ? true\n", "    Modem connected ? true\n",
                             "    Modem IP : 10.64.3.2\n"})
        EXPECT_TRUE(board.system.contains(line)) << line;
}

TEST(ConnectionRouteTest, AServerNameThatCouldReadAsAnOptionIsRefusedBeforeAnythingIsAsked) {
    for (const char* interfaceName : {rsi::SERVER_CONFIG_INTERFACE_MODEM, rsi::SERVER_CONFIG_INTERFACE_ETHERNET}) {
        SCOPED_TRACE(interfaceName);
        RouteBoard board(interfaceName);
        board.modem->setAccess("internet.m2m", "", "");
        ConnectionRoute route = board.route();
        int ticket = 0;
        EXPECT_EQ("refused: Invalid server address : -oProxyCommand=touch",
                  Connect(route, {"pool.ntp.example", "-oProxyCommand=touch"}, 1, ticket, board.cancel));
        EXPECT_TRUE(board.modem->requested().empty());
        EXPECT_EQ(0, board.routes->refreshes());
        EXPECT_TRUE(board.web->entries().empty());
    }
}

TEST(ConnectionRouteTest, WithoutAnEthernetModuleThereIsNoRouteToRebuild) {
    RouteBoard board(rsi::SERVER_CONFIG_INTERFACE_ETHERNET);
    platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(nullptr);
    ConnectionRoute route = board.route();
    int ticket = 0;
    EXPECT_EQ("", Connect(route, {"ftp.example"}, 0, ticket, board.cancel));
    EXPECT_EQ((std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::ROUTE_OPENING, RSI2Mod::ROUTE_OPEN}), board.statuses());
}

TEST(ConnectionRouteTest, DisconnectWithoutTicketOnlyMarksTheRouteClosed) {
    RouteBoard board;
    ConnectionRoute route = board.route();
    int ticket = 0;
    route.NetworkDisconnect(ticket);
    EXPECT_EQ(0, ticket);
    EXPECT_TRUE(board.web->entries().empty());
    EXPECT_TRUE(board.modem->released().empty());
    EXPECT_EQ(std::vector<RSI2Mod::RSI2_Status>{RSI2Mod::IDLE}, board.statuses());
    EXPECT_TRUE(board.system.contains("Disconnect 1...\n"));

    // A status that cannot be stored does not make the disconnect fail.
    struct Refusing : RSI2Mod::ConnectionStatusSetter {
        void SetConnectionStatus(unsigned, RSI2Mod::RSI2_Status) override { throw UtilsCpp::LockException("busy"); }
    } refusing;
    RSI2Mod::ConnectionStatusSetter* previous = RSI2Mod::InstallConnectionStatusSetter(&refusing);
    ticket = 3;
    EXPECT_NO_THROW(route.NetworkDisconnect(ticket));
    RSI2Mod::InstallConnectionStatusSetter(previous);
    EXPECT_EQ(0, ticket);
    EXPECT_EQ(std::vector<int>{3}, board.modem->released());
}

// The status file cannot be saved (a full data folder): the connection is made all the same, so
// that the files that wait for the server leave and free the space, and the failure is logged.
TEST(ConnectionRouteTest, AStatusThatCannotBeStoredIsLoggedAndTheConnectionGoesOn) {
    RouteBoard board(rsi::SERVER_CONFIG_INTERFACE_ETHERNET);
    struct Full : RSI2Mod::ConnectionStatusSetter {
        void SetConnectionStatus(unsigned, RSI2Mod::RSI2_Status) override {
            throw UtilsCpp::FileSystemException("status.json: No space left on device", ENOSPC);
        }
    } full;
    RSI2Mod::ConnectionStatusSetter* previous = RSI2Mod::InstallConnectionStatusSetter(&full);
    ConnectionRoute route = board.route();
    int ticket = 0;
    const std::string thrown = Connect(route, {"ftp.example"}, 0, ticket, board.cancel);
    RSI2Mod::InstallConnectionStatusSetter(previous);
    EXPECT_EQ("", thrown);
    EXPECT_EQ(1, board.routes->refreshes());
    bool logged = false;
    for (const auto& line : board.system.lines())
        logged |= line.text.find("not stored, connection goes on") != std::string::npos &&
                  line.text.find("status.json: No space left on device") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The NTP settings in force for the life of the object.
class ScopedNtpServers {
public:
    ScopedNtpServers(const std::string& ntp1, const std::string& ntp2)
        : m_ntp(platform::ConfigManager::getConcreteInstance()->getNtpConfig()), m_ntp1(m_ntp->m_ntp1),
          m_ntp2(m_ntp->m_ntp2) {
        m_ntp->m_ntp1 = ntp1;
        m_ntp->m_ntp2 = ntp2;
    }
    ~ScopedNtpServers() {
        m_ntp->m_ntp1 = m_ntp1;
        m_ntp->m_ntp2 = m_ntp2;
    }

private:
    std::shared_ptr<platform::NtpConfig> m_ntp;
    std::string m_ntp1;
    std::string m_ntp2;
};

TEST(ConnectionRouteTest, TheNtpServersOfTheSettingsAreTheSetOnesThatReadAsNames) {
    struct NtpCase {
        const char* ntp1;
        const char* ntp2;
        std::vector<std::string> list;
        bool warned;
    };
    const NtpCase cases[] = {
        {"pool.ntp.example", "192.0.2.123", {"pool.ntp.example", "192.0.2.123"}, false},
        {"", "192.0.2.123", {"192.0.2.123"}, false},
        {"pool.ntp.example", "", {"pool.ntp.example"}, false},
        {"", "", {}, false},
        {"-c/etc/passwd", "192.0.2.123", {"192.0.2.123"}, true},
    };
    for (const NtpCase& c : cases) {
        SCOPED_TRACE(std::string(c.ntp1) + " " + c.ntp2);
        ScopedNtpServers servers(c.ntp1, c.ntp2);
        LogCapture system(kLogId);
        EXPECT_EQ(c.list, GetNtpServerList(kLogId));
        EXPECT_EQ(c.warned, system.contains("NTP server name refused : -c/etc/passwd\n"));
    }
}

constexpr const char* kGoodOutput = "server 127.0.0.1, stratum 2, offset 0.012345, delay 0.02571\n"
                                    " 5 Mar 14:02:07 ntpdate[812]: adjust time server 127.0.0.1 offset 0.012345 sec\n";

// The time module on a sandbox board whose ntpdate and hwclock are recording stubs.
struct ClockBoard {
    tolmtest::SandboxRoot root;
    tolmtest::ClockRestore clock;
    tolmtest::ToolStub ntpdate{root, "/usr/sbin/ntpdate"};
    tolmtest::ToolStub hwclock{root, "/sbin/hwclock"};

    ClockBoard() {
        TimeMod::Time::releaseInstance();
        auto settings = std::make_shared<TimeMod::TimeSettings>();
        settings->ntp1 = "127.0.0.1";
        settings->ntp2 = "127.0.0.2";
        settings->timezone = "";
        settings->sysTimeSyncEnable = false;
        TimeMod::Time::getInstance()->Init(8, false);
        TimeMod::Time::getInstance()->apply(settings);
        ntpdate.SetOutput(kGoodOutput);
    }
    ~ClockBoard() { TimeMod::Time::releaseInstance(); }
};

TEST(ConnectionRouteTest, TheClockIsSetOrTestedThroughTheTimeModuleAsTheReasonAsks) {
    struct ClockCase {
        RSI2Mod::ExecutionMode mode;
        bool ntpdateFails;
        std::vector<std::string> argv;
        int result;
        bool announced;
        int webTag; // the time module's last line in the run's web log
    };
    const ClockCase cases[] = {
        {RSI2Mod::NTP_FORCE_SYNC, false, {"--", "127.0.0.1", "127.0.0.2"}, 0, true, 184},
        {RSI2Mod::NTP_TEST_SERVER1, false, {"-q", "--", "127.0.0.1"}, 0, false, 157},
        {RSI2Mod::NTP_TEST_SERVER2, false, {"-q", "--", "127.0.0.2"}, 0, false, 157},
        {RSI2Mod::ON_REQUEST_WEB, false, {"--", "127.0.0.1", "127.0.0.2"}, 0, true, 184},
        {RSI2Mod::ON_REQUEST_COMMAND, false, {"--", "127.0.0.1", "127.0.0.2"}, 0, true, 184},
        {RSI2Mod::ON_SCHEDULE, false, {"--", "127.0.0.1", "127.0.0.2"}, 0, false, 184},
        {RSI2Mod::ON_ALARM, false, {"--", "127.0.0.1", "127.0.0.2"}, 0, false, 184},
        {RSI2Mod::ON_SCHEDULE_RETRY, true, {"--", "127.0.0.1", "127.0.0.2"}, 30041, false, 185},
        {RSI2Mod::NTP_TEST_SERVER1, true, {"-q", "--", "127.0.0.1"}, 116001, false, 158},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ClockBoard clock;
        if (c.ntpdateFails) {
            clock.ntpdate.SetOutput("");
            clock.ntpdate.SetStatus(1);
        }
        RouteBoard board;
        ConnectionRoute route = board.route();

        EXPECT_EQ(c.result, route.SyncNtp(c.mode, board.cancel));

        EXPECT_EQ(std::vector<std::vector<std::string>>{c.argv}, clock.ntpdate.Calls());
        EXPECT_EQ(c.announced, board.system.contains("Time sync...\n"));
        EXPECT_EQ(c.result != 0, board.system.contains("Error on DateTimeManagement : "));
        ASSERT_FALSE(board.web->entries().empty());
        EXPECT_EQ(c.webTag, board.web->entries().back().tag);
    }
}

} // namespace

} // namespace connection_route_test
