/*
 * Tests the contract of the recursive U_Mutex: locking with a limit in milliseconds, unlocking by
 * the holder only, and a marker in the record that the calls check. The fixture initialises one
 * mutex for its tests, and contention comes from a second thread that tries that mutex while
 * another thread holds it. Failures arrive as status values, as the result of most calls and
 * through the err pointer of the lock call.
 */
#include "foundation/base/Mutex.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace mutex_test {

namespace {

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(U_MutexInit(&m_mutex), 0); }
    void TearDown() override {
        // A test may already have cleaned the mutex, which clears the marker; a second clean would
        // give EWINVAL and fail the teardown.
        if (m_mutex.initialized == U_RECORD_INITIALIZED) {
            EXPECT_EQ(U_MutexClean(&m_mutex), 0);
        }
    }

    // Runs one lock attempt on another thread and gives its outcome and status.
    bool LockElsewhere(uint32_t timeoutMs, int* err, uint32_t* elapsedMs = nullptr) {
        bool locked = false;
        // The attempt needs its own thread because the mutex is recursive: from the holding thread
        // it would succeed. The join below orders the writes to the captured locals before they
        // are read.
        std::thread other([&] {
            uint32_t start = U_GetTickCount();
            locked = U_MutexLock(&m_mutex, timeoutMs, err);
            if (elapsedMs != nullptr)
                *elapsedMs = U_TickElapsed(start, U_GetTickCount());
            if (locked) {
                EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
            }
        });
        other.join();
        return locked;
    }

    U_Mutex m_mutex{};
};

TEST_F(MutexTest, OwnerLocksAgainAndOthersAreRefusedUntilTheLastUnlock) {
    int err = -1;
    ASSERT_TRUE(U_MutexLock(&m_mutex, 0, &err));
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(U_MutexLock(&m_mutex, 0, &err)) << "recursive: the owner locks again at once";
    ASSERT_TRUE(U_MutexLock(&m_mutex, U_INFINITE_TIMEOUT, nullptr));

    EXPECT_FALSE(LockElsewhere(0, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    // Three locks were taken, so two unlocks leave one and the other thread is still refused; the
    // third unlock frees the mutex.
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
    EXPECT_FALSE(LockElsewhere(0, &err)) << "still held once";
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);

    EXPECT_TRUE(LockElsewhere(0, &err));
    EXPECT_TRUE(LockElsewhere(U_INFINITE_TIMEOUT, &err));
}

TEST_F(MutexTest, UnlockByAThreadThatDoesNotHoldItIsRefused) {
    TOLMTEST_SKIP_UNDER_TSAN("unlocks a mutex it does not hold");
    int err = -1;
    EXPECT_EQ(U_MutexUnlock(&m_mutex), EPERM) << "never locked";
    ASSERT_TRUE(U_MutexLock(&m_mutex, 0, &err));
    std::thread other([&] { EXPECT_EQ(U_MutexUnlock(&m_mutex), EPERM) << "held by another thread"; });
    other.join();
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
}

TEST_F(MutexTest, TimedLockWaitsItsWholeLimitThenTimesOut) {
    ASSERT_TRUE(U_MutexLock(&m_mutex, 0, nullptr));
    int err = 0;
    uint32_t elapsed = 0;
    EXPECT_FALSE(LockElsewhere(300, &err, &elapsed));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 5000u);
    // A limit with whole seconds and a remainder carries the milliseconds into the deadline.
    EXPECT_FALSE(LockElsewhere(1999, &err, &elapsed));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(elapsed, 1999u);
    EXPECT_LT(elapsed, 8000u);
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
}

TEST_F(MutexTest, TimedLockSucceedsWhenReleasedWithinTheLimit) {
    U_Event locked{};
    ASSERT_EQ(U_EventInit(&locked, 0), 0);
    std::thread holder([&] {
        ASSERT_TRUE(U_MutexLock(&m_mutex, U_INFINITE_TIMEOUT, nullptr));
        EXPECT_EQ(0, U_EventSignalAll(&locked));
        U_Sleep(100);
        EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
    });
    // The event shows that the holder has the mutex before the timed lock starts. Without it this
    // thread could lock first and the test would wait for nothing.
    ASSERT_TRUE(U_EventWait(&locked, U_INFINITE_TIMEOUT, nullptr));
    int err = -1;
    uint32_t start = U_GetTickCount();
    EXPECT_TRUE(U_MutexLock(&m_mutex, 10000, &err));
    EXPECT_EQ(err, 0);
    // The release comes after about 100 ms; staying well below the limit of 10000 shows that the
    // release ended the wait.
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 9000u);
    EXPECT_EQ(U_MutexUnlock(&m_mutex), 0);
    holder.join();
    EXPECT_EQ(U_EventClean(&locked), 0);
}

TEST_F(MutexTest, CleanOfALockedMutexFailsAndLeavesTheRecordUnusable) {
    TOLMTEST_SKIP_UNDER_TSAN("destroys a mutex it holds");
    ASSERT_TRUE(U_MutexLock(&m_mutex, 0, nullptr));
    EXPECT_EQ(U_MutexClean(&m_mutex), EBUSY);
    // The marker is cleared although the clean failed with EBUSY, so the later calls give EWINVAL
    // and TearDown skips its own clean.
    EXPECT_EQ(m_mutex.initialized, 0);
    int err = 0;
    EXPECT_FALSE(U_MutexLock(&m_mutex, 0, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_EQ(U_MutexUnlock(&m_mutex), EWINVAL);
}

TEST(MutexRecordTest, RecordWithoutMarkerIsRefused) {
    EXPECT_EQ(U_MutexInit(nullptr), EWINVAL);
    U_Mutex m{};
    ASSERT_EQ(U_MutexInit(&m), 0);
    EXPECT_EQ(m.initialized, U_RECORD_INITIALIZED);
    ASSERT_EQ(U_MutexClean(&m), 0);
    EXPECT_EQ(m.initialized, 0);

    int err = 0;
    EXPECT_EQ(U_MutexClean(&m), EWINVAL);
    EXPECT_EQ(U_MutexUnlock(&m), EWINVAL);
    // No wait, a timed wait and an endless wait are all refused at once on a cleaned record.
    for (uint32_t limit : {0u, 100u, U_INFINITE_TIMEOUT}) {
        EXPECT_FALSE(U_MutexLock(&m, limit, &err));
        EXPECT_EQ(err, EWINVAL);
    }
    EXPECT_FALSE(U_MutexLock(nullptr, 0, nullptr));
}

} // namespace

} // namespace mutex_test
