#include "remote/ConnectionStrategyImpl.h"

#include "devices/config/SchedulerManager.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/ConnectionRoute.h"
#include "remote/ConnectionStrategy.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FakeIoFileNameSource.h"
#include "support/FakeModemLink.h"
#include "support/LogCapture.h"
#include "support/RecordingConnectionStatus.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/RecordingRemoteLink.h"
#include "support/RecordingWebService.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace connection_strategy_impl_test {

namespace {

using namespace RSI2Mod;
using Tolm2_RSI2Mod::ConnectionStrategyImpl;
using Tolm2_RSI2Mod::EngineTiming;
using tolmtest::CapturedLine;
using tolmtest::WaitFor;

constexpr int kLogId = 6;

// What the exchange step of an attempt does.
enum class Exchange {
    Ok,     // returns at once
    Throw,  // fails
    Cancel, // reports a cancellation
    Block,  // waits until released (returns) or cancelled (reports the cancellation)
};

// The events of one run, in order, as the fake strategy sees them.
class Journal {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// How the fake run behaves.
struct Script {
    bool withNtp = false;
    // The engine's own route and clock steps, on the fake board of the test, in place of the
    // journal's.
    bool realRoute = false;
    // Attempts (1 or 2) whose route step fails.
    std::set<unsigned> connectFails;
    // The exchange of attempt 1 and of attempt 2.
    Exchange exchange[2] = {Exchange::Ok, Exchange::Ok};
    // The answer of the clock step.
    int ntpResult = 0;
    // Run inside the exchange step, before it does what `exchange` says.
    std::function<void(PendingRequestQueue&)> duringExchange;
};

// A strategy over the engine, as the real ones are built, whose route, clock and exchange steps
// are those of the script; every step is written to the journal.
class FakeStrategy : public ConnectionStrategy, private ConnectionStrategyImpl {
public:
    FakeStrategy(std::shared_ptr<rsi::ServerConfig> config, std::shared_ptr<Http::WebService> webLog,
                 std::recursive_timed_mutex& family, Script script, const EngineTiming& timing)
        : ConnectionStrategyImpl(kLogId, "ZVN0001", std::move(config), std::move(webLog)), m_family(family),
          m_script(std::move(script)) {
        SetTiming(timing);
    }

    void Init(unsigned connectionId) override { DoInit(connectionId); }
    ConnectionResult Execute(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                             ExecutionMode mode) override {
        m_inProgress = true;
        ConnectionResult result = DoExecute(m_script.withNtp, cancel, pendingRequest, mode, m_family);
        DoCleanPendingRequest(pendingRequest, false);
        m_inProgress = false;
        return result;
    }
    bool InProgress() override { return m_inProgress; }

    // Released Block exchanges return normally.
    void release() { m_release.SignalAll(); }
    // The exchange has been entered (for the tests that act during it).
    bool exchanging() const { return m_exchanging; }
    Journal journal;

private:
    void _ExecuteBeforeConnect() override { journal.add("before"); }
    void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                              ExecutionMode mode) override {
        journal.add("exchange " + std::to_string(static_cast<int>(mode)));
        if (m_script.duringExchange)
            m_script.duringExchange(pendingRequest);
        m_exchanging = true;
        switch (m_script.exchange[std::min(m_exchanges++, 1u)]) {
        case Exchange::Ok:
            return;
        case Exchange::Throw:
            throw UtilsCpp::IOException("put refused", 5);
        case Exchange::Cancel:
            throw UtilsCpp::CanceledException(UTILS_LOCATION);
        case Exchange::Block:
            for (;;) {
                if (m_release.WaitQuietly(20))
                    return;
                if (cancel.WaitQuietly(0))
                    throw UtilsCpp::CanceledException(UTILS_LOCATION);
            }
        }
    }
    void _ExecuteAfterDisconnect() override { journal.add("after"); }
    void _SaveWebLogForLater() override { journal.add("save"); }

    void NetworkConnect(const std::vector<std::string>& hosts, unsigned serverPosition, int& ticketModem) override {
        ++m_attempt;
        if (m_script.realRoute) {
            journal.add("route");
            ConnectionStrategyImpl::NetworkConnect(hosts, serverPosition, ticketModem);
            return;
        }
        std::string text = "connect";
        for (const std::string& host : hosts)
            text += " " + host;
        journal.add(text + " @" + std::to_string(static_cast<int>(serverPosition)));
        if (m_script.connectFails.count(m_attempt) != 0)
            throw UtilsCpp::NameResolutionException("files.example.invalid", -1);
        ticketModem = 7;
    }
    void NetworkDisconnect(int& ticketModem) override {
        journal.add("disconnect");
        if (m_script.realRoute)
            return ConnectionStrategyImpl::NetworkDisconnect(ticketModem);
        ticketModem = 0;
    }
    int SyncNtp(ExecutionMode mode, UtilsCpp::Event&) override {
        journal.add("ntp " + std::to_string(static_cast<int>(mode)));
        return m_script.ntpResult;
    }

