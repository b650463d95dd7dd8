#include "remote/RSI2.h"

#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "gateway/InstalledService.h"
#include "gateway/StopFlag.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FakeConnectionStrategy.h"
#include "support/FakeWebLogRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingWebService.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

namespace rsi2_test {

namespace {

using namespace RSI2Mod;
using tolmtest::FactoryLog;
using tolmtest::RecordingWebService;
using tolmtest::WaitFor;

constexpr unsigned kLogId = 6;

std::shared_ptr<rsi::ServerConfig> Settings(int index, const std::string& type = "ftp") {
    auto settings = std::make_shared<rsi::ServerConfig>(index);
    settings->m_serverType = type;
    return settings;
}

// A module of its own per test, with a recording factory, a web log per name and, unless the
// test says otherwise, started.
class RemoteLink : public testing::Test {
protected:
    void SetUp() override { g_ZODereAppStopAsked.store(0); }

    void Make(bool start = true, const RSI2Timing& timing = Timing()) {
        rsi2 = RSI2::getConcreteInstance();
        rsi2->SetTiming(timing);
        rsi2->Init(
            std::make_unique<tolmtest::FakeConnectionFactory>(factory), [this] { ++restarts; }, kLogId);
        if (start)
            rsi2->StartModule();
    }

    static RSI2Timing Timing() {
        RSI2Timing timing;
        timing.abortWaitMs = 5000;
        return timing;
    }

    void TearDown() override {
        factory->control->release.SignalAll();
        if (rsi2 != nullptr)
            rsi2->StopModule();
        RSI2::releaseInstance();
        g_ZODereAppStopAsked.store(0);
    }

    std::shared_ptr<RecordingWebService> WebLog(const std::string& name) { return webLogs->log(name); }
    std::vector<std::string> WebLines(const std::string& name) {
        std::vector<std::string> lines;
        for (const auto& entry : WebLog(name)->entries())
            lines.push_back(entry.text);
        return lines;
    }
    tolmtest::RunControl& Runs() { return *factory->control; }
    // Starts a run of server `id` and waits until its strategy is executing.
    ConnectionFuture StartHeld(unsigned id, ExecutionMode mode = ON_SCHEDULE) {
        int before = Runs().started.load();
        ConnectionFuture future = rsi2->ApplyStrategy(id, mode);
        EXPECT_TRUE(future.valid());
        EXPECT_TRUE(WaitFor([&] { return Runs().started.load() > before; }));
        return future;
    }

    std::shared_ptr<FactoryLog> factory = std::make_shared<FactoryLog>();
    RSI2* rsi2 = nullptr;
    std::atomic<int> restarts{0};
    tolmtest::ScopedWebLogRegistry webLogs;
};

// The process's firmware record, as the shell installs it.
struct FirmwareRecord : Modbus::FirmwareInfoServices {
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        Modbus::FirmwareInfos infos;
        infos.firmwareVersion = "2.7.1";
        return infos;
    }
};

TEST_F(RemoteLink, IdsZeroAndTenStartTheFirstServerAndOthersAreRefused) {
    Make();
    Runs().release.SignalAll(); // every run ends at once
    auto previous = InstalledService<Modbus::FirmwareInfoServices>::swap(std::make_shared<FirmwareRecord>());
    tolmtest::LogCapture log(kLogId);
    const struct {
        unsigned id;
        unsigned slot; // 0: refused
    } cases[] = {{0, 1}, {1, 1}, {10, 1}, {2, 2}, {3, 0}, {5, 0}, {4294967295u, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        size_t before = factory->calls().size();
        if (c.slot == 0) {
            auto e =
                tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { rsi2->ApplyStrategy(c.id, ON_SCHEDULE); });
            EXPECT_EQ(30003, e.GetCode());
            EXPECT_EQ(before, factory->calls().size());
            continue;
        }
        ConnectionFuture future = rsi2->ApplyStrategy(c.id, ON_REQUEST_WEB);
        ASSERT_TRUE(future.valid());
        EXPECT_EQ(SUCCESS, future.get().first);
        EXPECT_EQ(c.slot, Runs().initIds().back());
        auto call = factory->calls().back();
        EXPECT_EQ(c.slot == 1 ? RSI_STRATEGY_TOLM1_COMPLIANT : RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP, call.strategyName);
        EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(int(c.slot) - 1), call.serverConfig);
        EXPECT_EQ(WebLog(c.slot == 1 ? RSI_WEBLOG_SERVER1 : RSI_WEBLOG_SERVER2), call.webLog);
        EXPECT_TRUE(rsi2->WaitForStrategyTerminated(c.slot, 4294967295u));
        EXPECT_TRUE(log.contains("Start connection id=" + std::to_string(c.slot) + ", strategy=" + call.strategyName +
                                 ", firmware=2.7.1 ..."));
        EXPECT_TRUE(log.contains("Connection reason : on request (web)"));
        log.clear();
    }
    InstalledService<Modbus::FirmwareInfoServices>::swap(previous);

