// The modem manager's operations over stub states: state changes and their failures, refusals of
// the off state, lock contention, a lost link met by a running operation, the setters and the
// texts of the records.
#include "network/modem/ModemManager.h"
#include "network/modem/ModemExceptions.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modem_manager_test {

namespace {

using namespace ModemManagerMod;
constexpr int kLog = 5;

// Stands in for the hardware and counts the calls. The counters are atomic because an operation
// may run on a thread other than the one that reads them.
class CountingPowerControl : public Utils2::DevicePowerControl {
public:
    void PowerOn() override { ++on; }
    void PowerOff(bool) override { ++off; }
    void Reset() override {}
    // Derived from the counters: off as long as PowerOn was not called more often than PowerOff.
    // It starts as off with 0 <= 0, one PowerOn gives 1 > 0 and a PowerOff after it 1 <= 1.
    bool IsOff() override { return on.load() <= off.load(); }
    std::atomic<int> on{0};
    std::atomic<int> off{0};
};

// What the stub states did, shared by every stub of a test.
struct StubLog {
    // Stubs add events from the threads of running operations while the test reads them.
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Returns a copy, so a comparison works on a fixed list without holding the lock.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// A state whose answers the test gives; it records what it was asked.
class StubState : public ModemManagerState {
public:
    using Factory = std::function<std::unique_ptr<ModemManagerState>()>;

    // The log is shared because a stub dies when the manager replaces it, while the test still
    // wants to read what it did.
    StubState(std::string name, std::shared_ptr<StubLog> log) : m_name(std::move(name)), m_log(std::move(log)) {}

    int GetState() override { return 1; }
    // The event is recorded before the hook runs, so a request that blocks or throws in its hook
    // still shows up. Without a hook the null answer keeps the state.
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings&, ModemManagerData&) override {
        m_log->Add(m_name + " connect");
        if (onConnect)
            return onConnect();
        return nullptr;
    }
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData&) override {
        // The reason goes into the event as its number: a lost link appears as "a disconnect 3".
        m_log->Add(m_name + " disconnect " + std::to_string(reason));
        if (onDisconnect)
            return onDisconnect();
        return nullptr;
    }
    std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason, ModemManagerData&) override {
        // Mode first, then reason: "a mode 2 1" stands for ON_DEMAND with DISCONNECT_USER_DEMAND.
        m_log->Add(m_name + " mode " + std::to_string(mode) + " " + std::to_string(reason));
        if (onSetMode)
            return onSetMode();
        return nullptr;
    }
    void EnableState(ModemManagerData& data) override {
        // Recorded before the hook as well, so a failing enable leaves its trace. The failure test
        // relies on this to see "b enable" ahead of the second "a enable".
        m_log->Add(m_name + " enable");
        if (onEnable)
            onEnable(data);
    }
    void SendSMS(const std::string&, const std::string&, const std::string&, SmsSendMode, ModemManagerData&) override {
        m_log->Add(m_name + " sms");
    }
    std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData&) override { return {}; }

    // Hooks are set through the pointer from Install and must be in place before the operation
    // that uses them starts. A successor is built inside the hook, so a repeated request gets a
    // fresh one.
    Factory onConnect, onDisconnect, onSetMode;
    std::function<void(ModemManagerData&)> onEnable;

private:
    std::string m_name;
    std::shared_ptr<StubLog> m_log;
};

