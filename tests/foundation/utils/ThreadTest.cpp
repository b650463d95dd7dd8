/*
 * Runs the thread wrapper and the one-shot task runner on real threads and checks names, results,
 * logs and who deletes the task. Usually a Task carries a body, a Thread built on it is started,
 * the test waits until the body has got far enough, then asks for the stop and waits for the end.
 * Log and assertion captures are opened before the step they judge, since exact texts and counts
 * are compared. A task lent by raw pointer belongs to the test and has to outlive its use by the
 * thread.
 */
#include "foundation/base/Thread.h"
#include "foundation/base/Event.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Thread.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace thread_test {

namespace {

using UtilsCpp::Event;
using UtilsCpp::Thread;

constexpr int MODULE = 11;

// A task that runs a given body, notes its thread, and tells when it was destroyed.
class Task : public UtilsCpp::BaseRunnable<false> {
public:
    // The 3000 given to the base is the value TerminateTask returns in the first test. When
    // `destroyed` is set, the flag has to outlive the task, because the destructor writes through
    // it.
    explicit Task(std::function<void(Task&)> body = {}, std::atomic<bool>* destroyed = nullptr)
        : BaseRunnable<false>(MODULE, 3000), m_body(std::move(body)), m_destroyed(destroyed) {}
    ~Task() override {
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }
    // Both notes are made before the body, which may block until it is told to stop, so a test
    // that sees m_runs at 1 knows that m_tid is set. What the body throws leaves Run uncaught.
    void Run() override {
        m_tid = U_ThreadGetCurrentThreadId();
        ++m_runs;
        if (m_body)
            m_body(*this);
    }

    std::function<void(Task&)> m_body;
    std::atomic<bool>* m_destroyed;
    std::atomic<pid_t> m_tid{0};
    std::atomic<int> m_runs{0};
};

// Waits on the task's stop event: the usual shape of a task body.
void UntilStopped(Task& task) {
    task.GetStopEvent().WaitQuietly(U_INFINITE_TIMEOUT);
}

// Asks the kernel through /proc, so it shows what was really set on the thread. Once the thread
// has gone there is no such file and the name comes back empty.
std::string KernelName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Gives up quietly after 10000 tries; the caller's next check then fails, instead of the test
// hanging.
void WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000 && !condition(); ++i)
        U_Sleep(1);
}

