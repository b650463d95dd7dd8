/*
 * Tests locking with a time limit, with and without a terminate event, and a wrapper that runs a
 * callable until it is told to stop. The mutex is recursive, so contention needs a second thread:
 * Holder takes the mutex on its own thread, and the test thread then tries to get it. Waiting is
 * checked through elapsed ticks, with a lower bound for the wait that must happen and a wide upper
 * bound for slow machines.
 */
#include "foundation/utils/Mutex.h"

#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace mutex_test {

namespace {

using UtilsCpp::Event;
using UtilsCpp::LockException;
using UtilsCpp::TimedLockGuard;
using UtilsCpp::TryLockFor;

// Holds a mutex on a thread of its own until released (or destroyed).
class Holder {
public:
    // Returns only once the thread owns the mutex, since the promise is set after the lock is
    // taken. A test can therefore count on contention from its next line on.
    explicit Holder(std::recursive_timed_mutex& m) : m_mutex(m) {
        std::promise<void> locked;
        auto f = locked.get_future();
        m_thread = std::thread([this, &locked] {
            std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
            locked.set_value();
            // The wait keeps the lock guard alive. A mutex must be unlocked by the thread that
            // locked it, so others only signal and this thread does the unlocking.
            m_release.WaitQuietly(U_INFINITE_TIMEOUT);
        });
        f.wait();
    }
    ~Holder() { Release(); }
    // The join makes sure that the mutex is free on return. After a first call the thread is no
    // longer joinable, so a second call only signals.
    void Release() {
        m_release.SignalAll();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Releases the mutex from another thread after the delay.
    std::thread ReleaseAfter(unsigned ms) {
        // The new thread uses this object, so the caller must join it before the Holder goes out
        // of scope. It only signals; joining the holding thread stays with Release().
        return std::thread([this, ms] {
            U_Sleep(ms);
            m_release.SignalAll();
        });
    }

private:
    // Only a reference: the mutex must outlive the Holder, so the tests declare it first.
    std::recursive_timed_mutex& m_mutex;
    Event m_release;
    std::thread m_thread;
};

uint32_t Since(uint32_t start) {
    return U_TickElapsed(start, U_GetTickCount());
}

TEST(TryLockForTest, ZeroLimitTriesOnceAndRecursionSucceeds) {
    std::recursive_timed_mutex m;
    ASSERT_TRUE(TryLockFor(m, 0));
    EXPECT_TRUE(TryLockFor(m, 0)); // the caller holds it already
    EXPECT_TRUE(TryLockFor(m, 1000));
    // Three successful locks need three unlocks. With one missing, the Holder below would wait for
    // the mutex forever.
    m.unlock();
    m.unlock();
    m.unlock();

    Holder holder(m);
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(TryLockFor(m, 0));
    EXPECT_LT(Since(start), 500u);
}

TEST(TryLockForTest, LimitPassesWhileHeldElsewhere) {
    std::recursive_timed_mutex m;
    Holder holder(m);
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(TryLockFor(m, 1500));
    uint32_t elapsed = Since(start);
    EXPECT_GE(elapsed, 1500u);
    EXPECT_LT(elapsed, 6000u);
}

TEST(TryLockForTest, WaitsForARelease) {
    std::recursive_timed_mutex m;
    {
        Holder holder(m);
        std::thread releaser = holder.ReleaseAfter(200);
        EXPECT_TRUE(TryLockFor(m, 10000));
        // Without this unlock the Holder of the next block could never take the mutex, and its
        // constructor would not return.
        m.unlock();
        releaser.join();
    }
    {
        Holder holder(m);
        std::thread releaser = holder.ReleaseAfter(200);
        uint32_t start = U_GetTickCount();
        EXPECT_TRUE(TryLockFor(m, U_INFINITE_TIMEOUT));
        // The clock is read after the releasing thread has started its 200 ms, so the measured
        // wait may be a little shorter; 150 leaves room for that.
        EXPECT_GE(Since(start), 150u);
        m.unlock();
        releaser.join();
    }
}

// Has no constructor for a message or a place, so the guard must be able to throw it without
// giving it either.
struct ConcurrentOperation {};

TEST(TimedLockGuardTest, FailureThrowsTheExceptionOfItsKind) {
    std::recursive_timed_mutex m;
    Holder holder(m);
    try {
        // The constructor throws, so no guard object comes into being and no destructor unlocks a
        // mutex that this thread does not own.
        TimedLockGuard<> guard(m, 50);
        FAIL() << "no exception";
    } catch (const LockException& e) {
        EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
        EXPECT_NE(std::string(e.what()).find("TimedLockable::Lock failed"), std::string::npos) << e.what();
    }
    try {
        TimedLockGuard<> guard(m, 50, "Borrow", "/src/Lender.cpp", 12);
        FAIL() << "no exception";
    } catch (const LockException& e) {
        EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
        // The file was given as a path, but the message holds only its last part.
        EXPECT_NE(std::string(e.what()).find("Thrown in Borrow() / file Lender.cpp / line 12"), std::string::npos)
            << e.what();
    }
    using ScannerGuard = TimedLockGuard<std::recursive_timed_mutex, ConcurrentOperation, false>;
    EXPECT_THROW(ScannerGuard(m, 50), ConcurrentOperation);
}

TEST(TimedLockGuardTest, HoldsForTheScopeAndUnlocksOnce) {
    std::recursive_timed_mutex m;
    {
        TimedLockGuard<> outer(m, 100);
        TimedLockGuard<> inner(m, 0); // recursive
        // The attempt must come from another thread, as this one would succeed by recursion.
        std::async(std::launch::async, [&] { EXPECT_FALSE(TryLockFor(m, 0)); }).get();
    }
    std::async(std::launch::async, [&] {
        // Succeeds only if both guards have unlocked, one level each.
        EXPECT_TRUE(TryLockFor(m, 0));
        m.unlock();
    }).get();
}

TEST(InterruptibleTryLockForTest, TerminateEventCutsAnEndlessWaitShort) {
    std::recursive_timed_mutex m;
    Holder holder(m);
    Event terminate;
    std::thread setter([&] {
        U_Sleep(100);
        terminate.SignalAll();
    });
    uint32_t start = U_GetTickCount();
    // The event is set after about 100 ms but tested once per period of 500 ms, so the return may
    // come later than the signal. The upper bound allows for several periods.
    EXPECT_FALSE(TryLockFor(m, U_INFINITE_TIMEOUT, terminate, 500));
    uint32_t elapsed = Since(start);
    setter.join();
    EXPECT_GE(elapsed, 100u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_TRUE(terminate.WaitQuietly(0)) << "the event is only read";
}

TEST(InterruptibleTryLockForTest, PeriodOutsideItsRangeIsAssertedAndBounded) {
    std::recursive_timed_mutex m;
    Holder holder(m);
    // The event is set from the start, yet the call below takes at least 100 ms: a whole period is
    // spent on the lock before the event is looked at.
    Event terminate(true);
    tolmtest::AssertCapture asserts;
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(TryLockFor(m, U_INFINITE_TIMEOUT, terminate, 50));
    EXPECT_GE(Since(start), 100u) << "a period below 100 ms is raised to 100 ms";
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("terminateTestPeriod >= 100 && terminateTestPeriod <= 10000"),
              std::string::npos);
}

TEST(InterruptibleTryLockForTest, FiniteLimitAndLock) {
    std::recursive_timed_mutex m;
    Event terminate;
    {
        Holder holder(m);
        tolmtest::AssertCapture asserts;
        uint32_t start = U_GetTickCount();
        // The limit is no multiple of the period: three periods make 300 ms and four make 400, so
        // the remaining 50 ms must be waited for as well.
        EXPECT_FALSE(TryLockFor(m, 350, terminate, 100));
        uint32_t elapsed = Since(start);
        EXPECT_GE(elapsed, 350u);
        EXPECT_LT(elapsed, 3000u);
        // A period of 100 is the lower end of the permitted range and raises no assertion.
        EXPECT_EQ(asserts.count(), 0u);
        EXPECT_FALSE(TryLockFor(m, 0, terminate, 100));
    }
    {
        Holder holder(m);
        std::thread releaser = holder.ReleaseAfter(250);
        EXPECT_TRUE(TryLockFor(m, 5000, terminate, 100));
        m.unlock();
        releaser.join();
    }
}

TEST(InterruptibleCallableWrapperTest, TerminateStopsTheCallable) {
    std::atomic<bool> started{false}, ended{false};
    // The callable waits on its event without limit, so the runner thread can end only if
    // Terminate() signals that event.
    UtilsCpp::InterruptibleCallableWrapper task(
        [&](Event& stop) {
            started = true;
            stop.WaitQuietly(U_INFINITE_TIMEOUT);
            ended = true;
        },
        10000);
    EXPECT_EQ(task.GetLogModule(), -1);
    std::thread runner([&] { task.Run(); });
    // Terminate() has to meet a callable that is already running; otherwise the check of "ended"
    // would prove nothing.
    while (!started)
        std::this_thread::yield();
    EXPECT_FALSE(ended);
    // The result is the time given to the constructor. It does not say that the callable has
    // ended, which is what the join is for.
    EXPECT_EQ(task.Terminate(), 10000u);
    runner.join();
    EXPECT_TRUE(ended);
}

TEST(InterruptibleCallableWrapperTest, CallableTakingTheLogModule) {
    // Both variables start with the opposite of what is expected, so a callable that is never run
    // fails the test.
    int seenModule = 0;
    bool stopSeen = true;
    UtilsCpp::InterruptibleCallableWrapper task(
        [&](Event& stop, int module) {
            seenModule = module;
            stopSeen = stop.WaitQuietly(0);
        },
        2000, 17);
    task.Run();
    EXPECT_EQ(seenModule, 17);
    EXPECT_FALSE(stopSeen);
    EXPECT_EQ(task.GetLogModule(), 17);
    EXPECT_EQ(task.GetTerminationTime(), 2000u);
}

} // namespace

} // namespace mutex_test