    // The slot operations know four slots only.
    tolmtest::AssertCapture asserts;
    for (unsigned id : {0u, 5u, 4294967295u}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(rsi2->StrategyIsInProgress(id), std::out_of_range);
        EXPECT_THROW(rsi2->AbortStrategy(id), std::out_of_range);
        EXPECT_THROW(rsi2->GetPendingRequest(id), std::out_of_range);
    }
    // Settings whose index names no slot.
    for (int index : {-1, 4})
        EXPECT_THROW(rsi2->ApplyStrategy(Settings(index), ON_REQUEST_WEB), std::out_of_range);
}

// The module listens to both servers' settings: a recorded SFTP host key is forgotten only when
// the server's record no longer names the type, address and port it was taken for, and not while
// the other server still does; a record applied again, a change of other fields or a restart
// forget nothing.
TEST_F(RemoteLink, AnSftpHostKeyIsForgottenOnlyWhenItsServerChanges) {
    tolmtest::TempDir board;
    tolmtest::WorkingDirectory cwd(board.path());
    std::filesystem::create_directories("data/config");
    Make();
    const std::string dir = "./data/known_hosts";
    std::filesystem::create_directories(dir);
    const std::vector<std::string> keys = {"10.0.0.7_2222", "10.0.0.7_2223", "10.0.0.8_2222"};
    for (const std::string& name : keys)
        std::ofstream(dir + "/" + name) << "10.0.0.7 ssh-ed25519 AAAA\n";
    auto present = [&] {
        std::vector<std::string> found;
        for (const std::string& name : keys)
            if (std::filesystem::exists(dir + "/" + name))
                found.push_back(name);
        return found;
    };
    platform::ConfigManager* manager = platform::ConfigManager::getConcreteInstance();
    const std::shared_ptr<rsi::ServerConfig> previous[] = {manager->getServerConfig(0), manager->getServerConfig(1)};
    auto save = [&](int server, const char* type, const char* address, int64_t port, const char* login = "u") {
        auto record = std::make_shared<rsi::ServerConfig>(server);
        record->copyFrom(*manager->getServerConfig(server));
        record->m_serverType = type;
        record->m_ftp.m_address = address;
        record->m_ftp.m_port = port;
        record->m_ftp.m_login = login;
        manager->setServerConfig(server, record);
    };

    // The first record seen after the update keeps what the last release recorded.
    save(1, "sftp", "10.0.0.7", 2222);
    EXPECT_EQ(present(), keys);
    // The same record again (a file from the server that changes other settings), another login,
    // the listeners of a new start: nothing changes.
    save(1, "sftp", "10.0.0.7", 2222);
    save(1, "sftp", "10.0.0.7", 2222, "other");
    Tolm2_RSI2Mod::SftpHostKeyForgetting(static_cast<int>(kLogId), dir).apply(manager->getServerConfig(1));
    EXPECT_EQ(present(), keys);

    const struct {
        const char* step;
        int server;
        const char* type;
        const char* address;
        int64_t port;
        std::vector<std::string> left;
    } steps[] = {
        {"another port", 1, "sftp", "10.0.0.7", 2223, {"10.0.0.7_2223", "10.0.0.8_2222"}},
        {"server 1 takes another SFTP server", 0, "sftp", "10.0.0.8", 2222, {"10.0.0.7_2223", "10.0.0.8_2222"}},
        {"server 2 joins it", 1, "sftp", "10.0.0.8", 2222, {"10.0.0.8_2222"}},
        {"server 2 leaves it while server 1 stays", 1, "ftp", "10.0.0.8", 2222, {"10.0.0.8_2222"}},
        {"server 1 moves to another address", 0, "sftp", "10.0.0.9", 2222, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        save(step.server, step.type, step.address, step.port);
        EXPECT_EQ(present(), step.left);
    }
    std::ofstream(dir + "/10.0.0.8_2222") << "10.0.0.8 ssh-ed25519 AAAA\n";
    save(1, "sftp", "10.0.0.8", 2222);
    // Another type: the key of the SFTP server goes.
    save(1, "webdav", "10.0.0.8", 2222);
    EXPECT_EQ(present(), std::vector<std::string>{});
    for (int server : {0, 1}) {
        auto restored = std::make_shared<rsi::ServerConfig>(server);
        restored->copyFrom(*previous[server]);
        manager->setServerConfig(server, restored);
    }
}

TEST_F(RemoteLink, ARequestWhileTheRunGoesOnIsQueuedAndRefusedAfterItsWait) {
    Make();
    ConnectionFuture first = StartHeld(1, ON_SCHEDULE);
    tolmtest::LogCapture log(kLogId);

    const struct {
        ExecutionMode mode;
        bool queued;
    } cases[] = {{ON_SCHEDULE, true}, {ON_REQUEST_COMMAND, true}, {NTP_FORCE_SYNC, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        WebLog(RSI_WEBLOG_SERVER1)->clear();
        WebLog(RSI_WEBLOG_NTP)->clear();
        auto start = std::chrono::steady_clock::now();
        auto e = tolmtest::Thrown<UtilsCpp::TryAgainException>([&] { rsi2->ApplyStrategy(1, c.mode); });
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::string text = "Connection 1 is already in progress -> retry later. " + GetConnectionReasonMsg(c.mode);
        EXPECT_EQ(30040, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(text)) << e.what();
        EXPECT_TRUE(log.contains(text));
        // The refusal reaches the web log of the run it was meant for.
        EXPECT_EQ(std::vector<std::string>{text},
                  WebLines(c.mode == NTP_FORCE_SYNC ? RSI_WEBLOG_NTP : RSI_WEBLOG_SERVER1));
        // A queued reason waits for the run to end first; a clock reason is refused at once.
        if (c.queued) {
            EXPECT_GE(waited.count(), 1900);
        }
    }
    EXPECT_EQ(1u, factory->calls().size());

    // The running strategy finds the queued reasons when it ends; the clock reason is not among them.
    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, first.get().first);
    EXPECT_EQ((std::vector<ExecutionMode>{ON_SCHEDULE, ON_REQUEST_COMMAND}), Runs().pendingSeen());
    EXPECT_FALSE(rsi2->GetPendingRequest(1)->IsOpened());
}

TEST_F(RemoteLink, AnAlarmJoinsTheRunningRunAndAnIdleServerStartsOne) {
    Make();
    ConnectionFuture second = StartHeld(2, ON_REQUEST_WEB);
    tolmtest::LogCapture log(kLogId);
    WebLog(RSI_WEBLOG_SERVER2)->clear();

    ConnectionFuture alarm = rsi2->ApplyStrategy(2, ON_ALARM);
    EXPECT_FALSE(alarm.valid());
    EXPECT_TRUE(log.contains("Connection 2 is already in progress -> pending alarm signaled."));
    EXPECT_TRUE(WebLog(RSI_WEBLOG_SERVER2)->entries().empty());
    EXPECT_EQ(1u, rsi2->GetPendingRequest(2)->GetSize());

    // Both servers for the alarm manager: server 1 is idle and gets a run of its own.
    rsi2->ApplyStrategiesOnAlarmQuietly();
    EXPECT_TRUE(WaitFor([&] { return Runs().started.load() == 2; }));
    EXPECT_EQ(2u, factory->calls().size());
    EXPECT_EQ(RSI_STRATEGY_TOLM1_COMPLIANT, factory->calls().back().strategyName);
    EXPECT_EQ(2u, rsi2->GetPendingRequest(2)->GetSize());

    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, second.get().first);
    EXPECT_EQ((std::vector<ExecutionMode>{ON_ALARM, ON_ALARM}), Runs().pendingSeen());
}