TEST(UtilsThreadTest, RunsTheTaskUnderItsKernelNameAndStopsOnTerminate) {
    tolmtest::AssertCapture asserts;
    Task task(UntilStopped);
    Thread thread(&task, "ModemManagerTaskThread", MODULE);
    thread.Start();
    WaitFor([&] { return task.m_tid != 0; });
    // Linux keeps at most 15 characters of a thread name, so the 22 characters of
    // "ModemManagerTaskThread" are cut to "ModemManagerTas". GetName still gives them all.
    EXPECT_EQ(KernelName(task.m_tid), "ModemManagerTas");
    EXPECT_EQ(thread.GetName(), "ModemManagerTaskThread");

    EXPECT_FALSE(thread.WaitQuietly(0));
    int handles[] = {thread.GetWaitHandle()};
    int err = 0;
    EXPECT_EQ(U_WaitOneNG(handles, 1, 50, &err), -1) << "the end handle is not readable while the task runs";

    EXPECT_EQ(thread.TerminateTask(), 3000u);
    EXPECT_EQ(U_WaitOneNG(handles, 1, 5000, &err), 0);
    int result = -5;
    EXPECT_TRUE(thread.WaitQuietly(5000, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(asserts.count(), 0u);
}

struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    int result;
    std::string line;
};

TEST(UtilsThreadTest, ExceptionEscapingTheTaskIsLoggedWithTheThreadsNameAndGivesTheResult) {
    UtilsCpp::TimeoutException timeout("no answer from the meter");
    const std::string name = "CountPulseExecutor1"; // longer than a kernel name: logs show it whole
    // Three outcomes: a TimeoutException gives EWTIMEDOUT, another standard exception gives -1
    // with its text in the line, and a thrown int gives -1 with a line that has no text to quote.
    std::vector<ThrowCase> cases = {
        {"timeout", [&] { throw timeout; }, EWTIMEDOUT,
         "[ThreadRoutine] Exception in thread " + name + " : " + timeout.what() + "\r\n"},
        {"standard", [] { throw std::runtime_error("disk gone"); }, -1,
         "[ThreadRoutine] Exception in thread " + name + " : disk gone\r\n"},
        {"int", [] { throw 42; }, -1, "[ThreadRoutine] Unknown exception in thread " + name + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::LogCapture log(MODULE);
        Task task([&](Task&) { c.raise(); });
        Thread thread(&task, name.c_str(), MODULE);
        thread.Start();
        int result = 0;
        ASSERT_TRUE(thread.WaitQuietly(10000, &result));
        EXPECT_EQ(result, c.result);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, U_LOG_ERR);
        EXPECT_EQ(lines[0].text, c.line);
    }
}

TEST(UtilsThreadTest, TaskThatEndsBeforeStartNamesItStartsCleanly) {
    tolmtest::AssertCapture asserts;
    // Whether the empty body ends before Start has named the thread depends on scheduling, so the
    // race is tried fifty times. Neither an assertion nor a lost run is accepted.
    for (int i = 0; i < 50; ++i) {
        Task task;
        Thread thread(&task, "QuickTask", MODULE);
        thread.Start();
        EXPECT_TRUE(thread.WaitQuietly(10000));
        EXPECT_EQ(task.m_runs.load(), 1);
    }
    for (const auto& m : asserts.messages())
        ADD_FAILURE() << m;
}

TEST(UtilsThreadTest, StartTwiceIsRefusedAndResetMakesAnEndedThreadStartableAgain) {
    Task task(UntilStopped);
    Thread thread(&task, "Again", MODULE, true);
    thread.Start();
    try {
        thread.Start();
        FAIL() << "second Start must throw";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWALREADY);
    }
    try {
        thread.Reset();
        FAIL() << "Reset of a running thread must throw";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWTHREADRUNNING);
    }
    thread.TerminateTask();
    ASSERT_TRUE(thread.WaitQuietly(10000));

    // After Reset the thread catches again, although it was made light.
    tolmtest::LogCapture log(MODULE);
    // Changed after the wait has shown the end of the first thread, as a running one could still
    // be reading m_body.
    task.m_body = [](Task&) { throw std::runtime_error("second run"); };
    thread.Reset();
    thread.Start();
    int result = 0;
    ASSERT_TRUE(thread.WaitQuietly(10000, &result));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(task.m_runs.load(), 2);
    EXPECT_TRUE(log.contains("Exception in thread Again : second run"));
}

