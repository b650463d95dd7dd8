#include "gateway/Mutex.h"

#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace mutex_test {

namespace {

using Clock = std::chrono::steady_clock;

// Whether another thread can take the mutex at once (and gives it back).
bool TakenByOtherThread(Mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.Trylock())
                              return false;
                          mutex.Unlock();
                          return true;
                      })
        .get();
}

TEST(Mutex, RecursiveIsFreeForOthersOnlyAfterEveryLevelIsUndone) {
    Mutex mutex(Mutex::MUTEX_TYPE_RECURSIVE);
    mutex.Lock();
    EXPECT_TRUE(mutex.Trylock());
    EXPECT_TRUE(mutex.Lock(10u));
    EXPECT_FALSE(TakenByOtherThread(mutex));
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(TakenByOtherThread(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TakenByOtherThread(mutex));
}

TEST(Mutex, PlainIsNotTakenAgainByTheHoldingThread) {
    Mutex mutex(Mutex::MUTEX_TYPE_PLAIN);
    mutex.Lock();
    EXPECT_FALSE(mutex.Trylock());
    EXPECT_FALSE(TakenByOtherThread(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TakenByOtherThread(mutex));
}

TEST(Mutex, TimedLockWaitsItsTimeOnAHeldMutexAndNotOnAFreeOne) {
    for (auto type : {Mutex::MUTEX_TYPE_PLAIN, Mutex::MUTEX_TYPE_RECURSIVE}) {
        SCOPED_TRACE(type);
        Mutex mutex(type);
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&] {
            mutex.Lock();
            held.set_value();
            release.get_future().wait();
            mutex.Unlock();
        });
        held.get_future().wait();

        auto start = Clock::now();
        EXPECT_FALSE(mutex.Lock(100u));
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(95));
        EXPECT_LT(waited, std::chrono::seconds(5));

        release.set_value();
        holder.join();
        // A limit far above what a loaded machine may take to run the call: only a wait for the
        // limit itself comes near it.
        start = Clock::now();
        EXPECT_TRUE(mutex.Lock(10000u));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        mutex.Unlock();
    }
}

TEST(Mutex, TimedLockSucceedsWhenTheHolderLetsGoInTime) {
    Mutex mutex(Mutex::MUTEX_TYPE_PLAIN);
    std::promise<void> held;
    std::thread holder([&] {
        mutex.Lock();
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mutex.Unlock();
    });
    held.get_future().wait();
    EXPECT_TRUE(mutex.Lock(5000u));
    mutex.Unlock();
    holder.join();
}

TEST(LockScope, ReleasesItsMutexWhenLeftThroughAnException) {
    for (auto type : {Mutex::MUTEX_TYPE_PLAIN, Mutex::MUTEX_TYPE_RECURSIVE}) {
        Mutex mutex(type);
        try {
            LockScope scope(mutex);
            EXPECT_FALSE(TakenByOtherThread(mutex));
            throw std::runtime_error("leave");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(TakenByOtherThread(mutex));
    }
}

TEST(Condition, GivesOnlyTheUnderlyingMutexOfItsKind) {
    Condition plain(Mutex::MUTEX_TYPE_PLAIN);
    Condition recursive(Mutex::MUTEX_TYPE_RECURSIVE);

    struct Case {
        const char* function;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"GetLockerObj", [&] { recursive.GetLockerObj(); }},
        {"GetRecLockerObj", [&] { plain.GetRecLockerObj(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const UtilsCpp::InvalidStateException& e) {
            EXPECT_EQ(e.GetCode(), 30020);
            std::string what = e.what();
            EXPECT_EQ(what.rfind("[InvalidStateException] <30020> ", 0), 0u) << what;
            EXPECT_NE(what.find(std::string("in ") + c.function + "()"), std::string::npos) << what;
            EXPECT_NE(what.find("Mutex.cpp"), std::string::npos) << what;
        }
    }
    // Nothing was locked by the refused calls.
    EXPECT_TRUE(TakenByOtherThread(plain));
    EXPECT_TRUE(TakenByOtherThread(recursive));

    // The mutex handed out is the one the condition's own operations lock.
    plain.Lock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return plain.GetLockerObj().try_lock(); }).get());
    plain.Unlock();
    recursive.Lock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return recursive.GetRecLockerObj().try_lock(); }).get());
    recursive.Unlock();
}

TEST(Condition, WakesAWaiterThatTestsItsStateUnderTheLock) {
    for (auto type : {Mutex::MUTEX_TYPE_PLAIN, Mutex::MUTEX_TYPE_RECURSIVE}) {
        SCOPED_TRACE(type);
        Condition condition(type);
        bool ready = false; // guarded by the condition's mutex
        std::atomic<bool> woke{false};

        std::thread waiter([&] {
            auto wait = [&](auto& lockable) {
                std::unique_lock<std::remove_reference_t<decltype(lockable)>> lock(lockable);
                while (!ready)
                    condition.m_cond.wait(lock);
            };
            if (type == Mutex::MUTEX_TYPE_PLAIN)
                wait(condition.GetLockerObj());
            else
                wait(condition.GetRecLockerObj());
            woke = true;
        });

        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(woke);
        condition.Lock();
        ready = true;
        condition.Unlock();
        condition.m_cond.notify_one();
        waiter.join();
        EXPECT_TRUE(woke);
    }
}

TEST(Condition, TimedWaitWithoutSignalRunsToItsDeadline) {
    Condition condition(Mutex::MUTEX_TYPE_PLAIN);
    std::unique_lock<std::timed_mutex> lock(condition.GetLockerObj());
    auto start = Clock::now();
    EXPECT_EQ(condition.m_cond.wait_for(lock, std::chrono::milliseconds(50)), std::cv_status::timeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
}

} // namespace

} // namespace mutex_test
