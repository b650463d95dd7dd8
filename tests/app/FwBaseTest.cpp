#include "app/FwBase.h"

#include "foundation/base/Process.h"
#include "gateway/Logger.h"
#include "gateway/StopFlag.h"
#include "gateway/SysInfo.h"
#include "gateway/System.h"
#include "gateway/TraceSandbox.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/StatusManager.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/SandboxLed.h"
#include "support/Sanitizers.h"
#include "support/ThreadSleeps.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fw_base_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::ToolStub;
using tolmtest::TraceSandbox;
using tolmtest::WaitFor;
using UtilsZXB::FwBase_main;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A context that records the frame's calls in order, and lets a test act at each of them.
class RecordingContext : public UtilsZXB::FwBaseContext {
public:
    void DoInitModules() override { Step("init"); }
    void DoStartModules() override { Step("start"); }
    void DoStopModules() override { Step("stop"); }
    void DoUnInitModules() override { Step("uninit"); }
    void OnStartUpgrade() override { Step("startUpgrade"); }
    void OnStopUpgrade() override { Step("stopUpgrade"); }
    void LastGasp() override { Step("lastGasp"); }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool Started() const { return m_started.load(); }

    std::function<void(const std::string&)> onStep;

private:
    void Step(const std::string& name) {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(name);
        }
        // Its own line, so the trace shows where the step came among the frame's lines.
        TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_NOTICE, "context " << name);
        if (onStep)
            onStep(name);
        if (name == "start")
            m_started.store(true);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::atomic<bool> m_started{false};
};

class FwBaseTest : public ::testing::Test {
protected:
    FwBaseTest() {
        g_ZODereAppStopAsked.store(0);
        std::filesystem::create_directories(m_board.root().host("/var/run"));
        std::filesystem::create_directories(m_board.root().host("/INBOX"));
        std::filesystem::create_directories(m_board.root().host("/tmp"));
        std::filesystem::create_directories("./data/config");
        WriteFile(m_board.root().host("/etc/mac_addr_eth0"), "0011aabbccdd\n");
        m_passwd.RecordStdin();
        LoadStatus();
    }

    ~FwBaseTest() override {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        UtilsZXB::FwBase_SetHooks({});
        UtilsZXB::FwBase_SetStopAlarmAction(nullptr);
        platform::StatusManager::releaseInstance();
        g_ZODereAppStopAsked.store(0);
    }

    // What the configuration manager does in the context's init step.
    static void LoadStatus() {
        platform::StatusManager::releaseInstance();
        platform::StatusManager::getConcreteInstance()->loadConfig();
    }

    // One run that stops at once: the console, stubbed, ends as soon as it starts.
    int RunThroughConsole(RecordingContext& context, const char* ledName = nullptr) {
        UtilsZXB::FwBaseHooks hooks;
        hooks.runConsole = [&] { m_consoleRuns++; };
        UtilsZXB::FwBase_SetHooks(hooks);
        return FwBase_main("tolmd", "4.6.5.42288", "ZVN", ledName, context, true, 12, false);
    }

    // Runs the frame on this thread; `whileRunning` runs on a thread of its own once the start
    // step is done and gets the frame's thread to signal.
    int RunWatching(RecordingContext& context, const std::function<void(pthread_t)>& whileRunning,
                    bool killPppd = false) {
        pthread_t frameThread = pthread_self();
        m_frameTid = gettid();
        std::atomic<bool> frameReturned{false};
        std::thread helper([&] {
            // A start slower than the wait, or a stop that never comes, must fail the test with
            // its reason, not leave the frame waiting until the test runner kills it.
            if (!WaitFor([&] { return context.Started(); }, 120000)) {
                ADD_FAILURE() << "the start step did not end";
                AskAppStop();
                return;
            }
            whileRunning(frameThread);
            if (!WaitFor([&] { return frameReturned.load(); }, 60000)) {
                ADD_FAILURE() << "the frame did not stop (stop flag " << int(g_ZODereAppStopAsked.load()) << ")";
                AskAppStop();
            }
        });
        int result = FwBase_main("tolmd", "4.6.5.42288", "ZVN", nullptr, context, false, 12, killPppd);
        frameReturned.store(true);
        helper.join();
        return result;
    }

