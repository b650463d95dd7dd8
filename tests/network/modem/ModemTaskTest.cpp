// The modem task over a real manager: settings refused before anything is queued, a burst of
// tickets and the stop, and settings without APN on a Sierra module of the fake board, where a
// ticket meets the always-off state's refusal and is not retried, and a modem without SIM card
// is retried a minute later on the board's clock.
#include "network/modem/ModemTask.h"
#include "network/modem/ModemPowerControl.h"
#include "network/modem/NullPowerControl.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"
#include "support/sim/AtModemSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace modem_task_test {

namespace {

using namespace ModemManagerMod;
using ModemMod::ModemTask;
constexpr int kLog = 5;

std::unique_ptr<ModemManager> OffManager(Utils2::DevicePowerControl& power) {
    return std::make_unique<ModemManager>(SIERRA_HL8, ModemSerialPorts{"/dev/null-at", "/dev/null-ppp", true},
                                          "/etc/ppp/modem_vs_atilabel.txt", "UTF-8", "", "", &power, kLog);
}

TEST(ModemTaskTest, RefusedSettingsAreNeverQueued) {
    tolmtest::NullPowerControl power;
    ModemTask task(OffManager(power), kLog, 20);
    auto config = std::make_shared<platform::ModemConfig>();
    config->m_apn = "internet";
    config->m_pinMode = "auto";
    try {
        task.apply(config);
        FAIL() << "accepted";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ("Unknown PIN mode : auto", e.GetMessage());
    }
    std::thread runner([&] { task.Run(); });
    task.Stop();
    runner.join();
    EXPECT_EQ("", task.GetAppliedConfig()->m_apn); // nothing applied
}

TEST(ModemTaskTest, ABurstOfTicketsAndTheStopAreAllHandled) {
    tolmtest::NullPowerControl power;
    ModemTask task(OffManager(power), kLog, 20);
    std::vector<int> tickets;
    for (int i = 0; i < 20; ++i)
        tickets.push_back(task.RequestForConnection());
    for (int ticket : tickets)
        task.AllowDisconnection(ticket);
    task.AllowDisconnection(tickets[0]); // twice
    task.AllowDisconnection(12345);      // never handed out
    task.Stop();
    tolmtest::LogCapture log(kLog);
    std::thread runner([&] { task.Run(); });
    runner.join();
    EXPECT_EQ(0, tickets.front());
    EXPECT_EQ(19, tickets.back());
    EXPECT_TRUE(task.HeldTickets().empty());
    EXPECT_TRUE(log.contains("[ModemTask] Request for connection : ticket = 19\n"));
    EXPECT_TRUE(log.contains("[ModemTask] Allow disconnection : ticket = 19\n"));
    EXPECT_FALSE(log.contains("ticket = 12345"));
    EXPECT_TRUE(log.contains("[ModemTask] Stopped\n"));
}

class ModemTaskBoardTest : public ::testing::Test {
protected:
    ModemTaskBoardTest() {
        sim.setOnShutdown(board.shutdownAction());
        sim.start(pty.master());
    }
    ~ModemTaskBoardTest() override {
        if (runner.joinable()) {
            task->Stop();
            runner.join();
        }
        task.reset();
        sim.stop();
    }
    void Start() {
        auto owned = std::make_unique<ModemManager>(
            SIERRA_HL8, ModemSerialPorts{root.host("/dev/ttyACM0"), root.host("/dev/ttyACM3"), true},
            "/etc/ppp/modem_vs_atilabel.txt", "UTF-8", "", "", &power, kLog, board.clock());
        manager = owned.get();
        task = std::make_unique<ModemTask>(std::move(owned), kLog, 20);
        runner = std::thread([this] { task->Run(); });
    }

    tolmtest::SandboxRoot root;
    tolmtest::PtyPair pty;
    tolmsim::AtModemSim sim{"sierra-hl8"};
    tolmtest::ModemPowerBoard board{root, {"/dev/ttyACM0", "/dev/ttyACM3"}, pty.slavePath()};
    ModemMod::Tolm2ModemSierraPowerControl power{"115", "114", "85", kLog, board.clock()};
    ModemManager* manager = nullptr;
    std::unique_ptr<ModemTask> task;
    std::thread runner;
};

TEST_F(ModemTaskBoardTest, WithoutApnTheModemStaysOnWithoutLinkAndATicketIsNotRetried) {
    tolmtest::LogCapture log(kLog);
    Start();
    task->apply(std::make_shared<platform::ModemConfig>()); // the defaults: no APN
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetMode() == ALWAYS_OFF; }, 30000));
    // The monitor reads the registration; the connection is tried once the modem is registered.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetNetworkState().registrationState == 1; }, 30000));
    const int ticket = task->RequestForConnection();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return task->HeldTickets() == std::vector<int>{ticket}; }, 30000));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("-> abort retry connect\n"); }, 30000));
    EXPECT_FALSE(log.contains("Retry connect in"));
    EXPECT_FALSE(manager->IsConnected());
    task->AllowDisconnection(ticket);
    task->Stop();
    runner.join();
    EXPECT_EQ(OFF, manager->GetMode());
    EXPECT_EQ(0, board.level(tolmtest::ModemPowerBoard::kSupply));
}

