/*
 * Checks an event that stays set until it is reset, first on one thread and then with a second
 * thread waiting. The same handles are also polled together in one array. Within a test, each
 * expectation rests on the signals and resets before it, so the order of the lines matters.
 */
#include "foundation/base/Event.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace event_test {

namespace {

using UtilsCpp::Event;

TEST(UtilsEventTest, ManualResetStateWithoutAssertions) {
    tolmtest::AssertCapture asserts;
    Event set(true);
    EXPECT_TRUE(set.WaitQuietly(0));
    EXPECT_TRUE(set.WaitQuietly(U_INFINITE_TIMEOUT)) << "waiting leaves the event set";
    set.Reset();
    EXPECT_FALSE(set.WaitQuietly(0));
    set.SignalAll();
    set.SignalAll();
    set.Reset();
    EXPECT_FALSE(set.WaitQuietly(0)) << "one reset clears every signal";
    set.Reset();

    Event reset;
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(reset.WaitQuietly(150));
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 150u);
    EXPECT_EQ(asserts.count(), 0u) << "a time-out is no failure";
}

TEST(UtilsEventTest, SharedEventWakesWaitersOnOtherThreadsAndMixesInOneWait) {
    auto stop = std::make_shared<Event>(false);
    Event input(false);
    int handles[] = {stop->GetWaitHandle(), input.GetWaitHandle()};
    ASSERT_GE(handles[0], 0);
    ASSERT_GE(handles[1], 0);

    bool woken = false;
    std::thread waiter([stop, &woken] { woken = stop->WaitQuietly(U_INFINITE_TIMEOUT); });
    int err = 0;
    // A zero time-out polls: -1 means that neither handle is set, otherwise the result is the
    // index of a set one.
    EXPECT_EQ(U_WaitOneNG(handles, 2, 0, &err), -1);
    input.SignalAll();
    EXPECT_EQ(U_WaitOneNG(handles, 2, 0, &err), 1);
    stop->SignalAll();
    // The join must precede the read, as woken is a plain bool.
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(U_WaitOneNG(handles, 2, 0, &err), 0) << "the stop event at entry 0 wins";
}

} // namespace

} // namespace event_test