    std::recursive_timed_mutex& m_family;
    Script m_script;
    unsigned m_attempt = 0;
    unsigned m_exchanges = 0;
    std::atomic<bool> m_inProgress{false};
    std::atomic<bool> m_exchanging{false};
    UtilsCpp::Event m_release;
};

// Short waits: the grouping gap is long enough that only silence ends it where a test wants.
EngineTiming TestTiming() {
    EngineTiming timing;
    timing.alarmGapMs = 200;
    timing.alarmGroupingMs = 5000;
    timing.lockWaitOnAlarmMs = 300;
    timing.lockWaitOnCommandMs = 300;
    timing.lockWaitOtherMs = 300;
    timing.lockCancelTestMs = 100;
    return timing;
}

std::shared_ptr<rsi::ServerConfig> FileServer(int number = 0) {
    auto config = std::make_shared<rsi::ServerConfig>(number);
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
    config->m_serverType = "ftp";
    config->m_ftp.m_address = "files.example.invalid";
    config->m_ftp.m_login = "logger";
    return config;
}

std::shared_ptr<rsi::ServerConfig> MqttServer(int number = 1) {
    auto config = std::make_shared<rsi::ServerConfig>(number);
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
    config->m_serverType = "mqtt";
    config->m_mqtt.m_address = "broker.example.invalid";
    return config;
}

// One run as the remote-link module makes it: a fresh strategy, an opened queue and a cancel
// event of its own.
struct EngineRun {
    EngineRun(unsigned id, std::shared_ptr<rsi::ServerConfig> config, std::recursive_timed_mutex& family, Script script,
              EngineTiming timing = TestTiming())
        : webLog(std::make_shared<tolmtest::RecordingWebService>()),
          strategy(std::make_shared<FakeStrategy>(std::move(config), webLog, family, std::move(script), timing)),
          queue(std::make_shared<PendingRequestQueue>(512)) {
        strategy->Init(id);
        queue->Open();
    }

    // A run still going when the test ends (a failed expectation) is told to stop.
    ~EngineRun() {
        cancel.SignalAll();
        strategy->release();
        if (running.valid())
            running.wait();
    }

    ConnectionResult execute(ExecutionMode mode) { return strategy->Execute(cancel, *queue, mode); }
    // The run on a thread of its own, as the module's executor runs it; `result` waits for it.
    void start(ExecutionMode mode) {
        running = std::async(std::launch::async, [this, mode] { return execute(mode); });
    }
    ConnectionResult result() { return running.get(); }
    // Whether a push is refused, as the module sees a closed queue.
    bool closed() {
        try {
            queue->Push(ON_SCHEDULE);
        } catch (const UtilsCpp::ContainerFullException&) {
            return queue->IsEmpty();
        }
        return false;
    }
    std::vector<std::string> webTexts() const {
        std::vector<std::string> texts;
        for (const auto& entry : webLog->entries())
            texts.push_back(entry.text);
        return texts;
    }

    std::shared_ptr<tolmtest::RecordingWebService> webLog;
    std::shared_ptr<FakeStrategy> strategy;
    std::shared_ptr<PendingRequestQueue> queue;
    UtilsCpp::Event cancel;
    std::future<ConnectionResult> running;
};

// Whether another thread could take the lock now (the lock is recursive: the test's own thread
// always can).
bool FreeForOthers(std::recursive_timed_mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock())
                              return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

// The interface texts of the refusals, by their number in the text table.
constexpr int kRemoteAccessInProgressTag = 181;
constexpr int kNotEnabledTag = 207;

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& line : texts)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

size_t Count(const tolmtest::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const CapturedLine& line : log.lines())
        if (line.text.find(text) != std::string::npos)
            ++n;
    return n;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // The scheduler is process-wide: every test starts without a retry series, and its lines
        // go with the engine's.
        platform::SchedulerManager::getConcreteInstance()->setLogModule(kLogId);
        platform::SchedulerManager::getConcreteInstance()->SuccessScheduler(1);
        platform::SchedulerManager::getConcreteInstance()->SuccessScheduler(2);
        (void)remote.link->take();
    }
    void TearDown() override {
        platform::SchedulerManager::getConcreteInstance()->SuccessScheduler(1);
        platform::SchedulerManager::getConcreteInstance()->SuccessScheduler(2);
    }

    // The requests of the scheduler's next minute: a retry shows as reason 11.
    std::vector<tolmtest::RecordingRemoteLink::Request> nextMinute() {
        std::time_t t = 1700000000 + 37;
        std::tm now{};
        gmtime_r(&t, &now);
        (void)remote.link->take();
        platform::SchedulerManager::getConcreteInstance()->minuteTick(now);
        return remote.link->take();
    }

    tolmtest::ScopedRemoteLink remote;
    tolmtest::RecordingConnectionStatus statuses;
    tolmtest::LogCapture log{kLogId};
    std::recursive_timed_mutex fileFamily;
    std::recursive_timed_mutex mqttFamily;
};