TEST_F(RemoteLink, AReasonPushedWithNoRunInProgressStartsARunInsteadOfWaitingInAnOrphanQueue) {
    Make();
    Runs().release.SignalAll();
    // A queue left open with no run behind it, holding a reason nobody will read.
    rsi2->GetPendingRequest(1)->Open();
    rsi2->GetPendingRequest(1)->Push(ON_SCHEDULE);
    tolmtest::AssertCapture asserts;

    ConnectionFuture alarm = rsi2->ApplyStrategy(1, ON_ALARM);
    ASSERT_TRUE(alarm.valid());
    EXPECT_EQ(SUCCESS, alarm.get().first);
    EXPECT_TRUE(asserts.contains("stratStateInitial false for connection 1"));
    EXPECT_EQ(1u, factory->calls().size());
    EXPECT_TRUE(Runs().pendingSeen().empty());
}

TEST_F(RemoteLink, DuringShutdownNoRequestTakesTheLockOrStartsARun) {
    Make();
    ConnectionFuture first = StartHeld(1, ON_SCHEDULE);
    // Another request holds the start lock through its wait for the run.
    std::atomic<bool> holderDone{false};
    std::thread holder([&] {
        EXPECT_THROW(rsi2->ApplyStrategy(1, ON_REQUEST_WEB), UtilsCpp::TryAgainException);
        holderDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return rsi2->GetPendingRequest(1)->GetSize() == 1; }));

    g_ZODereAppStopAsked.store(1);
    tolmtest::LogCapture log(kLogId);
    const std::function<void()> requests[] = {
        [&] { rsi2->ApplyStrategy(2, ON_REQUEST_WEB); },
        [&] { rsi2->ApplyStrategy(Settings(1), ON_SCHEDULE); },
        [&] { rsi2->startService(2, NTP_FORCE_SYNC); },
    };
    for (const auto& request : requests) {
        auto e = tolmtest::Thrown<UtilsCpp::BusyException>(request);
        EXPECT_EQ(30041, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Termination in progress : no more connection"));
    }
    rsi2->ApplyStrategyQuietly(2, ON_SCHEDULE);
    // Had any of them waited for the lock, the holder would have finished first.
    EXPECT_FALSE(holderDone.load());
    holder.join();
    EXPECT_TRUE(log.contains("Termination in progress : no more connection"));
    EXPECT_EQ(1u, factory->calls().size());
}