class ModemManagerTest : public ::testing::Test {
protected:
    // A new manager is in the off state, so the two device paths can be given without a modem
    // behind them.
    std::unique_ptr<ModemManager> Make() {
        return std::make_unique<ModemManager>(SIERRA_HL8, ModemSerialPorts{"/dev/ttyACM0", "/dev/ttyACM3", true},
                                              "/etc/ppp/modem_vs_atilabel.txt", "UTF-8", "/usr/sbin/pppd",
                                              "/usr/sbin/chat", &power, kLog);
    }
    // Installs a stub named `name` in `mode` and returns it.
    StubState* Install(ModemManager& manager, const std::string& name, Mode mode) {
        auto stub = std::make_unique<StubState>(name, stubs);
        // Taken before the move, since the manager owns the stub afterwards. The pointer is good
        // until a successful change replaces the stub; after a failed change it can still be used.
        StubState* raw = stub.get();
        // Installing does not enable the stub: the event lists in the tests start with the first
        // request and not with "a enable".
        manager.InstallState(std::move(stub), mode);
        return raw;
    }
    // Takes the record's own mutex because the flag is also changed from stub hooks that run on an
    // operation's thread.
    void SetConnected(ModemManager& manager, bool connected) {
        auto& link = manager.GetData().connectionState;
        std::lock_guard<std::recursive_timed_mutex> lock(link.mutex);
        link.value.isConnected = connected;
    }

    // The stubs stay in their state; the manager ends in the off state as it would.
    void TearDown() override {
        // The check covers a test that ended before it had a manager.
        if (manager)
            manager->InstallState(std::make_unique<ModemOffState>(DISCONNECT_UNKNOWN), OFF);
        // Destroyed here, while the power control and the stub log it uses still exist.
        manager.reset();
    }

    tolmtest::SandboxRoot root;
    CountingPowerControl power;
    std::shared_ptr<StubLog> stubs = std::make_shared<StubLog>();
    std::unique_ptr<ModemManager> manager;
};

TEST_F(ModemManagerTest, ConstructionRefusesPortsThatDoNotFitTheModem) {
    struct Case {
        ModemSerialPorts ports;
        // The order here is charset, then labels, while the constructor takes the labels first.
        // The call below swaps them by name.
        std::string charset, labels;
        bool withPower;
    };
    // The rows in turn: an empty first port, an empty charset, twice the same port, a false third
    // port field, an empty labels file and no power control.
    const Case cases[] = {
        {{"", "/dev/ttyACM3", true}, "UTF-8", "f", true}, {{"/dev/ttyACM0", "/dev/ttyACM3", true}, "", "f", true},
        {{"/dev/a", "/dev/a", true}, "UTF-8", "f", true}, {{"/dev/a", "/dev/b", false}, "UTF-8", "f", true},
        {{"/dev/a", "/dev/b", true}, "UTF-8", "", true},  {{"/dev/a", "/dev/b", true}, "UTF-8", "f", false},
    };
    for (const Case& c : cases)
        EXPECT_THROW(
            ModemManager(UNDEFINED, c.ports, c.labels, c.charset, "", "", c.withPower ? &power : nullptr, kLog),
            UtilsCpp::InvalidArgumentException)
            << c.ports.data << " " << c.ports.application;
    manager = Make(); // the PPP helper was left uninitialised by the refusals
    EXPECT_EQ(OFF, manager->GetMode());
}

TEST_F(ModemManagerTest, TheOffStateRefusesWhatNeedsAModem) {
    manager = Make();
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    // The calls share one exception class and one code, so the exact text is what tells the
    // refusals apart. Reset is refused because the off mode leaves it no mode to return to and
    // INVALID offers none either.
    const Case cases[] = {
        {[&] { manager->Connect({}); }, "Pas de connexion en état MODEM_OFF."},
        {[&] { manager->Disconnect(DISCONNECT_USER_DEMAND); }, "Pas de déconnexion en état MODEM_OFF."},
        {[&] { manager->SendSMS("t", "+33600000000", "UTF-8", NO_CUT); }, "Pas de SMS en état MODEM_OFF."},
        {[&] { (void)manager->ScanNeighbourCells(); }, "Pas de scan des cellules en état MODEM_OFF."},
        {[&] { manager->Reset(INVALID); },
         "Impossible to reset : current mode is MODEM_OFF and defaultMode is INVALID !"},
    };
    // The calls are caught by hand because code and text are checked too. ADD_FAILURE does not
    // leave the loop, so the remaining cases still run.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.text;
        } catch (const IllegalOperationException& e) {
            EXPECT_EQ(101009, e.GetCode());
            EXPECT_STREQ(c.text, e.GetMessage());
        }
    }
    // An impossible mode is a wrong argument and not a refusal by the state, hence the other
    // exception class.
    EXPECT_THROW(manager->SetMode(INVALID, DISCONNECT_USER_DEMAND), UtilsCpp::InvalidArgumentException);
    tolmtest::LogCapture log(kLog);
    manager->SetMode(OFF, DISCONNECT_USER_DEMAND); // already off: nothing, not even a log line
    EXPECT_FALSE(log.contains("Modem mode changed"));
    EXPECT_EQ(OFF, manager->GetMode());
}