using Statuses = std::vector<tolmtest::RecordingConnectionStatus::Report>;
using Events = std::vector<std::string>;

struct AttemptCase {
    const char* name;
    Script script;
    bool sdCard;
    ConnectionResult result;
    Events journal;
    std::vector<RSI2_Status> statuses;
    // Lines of the web log telling of a failed attempt.
    size_t failureLines;
    // "try" lines of the system log.
    size_t tries;
};

Script Exchanges(Exchange first, Exchange second = Exchange::Ok) {
    Script script;
    script.exchange[0] = first;
    script.exchange[1] = second;
    return script;
}

Script ConnectFails(std::set<unsigned> attempts) {
    Script script;
    script.connectFails = std::move(attempts);
    return script;
}

Script ClockFails() {
    Script script;
    script.withNtp = true;
    script.ntpResult = -1;
    return script;
}

const std::string kConnect = "connect files.example.invalid @0";

// A scheduled run of server 1 through every way its attempts can go.
TEST_F(Engine, AttemptsEndInTheResultTheirStepsGive) {
    const AttemptCase cases[] = {
        {"exchange succeeds",
         Exchanges(Exchange::Ok),
         false,
         {SUCCESS, ""},
         {"before", kConnect, "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, CONNECTED, SUCCESS},
         0,
         1},
        {"second attempt after a failed exchange",
         Exchanges(Exchange::Throw, Exchange::Ok),
         false,
         {SUCCESS, ""},
         {"before", kConnect, "exchange 3", "disconnect", kConnect, "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, CONNECTED, CONNECTED, SUCCESS},
         1,
         2},
        {"both exchanges fail",
         Exchanges(Exchange::Throw, Exchange::Throw),
         false,
         {FAILED, "Connection failed"},
         {"before", kConnect, "exchange 3", "disconnect", kConnect, "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, CONNECTED, CONNECTED, FAILED},
         2,
         2},
        {"a failed route is not closed",
         ConnectFails({1}),
         false,
         {SUCCESS, ""},
         {"before", kConnect, kConnect, "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, CONNECTED, SUCCESS},
         1,
         2},
        {"no route twice",
         ConnectFails({1, 2}),
         false,
         {FAILED, "Connection failed"},
         {"before", kConnect, kConnect, "after", "save"},
         {ROUTE_OPENING, FAILED},
         2,
         2},
        {"cancelled during the exchange",
         Exchanges(Exchange::Cancel),
         false,
         {ABORTED, "Connection aborted"},
         {"before", kConnect, "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, CONNECTED, ABORTED},
         0,
         1},
        {"sd card: no route, no clock, no second attempt",
         Exchanges(Exchange::Throw, Exchange::Ok),
         true,
         {FAILED, "Connection failed"},
         {"before", "exchange 3", "after", "save"},
         {CONNECTED, FAILED},
         0,
         1},
    };
    for (const AttemptCase& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        log.clear();
        auto config = FileServer();
        if (c.sdCard)
            config->m_interface = rsi::SERVER_CONFIG_INTERFACE_SDCARD;
        EngineRun run(1, config, fileFamily, c.script);
        EXPECT_EQ(c.result, run.execute(ON_SCHEDULE));
        EXPECT_EQ(c.journal, run.strategy->journal.events());
        Statuses expected;
        for (RSI2_Status status : c.statuses)
            expected.emplace_back(1, status);
        EXPECT_EQ(expected, statuses.reports());
        size_t failures = 0;
        for (const std::string& text : run.webTexts())
            failures += text.find("Connection to server files.example.invalid failed -> ") == 0 ? 1 : 0;
        EXPECT_EQ(c.failureLines, failures);
        EXPECT_EQ(c.tries, Count(log, "Connection 1 try "));
        EXPECT_EQ(1u, Count(log, "Connection 1 try 1/2 ..."));
        EXPECT_TRUE(run.closed()) << "the queue is closed and empty once the run is over";
        EXPECT_TRUE(FreeForOthers(fileFamily)) << "the family lock is free";
    }
}

TEST_F(Engine, AFailedClockFailsTheRunButTheExchangeStillTakesPlace) {
    EngineRun run(1, FileServer(), fileFamily, ClockFails());
    EXPECT_EQ((ConnectionResult{FAILED, "Connection failed"}), run.execute(ON_REQUEST_WEB));
    std::string connect = "connect";
    const std::vector<std::string> ntp = Tolm2_RSI2Mod::GetNtpServerList();
    for (const std::string& host : ntp)
        connect += " " + host;
    connect += " files.example.invalid @" + std::to_string(ntp.size());
    EXPECT_EQ((Events{"before", connect, "ntp 10", "exchange 10", "disconnect", "after", "save"}),
              run.strategy->journal.events());
}

// The header of the run, the lock wait of each reason and the exclusive line, in the web log.
TEST_F(Engine, EachReasonWaitsForTheFamilyLockAsLongAsItMay) {
    const std::map<ExecutionMode, std::string> waits = {
        {ON_ALARM, "30000"},
        {ON_SCHEDULE, "4294967295"},
        {ON_REQUEST_COMMAND, "60000"},
        {ON_REQUEST_STARTUP, "5000"},
        {ON_REQUEST_MIGRATION_V1V2, "5000"},
        {ON_REQUEST_WEB, "5000"},
        {ON_SCHEDULE_RETRY, "4294967295"},
    };
    EngineTiming timing; // the system's waits
    timing.alarmGapMs = 100;
    struct Firmware : Modbus::FirmwareInfoServices {
        Modbus::FirmwareInfos FwBase_GetInfos() override {
            Modbus::FirmwareInfos infos;
            infos.firmwareVersion = "4.6.5.42288";
            infos.uniqueId = "ZVN-0A1B2C3D4E5F";
            return infos;
        }
    };
    auto previous = Tolm2_RSI2Mod::InstallRunFirmwareInfo(std::make_shared<Firmware>());
    for (const auto& [mode, wait] : waits) {
        SCOPED_TRACE(static_cast<int>(mode));
        EngineRun run(2, FileServer(1), fileFamily, Script{}, timing);
        EXPECT_EQ((ConnectionResult{SUCCESS, ""}), run.execute(mode));
        const std::vector<std::string> texts = run.webTexts();
        ASSERT_LE(5u, texts.size());
        EXPECT_EQ("Firmware version : 4.6.5.42288", texts[0]);
        EXPECT_EQ("Serial number : ZVN-0A1B2C3D4E5F", texts[1]);
        EXPECT_EQ(GetConnectionReasonMsg(mode), texts[2]);
        EXPECT_EQ("Connection 2 is waiting for exclusive (" + wait + " ms)...", texts[3]);
        EXPECT_EQ("Connection 2 is exclusive", texts[4]);
    }
    Tolm2_RSI2Mod::InstallRunFirmwareInfo(previous);
}

// Runs of one family exclude each other; a run of the other family goes on beside them.
TEST_F(Engine, TheSecondRunOfAFamilyGivesUpAfterItsWaitWhileTheOtherFamilyRuns) {
    EngineRun first(1, FileServer(), fileFamily, Exchanges(Exchange::Block));
    first.start(ON_SCHEDULE);
    ASSERT_TRUE(WaitFor([&] { return first.strategy->exchanging(); }));

    EngineRun second(3, FileServer(), fileFamily, Script{});
    EXPECT_EQ((ConnectionResult{FAILED, "Other remote access already in progress"}),
              second.execute(ON_REQUEST_COMMAND));
    EXPECT_EQ((Events{"save"}), second.strategy->journal.events()) << "nothing of the run was done";
    EXPECT_TRUE(Has(second.webTexts(), "Connection 3 is waiting for exclusive (300 ms)..."));
    EXPECT_EQ(kRemoteAccessInProgressTag, second.webLog->tags().back());
    EXPECT_TRUE(log.contains("Other remote access already in progress -> connection 3 aborted"));
    EXPECT_TRUE(second.closed());

    EngineRun other(2, MqttServer(), mqttFamily, Script{});
    EXPECT_EQ((ConnectionResult{SUCCESS, ""}), other.execute(ON_SCHEDULE));
    EXPECT_TRUE(first.strategy->InProgress()) << "the MQTT run went on while the file run held its lock";

    // A scheduled run waits without limit, but a cancel ends its wait.
    EngineRun waiting(2, FileServer(1), fileFamily, Script{});
    waiting.start(ON_SCHEDULE);
    ASSERT_TRUE(WaitFor([&] { return Has(waiting.webTexts(), "is waiting for exclusive (4294967295 ms)..."); }));
    waiting.cancel.SignalAll();
    EXPECT_EQ((ConnectionResult{FAILED, "Error during connection"}), waiting.result());
    EXPECT_TRUE(Has(waiting.webTexts(), "Error during connection 2 -> "));

    for (const auto& [id, status] : statuses.reports())
        EXPECT_NE(3u, id) << "a refused run sets no status";
    first.strategy->release();
    EXPECT_EQ((ConnectionResult{SUCCESS, ""}), first.result());
    // Neither the refused run nor the cancelled wait armed a retry.
    EXPECT_TRUE(nextMinute().empty());
}

struct RetryCase {
    ExecutionMode mode;
    bool fails;
    bool retry;
};

// A failed run arms the scheduler's retry for the alarm and schedule-like reasons only; a
// successful one ends a series that runs.
TEST_F(Engine, AFailedRunArmsTheRetryForTheReasonsThatHaveOne) {
    const RetryCase cases[] = {
        {ON_ALARM, true, true},
        {ON_SCHEDULE, true, true},
        {ON_SCHEDULE_RETRY, true, true},
        {ON_REQUEST_COMMAND, true, false},
        {ON_REQUEST_STARTUP, true, false},
        {ON_REQUEST_MIGRATION_V1V2, true, false},
        {ON_REQUEST_WEB, true, false},
        {ON_SCHEDULE, false, false},
        {ON_ALARM, false, false},
    };
    for (const RetryCase& c : cases) {
        for (unsigned id : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.fails ? " failing" : " succeeding") +
                         " on server " + std::to_string(id));
            // Where no retry is expected a series already runs: the run must end it.
            if (!c.retry)
                platform::SchedulerManager::getConcreteInstance()->RetryScheduler(id);
            Script script = c.fails ? Exchanges(Exchange::Throw, Exchange::Throw) : Script{};
            EngineRun run(id, FileServer(static_cast<int>(id) - 1), fileFamily, script);
            run.execute(c.mode);
            std::vector<tolmtest::RecordingRemoteLink::Request> expected;
            if (c.retry)
                expected.emplace_back(id, static_cast<int>(ON_SCHEDULE_RETRY));
            EXPECT_EQ(expected, nextMinute());
            platform::SchedulerManager::getConcreteInstance()->SuccessScheduler(id);
        }
    }
    // The download slots have no schedule: their failures reach no scheduler.
    EngineRun firmware(3, FileServer(), fileFamily, Exchanges(Exchange::Throw, Exchange::Throw));
    EXPECT_EQ((ConnectionResult{FAILED, "Connection failed"}), firmware.execute(ON_SCHEDULE));
    EXPECT_TRUE(nextMinute().empty());
}

struct GroupingCase {
    const char* name;
    std::vector<ExecutionMode> queued;
    ConnectionResult result;
    bool connected;
    std::string line;
};

// An alarm run waits for further alarms; a reason of another kind ends it without a connection.
TEST_F(Engine, AlarmGroupingGathersAlarmsUntilSilenceOrAnotherReason) {
    const GroupingCase cases[] = {
        {"silence after two alarms", {ON_ALARM, ON_ALARM}, {SUCCESS, ""}, true, "2 alarms grouped in "},
        {"no further alarm", {}, {SUCCESS, ""}, true, "0 alarms grouped in "},
        {"a request from the web",
         {ON_ALARM, ON_REQUEST_WEB},
         {ABORTED, "Interrupted because of higher prioriyt request"},
         false,
         "Connection 1 interrupted because of higher prioriyt request"},
        {"a remote command",
         {ON_REQUEST_COMMAND},
         {ABORTED, "Interrupted because of higher prioriyt request"},
         false,
         "Connection 1 interrupted because of higher prioriyt request"},
        {"a scheduled connection",
         {ON_SCHEDULE},
         {ABORTED, "Interrupted because of higher prioriyt request"},
         false,
         "Connection 1 interrupted because of higher prioriyt request"},
    };
    for (const GroupingCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        statuses.clear();
        EngineRun run(1, FileServer(), fileFamily, Script{});
        for (ExecutionMode mode : c.queued)
            run.queue->Push(mode);
        EXPECT_EQ(c.result, run.execute(ON_ALARM));
        EXPECT_TRUE(log.contains("Start of alarm uniting for connection 1..."));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(c.connected,
                  !run.strategy->journal.events().empty() && run.strategy->journal.events().front() == "before");
        if (!c.connected) {
            EXPECT_TRUE(run.webTexts().empty()) << "no header, no lock wait";
            EXPECT_TRUE(statuses.reports().empty());
            EXPECT_EQ(0u, Count(log, "-------------------------------------"));
        }
        EXPECT_TRUE(run.closed());
    }
}

TEST_F(Engine, AlarmGroupingEndsAtItsLimitAndOnCancel) {
    // Alarms that keep coming: the grouping ends at its limit and the run goes on.
    EngineTiming timing = TestTiming();
    timing.alarmGapMs = 60000;
    timing.alarmGroupingMs = 300;
    EngineRun run(1, FileServer(), fileFamily, Script{}, timing);
    std::atomic<bool> stop{false};
    std::thread alarms([&] {
        while (!stop && !run.strategy->exchanging()) {
            try {
                run.queue->Push(ON_ALARM);
            } catch (const UtilsCpp::ContainerException&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ((ConnectionResult{SUCCESS, ""}), run.execute(ON_ALARM));
    stop = true;
    alarms.join();
    ASSERT_TRUE(log.contains(" alarms grouped in "));
    for (const CapturedLine& line : log.lines()) {
        unsigned grouped = 0, ms = 0;
        if (std::sscanf(line.text.c_str(), "%u alarms grouped in %u ms", &grouped, &ms) == 2) {
            EXPECT_LE(300u, ms);
        }
    }

    // A cancel ends the grouping at once, before or during its wait (the run itself still takes
    // place: its own steps see the cancel).
    timing.alarmGroupingMs = 60000;
    EngineRun cancelled(2, FileServer(1), fileFamily, Script{}, timing);
    cancelled.cancel.SignalAll();
    EXPECT_EQ((ConnectionResult{SUCCESS, ""}), cancelled.execute(ON_ALARM));
    log.clear();
    EngineRun waiting(2, FileServer(1), fileFamily, Script{}, timing);
    waiting.start(ON_ALARM);
    ASSERT_TRUE(WaitFor([&] { return log.contains("Start of alarm uniting for connection 2..."); }));
    waiting.cancel.SignalAll();
    EXPECT_EQ((ConnectionResult{SUCCESS, ""}), waiting.result());
    EXPECT_TRUE(log.contains("0 alarms grouped in "));

    // A disabled server is not grouped for.
    log.clear();
    auto disabled = FileServer();
    disabled->m_ftp.m_address.clear();
    EngineRun idle(1, disabled, fileFamily, Script{}, timing);
    idle.queue->Push(ON_ALARM);
    EXPECT_EQ((ConnectionResult{FAILED, "Unkonwn state"}), idle.execute(ON_ALARM));
    EXPECT_FALSE(log.contains("Start of alarm uniting"));
}

struct PendingCase {
    const char* name;
    Exchange exchange;
    std::vector<ExecutionMode> queued;
    std::string line;
    bool reconnect;
};

// What arrived during a run decides what follows it: alarms left after a successful or aborted
// run start a new alarm run; after a failure they wait for the next run.
TEST_F(Engine, AlarmsSignalledDuringARunStartANewAlarmRun) {
    const PendingCase cases[] = {
        {"success, alarms and a schedule",
         Exchange::Ok,
         {ON_ALARM, ON_SCHEDULE, ON_ALARM},
         "2 pending alarms signaled -> reconnect 1...",
         true},
        {"aborted, one alarm", Exchange::Cancel, {ON_ALARM}, "1 pending alarms signaled -> reconnect 1...", true},
        {"success, a schedule only", Exchange::Ok, {ON_SCHEDULE}, "No pending alarm -> connection 1 terminated", false},
        {"success, nothing", Exchange::Ok, {}, "No pending request -> connection 1 terminated", false},
        {"failure, an alarm",
         Exchange::Throw,
         {ON_ALARM},
         "Error occurred -> connection 1 terminated without check pending requests",
         false},
    };
    for (const PendingCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        (void)remote.link->take();
        Script script = Exchanges(c.exchange, c.exchange);
        // Pushed in the first attempt only.
        script.duringExchange = [queued = c.queued, once = std::make_shared<bool>(false)](PendingRequestQueue& queue) {
            if (std::exchange(*once, true))
                return;
            for (ExecutionMode mode : queued)
                queue.Push(mode);
        };
        EngineRun run(1, FileServer(), fileFamily, script);
        run.execute(ON_REQUEST_WEB);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(run.closed());
        if (c.reconnect) {
            EXPECT_TRUE(WaitFor([&] { return !remote.link->requests().empty(); }));
            EXPECT_EQ((std::vector<tolmtest::RecordingRemoteLink::Request>{{1, static_cast<int>(ON_ALARM)}}),
                      remote.link->take());
        }
        if (c.exchange == Exchange::Throw) {
            EXPECT_TRUE(log.contains("1 pending requests in connection 1, but we ignore them !"));
        }
    }
    EXPECT_EQ(0u, Count(log, "reconnect"));
}

TEST_F(Engine, AnAbortDuringTheExchangeClosesTheRouteAndEndsTheRunAsAborted) {
    EngineRun run(2, FileServer(1), fileFamily, Exchanges(Exchange::Block));
    run.start(ON_SCHEDULE);
    ASSERT_TRUE(WaitFor([&] { return run.strategy->exchanging(); }));
    run.queue->Push(ON_ALARM);
    run.cancel.SignalAll();
    EXPECT_EQ((ConnectionResult{ABORTED, "Connection aborted"}), run.result());
    EXPECT_EQ((Events{"before", kConnect, "exchange 3", "disconnect", "after", "save"}),
              run.strategy->journal.events());
    EXPECT_EQ((Statuses{{2, ROUTE_OPENING}, {2, CONNECTED}, {2, ABORTED}}), statuses.reports());
    EXPECT_TRUE(log.contains("Connection 2 aborted"));
    // The alarm signalled during the aborted run is served by a new one.
    EXPECT_TRUE(WaitFor([&] { return !remote.link->requests().empty(); }));
    EXPECT_EQ((std::vector<tolmtest::RecordingRemoteLink::Request>{{2, static_cast<int>(ON_ALARM)}}),
              remote.link->take());
    EXPECT_TRUE(nextMinute().empty()) << "an aborted run arms no retry";
}

TEST_F(Engine, ADisabledServerStopsTheRunOnceTheLockIsTaken) {
    auto config = FileServer();
    config->m_ftp.m_address.clear();
    EngineRun run(1, config, fileFamily, Script{});
    EXPECT_EQ((ConnectionResult{FAILED, "Unkonwn state"}), run.execute(ON_SCHEDULE));
    EXPECT_EQ((Events{"save"}), run.strategy->journal.events());
    EXPECT_EQ((Statuses{{1, IDLE}}), statuses.reports());
    EXPECT_EQ(kNotEnabledTag, run.webLog->tags().back());
    EXPECT_TRUE(log.contains("Connection 1 disabled"));
    EXPECT_TRUE(log.contains("Connection to :logger server not enabled"));
    EXPECT_TRUE(log.contains("Error occurred -> connection 1 terminated without check pending requests"));
    EXPECT_TRUE(run.closed());
    EXPECT_TRUE(FreeForOthers(fileFamily));
}

struct ClockCase {
    const char* name;
    ExecutionMode mode;
    bool connectFails;
    int ntpResult;
    ConnectionResult result;
    bool disconnect;
};

// The clock reasons run without the family lock, without header and without exchange.
TEST_F(Engine, AClockOnlyRunSetsTheClockWithoutTheLock) {
    const ClockCase cases[] = {
        {"clock set", NTP_FORCE_SYNC, false, 0, {SUCCESS, ""}, true},
        {"first server tested", NTP_TEST_SERVER1, false, 0, {SUCCESS, ""}, true},
        {"second server failing", NTP_TEST_SERVER2, false, -1, {FAILED, "NTP sync failed"}, true},
        {"no route", NTP_FORCE_SYNC, true, 0, {FAILED, "NTP sync failed"}, false},
    };
    // Another run holds the lock for the whole test.
    std::promise<void> taken, done;
    std::thread holder([&] {
        std::lock_guard<std::recursive_timed_mutex> lock(fileFamily);
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    std::string connect = "connect";
    for (const std::string& host : Tolm2_RSI2Mod::GetNtpServerList())
        connect += " " + host;
    connect += " @-1";
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        log.clear();
        Script script;
        script.withNtp = true;
        script.ntpResult = c.ntpResult;
        if (c.connectFails)
            script.connectFails = {1};
        EngineRun run(1, FileServer(), fileFamily, script);
        run.queue->Push(ON_ALARM);
        EXPECT_EQ(c.result, run.execute(c.mode));
        Events expected{connect};
        if (!c.connectFails)
            expected.push_back("ntp " + std::to_string(static_cast<int>(c.mode)));
        if (c.disconnect)
            expected.push_back("disconnect");
        expected.push_back("save");
        EXPECT_EQ(expected, run.strategy->journal.events());
        Statuses reports;
        if (!c.connectFails)
            reports.emplace_back(1, CONNECTED);
        reports.emplace_back(1, c.result.first);
        EXPECT_EQ(reports, statuses.reports());
        for (const auto& entry : run.webLog->entries())
            EXPECT_NE(-1, entry.result) << "no header, no lock wait: only the run's result line";
        EXPECT_TRUE(log.contains("1 pending requests, but we ignore them in NTP execution mode !"));
        EXPECT_TRUE(run.closed());
    }
    done.set_value();
    holder.join();
}

struct ModemCase {
    const char* name;
    tolmtest::FakeModemLink::Link link;
    // The modem's link request also aborts the run.
    bool abortAtRequest;
    ConnectionResult result;
    std::vector<int> tickets;
    Events journal;
    std::vector<RSI2_Status> statuses;
    bool retry;
    // The server's address, when the route's refresh leaves it unresolved.
    const char* unresolved = nullptr;
};

// The engine over its own route steps, on a board whose modem module is a fake: every data-link
// request of an attempt is given back, whatever way the attempt ends.
TEST_F(Engine, ModemRunsGiveBackEveryDataLinkTheyTake) {
    using Link = tolmtest::FakeModemLink::Link;
    const ModemCase cases[] = {
        {"link up",
         Link::UP_AT_ONCE,
         false,
         {SUCCESS, ""},
         {1},
         {"before", "route", "exchange 3", "disconnect", "after", "save"},
         {ROUTE_OPENING, ROUTE_OPENING, ROUTE_OPEN, CONNECTED, IDLE, SUCCESS},
         false},
        {"link never up",
         Link::NEVER,
         false,
         {FAILED, "Connection failed"},
         {1, 2},
         {"before", "route", "route", "after", "save"},
         {ROUTE_OPENING, ROUTE_OPENING, ROUTE_OPENING, FAILED},
         true},
        {"aborted while the link comes up",
         Link::NEVER,
         true,
         {ABORTED, "Connection aborted"},
         {1},
         {"before", "route", "after", "save"},
         {ROUTE_OPENING, ROUTE_OPENING, ABORTED},
         false},
        // Each attempt takes the link and gives it back once the server's name failed.
        {"the server's name does not resolve",
         Link::UP_AT_ONCE,
         false,
         {FAILED, "Connection failed"},
         {1, 2},
         {"before", "route", "route", "after", "save"},
         {ROUTE_OPENING, ROUTE_OPENING, ROUTE_OPENING, FAILED},
         true,
         "files.example.invalid"},
    };
    auto routes = std::make_shared<tolmtest::RecordingPermanentRoutes>();
    platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(routes);
    tolmtest::ScopedIoFileNameSource deviceFile;
    for (const ModemCase& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        tolmtest::ScopedModemLink modem;
        modem->setAccess("internet.example", "off", "off");
        modem->setLink(c.link);
        EngineTiming timing = TestTiming();
        timing.modemConnectWaitMs = c.abortAtRequest ? 60000 : 100;
        Script script;
        script.realRoute = true;
        auto config = FileServer();
        config->m_interface = rsi::SERVER_CONFIG_INTERFACE_MODEM;
        config->m_ftp.m_address = c.unresolved != nullptr ? c.unresolved : "127.0.0.1";
        UtilsCpp::Route4ManageResult refresh;
        if (c.unresolved != nullptr)
            refresh.unresolvedNames = {c.unresolved};
        routes->setRefreshResult(refresh);
        EngineRun run(1, config, fileFamily, script, timing);
        if (c.abortAtRequest)
            modem->setOnRequest([&run] { run.cancel.SignalAll(); });
        EXPECT_EQ(c.result, run.execute(ON_SCHEDULE));
        EXPECT_EQ(c.tickets, modem->requested());
        EXPECT_EQ(c.tickets, modem->released()) << "every ticket given back";
        EXPECT_EQ(c.journal, run.strategy->journal.events());
        Statuses expected;
        for (RSI2_Status status : c.statuses)
            expected.emplace_back(1, status);
        EXPECT_EQ(expected, statuses.reports());
        std::vector<tolmtest::RecordingRemoteLink::Request> retry;
        if (c.retry)
            retry.emplace_back(1, static_cast<int>(ON_SCHEDULE_RETRY));
        EXPECT_EQ(retry, nextMinute());
    }
    platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(nullptr);
}

TEST(EngineQueue, ClearAndCountCountsAlarmsApartFromTheOtherReasons) {
    PendingRequestQueue queue(512);
    for (ExecutionMode mode : {ON_ALARM, ON_SCHEDULE, ON_ALARM, ON_REQUEST_COMMAND, ON_SCHEDULE_RETRY})
        queue.Push(mode);
    Tolm2_RSI2Mod::PendingCount count = Tolm2_RSI2Mod::ClearAndCount(queue);
    EXPECT_EQ(2u, count.alarms);
    EXPECT_EQ(3u, count.others);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.GetEvent().WaitQuietly(0));

    tolmtest::AssertCapture asserts;
    queue.Push(NTP_FORCE_SYNC);
    count = Tolm2_RSI2Mod::ClearAndCount(queue);
    EXPECT_EQ(0u, count.alarms);
    EXPECT_EQ(1u, count.others);
    EXPECT_TRUE(asserts.contains("IsModeLikeOnSchedule(tmp) || IsModeLikeOnRequest(tmp)"));
}

TEST(EngineConstruction, AnEmptyConcentratorNameIsRefused) {
    struct Nameless : ConnectionStrategyImpl {
        Nameless() : ConnectionStrategyImpl(kLogId, "", FileServer(), nullptr) {}
        void _ExecuteBeforeConnect() override {}
        void _ExecuteAfterSyncNtp(UtilsCpp::Event&, PendingRequestQueue&, ExecutionMode) override {}
        void _ExecuteAfterDisconnect() override {}
        void _SaveWebLogForLater() override {}
    };
    EXPECT_THROW(Nameless(), UtilsCpp::InvalidArgumentException);
}

} // namespace

} // namespace connection_strategy_impl_test