TEST_F(RemoteLink, ARunOlderThanTheHangLimitMakesTheNextRequestRestartTheApplication) {
    RSI2Timing timing = Timing();
    timing.hungRunMs = 300;
    Make(true, timing);
    ConnectionFuture first = StartHeld(1, ON_SCHEDULE);
    ASSERT_TRUE(WaitFor([&] { return rsi2->StrategyIsInProgress(1).second > 300; }));
    tolmtest::LogCapture log(kLogId);

    auto e = tolmtest::Thrown<UtilsCpp::TryAgainException>([&] { rsi2->ApplyStrategy(1, ON_REQUEST_WEB); });
    EXPECT_EQ(30040, e.GetCode());
    std::smatch match;
    std::string what = e.what();
    EXPECT_TRUE(std::regex_search(
        what, match, std::regex("Restart app because current connection 1 is not terminated in [0-9]+ s$")))
        << what;
    EXPECT_EQ(1, restarts.load());
    EXPECT_EQ(1, g_ZODereAppStopAsked.load());
    EXPECT_TRUE(log.contains("Restart app because current connection 1 is not terminated in "));
    EXPECT_TRUE(rsi2->GetPendingRequest(1)->IsEmpty());
    EXPECT_EQ(1u, factory->calls().size());
}

TEST_F(RemoteLink, EightThreadsAtOnceStartOneRunAndQueueTheRest) {
    RSI2Timing timing = Timing();
    timing.pendingWaitMs = 200;
    Make(true, timing);
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    std::atomic<int> started{0}, retryLater{0}, other{0};
    std::vector<std::thread> threads;
    std::vector<ConnectionFuture> futures(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            ready.wait();
            try {
                futures[i] = rsi2->ApplyStrategy(1, i % 2 ? ON_REQUEST_WEB : ON_SCHEDULE);
                ++started;
            } catch (const UtilsCpp::TryAgainException&) {
                ++retryLater;
            } catch (...) {
                ++other;
            }
        });
    }
    go.set_value();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(1, started.load());
    EXPECT_EQ(7, retryLater.load());
    EXPECT_EQ(0, other.load());
    EXPECT_EQ(1u, factory->calls().size());
    EXPECT_EQ(7u, rsi2->GetPendingRequest(1)->GetSize());

    Runs().release.SignalAll();
    for (auto& future : futures)
        if (future.valid()) {
            EXPECT_EQ(SUCCESS, future.get().first);
        }
    EXPECT_EQ(7u, Runs().pendingSeen().size());
}