// A link that is up until the task disconnects it; the monitor is stopped so that only the test
// moves the board's clock.
class StubLinkState : public ModemManagerState {
public:
    int GetState() override { return 0; }
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings&, ModemManagerData&) override {
        return nullptr;
    }
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) override {
        SetLink(data, false, reason);
        return nullptr;
    }
    std::unique_ptr<ModemManagerState> OnSetMode(Mode, DisconnectReason, ModemManagerData& data) override {
        SetLink(data, false, DISCONNECT_USER_DEMAND);
        return std::make_unique<ModemOffState>(DISCONNECT_USER_DEMAND);
    }
    void EnableState(ModemManagerData&) override {}
    void SendSMS(const std::string&, const std::string&, const std::string&, SmsSendMode, ModemManagerData&) override {}
    std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData&) override { return {}; }

    static void SetLink(ModemManagerData& data, bool up, DisconnectReason reason) {
        std::lock_guard<std::recursive_timed_mutex> lock(data.connectionState.mutex);
        data.connectionState.value.isConnected = up;
        data.connectionState.value.disconnectReason = reason;
    }
};

// Replaces the manager's state with a stub link that is up, its DNS server given.
void InstallStubLink(ModemTask& task, const std::string& address, const std::string& dns) {
    ModemTask::Borrow borrowed = task.PreemptManager("test");
    StubLinkState stub;
    stub.TerminateMonitor(borrowed->GetData());
    StubLinkState::SetLink(borrowed->GetData(), true, DISCONNECT_UNKNOWN);
    {
        ModemManagerData& data = borrowed->GetData();
        std::lock_guard<std::recursive_timed_mutex> lock(data.connectionState.mutex);
        data.connectionState.value.ipAddress = address;
        data.connectionState.value.dnsServers = {dns};
        // A healthy registered modem, whatever the monitor saw before it stopped.
        std::lock_guard<std::recursive_timed_mutex> device(data.modemDeviceState.mutex);
        data.modemDeviceState.value = {true, true, true, true, true};
        std::lock_guard<std::recursive_timed_mutex> network(data.networkState.mutex);
        data.networkState.value.registrationState = REGISTRATION_REGISTERED;
    }
    borrowed->InstallState(std::make_unique<StubLinkState>(), ON_DEMAND);
}

TEST_F(ModemTaskBoardTest, AnUnrequestedLinkIsClosedAfterTheDelayAndANewRequestKeepsIt) {
    tolmtest::LogCapture log(kLog);
    Start();
    task->apply(std::make_shared<platform::ModemConfig>()); // no APN: no permanent link
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetMode() == ALWAYS_OFF; }, 30000));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetNetworkState().registrationState == 1; }, 30000));
    InstallStubLink(*task, "10.64.1.2", "10.0.0.53");
    const int first = task->RequestForConnection();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Connection state is coherent : connected"); }, 30000));
    task->AllowDisconnection(first);
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] { return log.contains("[ModemTask] No more requests for connection -> will be closed in 60000 ms\n"); },
        30000));
    const int second = task->RequestForConnection();
    ASSERT_TRUE(
        tolmtest::WaitFor([&] { return log.contains("[ModemTask] Zombie connection is still alive !\n"); }, 30000));
    EXPECT_TRUE(manager->IsConnected());
    task->AllowDisconnection(second);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return task->HeldTickets().empty(); }, 30000));
    // The close delay starts when the task's turn sees no ticket left, which can come after the
    // tickets are published: the board's time moves on until the link goes.
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return !manager->IsConnected();
        },
        60000));
    EXPECT_EQ(DISCONNECT_USER_DEMAND, manager->GetConnectionState().disconnectReason);
}