    // The frame's stop signal, sent to its thread.
    static void StopFrame(pthread_t frame, int signal) {
        tolmtest::SendStopSignal([&] { EXPECT_EQ(pthread_kill(frame, signal), 0); },
                                 [] { return g_ZODereAppStopAsked.load() != 0; });
    }

    static std::string SelfName() {
        char name[256] = "";
        EXPECT_EQ(U_ProcessGetNameByPid(getpid(), name, sizeof name), 0);
        return name;
    }

    TraceSandbox m_board;
    tolmtest::WorkingDirectory m_work{m_board.root().path() + "/work"};
    ToolStub m_passwd{m_board.root(), "/usr/bin/passwd"};
    int m_consoleRuns = 0;
    // The thread RunWatching runs the frame on.
    pid_t m_frameTid = 0;
};

// ---- stop by signal -------------------------------------------------------------------------

TEST_F(FwBaseTest, StopSignalIsLoggedByTheFrameThenTheStopStepsRunInOrder) {
    struct Case {
        int signal;
    };
    for (Case c : {Case{SIGTERM}, Case{SIGINT}}) {
        SCOPED_TRACE(c.signal);
        g_ZODereAppStopAsked.store(0);
        std::filesystem::remove(m_board.currentPath());
        trivial_logger::detail::init_tri_logger_impl();
        RecordingContext context;
        // A second signal during the stop does nothing more.
        context.onStep = [](const std::string& step) {
            if (step == "stop")
                raise(SIGTERM);
        };
        int result = RunWatching(context, [&](pthread_t frame) { StopFrame(frame, c.signal); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(g_ZODereAppStopAsked.load(), 1);
        EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));

        // The 60-second alarm is armed on this path.
        unsigned left = alarm(0);
        EXPECT_GT(left, 50u);
        EXPECT_LE(left, 60u);

        std::string trace = m_board.current();
        std::string signalLine = "=== Signal " + std::to_string(c.signal) + " received from process " + SelfName() +
                                 " (pid = " + std::to_string(getpid()) + ") ===";
        size_t signalAt = trace.find(signalLine);
        size_t askedAt = trace.find("[5][App     ] tolmd stop asked");
        size_t progressAt = trace.find("[5][App     ] tolmd termination in progress...");
        size_t stopAt = trace.find("context stop");
        ASSERT_NE(signalAt, std::string::npos) << trace;
        EXPECT_NE(trace.rfind("[7][App     ]", signalAt), std::string::npos) << trace;
        ASSERT_NE(askedAt, std::string::npos) << trace;
        ASSERT_NE(progressAt, std::string::npos) << trace;
        ASSERT_NE(stopAt, std::string::npos) << trace;
        EXPECT_LT(signalAt, askedAt);
        EXPECT_LT(askedAt, progressAt);
        EXPECT_LT(progressAt, stopAt);
        EXPECT_EQ(Count(trace, "received from process"), 1u) << trace;
        EXPECT_EQ(Count(trace, "stop asked"), 1u) << trace;
        EXPECT_EQ(Count(trace, "[5][App     ] Starting Version: 4.6.5.42288"), 1u) << trace;
    }
}