TEST(UtilsThreadTest, NullTaskIsRefused) {
    EXPECT_THROW(Thread(static_cast<UtilsCpp::Runnable*>(nullptr), "x", MODULE), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(Thread(std::unique_ptr<UtilsCpp::Runnable>(), "x", MODULE), UtilsCpp::InvalidArgumentException);
}

TEST(UtilsThreadTest, OwnedTaskIsDeletedOnlyOnceItsThreadIsCollected) {
    std::atomic<bool> destroyed{false};
    {
        Thread thread(std::make_unique<Task>(UntilStopped, &destroyed), "Owner", MODULE);
        thread.Start();
        thread.TerminateTask();
        ASSERT_TRUE(thread.WaitQuietly(10000));
        // The end of the thread does not delete the task. That happens when the Thread object
        // goes, at the closing brace.
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);

    destroyed = false;
    {
        Thread never(std::make_unique<Task>(UntilStopped, &destroyed), nullptr, MODULE);
        EXPECT_EQ(never.GetName(), "");
    }
    EXPECT_TRUE(destroyed) << "a thread never started deletes its task too";
}

TEST(UtilsThreadTest, DestroyingAThreadWhoseTaskStillRunsLogsAndKeepsTheTask) {
#if defined(__SANITIZE_THREAD__)
    // The task outlives its thread object on purpose and its thread is never joined, so no
    // synchronisation tells the thread sanitizer when the test may delete it.
    GTEST_SKIP() << "not meaningful under ThreadSanitizer";
#endif
    std::atomic<bool> destroyed{false};
    U_Event release{};
    U_Event done{};
    ASSERT_EQ(U_EventInit(&release, 0), 0);
    ASSERT_EQ(U_EventInit(&done, 0), 0);
    // This body ignores its stop event and waits for `release` alone, so the task is certain to be
    // running when its Thread is destroyed.
    auto owned = std::make_unique<Task>(
        [&](Task&) {
            U_EventWait(&release, U_INFINITE_TIMEOUT, nullptr);
            EXPECT_EQ(0, U_EventSignalAll(&done));
        },
        &destroyed);
    Task* task = owned.get();
    {
        tolmtest::LogCapture log(MODULE);
        auto thread = std::make_unique<Thread>(std::move(owned), "BusyWorker", MODULE);
        thread->Start();
        WaitFor([&] { return task->m_runs != 0; });
        thread.reset();
        auto lines = log.lines();
        // The first line tells that the thread could not be cleaned up, the second that the owned
        // task was therefore left alone. Deleting it here would pull it from under the running
        // body.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "[~Thread] U_ThreadClean (30170) for thread BusyWorker\r\n");
        EXPECT_EQ(lines[1].text, "[~Thread] ... so Runnable not deallocated for thread BusyWorker\r\n");
        EXPECT_EQ(lines[1].level, U_LOG_ERR);
    }
    EXPECT_FALSE(destroyed);
    ASSERT_EQ(U_EventSignalAll(&release), 0);
    ASSERT_TRUE(U_EventWait(&done, 10000, nullptr));
    U_Sleep(50); // the task's last instructions
    delete task;
    EXPECT_TRUE(destroyed);

    // A borrowed task gets the first line only.
    ASSERT_EQ(U_EventReset(&done), 0);
    // `done` was reset just before, because the signal of the first half could end the later wait
    // at once. This task is declared outside the block, so it outlives its Thread object.
    Task borrowed([&](Task& t) {
        UntilStopped(t);
        EXPECT_EQ(0, U_EventSignalAll(&done));
    });
    {
        tolmtest::LogCapture log(MODULE);
        auto thread = std::make_unique<Thread>(&borrowed, "Borrower", MODULE);
        thread->Start();
        WaitFor([&] { return borrowed.m_runs != 0; });
        thread.reset();
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "[~Thread] U_ThreadClean (30170) for thread Borrower\r\n");
    }
    borrowed.Terminate();
    ASSERT_TRUE(U_EventWait(&done, 10000, nullptr));
    U_Sleep(50); // the task's last instructions
    EXPECT_EQ(U_EventClean(&release), 0);
    EXPECT_EQ(U_EventClean(&done), 0);
}

// Uses up the descriptors that the soft limit leaves, then restores everything.
class NoDescriptorsLeft {
public:
    // Lowers the soft limit to 256 and opens /dev/null until open fails. Descriptors are numbered
    // from 0, so at most 256 opens succeed; from then on, whatever needs a new descriptor fails
    // until this object goes.
    NoDescriptorsLeft() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_fds.push_back(fd);
        }
    }
    ~NoDescriptorsLeft() {
        for (int fd : m_fds)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    struct rlimit m_saved {};
    std::vector<int> m_fds;
};