TEST_F(ModemTaskBoardTest, TheSecondFailedLinkCheckPowersTheModemOffAndRetriesTheSettings) {
    tolmtest::LinkIntoSandbox(root, "/bin/ping", "/usr/bin/ping");
    tolmtest::LogCapture log(kLog);
    Start();
    task->apply(std::make_shared<platform::ModemConfig>());
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetMode() == ALWAYS_OFF; }, 30000));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetNetworkState().registrationState == 1; }, 30000));
    // An address the host does not have: the ping cannot leave, as from a dead link.
    InstallStubLink(*task, "10.255.255.1", "127.0.0.1");
    const int ticket = task->RequestForConnection();
    // The tickets are published at the end of the turn that started the check's countdown.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return task->HeldTickets() == std::vector<int>{ticket}; }, 30000));
    // Each wait of the task starts at its own turn, which can come after what the test waited for:
    // the board's time moves on in steps until the next step shows.
    board.clock().sleep(900000);
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return log.contains("[ModemTask] Modem connection test has failed !\n");
        },
        60000));
    EXPECT_EQ(1, board.level(tolmtest::ModemPowerBoard::kSupply));
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return manager->GetMode() == OFF;
        },
        60000));
    EXPECT_TRUE(log.contains("Modem connection test has failed ! -> power off and retry config"));
    EXPECT_EQ(0, board.level(tolmtest::ModemPowerBoard::kSupply));
    EXPECT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return manager->GetMode() == ALWAYS_OFF;
        },
        60000)); // the settings again
}

// The index of the first captured line holding `text` from `from` on; -1 when none.
int LineOf(const tolmtest::LogCapture& log, const std::string& text, int from = 0) {
    const auto lines = log.lines();
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i].text.find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST_F(ModemTaskBoardTest, ARadioModuleLostUnderAnApnRunsTheModemWithoutApnThenTriesTheApnAgain) {
    tolmtest::LogCapture log(kLog);
    Start();
    auto config = std::make_shared<platform::ModemConfig>();
    config->m_apn = "internet";
    task->apply(config);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return manager->GetMode() == ON_DEMAND; }, 30000));
    UpdateAndSignal<ModemDeviceState>(manager->GetData().modemDeviceState, manager->GetData().modemDeviceStateListeners,
                                      [](ModemDeviceState& s) {
                                          s.radioModuleAvailable = false; // as the monitor does
                                          return true;
                                      });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return LineOf(log, "[ModemTask] Start (no apn mode)") >= 0; }, 30000));
    EXPECT_GE(LineOf(log, "Invalid modem state : radio module unavailable -> retry config"), 0);
    const int start = LineOf(log, "[ModemTask] Start (no apn mode)");
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return LineOf(log, "[ModemTask] State no apn is over", start) >= 0;
        },
        60000));
    const int over = LineOf(log, "[ModemTask] State no apn is over", start);
    EXPECT_GE(LineOf(log, "Modem mode changed to Always disconnected", start), 0); // the settings without APN
    EXPECT_LT(LineOf(log, "Modem mode changed to Always disconnected", start), over);
    EXPECT_TRUE(tolmtest::WaitFor(
        [&] {
            board.clock().sleep(1000);
            return LineOf(log, "Modem mode changed to On demand", over) >= 0;
        },
        60000)); // the full settings again
}

TEST_F(ModemTaskBoardTest, AModemWithoutSimCardIsPoweredOffAndItsSettingsRetriedAMinuteLater) {
    tolmtest::LogCapture log(kLog);
    sim.setReply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n"); // no SIM
    Start();
    task->apply(std::make_shared<platform::ModemConfig>());
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("[ModemTask] Retry config in 60000 ms\n"); }, 30000));
    // The retry's countdown began on the board's clock just before that line, which only the
    // test moves now: the modem is off, its monitor stopped.
    const uint32_t failedAt = board.nowMs();
    EXPECT_EQ(OFF, manager->GetMode());
    EXPECT_EQ(0, board.level(tolmtest::ModemPowerBoard::kSupply));
    const int failed = LineOf(log, "[ModemTask] Retry config in 60000 ms");
    uint32_t retriedAt = 0;
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            if (LineOf(log, "[ModemTask] Apply a new configuration for", failed) >= 0) {
                retriedAt = board.nowMs();
                return true;
            }
            board.clock().sleep(1000);
            return false;
        },
        60000));
    EXPECT_GE(retriedAt - failedAt, 60000u);
    EXPECT_LT(retriedAt - failedAt, 300000u);
}

} // namespace

} // namespace modem_task_test
