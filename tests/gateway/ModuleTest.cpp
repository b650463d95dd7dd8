/*
 * Runs a small Module subclass on its own thread and checks how signals, waits and stops work
 * together. SignalEvent counts events and wakes the loop, which turns the pending count of an
 * event into one handling and then sleeps again for at most its period. The tests watch this
 * through atomic counters and read the event counts under the module's lock. Periods are long, 10
 * or 30 seconds, so that a quick reaction points to a wake-up and not to the period running out.
 */
#include "gateway/Module.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace module_test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every millisecond and tests the condition before the deadline, so a condition that already
// holds returns without sleeping.
bool Eventually(const std::function<bool()>& pred) {
    auto deadline = Clock::now() + 10s;
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A module running the loop of the system's modules: it handles events 1 and 2 and counts its
// rounds of periodic work.
class TestModule : public Module {
public:
    explicit TestModule(std::chrono::milliseconds period) : Module("TestModule"), m_period(period) {}
    ~TestModule() override = default;

    std::atomic<int> handled1{0};
    std::atomic<int> handled2{0};
    std::atomic<int> rounds{0};
    // Set while the loop still holds the lock, just before wait_for gives it up: true means that
    // nothing was pending, not yet that the thread is asleep.
    std::atomic<bool> waiting{false};

    int Count(int index) {
        Lock();
        int count = GetEventCount(index);
        Unlock();
        return count;
    }

protected:
    void EntryPoint() override {
        // Held for the whole loop and released only inside wait_for, so the counter calls below
        // need no Lock of their own.
        std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
        while (!Stopping()) {
            // Sleeping only when nothing is pending lets signals sent before Start be handled in
            // the first round. The wait has no predicate: a timeout or spurious wake-up just makes
            // a round that finds zero counts.
            if (!IsEventPending()) {
                waiting = true;
                m_condition.m_cond.wait_for(lock, m_period);
                waiting = false;
            }
            for (int event : {1, 2}) {
                if (GetEventCount(event) > 0) {
                    // Resetting to zero instead of subtracting one merges repeats: a count of 2
                    // adds 1 to handled1.
                    SetEventCount(event, 0);
                    ++(event == 1 ? handled1 : handled2);
                }
            }
            // Events this module does not know are dropped too.
            for (int event = 3; event < EVENT_COUNT; ++event)
                SetEventCount(event, 0);
            ++rounds;
        }
    }

private:
    std::chrono::milliseconds m_period;
};

TEST(Module, AnEventSignalledTwiceBeforeTheWakeUpIsHandledOnce) {
    TestModule module(10s);
    module.SignalEvent(1);
    module.SignalEvent(1);
    module.SignalEvent(2);
    EXPECT_EQ(module.Count(1), 2);
    EXPECT_EQ(module.Count(2), 1);
    module.Lock();
    EXPECT_TRUE(module.IsEventPending());
    module.Unlock();

    module.Start(nullptr, false);
    ASSERT_TRUE(Eventually([&] { return module.handled1 == 1 && module.handled2 == 1 && module.waiting; }));
    EXPECT_EQ(module.Count(1), 0);
    module.Lock();
    EXPECT_FALSE(module.IsEventPending());
    module.Unlock();

    // Each signal while the module sleeps wakes it and is handled.
    module.SignalEvent(1);
    ASSERT_TRUE(Eventually([&] { return module.handled1 == 2; }));
    module.Stop();
    EXPECT_EQ(module.handled1, 2);
    EXPECT_EQ(module.handled2, 1);
}

TEST(Module, AnEventBeyondTheCountersChangesNothingButWakesTheModule) {
    TestModule module(10s);
    module.Start(nullptr, false);
    ASSERT_TRUE(Eventually([&] { return module.waiting.load(); }));
    // Event 40 leaves no count behind, so a further round is the only visible sign of the wake-up.
    int rounds = module.rounds;
    module.SignalEvent(40);
    ASSERT_TRUE(Eventually([&] { return module.rounds > rounds; }));
    module.Lock();
    EXPECT_FALSE(module.IsEventPending());
    module.Unlock();
    module.Stop();
}

TEST(Module, EventZeroAndBelowAreRefused) {
    tolmtest::AssertCapture asserts;
    TestModule module(10s);
    module.SignalEvent(0);
    module.SignalEvent(-1);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[0].find("event > EVENT_STOP failed"), std::string::npos) << asserts.messages()[0];
    module.Lock();
    EXPECT_FALSE(module.IsEventPending());
    module.Unlock();

    // Counters outside 0 to 31 are neither read nor written.
    asserts.clear();
    module.Lock();
    EXPECT_EQ(module.GetEventCount(32), 0);
    module.SetEventCount(-1, 5);
    EXPECT_FALSE(module.IsEventPending());
    module.Unlock();
    EXPECT_EQ(asserts.count(), 2u);
}

TEST(Module, StopReachesAModuleAsleepInItsTimedWaitAtOnce) {
    TestModule module(30s);
    module.Start(nullptr, false);
    ASSERT_TRUE(Eventually([&] { return module.waiting.load(); }));
    // Gives the thread time to get from setting the flag into the wait itself.
    std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    module.Stop();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(module.Started());
    // The loop clears counters from 1 upwards only, so the stop signal is still counted after the
    // thread has ended.
    EXPECT_EQ(module.Count(Module::EVENT_STOP), 1);
}

TEST(Module, StopBeforeTheBodyRunsStillEndsIt) {
    // Repeated because Stop may come before or after the new thread first checks Stopping.
    for (int i = 0; i < 20; ++i) {
        TestModule module(30s);
        module.Start(nullptr, false);
        auto start = Clock::now();
        module.Stop();
        EXPECT_LT(Clock::now() - start, 5s);
    }
}

TEST(Module, TimedWaitForEventReportsAWakeUpOrTheEndOfItsTime) {
    TestModule module(10s);
    auto start = Clock::now();
    EXPECT_FALSE(module.WaitForEvent(50ul));
    EXPECT_GE(Clock::now() - start, 45ms);

    std::atomic<bool> go{true};
    std::thread signaller([&] {
        // Signal repeatedly until the waiter has seen one: a signal before the wait is lost.
        while (go) {
            std::this_thread::sleep_for(5ms);
            module.SignalEvent(3);
        }
    });
    start = Clock::now();
    EXPECT_TRUE(module.WaitForEvent(10000ul));
    EXPECT_LT(Clock::now() - start, 5s);
    module.WaitForEvent(); // the untimed form returns on a signal as well
    go = false;
    signaller.join();
    // The module was never started, so no loop has reset this counter.
    EXPECT_GE(module.Count(3), 1);
}

} // namespace

} // namespace module_test