TEST_F(FwBaseTest, AStopSignalHeldBackOutsideTheInboxWaitIsTakenThereAndStops) {
    // As in tolmd, whose main holds the stop signals back before any thread starts: a signal
    // aimed at the frame's thread can only come in through its wait.
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    UtilsZXB::FwBase_HoldStopSignals();
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        g_ZODereAppStopAsked.store(0);
        std::filesystem::remove(m_board.currentPath());
        trivial_logger::detail::init_tri_logger_impl();
        RecordingContext context;
        EXPECT_EQ(RunWatching(context, [&](pthread_t frame) { StopFrame(frame, signal); }), 0);
        EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
        EXPECT_EQ(Count(m_board.current(), "=== Signal " + std::to_string(signal) + " received from process "), 1u)
            << m_board.current();
        // The frame's way out leaves the block as it found it.
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_TRUE(sigismember(&now, SIGTERM) && sigismember(&now, SIGINT));
        (void)alarm(0);
        // A second signal, sent under ThreadSanitizer when the first looked slow, goes here.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        const struct timespec none = {0, 0};
        while (sigtimedwait(&stops, nullptr, &none) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A restart asked by another thread (a remote command, the web, REST) raises the flag without
// any signal, and wakes the watch loop itself. Idle, the loop sleeps through the whole window
// below: it does not wake to look at the flag. Its own next wake-up (the heap release, 10 s after
// its wait began) would come about 7 s after the request; woken by the request, it stops at once,
// which the limit below tells apart on a loaded machine.
TEST_F(FwBaseTest, ARestartAskedByAnotherThreadEndsTheIdleLoopAtOnceWithoutSignalLine) {
    constexpr auto kIdleWindow = std::chrono::seconds(3);
    constexpr int kStopLimitMs = 5000;
    RecordingContext context;
    long idleWakes = -1;
    bool stoppedInTime = false;
    int result = RunWatching(context, [&](pthread_t) {
        tolmtest::ThreadSleeps frame(getpid(), m_frameTid);
        // The loop's first wait, just begun (nothing else on the frame's way waits in ppoll).
        const long settled = frame.WaitBlockedIn(SYS_ppoll, 60000);
        if (settled < 0) {
            ADD_FAILURE() << "the frame never waited in its inbox wait";
            AskAppStop();
            return;
        }
        std::this_thread::sleep_for(kIdleWindow);
        idleWakes = frame.Switches() - settled;
        RestartAppNotBlocking("asked by a remote command");
        stoppedInTime = WaitFor(
            [&] {
                std::vector<std::string> calls = context.Calls();
                return std::find(calls.begin(), calls.end(), "stop") != calls.end();
            },
            kStopLimitMs);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(idleWakes, 0) << "the idle frame woke without any event";
    EXPECT_TRUE(stoppedInTime) << "the restart was not seen before the loop's own wake-up";
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    std::string trace = m_board.current();
    EXPECT_EQ(Count(trace, "=== RestartApp asked by a remote command ==="), 1u) << trace;
    EXPECT_EQ(Count(trace, "received from process"), 0u) << trace;
    EXPECT_EQ(Count(trace, "tolmd stop asked"), 1u) << trace;
    EXPECT_LT(trace.find("=== RestartApp "), trace.find("tolmd stop asked")) << trace;
}

TEST_F(FwBaseTest, KillPppdRunsBetweenUnInitAndLastGaspOnlyWhenAsked) {
    for (bool killPppd : {false, true}) {
        SCOPED_TRACE(killPppd);
        g_ZODereAppStopAsked.store(0);
        ToolStub killall(m_board.root(), "/usr/bin/killall");
        RecordingContext context;
        size_t runsAtLastGasp = 99;
        context.onStep = [&](const std::string& step) {
            if (step == "lastGasp")
                runsAtLastGasp = killall.Calls().size();
            if (step == "uninit") {
                EXPECT_TRUE(killall.Calls().empty());
            }
        };
        EXPECT_EQ(RunWatching(
                      context, [](pthread_t frame) { StopFrame(frame, SIGTERM); }, killPppd),
                  0);
        if (killPppd) {
            EXPECT_EQ(runsAtLastGasp, 1u);
            ASSERT_EQ(killall.Calls().size(), 1u);
            EXPECT_EQ(killall.Calls()[0], std::vector<std::string>{"pppd"});
        } else {
            EXPECT_EQ(runsAtLastGasp, 0u);
        }
        alarm(0);
    }
}

// ---- the inbox ------------------------------------------------------------------------------

TEST_F(FwBaseTest, InboxEventsWakeTheLoopAndAnInstalledUpdateStopsIt) {
    // Each way a package reaches the inbox wakes the loop; the intake answers true (nothing
    // installed) and the loop goes on, until one answers false (installed): the process stops.
    std::atomic<int> intakes{0};
    std::vector<std::string> seen;
    std::mutex seenMutex;
    std::vector<std::string> emptied;
    UtilsZXB::FwBaseHooks hooks;
    hooks.emptyInbox = [&](const std::string& inbox) { emptied.push_back(inbox); };
    hooks.processInboxFile = [&](const std::string& inbox, const std::string& fwName, UtilsZXB::FwBaseContext&) {
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(inbox + " " + fwName);
        }
        int n = ++intakes;
        return n < 4;
    };
    UtilsZXB::FwBase_SetHooks(hooks);
    const std::string inbox = m_board.root().host("/INBOX");
    const std::string outside = m_board.root().host("/outside");
    std::filesystem::create_directories(outside);

    RecordingContext context;
    int result = RunWatching(context, [&](pthread_t) {
        struct Drop {
            const char* what;
            std::function<void()> act;
        };
        std::vector<Drop> drops = {
            {"file written and closed", [&] { WriteFile(inbox + "/written.vrn", "package"); }},
            {"file moved in",
             [&] {
                 WriteFile(outside + "/moved.vrn", "package");
                 std::filesystem::rename(outside + "/moved.vrn", inbox + "/moved.vrn");
             }},
            {"directory moved in",
             [&] {
                 std::filesystem::create_directories(outside + "/dir");
                 std::filesystem::rename(outside + "/dir", inbox + "/dir");
             }},
            {"installed package", [&] { WriteFile(inbox + "/last.vrn", "package"); }},
        };
        for (size_t i = 0; i < drops.size(); ++i) {
            SCOPED_TRACE(drops[i].what);
            drops[i].act();
            EXPECT_TRUE(WaitFor([&] { return intakes.load() >= static_cast<int>(i) + 1; }));
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(intakes.load(), 4);
    EXPECT_EQ(emptied, std::vector<std::string>{"/INBOX"});
    for (const std::string& s : seen)
        EXPECT_EQ(s, "/INBOX tolmd");
    EXPECT_EQ(g_ZODereAppStopAsked.load(), 1);
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    // The intake logged its own stop; the frame adds no signal line.
    EXPECT_EQ(Count(m_board.current(), "received from process"), 0u);
}

TEST_F(FwBaseTest, PackageClosedWhileTheIntakeRunsWakesTheNextPass) {
    const std::string inbox = m_board.root().host("/INBOX");
    std::atomic<int> intakes{0};
    UtilsZXB::FwBaseHooks hooks;
    hooks.processInboxFile = [&](const std::string&, const std::string&, UtilsZXB::FwBaseContext&) {
        // The first intake has looked at the folder when a writer closes a new package in it.
        if (++intakes == 1)
            WriteFile(inbox + "/late.vrn", "package");
        return intakes.load() < 2;
    };
    UtilsZXB::FwBase_SetHooks(hooks);
    RecordingContext context;
    int result = RunWatching(context, [&](pthread_t frame) {
        WriteFile(inbox + "/first.vrn", "package");
        // Ends the run should the late package never be served.
        if (!WaitFor([&] { return intakes.load() >= 2; }))
            StopFrame(frame, SIGTERM);
    });
    EXPECT_EQ(result, 0);
    // Served by a second pass: the process stopped on its installation, not on a signal.
    EXPECT_EQ(intakes.load(), 2);
    EXPECT_EQ(Count(m_board.current(), "received from process"), 0u);
}

TEST_F(FwBaseTest, RealIntakeEmptiesTheInboxAtStartAndKeepsRunningAfterABadPackage) {
    tolmtest::LinkIntoSandbox(m_board.root(), "/bin/tar", "/usr/bin/tar");
    const std::string inbox = m_board.root().host("/INBOX");
    // Left from before this start: removed, never installed.
    WriteFile(inbox + "/old.vrn", "stale package");
    RecordingContext context;
    std::atomic<bool> removedAtStart{false};
    context.onStep = [&](const std::string& step) {
        if (step == "start")
            removedAtStart = !std::filesystem::exists(inbox + "/old.vrn");
    };
    int result = RunWatching(context, [&](pthread_t frame) {
        WriteFile(inbox + "/notes.txt", "not a package");
        EXPECT_TRUE(WaitFor([&] {
            std::vector<std::string> calls = context.Calls();
            return std::find(calls.begin(), calls.end(), "stopUpgrade") != calls.end();
        }));
        StopFrame(frame, SIGTERM);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(removedAtStart.load());
    EXPECT_EQ(context.Calls(),
              (std::vector<std::string>{"init", "start", "startUpgrade", "stopUpgrade", "stop", "uninit", "lastGasp"}));
    std::string trace = m_board.current();
    EXPECT_EQ(Count(trace, "Update failed : Cannot extract update files"), 1u) << trace;
    EXPECT_EQ(Count(trace, "=== Signal 15 received from process "), 1u) << trace;
}

TEST_F(FwBaseTest, WithoutInotifyTheProcessRunsAndStillStopsOnSignal) {
    std::atomic<int> intakes{0};
    UtilsZXB::FwBaseHooks hooks;
    hooks.inotifyInit = [] {
        errno = ENOSYS;
        return -1;
    };
    hooks.processInboxFile = [&](const std::string&, const std::string&, UtilsZXB::FwBaseContext&) {
        ++intakes;
        return true;
    };
    UtilsZXB::FwBase_SetHooks(hooks);
    RecordingContext context;
    int result = RunWatching(context, [&](pthread_t frame) {
        WriteFile(m_board.root().host("/INBOX/package.vrn"), "package");
        StopFrame(frame, SIGTERM);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(intakes.load(), 0);
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    std::string trace = m_board.current();
    EXPECT_EQ(Count(trace, "[6][App     ] FwBase.cpp:"), 2u) << trace;
    EXPECT_EQ(Count(trace, "No kernel support for inotify ?"), 1u) << trace;
    EXPECT_EQ(Count(trace, "Add watch failed for /INBOX"), 1u) << trace;
    EXPECT_EQ(Count(trace, "=== Signal 15 received from process "), 1u) << trace;
}

TEST_F(FwBaseTest, MissingInboxIsReportedAndTheProcessRuns) {
    std::filesystem::remove_all(m_board.root().host("/INBOX"));
    RecordingContext context;
    EXPECT_EQ(RunWatching(context, [](pthread_t frame) { StopFrame(frame, SIGTERM); }), 0);
    std::string trace = m_board.current();
    EXPECT_EQ(Count(trace, "No kernel support for inotify ?"), 0u) << trace;
    EXPECT_EQ(Count(trace, "Add watch failed for /INBOX"), 1u) << trace;
    EXPECT_EQ(context.Calls().back(), "lastGasp");
}

// ---- start-up -------------------------------------------------------------------------------

TEST_F(FwBaseTest, PidFileHoldsThePidAndAnUnwritableOneIsOnlyLogged) {
    RecordingContext context;
    EXPECT_EQ(RunThroughConsole(context), 0);
    EXPECT_EQ(ReadFile(m_board.root().host("/var/run/app.pid")), std::to_string(getpid()));
    EXPECT_EQ(Count(m_board.current(), "Cannot open app pid file"), 0u);

    // A board whose /var/run is missing: the start goes on without a pid file.
    std::filesystem::remove_all(m_board.root().host("/var/run"));
    g_ZODereAppStopAsked.store(0);
    RecordingContext second;
    EXPECT_EQ(RunThroughConsole(second), 0);
    EXPECT_EQ(second.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    EXPECT_FALSE(std::filesystem::exists(m_board.root().host("/var/run/app.pid")));
    EXPECT_EQ(Count(m_board.current(), "[5][App     ] Cannot open app pid file"), 1u) << m_board.current();
}

TEST_F(FwBaseTest, FirstStartChangesTheRootPasswordUnlessMarked) {
    struct Case {
        const char* what;
        bool marker;
        size_t passwdRunsFirst;
    };
    for (Case c : {Case{"first start", false, 1u}, Case{"marked board", true, 0u}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("./data/config/status.json");
        std::filesystem::remove(m_board.root().host("/stub-logs/usr/bin/passwd.log"));
        if (c.marker)
            WriteFile(m_board.root().host("/APP/data/no_passwd_for_dev"), "");
        else
            std::filesystem::remove(m_board.root().host("/APP/data/no_passwd_for_dev"));
        LoadStatus();

        g_ZODereAppStopAsked.store(0);
        RecordingContext first;
        EXPECT_EQ(RunThroughConsole(first), 0);
        EXPECT_EQ(platform::StatusManager::getConcreteInstance()->getStartupNb(), 1u);
        EXPECT_EQ(m_passwd.Calls().size(), c.passwdRunsFirst);
        if (c.passwdRunsFirst > 0) {
            EXPECT_EQ(m_passwd.Calls()[0], std::vector<std::string>{"root"});
        }

        // The next start reads the saved counter: never again.
        LoadStatus();
        g_ZODereAppStopAsked.store(0);
        RecordingContext second;
        EXPECT_EQ(RunThroughConsole(second), 0);
        LoadStatus();
        EXPECT_EQ(platform::StatusManager::getConcreteInstance()->getStartupNb(), 2u);
        EXPECT_EQ(m_passwd.Calls().size(), c.passwdRunsFirst);
    }
    // The password itself never reaches the trace.
    EXPECT_EQ(Count(m_board.current(), m_passwd.Stdin().substr(0, 12)), 0u);
}

TEST_F(FwBaseTest, UnreadableStartCounterIsReportedAndTheStartGoesOn) {
    // No status loaded: the counter cannot be read; this start is not taken for a first one.
    platform::StatusManager::releaseInstance();
    RecordingContext context;
    EXPECT_EQ(RunThroughConsole(context), 0);
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    EXPECT_TRUE(m_passwd.Calls().empty());
    EXPECT_EQ(Count(m_board.current(), "Cannot count the start: "), 1u) << m_board.current();
}

TEST_F(FwBaseTest, ConsoleModeStopsOnlyWhenTheConsoleEnds) {
    RecordingContext context;
    std::vector<std::string> duringConsole;
    UtilsZXB::FwBaseHooks hooks;
    hooks.runConsole = [&] {
        raise(SIGTERM);
        EXPECT_EQ(g_ZODereAppStopAsked.load(), 1);
        duringConsole = context.Calls();
    };
    UtilsZXB::FwBase_SetHooks(hooks);
    EXPECT_EQ(FwBase_main("tolmd", "4.6.5.42288", "ZVN", nullptr, context, true, 12, false), 0);
    EXPECT_EQ(duringConsole, (std::vector<std::string>{"init", "start"}));
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    // No alarm on this path.
    EXPECT_EQ(alarm(0), 0u);
}

TEST_F(FwBaseTest, StartLedBlinksFastWhileStartingThenSlowly) {
    tolmtest::LayOutLed("activity");
    const std::string delayOn = m_board.root().host("/sys/class/leds/activity/delay_on");
    RecordingContext context;
    std::string atInit;
    context.onStep = [&](const std::string& step) {
        if (step == "init")
            atInit = ReadFile(delayOn);
    };
    std::string inConsole;
    UtilsZXB::FwBaseHooks hooks;
    hooks.runConsole = [&] { inConsole = ReadFile(delayOn); };
    UtilsZXB::FwBase_SetHooks(hooks);
    EXPECT_EQ(FwBase_main("tolmd", "4.6.5.42288", "ZVN", "activity", context, true, 12, false), 0);
    EXPECT_EQ(atInit, "200");
    EXPECT_EQ(inConsole, "800");
}

TEST_F(FwBaseTest, FailingStartLeavesTheFrameWithoutStopStepsAndClosesTheWatch) {
    size_t before = OpenDescriptors();
    RecordingContext context;
    context.onStep = [](const std::string& step) {
        if (step == "start")
            throw std::runtime_error("start failed");
    };
    EXPECT_THROW(FwBase_main("tolmd", "4.6.5.42288", "ZVN", nullptr, context, false, 12, false), std::runtime_error);
    EXPECT_EQ(context.Calls(), (std::vector<std::string>{"init", "start"}));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FwBaseTest, NullTextsAreAssertedAndTheFrameGoesOn) {
    AssertCapture asserts;
    RecordingContext context;
    UtilsZXB::FwBaseHooks hooks;
    hooks.runConsole = [] {};
    UtilsZXB::FwBase_SetHooks(hooks);
    EXPECT_EQ(FwBase_main(nullptr, nullptr, nullptr, nullptr, context, true, 12, false), 0);
    EXPECT_TRUE(asserts.contains("fwName != NULL"));
    EXPECT_TRUE(asserts.contains("version != NULL"));
    EXPECT_TRUE(asserts.contains("productPrefix != NULL"));
    EXPECT_EQ(context.Calls().back(), "lastGasp");
}

// ---- the stop request and its alarm ---------------------------------------------------------

TEST_F(FwBaseTest, CheckAppStopArmsTheAlarmOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool asked;
        unsigned pendingAlarm;
        bool answer;
        size_t alarmErrors;
    };
    for (Case c : {Case{"not asked", false, 0, false, 0}, Case{"asked", true, 0, true, 0},
                   Case{"asked with an alarm pending", true, 300, true, 1}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_board.currentPath());
        trivial_logger::detail::init_tri_logger_impl();
        alarm(c.pendingAlarm);
        EXPECT_EQ(UtilsZXB::CheckAppStop(c.asked, "tolmd"), c.answer);
        unsigned left = alarm(0);
        if (c.asked) {
            // The earlier alarm is replaced by the stop's own.
            EXPECT_GT(left, 50u);
            EXPECT_LE(left, 60u);
        } else {
            EXPECT_EQ(left, 0u);
        }
        std::string trace = m_board.current();
        EXPECT_EQ(Count(trace, "[5][App     ] tolmd stop asked"), c.asked ? 1u : 0u) << trace;
        EXPECT_EQ(Count(trace, "[5][App     ] tolmd termination in progress..."), c.asked ? 1u : 0u) << trace;
        EXPECT_EQ(Count(trace, "Cannot set alarm"), c.alarmErrors) << trace;
    }
}

void WriteLastGasp() {
    static const char text[] = "last gasp ran\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
}

TEST_F(FwBaseTest, StopAlarmRunsTheLastGaspActionThenEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test again from the start, with a board of its own, and ends by the
    // signal: no destructor removes that board, so the child does before it ends.
    const auto endByTheAlarm = [this] {
        std::filesystem::remove_all(m_board.root().path());
        raise(SIGALRM);
    };
    // The alarm's expiry is stood in for by the signal itself: no waiting.
    EXPECT_EXIT(
        {
            UtilsZXB::FwBase_SetStopAlarmAction(WriteLastGasp);
            UtilsZXB::CheckAppStop(true, "tolmd");
            endByTheAlarm();
        },
        ::testing::KilledBySignal(SIGALRM), "last gasp ran");
    // Without an action the default one ends the process alone.
    EXPECT_EXIT(
        {
            UtilsZXB::CheckAppStop(true, "tolmd");
            endByTheAlarm();
        },
        ::testing::KilledBySignal(SIGALRM), "");
}

// ---- process information --------------------------------------------------------------------

TEST_F(FwBaseTest, InfosCarryTheFrameTextsAndTheLastUpdateTime) {
    RecordingContext context;
    EXPECT_EQ(RunThroughConsole(context), 0);

    UtilsZXB::FwBaseInfos infos = UtilsZXB::FwBase_GetInfos();
    EXPECT_EQ(infos.uid, "BBCCDD");
    EXPECT_EQ(infos.firmwareVersion, "4.6.5.42288");
    EXPECT_EQ(infos.kernelVersion, GetKernelVersion());
    EXPECT_FALSE(infos.kernelVersion.empty());
    EXPECT_EQ(infos.hardwareName, "ZumlexVOR-NA_1.0");
    // No "/last_update_timestamp" on this board.
    EXPECT_EQ(infos.lastUpdateTime, 0);

    const std::string stamp = m_board.root().host("/last_update_timestamp");
    WriteFile(stamp, "");
    struct timespec times[2] = {{1700000123, 0}, {1700000123, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
    EXPECT_EQ(UtilsZXB::FwBase_GetInfos().lastUpdateTime, 1700000123);

    // The same record for the built-in Modbus slave.
    Modbus::FirmwareInfos slave = UtilsZXB::MakeFirmwareInfoServices()->FwBase_GetInfos();
    EXPECT_EQ(slave.uniqueId, "BBCCDD");
    EXPECT_EQ(slave.firmwareVersion, "4.6.5.42288");
    EXPECT_EQ(slave.kernelVersion, infos.kernelVersion);
    EXPECT_EQ(slave.productId, "ZumlexVOR-NA_1.0");
    EXPECT_EQ(slave.lastUpdateTime, 1700000123);
}

TEST_F(FwBaseTest, BoardWithoutMacGivesAnEmptyUidThatInfosAssert) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "network namespaces are not allowed here";
    std::filesystem::remove(m_board.root().host("/etc/mac_addr_eth0"));
    // No factory file and, in a namespace of its own, no "eth0" either.
    tolmtest::RunInNetNamespace([&](const std::string&) {
        RecordingContext context;
        EXPECT_EQ(RunThroughConsole(context), 0);
    });
    AssertCapture asserts;
    UtilsZXB::FwBaseInfos infos = UtilsZXB::FwBase_GetInfos();
    EXPECT_EQ(infos.uid, "");
    EXPECT_TRUE(asserts.contains("!fwBaseInfos.uid.empty()"));
    EXPECT_EQ(infos.firmwareVersion, "4.6.5.42288");
    EXPECT_EQ(infos.hardwareName, "ZumlexVOR-NA_1.0");
}

} // namespace

} // namespace fw_base_test
