/*
 * Follows a U_Thread record through its life: init, start, wait, join and clean, with the calls
 * that are refused in each state. The fixture's routine notes its facts and then blocks on a gate
 * event, so a test decides when the thread ends by signalling that gate. Waiting and
 * U_ThreadIsRunning both join an ended thread and keep its result in the record, and cleaning
 * zeroes the record. Further tests cover stack sizes, unmarked records, detached threads and the
 * current thread's name.
 */
#include "foundation/base/Thread.h"
#include "foundation/base/Event.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace thread_test {

namespace {

// What a test routine does: waits for its gate (when given), notes its facts, returns a value.
struct Task {
    U_Event* gate = nullptr;
    int result = 0;
    // Atomic because WaitStarted polls it while the routine writes it; 0 means the routine has not
    // run yet.
    std::atomic<pid_t> tid{0};
    // Not atomic, so it may only be read once the thread has been joined.
    size_t stackSize = 0;
};

int TaskRoutine(void* arg) {
    Task* task = static_cast<Task*>(arg);
    // Stored before the gate is waited for, so a test can see that the thread has started while it
    // is still held.
    task->tid = U_ThreadGetCurrentThreadId();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &task->stackSize);
        pthread_attr_destroy(&attr);
    }
    if (task->gate != nullptr)
        U_EventWait(task->gate, U_INFINITE_TIMEOUT, nullptr);
    return task->result;
}

// Asks the kernel for the name instead of the library. The thread must still be alive, as its
// entry under /proc disappears with it and the result would be empty.
std::string KernelName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(U_EventInit(&m_gate, 0), 0);
        m_task.gate = &m_gate;
        ASSERT_EQ(U_ThreadInit(&m_thread, TaskRoutine, &m_task, 0), 0);
    }
    // The gate opens first, otherwise a held routine would never end and U_ThreadClean would
    // refuse the running thread. A test that has cleaned the record itself leaves the marker at
    // zero, and the thread part is skipped. The event goes last because the routine may be waiting
    // on it until the join.
    void TearDown() override {
        EXPECT_EQ(0, U_EventSignalAll(&m_gate));
        if (m_thread.initialized == U_RECORD_INITIALIZED) {
            U_ThreadWaitEx(&m_thread, 5000, nullptr, nullptr);
            EXPECT_EQ(U_ThreadClean(&m_thread), 0);
        }
        EXPECT_EQ(U_EventClean(&m_gate), 0);
    }
    // Polls for 5000 rounds of U_Sleep(1) at most. The assertion only leaves this helper, so the
    // calling test goes on after a failure.
    void WaitStarted() {
        for (int i = 0; i < 5000 && m_task.tid == 0; ++i)
            U_Sleep(1);
        ASSERT_NE(m_task.tid.load(), 0);
    }

    U_Event m_gate{};
    Task m_task;
    U_Thread m_thread{};
};

