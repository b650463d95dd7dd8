// The modem module on a Sierra module of the fake board: construction refusals, the events and
// caches its own listeners keep, and a start with settings, a listener added while started, and
// the stop that powers the modem down. End to end, in a network namespace of the test's own, a
// pppd stub brings "ppp0" up as one end of a veth pair whose far end is the link's DNS server:
// settings with an APN keep the link up without any ticket, and new settings while it is up
// cycle the mode or reset the modem as the mode table says.
#include "network/modem/Modem2.h"
#include "network/modem/ModemPowerControl.h"
#include "network/modem/NullPowerControl.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/NetNamespace.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"
#include "support/sim/AtModemSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace modem2_test {

namespace {

using namespace ModemManagerMod;
using ModemMod::Modem2;
constexpr int kLog = 5;

TEST(Modem2Test, InitNeedsAPowerControlAndAStopBeforeTheStartOnlyLogs) {
    Modem2 module;
    EXPECT_THROW(module.Init(kLog, SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", true},
                             "/etc/ppp/modem_vs_atilabel.txt", nullptr),
                 UtilsCpp::InvalidArgumentException);
    module.Init(kLog, SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", true}, "/etc/ppp/modem_vs_atilabel.txt",
                std::make_unique<tolmtest::NullPowerControl>());
    module.StopModule();
    EXPECT_TRUE(module.IsScanNeighbourCellsAvailable());
    EXPECT_EQ("", module.GetAppliedConfig()->m_apn);
    EXPECT_EQ(REGISTRATION_UNKNOWN, module.GetNetworkState().registrationState);
}

// On a board without a modem the module is never initialised: what is asked of it (the status
// command asks for the applied settings and the network state) is refused as an ordinary answer,
// without any assertion line.
TEST(Modem2Test, WithoutAModemEveryQuestionIsAnsweredNoModemWithoutAssertion) {
    Modem2 module;
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(module.GetAppliedConfig(), UtilsCpp::InvalidStateException);
    EXPECT_THROW(module.RequestForConnection(), UtilsCpp::InvalidStateException);
    EXPECT_THROW(module.ScanNeighbourCells(), UtilsCpp::InvalidStateException);
    EXPECT_THROW(module.apply(std::make_shared<platform::ModemConfig>()), UtilsCpp::InvalidStateException);
    module.StopModule();
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
}

class Modem2BoardTest : public ::testing::Test {
protected:
    Modem2BoardTest() {
        sim.setOnShutdown(board.shutdownAction());
        sim.start(pty.master());
        module.Init(kLog, SIERRA_HL8, {root.host("/dev/ttyACM0"), root.host("/dev/ttyACM3"), true},
                    "/etc/ppp/modem_vs_atilabel.txt",
                    std::make_unique<ModemMod::Tolm2ModemSierraPowerControl>("115", "114", "85", kLog, board.clock()),
                    board.clock(), 20);
    }
    ~Modem2BoardTest() override {
        module.StopModule();
        sim.stop();
    }

    tolmtest::SandboxRoot root;
    tolmtest::PtyPair pty;
    tolmsim::AtModemSim sim{"sierra-hl8"};
    tolmtest::ModemPowerBoard board{root, {"/dev/ttyACM0", "/dev/ttyACM3"}, pty.slavePath()};
    Modem2 module;
};

TEST_F(Modem2BoardTest, SettingsStartTheModemTheEventsFollowTheRecordsAndTheStopPowersItDown) {
    std::atomic<int> networkNotices{0};
    module.AddNetworkStateListener([&](const NetworkState& s) {
        // The module's own cache runs first.
        EXPECT_EQ(s.registrationState, module.GetNetworkState().registrationState);
        ++networkNotices;
    });
    module.StartModule();
    module.apply(std::make_shared<platform::ModemConfig>()); // no APN: registered, no link
    ASSERT_TRUE(module.RegisteredEvent().WaitQuietly(30000));
    EXPECT_EQ(REGISTRATION_REGISTERED, module.GetNetworkState().registrationState);
    // The event is signalled by the module's listener, before the notifying thread reaches this one.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return networkNotices.load() > 0; }, 30000));
    EXPECT_EQ(SIERRA_HL8, module.GetModemDeviceData().typeId);
    EXPECT_FALSE(module.ConnectedEvent().WaitQuietly(0));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return module.GetAppliedConfig()->m_pinMode == "off"; }, 30000));

    module.StopModule();
    EXPECT_EQ(0, board.level(tolmtest::ModemPowerBoard::kSupply));
    EXPECT_FALSE(module.RegisteredEvent().WaitQuietly(0)); // "not registered" once off
}