TEST_F(RemoteLink, AnAbortEndsTheRunOrReportsThatItGoesOn) {
    RSI2Timing timing = Timing();
    timing.abortWaitMs = 300;
    Make(true, timing);
    EXPECT_EQ("", rsi2->stopService(1)); // idle slot

    ConnectionFuture run = StartHeld(1);
    EXPECT_EQ(0, rsi2->AbortStrategy(1));
    auto result = run.get();
    EXPECT_EQ(ABORTED, result.first);
    EXPECT_EQ("aborted by the test", result.second);
    EXPECT_FALSE(rsi2->isInProgress(1));

    // A run that does not listen is still alive after the abort time; the slot keeps it.
    Runs().ignoreCancel = true;
    ConnectionFuture deaf = StartHeld(2);
    EXPECT_EQ("Error on abort", rsi2->stopService(2));
    EXPECT_TRUE(rsi2->isInProgress(2));
    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, deaf.get().first);
    EXPECT_TRUE(rsi2->WaitForStrategyTerminated(2, 5000));
}

TEST_F(RemoteLink, AFailedStartIsReportedAndLeavesTheSlotReadyForTheNext) {
    Make();
    tolmtest::LogCapture log(kLogId);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"factory throws", [&] { factory->failure = [] { throw std::runtime_error("no such strategy"); }; },
         "no such strategy"},
        {"factory builds nothing", [&] { factory->buildNothing = true; }, "No strategy built"},
        {"strategy init throws",
         [&] { Runs().onInit = [](unsigned) { throw UtilsCpp::InvalidStateException("init refused"); }; },
         "init refused"},
        // The slot is taken behind the module's back just before the hand-over: the executor
        // refuses, after the queue was opened for the run.
        {"executor busy",
         [&] {
             Runs().onInit = [&](unsigned id) {
                 rsi2->StrategyExecuteAsync(id,
                                            std::make_unique<UtilsCpp::InterruptibleCallableWrapper>(
                                                [&](UtilsCpp::Event&) { Runs().release.WaitQuietly(10000); }, 1000));
             };
         },
         "DoExecute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory->failure = nullptr;
        factory->buildNothing = false;
        Runs().onInit = nullptr;
        WebLog(RSI_WEBLOG_SERVER1)->clear();
        log.clear();
        c.arrange();

        try {
            rsi2->ApplyStrategy(1, ON_REQUEST_WEB);
            ADD_FAILURE() << "started";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.text)) << e.what();
        }
        auto queue = rsi2->GetPendingRequest(1);
        EXPECT_FALSE(queue->IsOpened());
        EXPECT_TRUE(queue->IsEmpty());
        auto lines = WebLines(RSI_WEBLOG_SERVER1);
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.text)) << lines[0];
        if (std::string(c.name) != "executor busy") {
            EXPECT_TRUE(log.contains("Error starting connection : ")) << c.name;
        }
    }

    // Nothing is left behind: the next request starts a run.
    factory->failure = nullptr;
    Runs().onInit = nullptr;
    Runs().release.SignalAll();
    ASSERT_TRUE(rsi2->WaitForStrategyTerminated(1, 5000));
    ConnectionFuture next = rsi2->ApplyStrategy(1, ON_REQUEST_WEB);
    ASSERT_TRUE(next.valid());
    EXPECT_EQ(SUCCESS, next.get().first);
}