TEST_F(ModemManagerTest, AStateChangeEnablesTheSuccessorAndSetsTheMode) {
    manager = Make();
    StubState* a = Install(*manager, "a", ALWAYS_OFF);
    // The stub that answers "b" knows nothing of modes, so the ON_DEMAND read back below is the
    // requested one, stored by the manager.
    a->onSetMode = [this] { return std::make_unique<StubState>("b", stubs); };
    tolmtest::LogCapture log(kLog);
    manager->SetMode(ON_DEMAND, DISCONNECT_USER_DEMAND);
    // The order shows the sequence of a change: ask the current state for a successor, then enable
    // the successor.
    EXPECT_EQ((std::vector<std::string>{"a mode 2 1", "b enable"}), stubs->Events());
    EXPECT_EQ(ON_DEMAND, manager->GetMode());
    EXPECT_TRUE(log.contains("Modem mode changed to On demand\n"));
}

TEST_F(ModemManagerTest, AFailedChangeReEnablesTheCurrentStateAndKeepsTheMode) {
    manager = Make();
    StubState* a = Install(*manager, "a", ON_DEMAND);
    // The successor is built without trouble and fails in its enable, which is the late case: the
    // manager already holds "b" and must go back to "a".
    a->onConnect = [this] {
        auto b = std::make_unique<StubState>("b", stubs);
        b->onEnable = [](ModemManagerData&) { throw ConnectException("pppd exit code = 19", 102002); };
        return b;
    };
    tolmtest::LogCapture log(kLog);
    EXPECT_THROW(manager->Connect({}), ConnectException);
    // "b" was tried and dropped, and "a" was enabled again because the failed attempt may have
    // disturbed what it relies on.
    EXPECT_EQ((std::vector<std::string>{"a connect", "b enable", "a enable"}), stubs->Events());
    EXPECT_EQ(ON_DEMAND, manager->GetMode());
    EXPECT_TRUE(log.contains("ChangeState failed. Error="));
    // The restoring enable fails too: both are logged, the first exception goes on.
    a->onEnable = [](ModemManagerData&) { throw UtilsCpp::InvalidStateException("second"); };
    // The pointer to "a" is still valid, since the failed change kept that stub. The caller must
    // see the ConnectException that explains the failure and not the InvalidStateException of the
    // repair.
    EXPECT_THROW(manager->Connect({}), ConnectException);
    EXPECT_TRUE(log.contains("Exception originelle: "));
}