// How many captured lines hold `text`.
size_t Count(const tolmtest::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

std::string Dump(const tolmtest::LogCapture& log) {
    std::string text;
    for (const auto& line : log.lines())
        text += line.text;
    return text;
}

class Modem2LinkTest : public Modem2BoardTest {
protected:
    Modem2LinkTest() {
        namespace fs = std::filesystem;
        for (const char* dir : {"/tmp", "/etc/ppp", "/var/run/ppp", "/proc"})
            fs::create_directories(root.host(dir));
        std::ofstream(root.host("/etc/ppp/gprs_connect_HL8.chat")) << "'' AT\nOK AT+CGDCONT=1,\"IP\",\"$APN\"\n";
        // The interfaces and routes the base library reads are those of the reading thread's
        // namespace; the link check pings through the real program.
        fs::create_symlink("/proc/thread-self/net", root.host("/proc/net"));
        tolmtest::LinkIntoSandbox(root, "/bin/ping", "/usr/bin/ping");
        const std::string script = root.host("/pppd.sh");
        std::ofstream(script) << "#!/bin/sh\nPATH=/usr/sbin:/sbin:$PATH\n"
                              << "ip link del ppp0 2>/dev/null\n"
                                 "ip link set lo up\n"
                                 "ip link add ppp0 type veth peer name ppp0peer || exit 9\n"
                                 "ip addr add 10.64.1.2/24 dev ppp0\n"
                                 "ip addr add 10.64.1.1/24 dev ppp0peer\n"
                                 "ip link set ppp0peer up; ip link set ppp0 up\n"
                                 "printf 'nameserver 10.64.1.1\\n' > '"
                              << root.host("/var/run/ppp/resolv.conf") << "'\nexec sleep 600\n";
        fs::permissions(script, fs::perms::owner_all);
        pppd.PassTo(script);
    }

    // Settings with the APN and DNS server given.
    static std::shared_ptr<platform::ModemConfig> Settings(const std::string& apn, const std::string& dns = "") {
        auto config = std::make_shared<platform::ModemConfig>();
        config->m_apn = apn;
        config->m_dns0 = dns;
        return config;
    }
    // Waits up to 45000 ms for the link to be up after `before` link-up notices. The board's time
    // moves on meanwhile, for the task's retries that wait on it.
    bool LinkUpAgain(const std::atomic<int>& ups, int before) {
        return tolmtest::WaitFor(
            [&] {
                board.clock().sleep(500);
                return ups.load() > before && module.ConnectedEvent().WaitQuietly(0);
            },
            45000);
    }

    tolmtest::ToolStub pppd{root, "/usr/sbin/pppd", 19};
};

TEST_F(Modem2LinkTest, AnApnKeepsTheLinkUpWithoutTicketAndNewSettingsCycleOrResetIt) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace here";
    tolmtest::LogCapture log(kLog);
    tolmtest::RunInNetNamespace([&](const std::string&) {
        std::atomic<int> ups{0};
        module.AddConnectionStateListener([&](const ConnectionState& s) { ups += s.isConnected ? 1 : 0; });
        module.StartModule();
        module.apply(Settings("internet"));
        ASSERT_TRUE(LinkUpAgain(ups, 0)) << Dump(log);
        EXPECT_TRUE(log.contains("[ModemTask] Connect modem (0 requests, permanent connection = 1)...\n"));
        EXPECT_EQ("10.64.1.2", module.GetConnectionState().ipAddress);

        // The last ticket released: the permanent link stays, no close delay begins.
        const int ticket = module.RequestForConnection();
        module.AllowDisconnection(ticket);
        const std::string released = "[ModemTask] Allow disconnection : ticket = " + std::to_string(ticket) + "\n";
        ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains(released); }, 30000));
        const size_t coherent = Count(log, "Connection state is coherent : connected");
        const uint32_t minuteLater = board.nowMs() + 61000;
        ASSERT_TRUE(tolmtest::WaitFor(
            [&] {
                board.clock().sleep(1000);
                return board.nowMs() > minuteLater && Count(log, "Connection state is coherent : connected") > coherent;
            },
            60000));
        EXPECT_TRUE(module.GetConnectionState().isConnected);
        EXPECT_FALSE(log.contains("No more requests for connection"));
        EXPECT_EQ(1u, pppd.Lines().size()); // the one pppd of the link
        EXPECT_FALSE(log.contains("Reset modem..."));

        // Another DNS server only: the link drops through the always-off mode and comes back.
        int before = ups.load();
        module.apply(Settings("internet", "10.64.1.1"));
        ASSERT_TRUE(LinkUpAgain(ups, before));
        EXPECT_TRUE(log.contains("[ModemTask] Set modem mode Always disconnected...\n"));
        EXPECT_TRUE(log.contains("[ModemTask] Set modem mode On demand...\n"));
        EXPECT_FALSE(log.contains("Reset modem..."));

        // Another APN: the modem is power-cycled, then the link comes back.
        before = ups.load();
        module.apply(Settings("internet2", "10.64.1.1"));
        ASSERT_TRUE(LinkUpAgain(ups, before));
        EXPECT_TRUE(log.contains("[ModemTask] Reset modem -> done\n"));
        EXPECT_EQ("internet2", module.GetAppliedConfig()->m_apn);

        module.StopModule();
        EXPECT_FALSE(module.ConnectedEvent().WaitQuietly(0));
    });
}

} // namespace

} // namespace modem2_test