TEST(UtilsThreadTest, FailedCreationThrowsTheSystemStatusAndDeletesAnOwnedTask) {
    std::atomic<bool> destroyed{false};
    // Made while descriptors are still free: an Event needs one, as the first try below shows, and
    // the failure is wanted in the Thread's constructor, not here.
    auto task = std::make_unique<Task>(UntilStopped, &destroyed);
    // The codes are kept and compared after the descriptors are back, since reporting a failure
    // may itself need one. 0 means that nothing was thrown.
    int eventCode = 0;
    int threadCode = 0;
    // The sanitizers need descriptors of their own the first time they check a type: let them
    // see the exception's type before the descriptors run out.
    try {
        throw UtilsCpp::SystemException(EMFILE, UTILS_LOCATION);
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EMFILE);
    }
    { std::unique_ptr<UtilsCpp::Runnable> warm = std::make_unique<Task>(); }
    {
        NoDescriptorsLeft full;
        try {
            Event event(false);
        } catch (const UtilsCpp::SystemException& e) {
            eventCode = e.GetCode();
        }
        try {
            Thread thread(std::move(task), "NoFd", MODULE);
        } catch (const UtilsCpp::SystemException& e) {
            threadCode = e.GetCode();
        }
    }
    EXPECT_EQ(eventCode, EMFILE);
    EXPECT_EQ(threadCode, EMFILE);
    // The Thread was never completed, so its destructor did not run. The task moved into the
    // constructor was deleted on the way out of the failed construction, while `task` is still in
    // scope here.
    EXPECT_TRUE(destroyed);
}

struct DetachedProbe {
    U_Event done{};
    char name[16] = {};
};

void* DetachedRoutine(void* arg) {
    auto* probe = static_cast<DetachedProbe*>(arg);
    // The name is stored before the event is signalled, so the test may read it once its wait has
    // succeeded.
    EXPECT_EQ(0, U_ThreadGetCurrentThreadName(probe->name, sizeof probe->name));
    EXPECT_EQ(0, U_EventSignalAll(&probe->done));
    return nullptr;
}

TEST(UtilsThreadTest, CreateDetachedRunsANamedThreadOrThrows) {
    DetachedProbe probe;
    ASSERT_EQ(U_EventInit(&probe.done, 0), 0);
    Thread::CreateDetached(DetachedRoutine, &probe, "DelayedRestart");
    ASSERT_TRUE(U_EventWait(&probe.done, 10000, nullptr));
    EXPECT_STREQ(probe.name, "DelayedRestart");
    try {
        Thread::CreateDetached(nullptr, nullptr, "x");
        FAIL() << "a null routine must throw";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
    }
    EXPECT_EQ(U_EventClean(&probe.done), 0);
}

TEST(UtilsRunTaskTest, RunsAfterItsDelayAndLogsWhatEscapes) {
    Task task;
    // Taken before RunTask, so that the measured time cannot come out shorter than the delay
    // itself.
    uint32_t start = U_GetTickCount();
    std::atomic<uint32_t> ranAt{0};
    task.m_body = [&](Task&) { ranAt = U_GetTickCount(); };
    std::thread t = UtilsCpp::RunTask(MODULE, "MqttServiceTask", &task, 1000);
    t.join();
    EXPECT_EQ(task.m_runs.load(), 1);
    EXPECT_GE(U_TickElapsed(start, ranAt), 1000u);

    struct Case {
        std::function<void()> raise;
        std::string line;
    };
    UtilsCpp::IOException io("link down", EWIO);
    // Unlike the lines of Thread, these have no "[ThreadRoutine]" prefix and end in "\n" without
    // "\r".
    std::vector<Case> cases = {
        {[&] { throw io; }, std::string("Exception in thread MqttServiceTask : ") + io.what() + "\n"},
        {[] { throw std::logic_error("bad state"); }, "Exception in thread MqttServiceTask : bad state\n"},
        {[] { throw 3.5; }, "Unknown exception in thread MqttServiceTask\n"},
    };
    for (const auto& c : cases) {
        tolmtest::LogCapture log(MODULE);
        task.m_body = [&](Task&) { c.raise(); };
        UtilsCpp::RunTask(MODULE, "MqttServiceTask", &task).join();
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, U_LOG_ERR);
        EXPECT_EQ(lines[0].text, c.line);
    }

    tolmtest::AssertCapture asserts;
    // The type is spelled out because it cannot be deduced from nullptr. A null task is asserted,
    // yet the returned thread can still be joined.
    UtilsCpp::RunTask<Task>(MODULE, "NoTask", nullptr).join();
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("task != nullptr"), std::string::npos);
}

} // namespace

} // namespace thread_test