TEST_F(ModemManagerTest, AnOperationMeetingARunningOneIsRefusedAsConcurrent) {
    manager = Make();
    StubState* a = Install(*manager, "a", ON_DEMAND);
    // The two promises make the overlap certain: "entered" reports that the holder is inside its
    // operation, and "release" keeps it there.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    a->onConnect = [&] {
        entered.set_value();
        released.wait();
        return nullptr;
    };
    std::thread holder([&] { manager->Connect({}); });
    // Without this wait Disconnect could come first and be answered by the stub like any other
    // request.
    entered.get_future().wait();
    try {
        // The holder is let go further down, so this call has to give up by itself. Waiting for
        // the lock without a limit would hang the test.
        manager->Disconnect(DISCONNECT_USER_DEMAND);
        ADD_FAILURE() << "no exception";
    } catch (const ConcurrentOperationRunningException& e) {
        EXPECT_EQ(101010, e.GetCode());
        // rfind with position 0 looks at the beginning of the string alone, so this tests for a
        // prefix. What follows it in the message is left open.
        EXPECT_EQ(0, std::string(e.GetMessage()).rfind("Concurrent Modem operation already running. ", 0));
        EXPECT_EQ(0, e.GetWebMessage().rfind("Concurrent operation already running. Try again later ", 0));
    }
    // Must come before the join, or the holder would wait for ever.
    release.set_value();
    holder.join();
}

TEST_F(ModemManagerTest, ALostLinkMetByARunningOperationIsHandledRightAfterIt) {
    manager = Make();
    StubState* a = Install(*manager, "a", ON_DEMAND);
    // A lost link is handled only while the record says connected; a notice for a link that is
    // down is ignored.
    SetConnected(*manager, true);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Answers null after the wait, so "a" is still the current state when the pending loss is
    // handled, and it is "a" that gets the disconnect.
    a->onSetMode = [&] {
        entered.set_value();
        released.wait();
        return nullptr;
    };
    a->onDisconnect = [&] {
        auto b = std::make_unique<StubState>("b", stubs);
        // Clears the flag as part of enabling "b", which is what the final IsConnected check
        // reads.
        b->onEnable = [this](ModemManagerData&) { SetConnected(*manager, false); };
        return b;
    };
    std::thread holder([&] { manager->SetMode(ON_DEMAND, DISCONNECT_USER_DEMAND); });
    entered.get_future().wait();
    // Called directly and not through OnConnexionLostCallback, so that the test knows the notice
    // was delivered before it releases the holder.
    ModemManager::DisconnectOnConnexionLost(manager.get()); // returns at once: the lock is held
    EXPECT_EQ((std::vector<std::string>{"a mode 2 1"}), stubs->Events());
    release.set_value();
    // After the join no other thread adds events, and the whole list can be compared.
    holder.join();
    // Handled by the operation's thread as it released the lock, before SetMode returned.
    EXPECT_EQ((std::vector<std::string>{"a mode 2 1", "a disconnect 3", "b enable"}), stubs->Events());
    EXPECT_FALSE(manager->IsConnected());
}

TEST_F(ModemManagerTest, ALostLinkNoticeRunsOnItsOwnThreadAndIgnoresALinkAlreadyDown) {
    manager = Make();
    StubState* a = Install(*manager, "a", ON_DEMAND);
    a->onDisconnect = [this] {
        auto b = std::make_unique<StubState>("b", stubs);
        b->onEnable = [this](ModemManagerData&) { SetConnected(*manager, false); };
        return b;
    };
    // Had this notice been handled, its events would come on top of the two expected below.
    ModemManager::OnConnexionLostCallback(manager.get()); // not connected: nothing to do
    SetConnected(*manager, true);
    ModemManager::OnConnexionLostCallback(manager.get());
    // The callback returns before the work is done, so the test polls for the two events up to a
    // limit.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return stubs->Events().size() == 2; }, 10000));
    EXPECT_EQ((std::vector<std::string>{"a disconnect 3", "b enable"}), stubs->Events());
    EXPECT_THROW(ModemManager::DisconnectOnConnexionLost(nullptr), UtilsCpp::InvalidArgumentException);
}