// A request that passed the stop-flag check just before the stop began must not start its run
// after StopModule has looked at the slots: it would outlive the modules the shell releases next.
TEST_F(RemoteLink, AStopFlagRaisedWhileARequestStartsRefusesTheHandOver) {
    Make();
    Runs().onInit = [](unsigned) { g_ZODereAppStopAsked.store(1); };
    tolmtest::LogCapture log(kLogId);
    auto e = tolmtest::Thrown<UtilsCpp::BusyException>([&] { rsi2->ApplyStrategy(1, ON_SCHEDULE); });
    EXPECT_EQ(30041, e.GetCode());
    EXPECT_FALSE(rsi2->StrategyIsInProgress(1).first);
    EXPECT_EQ(0, Runs().started.load());
    auto queue = rsi2->GetPendingRequest(1);
    EXPECT_FALSE(queue->IsOpened());
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_TRUE(log.contains("Termination in progress : no more connection"));
}

TEST_F(RemoteLink, StopModuleAbortsTheFourSlotsUnderOneDeadline) {
    RSI2Timing timing = Timing();
    timing.abortWaitMs = 1500;
    Make(true, timing);
    // Each run ends only once all four have been told to stop: aborting the slots one after the
    // other would leave the first one running past its wait.
    std::mutex mutex;
    std::condition_variable allCancelled;
    Runs().onCancel = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        allCancelled.notify_all();
        allCancelled.wait_for(lock, std::chrono::seconds(10), [&] { return Runs().cancelled.load() == 4; });
    };
    std::vector<ConnectionFuture> runs;
    runs.push_back(StartHeld(1));
    runs.push_back(StartHeld(2));
    for (int index : {2, 3}) {
        int before = Runs().started.load();
        runs.push_back(rsi2->ApplyStrategy(Settings(index, "mqtt"), ON_REQUEST_COMMAND));
        ASSERT_TRUE(WaitFor([&] { return Runs().started.load() > before; }));
    }
    EXPECT_EQ(RSI_STRATEGY_UPDATE_FIRMWARE, factory->calls()[2].strategyName);
    EXPECT_EQ(nullptr, factory->calls()[2].webLog);
    EXPECT_EQ(RSI_STRATEGY_SCRIPT_SET_KEY, factory->calls()[3].strategyName);
    tolmtest::LogCapture log(kLogId);

    rsi2->StopModule();
    for (unsigned id = 1; id <= 4; ++id) {
        EXPECT_FALSE(rsi2->isInProgress(id)) << id;
        EXPECT_TRUE(log.contains("AbortStrategy " + std::to_string(id)));
    }
    EXPECT_FALSE(log.contains("connection still running after"));
    for (auto& run : runs)
        EXPECT_EQ(ABORTED, run.get().first);

    // The module goes on accepting runs after a stop.
    Runs().onCancel = nullptr;
    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, rsi2->ApplyStrategy(1, ON_REQUEST_WEB).get().first);
}

