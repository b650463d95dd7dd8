// The disconnected monitor's turns against the AT-modem simulator, on a clock of the test's own:
// SMS and calls through the white list, the SIM and registration supervision, a modem that stops
// answering, and the monitor run and stopped on the manager's executor.
#include "network/modem/DisconnectedMonitor.h"
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManagerState.h"
#include "network/modem/ModemSimBoard.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace disconnected_monitor_test {

namespace {

using namespace ModemManagerMod;

const char* const kPdu = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";
const char* const kPduSender = "+31641600986";
const char* const kCaller = "+33612345678";

std::string Answer(const std::string& line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

struct TestClock {
    std::shared_ptr<std::atomic<uint32_t>> ms = std::make_shared<std::atomic<uint32_t>>(50000);
    std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1700000000);

    ModemClock clock() const {
        auto t = ms;
        auto s = seconds;
        return {[t] { return t->load(); }, [t](uint32_t d) { *t += d; }, [s] { return s->load(); }};
    }
};

// Records of what the listeners were called with, for any thread.
template <class T> class Recorded {
public:
    void Add(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
    }
    std::vector<T> Values() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

// A task that ignores its stop request.
class StubbornTask : public UtilsCpp::Runnable {
public:
    explicit StubbornTask(std::shared_ptr<std::atomic<bool>> release) : m_release(std::move(release)) {}
    void Run() override {
        while (!m_release->load())
            U_Sleep(10);
    }
    uint32_t Terminate() override { return 300; }

private:
    std::shared_ptr<std::atomic<bool>> m_release;
};

class DisconnectedMonitorTest : public ::testing::Test {
protected:
    DisconnectedMonitorTest() {
        data.modem = board.open<ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
        data.modemDeviceState.value.poweredOn = true;
        data.incomingEventSignal.whiteList = std::make_shared<WhiteList>();
        data.incomingEventSignal.smsListeners.Add([this](const IncomingSms& sms) { sms_.Add(sms); });
        data.incomingEventSignal.callListeners.Add([this](const IncomingCall& call) { calls.Add(call); });
        data.modemDeviceStateListeners.Add([this](const ModemDeviceState& s) { deviceStates.Add(s); });
        data.modemDeviceDataListeners.Add([this](const ModemDeviceData& d) { deviceData.Add(d); });
        data.networkStateListeners.Add([this](const NetworkState& n) { networkStates.Add(n); });
    }
    ~DisconnectedMonitorTest() override {
        monitor.reset();
        data.modem.reset();
    }
    void Allow(const std::vector<std::string>& numbers) { data.incomingEventSignal.whiteList->Replace(numbers); }
    // A ring as the AT layer signals it. Between two turns: the monitor reports it by assertion,
    // which the capture keeps off the output.
    void Ring(const std::string& number, int64_t date) {
        data.modem->m_ringSignal(ModemManagerMod::Ring{number, static_cast<int32_t>(date), 1});
    }
    void TurnAt(int64_t seconds) {
        *clock.seconds = seconds;
        monitor->DoTask();
    }

    tolmtest::ModemSimBoard board{"telit-ue910"};
    TestClock clock;
    ModemManagerData data{tolmtest::kModemLogModule,
                          TELIT_UE910,
                          {board.pty.slavePath(), board.pty.slavePath(), false},
                          "/etc/ppp/modem_vs_atilabel.txt",
                          "UTF-8",
                          nullptr,
                          clock.clock()};
    std::unique_ptr<DisconnectedMonitor> monitor = std::make_unique<DisconnectedMonitor>(data);
    Recorded<IncomingSms> sms_;
    Recorded<IncomingCall> calls;
    Recorded<ModemDeviceState> deviceStates;
    Recorded<ModemDeviceData> deviceData;
    Recorded<NetworkState> networkStates;
};

TEST_F(DisconnectedMonitorTest, TheFirstTurnPublishesTheIdentityAndTheRadioState) {
    monitor->DoTask();
    const auto identities = deviceData.Values();
    ASSERT_EQ(1u, identities.size());
    EXPECT_EQ("Telit", identities[0].manufacturer);
    EXPECT_EQ("89330123456789012345", identities[0].cid);
    const auto networks = networkStates.Values();
    ASSERT_EQ(1u, networks.size());
    EXPECT_EQ(REGISTRATION_REGISTERED, networks[0].registrationState);
    const auto states = deviceStates.Values();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ((ModemDeviceState{true, true, true, true, true}), states[0]);
    monitor->DoTask(); // nothing changed: no listener of the radio or device state
    EXPECT_EQ(1u, networkStates.Values().size());
    EXPECT_EQ(1u, deviceStates.Values().size());
}

TEST_F(DisconnectedMonitorTest, AnSmsReachesTheListenersOnlyFromAnAllowedSender) {
    struct Case {
        std::vector<std::string> allowed;
        size_t delivered;
    };
    const Case cases[] = {{{}, 0}, {{"+33600000000"}, 0}, {{"+33600000000", kPduSender}, 1}};
    size_t total = 0;
    for (const Case& c : cases) {
        Allow(c.allowed);
        board.sim.storeSms(kPdu);
        monitor->DoTask();
        total += c.delivered;
        const auto delivered = sms_.Values();
        ASSERT_EQ(total, delivered.size()) << c.allowed.size();
        if (c.delivered) {
            EXPECT_EQ(kPduSender, delivered.back().number);
        }
        EXPECT_TRUE(board.sim.storedIndexes().empty()); // read and deleted either way
    }
}

// A flood of 30 commands in one turn: each one reaches the listeners, none is lost.
TEST_F(DisconnectedMonitorTest, ThirtyUnreadSmsAllReachTheListenersInOneTurn) {
    Allow({"+33612345678"});
    for (int i = 0; i < 30; ++i)
        board.sim.storeSms(tolmtest::DeliverPdu("status " + std::to_string(i) + " " + std::string(140, 'z')));
    monitor->DoTask();
    const auto delivered = sms_.Values();
    ASSERT_EQ(delivered.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(delivered[static_cast<size_t>(i)].text.rfind("status " + std::to_string(i) + " ", 0), 0u) << i;
    EXPECT_TRUE(board.sim.storedIndexes().empty());
}

TEST_F(DisconnectedMonitorTest, ACallEndsOnlyAfterMoreThanSixSecondsWithoutARing) {
    tolmtest::AssertCapture asserts;
    Allow({kCaller});
    monitor->DoTask();
    const int64_t t0 = 1700000100;
    Ring(kCaller, t0);
    Ring("", t0 + 2); // a ring without number belongs to the call in progress
    TurnAt(t0 + 2);
    TurnAt(t0 + 8); // 6 s exactly: not yet
    EXPECT_TRUE(calls.Values().empty());
    TurnAt(t0 + 9);
    const auto finished = calls.Values();
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(kCaller, finished[0].number);
    EXPECT_EQ(2, finished[0].ringCount);
}

TEST_F(DisconnectedMonitorTest, AnotherCallerEndsTheCallAtOnceAndAnUnknownCallerIsNeverDelivered) {
    tolmtest::AssertCapture asserts;
    Allow({kCaller});
    monitor->DoTask();
    const int64_t t0 = 1700000100;
    Ring("", t0); // unknown caller
    Ring(kCaller, t0 + 1);
    TurnAt(t0 + 1);
    EXPECT_TRUE(calls.Values().empty()); // the unknown call ended, but is not allowed
    TurnAt(t0 + 20);
    ASSERT_EQ(1u, calls.Values().size());
    EXPECT_EQ(kCaller, calls.Values()[0].number);
    Allow({});
    Ring(kCaller, t0 + 30);
    TurnAt(t0 + 30);
    TurnAt(t0 + 40);
    EXPECT_EQ(1u, calls.Values().size()); // an empty list accepts nobody
}

TEST_F(DisconnectedMonitorTest, AChangedSimIsReportedAndItsFlagCleared) {
    monitor->DoTask(); // stores the CID
    board.sim.setReply("AT+CREG?", Answer("+CREG: 0,2"));
    monitor->DoTask(); // now searching
    board.sim.setReply("AT#CCID", Answer("#CCID: 89330000000000000000"));
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    monitor->DoTask();
    EXPECT_TRUE(log.contains("Modem searching -> check SIM card...\n"));
    EXPECT_TRUE(log.contains("SIM has changed"));
    const auto states = deviceStates.Values();
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.back().simCardAvailable);
    EXPECT_TRUE(states.back().interfaceAtAvailable);
}

TEST_F(DisconnectedMonitorTest, AnUnknownSimStatePublishesItAndSkipsTheRestOfTheTurn) {
    monitor->DoTask();
    board.sim.setReply("AT+CREG?", Answer("+CREG: 0,3"));
    monitor->DoTask();
    board.sim.setReply("AT+CPIN?", Answer("+CPIN: WHATEVER"));
    board.sim.storeSms(kPdu);
    Allow({kPduSender});
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    monitor->DoTask();
    EXPECT_TRUE(log.contains("Unknown SIM state or code PIN needed"));
    EXPECT_EQ(CODE_PIN_UNKNOWN, deviceData.Values().back().pinCodeState);
    EXPECT_FALSE(deviceStates.Values().back().simCardAvailable);
    EXPECT_TRUE(sms_.Values().empty());
    EXPECT_EQ(1u, board.sim.storedIndexes().size());
}

TEST_F(DisconnectedMonitorTest, RegistrationLostForFiveMinutesClearsTheRadioFlag) {
    board.sim.setReply("AT+CREG?", Answer("+CREG: 0,0"));
    monitor->DoTask(); // first turn: no supervision
    monitor->DoTask(); // the timer starts
    board.sim.setReply("AT+CREG?", Answer("+CREG: 0,2"));
    monitor->DoTask(); // still "not registered" when read, then "searching" is stored
    monitor->DoTask(); // searching stops the timer
    board.sim.setReply("AT+CREG?", Answer("+CREG: 0,0"));
    monitor->DoTask();
    *clock.ms += 300000;
    monitor->DoTask(); // the timer starts again: the searching time does not count
    EXPECT_TRUE(deviceStates.Values().back().radioModuleAvailable);
    *clock.ms += 299999;
    monitor->DoTask();
    EXPECT_TRUE(deviceStates.Values().back().radioModuleAvailable);
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    *clock.ms += 1;
    monitor->DoTask();
    EXPECT_TRUE(log.contains("State denied/not registered is too long"));
    EXPECT_FALSE(deviceStates.Values().back().radioModuleAvailable);
}

TEST_F(DisconnectedMonitorTest, AClosedPortMarksTheSerialPortAndTheRegistrationUnknown) {
    monitor->DoTask();
    ASSERT_EQ(REGISTRATION_REGISTERED, CopyOf(data.networkState).registrationState);
    board.sim.stop();
    board.pty.closeMaster();
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    monitor->DoTask();
    const ModemDeviceState state = CopyOf(data.modemDeviceState);
    EXPECT_FALSE(state.serialPortAvailable && state.interfaceAtAvailable);
    EXPECT_EQ(REGISTRATION_UNKNOWN, CopyOf(data.networkState).registrationState);
    EXPECT_TRUE(log.contains("Le port série modem ne répond plus. Cause => ") ||
                log.contains("Le modem ne répond plus aux commandes AT."));
}

TEST_F(DisconnectedMonitorTest, TheMonitorRunsOnTheExecutorAndStopsWhenAsked) {
    ModemOffState state(DISCONNECT_UNKNOWN);
    monitor.reset();
    state.RunMonitor(data);
    EXPECT_TRUE(data.monitorRunning);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !deviceData.Values().empty(); }, 20000));
    state.TerminateMonitor(data);
    EXPECT_FALSE(data.monitorRunning);
    EXPECT_FALSE(data.monitorExecutor.IsTaskInProgress());
}

TEST_F(DisconnectedMonitorTest, AMonitorThatDoesNotStopInTimeFailsTheOperation) {
    ModemOffState state(DISCONNECT_UNKNOWN);
    auto release = std::make_shared<std::atomic<bool>>(false);
    data.monitorExecutor.Execute(std::make_unique<StubbornTask>(release));
    data.monitorRunning = true;
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    EXPECT_THROW(state.TerminateMonitor(data), UtilsCpp::TimeoutException);
    EXPECT_TRUE(data.monitorRunning);
    EXPECT_TRUE(log.contains("Le thread de monitoring Modem ne s'est pas terminé dans le temps imparti.\n"));
    release->store(true);
    EXPECT_NO_THROW(state.TerminateMonitor(data));
    EXPECT_FALSE(data.monitorRunning);
}

} // namespace

} // namespace disconnected_monitor_test