TEST_F(ModemManagerTest, TheOffStatePowersTheModemOffAndClearsTheRecords) {
    manager = Make();
    StubState* a = Install(*manager, "a", ALWAYS_OFF);
    // The successor is a real ModemOffState: what follows comes from its enable and not from a
    // stub.
    a->onSetMode = [] { return std::make_unique<ModemOffState>(DISCONNECT_USER_DEMAND); };
    {
        auto& state = manager->GetData().modemDeviceState;
        std::lock_guard<std::recursive_timed_mutex> lock(state.mutex);
        // The flags are all raised, so a field that the off state forgot to clear would make the
        // comparison with a default ModemDeviceState fail.
        state.value = {true, true, true, true, true};
    }
    std::vector<ModemDeviceState> states;
    std::vector<NetworkState> networks;
    // Added after the record was filled, so that one call per listener is expected: the one caused
    // by SetMode.
    manager->GetData().modemDeviceStateListeners.Add([&](const ModemDeviceState& s) { states.push_back(s); });
    manager->GetData().networkStateListeners.Add([&](const NetworkState& n) { networks.push_back(n); });
    manager->SetMode(OFF, DISCONNECT_USER_DEMAND);
    EXPECT_EQ(OFF, manager->GetMode());
    // The stub never touches the power control, so this single call belongs to the off state.
    EXPECT_EQ(1, power.off.load());
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(ModemDeviceState(), states[0]);
    ASSERT_EQ(1u, networks.size());
    EXPECT_EQ(REGISTRATION_NOT_REGISTERED, networks[0].registrationState);
}

TEST_F(ModemManagerTest, APinChangeClearsItsRefusalMarkAndTheSameOneKeepsIt) {
    manager = Make();
    EXPECT_TRUE(manager->SetCodePIN("1234"));
    // Sets the mark by hand, as if the code had been refused.
    manager->GetData().codePin.hasFailed = true;
    // The setters return whether the value changed. An unchanged PIN must keep its mark, because
    // the code is still the refused one; a new PIN deserves a new try and clears it.
    EXPECT_FALSE(manager->SetCodePIN("1234"));
    EXPECT_TRUE(manager->GetData().codePin.hasFailed);
    EXPECT_TRUE(manager->SetCodePIN("4321"));
    EXPECT_FALSE(manager->GetData().codePin.hasFailed);
    EXPECT_FALSE(manager->SetInitialApn(""));
    EXPECT_TRUE(manager->SetInitialApn("orange.fr"));
    EXPECT_FALSE(manager->SetInitialApn("orange.fr"));
    EXPECT_TRUE(manager->SetInitialSmsServer("+33689004000"));
}

TEST(ModemManagerTexts, TablesEndWithAnEmptyText) {
    EXPECT_EQ("Power off", ToString(OFF));
    EXPECT_EQ("On demand", ToString(ON_DEMAND));
    EXPECT_EQ("", ToString(INVALID));
    EXPECT_EQ("prepare to standby", ToString(DISCONNECT_PREPARE_TO_STANDBY));
    // A number outside the named values gives an empty text and not a read beyond the table.
    EXPECT_EQ("", ToString(static_cast<DisconnectReason>(7)));
    EXPECT_EQ("roaming", ToString(REGISTRATION_ROAMING));
    EXPECT_EQ("", ToString(static_cast<RegistrationState>(6)));
    EXPECT_EQ("5G", ToString(NETWORK_5G));
    EXPECT_EQ("", ToString(static_cast<NetworkConnectionType>(5)));
    EXPECT_EQ(NETWORK_4G, GetModemTechnology(QUECTEL_EG915U));
    EXPECT_EQ(NETWORK_3G, GetModemTechnology(SIERRA_HL8));
    // An undefined model yields 5, the same number that gave the empty text above, so an unknown
    // technology prints as nothing.
    EXPECT_EQ(5, static_cast<int>(GetModemTechnology(UNDEFINED)));
    ConnectionSettings a, b;
    // The SMS server and the disconnect delay are not part of what makes a connection: changing
    // them leaves a running link valid. The password is, as the last check shows.
    b.smsServer = "+33600000000";
    b.disconnectDelayS = 5;
    EXPECT_TRUE(SameConnection(a, b));
    b.password = "x";
    EXPECT_FALSE(SameConnection(a, b));
}

} // namespace

} // namespace modem_manager_test