TEST_F(RemoteLink, ARunWaitsForTheModuleToBeStarted) {
    RSI2Timing timing = Timing();
    timing.allowWaitMs = 300;
    Make(false, timing);
    tolmtest::LogCapture log(kLogId);

    // Not allowed within the wait: the future says so and the slot is free again.
    ConnectionFuture refused = rsi2->ApplyStrategy(1, ON_ALARM);
    auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { refused.get(); });
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Connection not allowed after 1 minute"));
    EXPECT_TRUE(log.contains("Connection is not allowed for the moment..."));
    EXPECT_FALSE(rsi2->GetPendingRequest(1)->IsOpened());
    EXPECT_EQ(0, Runs().started.load());

    // An abort during the wait ends the run at once.
    ConnectionFuture aborted = rsi2->ApplyStrategy(2, ON_REQUEST_WEB);
    EXPECT_EQ(0, rsi2->AbortStrategy(2));
    EXPECT_EQ(ABORTED, aborted.get().first);

    // Started within the wait: the run proceeds.
    RSI2Timing longer = Timing();
    rsi2->SetTiming(longer);
    log.clear();
    ConnectionFuture waiting = rsi2->ApplyStrategy(1, ON_REQUEST_WEB);
    ASSERT_TRUE(WaitFor([&] { return log.contains("Connection is not allowed for the moment..."); }));
    rsi2->StartModule();
    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, waiting.get().first);
    EXPECT_TRUE(log.contains("Connection is now allowed"));
}

// The scheduler's first minute can come before the start has set the remote link up: the request
// is refused for later, with no assertion, and the same request runs once the link is set up.
TEST_F(RemoteLink, ARequestBeforeTheLinkIsSetUpIsRefusedForLaterWithoutAnAssertion) {
    rsi2 = RSI2::getConcreteInstance();
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(rsi2->ApplyStrategy(1, ON_SCHEDULE), UtilsCpp::TryAgainException);
    EXPECT_NO_THROW(rsi2->ApplyStrategyQuietly(2, ON_SCHEDULE));
    EXPECT_EQ(0u, asserts.count()) << (asserts.count() ? asserts.messages().front() : "");

    Make();
    Runs().release.SignalAll();
    EXPECT_EQ(SUCCESS, rsi2->ApplyStrategy(1, ON_REQUEST_WEB).get().first);
}

TEST_F(RemoteLink, InitRefusesAMissingFactoryOrCallback) {
    RSI2* module = RSI2::getConcreteInstance();
    EXPECT_THROW(module->Init(
                     nullptr, [] {}, kLogId),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(module->Init(std::make_unique<tolmtest::FakeConnectionFactory>(factory), {}, kLogId),
                 UtilsCpp::InvalidArgumentException);
    // Nothing was set up: every slot operation is refused for later.
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(module->ApplyStrategy(1, ON_REQUEST_WEB), UtilsCpp::TryAgainException);
    EXPECT_THROW(module->StrategyIsInProgress(1), UtilsCpp::TryAgainException);
    module->StopModule();
}

TEST(RemoteLinkStrategyName, TheIndexComesFirstThenTheServerType) {
    const struct {
        int index;
        const char* type;
        const char* name;
        bool asserted;
    } cases[] = {
        {0, "ftp", RSI_STRATEGY_TOLM1_COMPLIANT, false},
        {0, "webdav", RSI_STRATEGY_TOLM1_COMPLIANT, false},
        {1, "sftp", RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP, false},
        {1, "ftp", RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP, false},
        {0, "mqtt", RSI_STRATEGY_MQTT, false},
        {1, "mqtts", RSI_STRATEGY_MQTT, false},
        {2, "mqtt", RSI_STRATEGY_UPDATE_FIRMWARE, false},
        {3, "ftp", RSI_STRATEGY_SCRIPT_SET_KEY, false},
        {0, "gopher", RSI_STRATEGY_TOLM1_COMPLIANT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.type);
        tolmtest::AssertCapture asserts;
        EXPECT_EQ(c.name, RSI2::GetStrategy(*Settings(c.index, c.type)));
        EXPECT_EQ(c.asserted, asserts.count() > 0);
    }
}

} // namespace

} // namespace rsi2_test