TEST_F(ThreadTest, RunsOnceJoinsAndGivesTheRoutinesResult) {
    m_task.result = -42;
    ASSERT_EQ(U_ThreadStart(&m_thread), 0);
    EXPECT_EQ(U_ThreadStart(&m_thread), EWALREADY);
    WaitStarted();
    EXPECT_NE(m_task.tid.load(), U_ThreadGetCurrentThreadId());

    int err = 0;
    int result = 0;
    EXPECT_TRUE(U_ThreadIsRunning(&m_thread));
    // A timeout of 0 just polls: the thread is held at the gate, so the call fails at once with
    // EWTIMEDOUT.
    EXPECT_FALSE(U_ThreadWaitEx(&m_thread, 0, &result, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(U_ThreadWaitEx(&m_thread, 200, &result, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 200u);
    EXPECT_EQ(U_ThreadClean(&m_thread), EWTHREADRUNNING);
    EXPECT_EQ(m_thread.initialized, U_RECORD_INITIALIZED) << "a refused clean leaves the record as it was";

    ASSERT_EQ(U_EventSignalAll(&m_gate), 0);
    EXPECT_TRUE(U_ThreadWaitEx(&m_thread, U_INFINITE_TIMEOUT, &result, &err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(result, -42);
    EXPECT_EQ(m_thread.joined, 1);
    // Cleared so that the second wait has to deliver -42 again from the record, not leave the old
    // value standing.
    result = 0;
    EXPECT_TRUE(U_ThreadWaitEx(&m_thread, 0, &result, nullptr)) << "waiting again for a joined thread";
    EXPECT_EQ(result, -42);
    EXPECT_FALSE(U_ThreadIsRunning(&m_thread));
    EXPECT_EQ(U_ThreadStart(&m_thread), EWALREADY) << "a record runs one thread";

    EXPECT_EQ(U_ThreadClean(&m_thread), 0);
    U_Thread zero{};
    // Cleaning zeroes the whole record, marker included, which is why a second clean returns
    // EWINVAL.
    EXPECT_EQ(memcmp(&m_thread, &zero, sizeof zero), 0);
    EXPECT_EQ(U_ThreadClean(&m_thread), EWINVAL);
}

TEST_F(ThreadTest, IsRunningJoinsAnEndedThreadSoCleanNeedsNoWait) {
    m_task.result = 7;
    ASSERT_EQ(U_EventSignalAll(&m_gate), 0);
    ASSERT_EQ(U_ThreadStart(&m_thread), 0);
    // This wait gets only the handle and can't touch the record; the U_ThreadIsRunning call below
    // does the join and stores the result.
    ASSERT_TRUE(U_WaitNG(U_ThreadGetWaitHandle(&m_thread), 5000, nullptr));
    EXPECT_FALSE(U_ThreadIsRunning(&m_thread));
    EXPECT_EQ(m_thread.joined, 1);
    EXPECT_EQ(m_thread.result, 7);
    EXPECT_EQ(U_ThreadClean(&m_thread), 0);
}

TEST_F(ThreadTest, NeverStartedThreadIsNotRunningAndIsNotWaitedForever) {
    int err = 0;
    EXPECT_FALSE(U_ThreadIsRunning(&m_thread));
    EXPECT_FALSE(U_ThreadWaitEx(&m_thread, 50, nullptr, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    // With no thread to end, an endless wait could never return, so it is refused with EWSTATE,
    // while the finite wait above simply times out.
    EXPECT_FALSE(U_ThreadWaitEx(&m_thread, U_INFINITE_TIMEOUT, nullptr, &err));
    EXPECT_EQ(err, EWSTATE);
    EXPECT_EQ(U_ThreadSetName(&m_thread, "worker"), EWSTATE);
    EXPECT_EQ(U_ThreadClean(&m_thread), 0);
}

TEST_F(ThreadTest, EndMixesWithEventsInOneWait) {
    U_Event stop{};
    ASSERT_EQ(U_EventInit(&stop, 0), 0);
    ASSERT_EQ(U_ThreadStart(&m_thread), 0);
    int handles[] = {U_EventGetWaitHandle(&stop), U_ThreadGetWaitHandle(&m_thread)};
    int err = 0;
    EXPECT_EQ(U_WaitOneNG(handles, 2, 50, &err), -1);
    EXPECT_EQ(err, EWTIMEDOUT);
    ASSERT_EQ(U_EventSignalAll(&m_gate), 0);
    // The return value is the index of the signalled handle: 1 is the thread, as "stop" at 0 is
    // never signalled. The -1 above meant that neither was.
    EXPECT_EQ(U_WaitOneNG(handles, 2, 5000, &err), 1);
    EXPECT_TRUE(U_ThreadWaitEx(&m_thread, 0, nullptr, &err)) << "the end is signalled, the join follows at once";
    EXPECT_EQ(U_EventClean(&stop), 0);
}

TEST_F(ThreadTest, SeveralWaitersSeeOneJoin) {
    m_task.result = 99;
    ASSERT_EQ(U_ThreadStart(&m_thread), 0);
    std::vector<std::thread> waiters;
    std::vector<int> results(6, 0);
    // Ints and not bools, since vector<bool> packs its elements into shared words and the waiters
    // write their slots at the same time.
    std::vector<int> oks(6, 0);
    for (size_t i = 0; i < results.size(); ++i)
        waiters.emplace_back(
            [&, i] { oks[i] = U_ThreadWaitEx(&m_thread, U_INFINITE_TIMEOUT, &results[i], nullptr) ? 1 : 0; });
    // Gives the waiters time to block before the gate opens; one that comes late must still get
    // the same result.
    U_Sleep(50);
    ASSERT_EQ(U_EventSignalAll(&m_gate), 0);
    for (auto& w : waiters)
        w.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(oks[i], 1);
        EXPECT_EQ(results[i], 99);
    }
}

TEST_F(ThreadTest, NameIsCutToFifteenCharactersInTheKernel) {
    EXPECT_EQ(U_ThreadSetName(&m_thread, "early"), EWSTATE) << "not started yet";
    ASSERT_EQ(U_ThreadStart(&m_thread), 0);
    // KernelName needs the thread's id, which is only there once the routine has run.
    WaitStarted();
    EXPECT_EQ(U_ThreadSetName(&m_thread, nullptr), EWINVAL);
    // Of the 20 letters, the 15 from A to O remain, because the kernel's 16 bytes include the
    // terminator.
    ASSERT_EQ(U_ThreadSetName(&m_thread, "ABCDEFGHIJKLMNOPQRST"), 0);
    EXPECT_EQ(KernelName(m_task.tid), "ABCDEFGHIJKLMNO");
    ASSERT_EQ(U_ThreadSetName(&m_thread, "short"), 0);
    EXPECT_EQ(KernelName(m_task.tid), "short");
}

TEST(ThreadStackTest, StackSizeAppliesFromSixteenKilobytes) {
    TOLMTEST_SKIP_UNDER_TSAN("it enlarges small thread stacks");
    // 16383 is one byte below the minimum and is ignored, 16384 is the first size applied, and
    // 65536 lies well above.
    for (unsigned size : {16383u, 16384u, 65536u}) {
        // A fresh task and record for each size, as a record runs one thread. Without a gate the
        // routine ends by itself.
        Task task;
        U_Thread thread{};
        ASSERT_EQ(U_ThreadInit(&thread, TaskRoutine, &task, size), 0);
        ASSERT_EQ(U_ThreadStart(&thread), 0);
        ASSERT_TRUE(U_ThreadWaitEx(&thread, 10000, nullptr, nullptr));
        ASSERT_EQ(U_ThreadClean(&thread), 0);
        if (size < U_THREAD_MIN_STACK_SIZE) {
            EXPECT_GT(task.stackSize, size) << "the system default stays";
        } else {
            EXPECT_EQ(task.stackSize, size);
        }
    }
}

TEST(ThreadRecordTest, RecordWithoutMarkerOrRoutineIsRefused) {
    int dummy = 0;
    U_Thread t{};
    EXPECT_EQ(U_ThreadInit(nullptr, TaskRoutine, &dummy, 0), EWINVAL);
    EXPECT_EQ(U_ThreadInit(&t, nullptr, &dummy, 0), EWINVAL);
    // A refused init must not set the marker, and the calls below rely on that to be refused as
    // well.
    EXPECT_EQ(t.initialized, 0);

    int err = 0;
    EXPECT_EQ(U_ThreadStart(&t), EWINVAL);
    EXPECT_FALSE(U_ThreadWaitEx(&t, 0, nullptr, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_ThreadIsRunning(&t));
    EXPECT_EQ(U_ThreadClean(&t), EWINVAL);
    EXPECT_EQ(U_ThreadGetWaitHandle(&t), U_WAITHANDLE_INVALID);
    EXPECT_EQ(U_ThreadGetWaitHandle(nullptr), U_WAITHANDLE_INVALID);
    EXPECT_EQ(U_ThreadSetName(&t, "x"), EWINVAL);
}

struct DetachedTask {
    U_Event done{};
    char name[32] = {};
    // Starts at -1 so that a routine that never ran can't look like a successful name query.
    int nameStatus = -1;
};

void* DetachedRoutine(void* arg) {
    DetachedTask* task = static_cast<DetachedTask*>(arg);
    task->nameStatus = U_ThreadGetCurrentThreadName(task->name, sizeof task->name);
    // Signalled only after name and status are written, since the event is the test's one sign
    // that they can be read; there is no join.
    EXPECT_EQ(0, U_EventSignalAll(&task->done));
    return nullptr;
}

TEST(ThreadDetachedTest, DetachedThreadIsNamedBeforeItsRoutineRuns) {
    DetachedTask task;
    ASSERT_EQ(U_EventInit(&task.done, 0), 0);
    ASSERT_EQ(U_ThreadCreateDetached(DetachedRoutine, &task, 65536, "DetachedCleanupTask"), 0);
    ASSERT_TRUE(U_EventWait(&task.done, 10000, nullptr));
    EXPECT_EQ(task.nameStatus, 0);
    // "DetachedCleanupTask" has 19 characters and is cut to 15, like a name set later through
    // U_ThreadSetName.
    EXPECT_STREQ(task.name, "DetachedCleanup");

    EXPECT_EQ(U_ThreadCreateDetached(nullptr, &task, 0, "x"), EWINVAL);
    EXPECT_EQ(U_EventClean(&task.done), 0);
}

TEST(ThreadCurrentTest, CurrentNameNeedsSixteenBytes) {
    char buf[32];
    EXPECT_EQ(U_ThreadGetCurrentThreadName(nullptr, sizeof buf), EWINVAL);
    // Fifteen bytes are one too few for a name of 15 characters and its terminator, so the size is
    // refused whatever the present name's length.
    EXPECT_EQ(U_ThreadGetCurrentThreadName(buf, 15), EWBUF2SHORT);

    std::string seen;
    pid_t tid = 0;
    std::thread other([&] {
        pthread_setname_np(pthread_self(), "probe-thread");
        tid = U_ThreadGetCurrentThreadId();
        char name[16];
        if (U_ThreadGetCurrentThreadName(name, sizeof name) == 0)
            seen = name;
    });
    // The join makes it valid to read seen and tid, which the other thread wrote without a lock.
    other.join();
    EXPECT_EQ(seen, "probe-thread");
    EXPECT_NE(tid, U_ThreadGetCurrentThreadId());
    EXPECT_EQ(U_ThreadGetCurrentThreadId(), getpid()) << "the test body runs on the main thread";
}

} // namespace

} // namespace thread_test
