// The states of the modem manager: their transitions and refusals as a table over a manager data
// whose modem is never touched, the unchanged connection, and the start and stop of a Sierra
// module on a fake board through the manager.
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManager.h"
#include "network/modem/ModemPowerControl.h"
#include "network/modem/NullPowerControl.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/sim/AtModemSim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace modem_manager_states_test {

namespace {

using namespace ModemManagerMod;
using tolmtest::ModemPowerBoard;
// The manager data, the board's power control and the log capture all get this number, so a
// capture reads the log that the code under test writes to.
constexpr int kLog = 5;

// Two results with the same password describe the same connection; two with different passwords
// force a new one.
ConnectionSettings Link(const std::string& password) {
    ConnectionSettings settings;
    settings.apn = "internet";
    settings.password = password;
    return settings;
}

class ModemManagerStatesTest : public ::testing::Test {
protected:
    // Writes the link record directly, so a test can claim a running link without a state having
    // opened one.
    void SetLink(bool connected, const ConnectionSettings& settings = {}) {
        data.connectionState.value.isConnected = connected;
        data.connectionSettings.value = settings;
    }

    tolmtest::NullPowerControl power;
    // Takes the address of power, which is therefore declared first and destroyed last.
    ModemManagerData data{kLog, SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", false}, "", "UTF-8", &power};
};

// What a request gave: "stay", "refused: <text>" or the class of the new state and its reason.
std::string Outcome(const std::function<std::unique_ptr<ModemManagerState>()>& request) {
    try {
        // Nobody calls EnableState on the returned state. The transition is judged by the object
        // alone, which is dropped at the end of the block, so no modem is needed.
        std::unique_ptr<ModemManagerState> next = request();
        // A null answer is the states' way of saying that the current state goes on.
        if (!next)
            return "stay";
        ModemManagerState* state = next.get();
        const char* name = dynamic_cast<ModemOffState*>(state)               ? "ModemOffState"
                           : dynamic_cast<AlwaysOffState*>(state)            ? "AlwaysOffState"
                           : dynamic_cast<OnDemandDisconnectedState*>(state) ? "OnDemandDisconnectedState"
                           : dynamic_cast<OnDemandConnectedState*>(state)    ? "OnDemandConnectedState"
                                                                             : "?";
        // The number comes from the new state itself. In the table it is 1 after a request with
        // DISCONNECT_USER_DEMAND, as in "ModemOffState(1)", and 0 for a connected state.
        return std::string(name) + "(" + std::to_string(state->GetState()) + ")";
    } catch (const IllegalOperationException& e) {
        // Other exception types are not caught here. They reach the test and fail it instead of
        // turning into a text.
        return std::string("refused: ") + e.GetMessage();
    }
}

TEST_F(ModemManagerStatesTest, EveryRequestLeadsToTheSuccessorOfTheTable) {
    using Maker = std::function<std::unique_ptr<ModemManagerState>()>;
    struct Row {
        const char* name;
        // A factory rather than a ready state: the vector copies its rows out of the initializer
        // list, and a unique_ptr member could not be copied.
        Maker make;
        bool connected;
        std::vector<std::string> outcomes; // OFF, ALWAYS_OFF (not for the off state), ON_DEMAND, Connect, Disconnect
    };
    // The disconnected states start with DISCONNECT_UNKNOWN while the requests carry
    // DISCONNECT_USER_DEMAND, so a (1) in an outcome shows that the successor took the reason of
    // the request and not that of its predecessor.
    const std::vector<Row> rows = {
        {"always off",
         [] { return std::make_unique<AlwaysOffState>(DISCONNECT_UNKNOWN); },
         false,
         {"ModemOffState(1)", "stay", "OnDemandDisconnectedState(1)", "refused: Pas de connexion en état ALWAYS_OFF.",
          "stay"}},
        {"on demand disconnected",
         [] { return std::make_unique<OnDemandDisconnectedState>(DISCONNECT_UNKNOWN); },
         false,
         {"ModemOffState(1)", "AlwaysOffState(1)", "stay", "OnDemandConnectedState(0)", "stay"}},
        {"on demand connected",
         [] { return std::make_unique<OnDemandConnectedState>(Link("a")); },
         true,
         {"ModemOffState(1)", "AlwaysOffState(1)", "stay", "OnDemandConnectedState(0)",
          "OnDemandDisconnectedState(1)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The record holds password "a" while the Connect below asks for "b". With equal passwords
        // the connected row would answer "stay" instead of a new connected state.
        SetLink(row.connected, Link("a"));
        std::unique_ptr<ModemManagerState> state = row.make();
        // A braced list is evaluated from left to right, so the results line up with the columns
        // of Row. The five requests go to the same state object: asking for a successor must leave
        // that object able to answer the next request as before.
        std::vector<std::string> got = {
            Outcome([&] { return state->OnSetMode(OFF, DISCONNECT_USER_DEMAND, data); }),
            Outcome([&] { return state->OnSetMode(ALWAYS_OFF, DISCONNECT_USER_DEMAND, data); }),
            Outcome([&] { return state->OnSetMode(ON_DEMAND, DISCONNECT_USER_DEMAND, data); }),
            Outcome([&] { return state->OnConnect(Link("b"), data); }),
            Outcome([&] { return state->OnDisconnect(DISCONNECT_USER_DEMAND, data); }),
        };
        EXPECT_EQ(row.outcomes, got);
    }
}

// ALWAYS_OFF and ON_DEMAND are not asked here, because leaving the off state starts the modem.
// ModemManagerStartTest covers that with a simulated module.
TEST_F(ModemManagerStatesTest, TheOffStateRefusesTheLinkAndTheModem) {
    ModemOffState off(DISCONNECT_UNKNOWN);
    EXPECT_EQ("stay", Outcome([&] { return off.OnSetMode(OFF, DISCONNECT_USER_DEMAND, data); }));
    EXPECT_EQ("refused: Pas de connexion en état MODEM_OFF.", Outcome([&] { return off.OnConnect(Link("a"), data); }));
    EXPECT_EQ("refused: Pas de déconnexion en état MODEM_OFF.",
              Outcome([&] { return off.OnDisconnect(DISCONNECT_USER_DEMAND, data); }));
    // Outcome takes requests that return a state. Sending and scanning return none, so their
    // refusals are checked by exception type.
    EXPECT_THROW(off.SendSMS("m", "+33612345678", "GSM", NO_CUT, data), IllegalOperationException);
    EXPECT_THROW(off.ScanNeighbourCells(data), IllegalOperationException);
}

TEST_F(ModemManagerStatesTest, TheRunningLinksSettingsKeepTheLinkAndAnotherPasswordReconnects) {
    // The link record and the state below carry the same settings, as they would after a connect
    // with password "a".
    SetLink(true, Link("a"));
    OnDemandConnectedState connected(Link("a"));
    tolmtest::LogCapture log(kLog);
    EXPECT_EQ("stay", Outcome([&] { return connected.OnConnect(Link("a"), data); }));
    EXPECT_TRUE(log.contains("No change in connection settings. Current connection still valid."));
    // A changed password yields a new connected state, not a null answer, so the manager has a
    // successor to enable with the new settings.
    EXPECT_EQ("OnDemandConnectedState(0)", Outcome([&] { return connected.OnConnect(Link("b"), data); }));
}

TEST_F(ModemManagerStatesTest, ASerialModemsPortIsRefusedToSmsAndScansWhileConnected) {
    // SetLink is not called: the refusal comes from being in the connected state.
    OnDemandConnectedState connected(Link("a"));
    try {
        connected.SendSMS("m", "+33612345678", "GSM", NO_CUT, data);
        // FAIL leaves the test at once, so the scan below is not tried if the message went
        // through.
        FAIL() << "sent";
    } catch (const IllegalOperationException& e) {
        EXPECT_STREQ("Pas de SMS en connexion.", e.GetMessage());
    }
    try {
        (void)connected.ScanNeighbourCells(data);
        FAIL() << "scanned";
    } catch (const IllegalOperationException& e) {
        EXPECT_STREQ("Pas de scan de cellules en connexion.", e.GetMessage());
    }
}

// A Sierra module on the fake board, its device files linked to the simulator's pty.
class ModemManagerStartTest : public ::testing::Test {
protected:
    // The simulator serves the master side of the pty before a test creates the manager, so the
    // first command finds someone to answer it. The shutdown action is set before the start for
    // the same reason: no shutdown can come before it.
    ModemManagerStartTest() {
        sim.setOnShutdown(board.shutdownAction());
        sim.start(pty.master());
    }
    // The manager goes first, while the simulator still answers and the board and power control
    // still exist. Stopping the simulator earlier would leave the manager with a silent modem.
    ~ModemManagerStartTest() override {
        manager.reset();
        sim.stop();
    }

    void Make() {
        // The device files are given as paths inside the sandbox, and the manager shares the
        // board's clock with the power control, so both measure their waits in the same virtual
        // time.
        manager = std::make_unique<ModemManager>(
            SIERRA_HL8, ModemSerialPorts{root.host("/dev/ttyACM0"), root.host("/dev/ttyACM3"), true},
            "/etc/ppp/modem_vs_atilabel.txt", "UTF-8", "", "", &power, kLog, board.clock());
    }

    // The order of these members matters: the board needs the root and the pty's slave path, and
    // the power control needs the board's clock.
    tolmtest::SandboxRoot root;
    tolmtest::PtyPair pty;
    tolmsim::AtModemSim sim{"sierra-hl8"};
    ModemPowerBoard board{root, {"/dev/ttyACM0", "/dev/ttyACM3"}, pty.slavePath()};
    ModemMod::Tolm2ModemSierraPowerControl power{"115", "114", "85", kLog, board.clock()};
    std::unique_ptr<ModemManager> manager;
};

TEST_F(ModemManagerStartTest, LeavingOffStartsTheModemWithTheMonitorAndOffPowersItDown) {
    Make();
    // ALWAYS_OFF concerns the link and not the modem: the supply goes up and the monitor runs, yet
    // Connect is refused.
    manager->SetMode(ALWAYS_OFF, DISCONNECT_USER_DEMAND);
    EXPECT_EQ(ALWAYS_OFF, manager->GetMode());
    EXPECT_TRUE(manager->GetData().monitorRunning);
    EXPECT_EQ(1, board.level(ModemPowerBoard::kSupply));
    EXPECT_THROW(manager->Connect(Link("a")), IllegalOperationException);

    // Moving between two modes that both need the modem keeps the monitor running.
    manager->SetMode(ON_DEMAND, DISCONNECT_USER_DEMAND);
    EXPECT_EQ(ON_DEMAND, manager->GetMode());
    EXPECT_TRUE(manager->GetData().monitorRunning);

    // The way back undoes the start: the monitor stops, the supply drops and the registration is
    // reset, so no stale network is reported for a modem without power.
    manager->SetMode(OFF, DISCONNECT_USER_DEMAND);
    EXPECT_EQ(OFF, manager->GetMode());
    EXPECT_FALSE(manager->GetData().monitorRunning);
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
    EXPECT_EQ(REGISTRATION_NOT_REGISTERED, manager->GetNetworkState().registrationState);
}

TEST_F(ModemManagerStartTest, AFailedStartStaysOffWithTheModemPoweredDownAgain) {
    Make();
    // Has to be set before SetMode, since the start of the modem is what meets this answer.
    sim.setReply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n"); // no SIM
    // The error arises when the modem already has power. The manager must therefore undo the start
    // before it passes the exception on, which the supply level and the monitor flag below
    // confirm.
    EXPECT_THROW(manager->SetMode(ON_DEMAND, DISCONNECT_USER_DEMAND), SimStateException);
    EXPECT_EQ(OFF, manager->GetMode());
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
    EXPECT_FALSE(manager->GetData().monitorRunning);
}

} // namespace

} // namespace modem_manager_states_test
