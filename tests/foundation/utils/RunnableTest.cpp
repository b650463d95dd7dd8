#include "foundation/utils/Runnable.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace runnable_test {

namespace {

using UtilsCpp::BaseRunnable;
using UtilsCpp::Event;
using UtilsCpp::LinkedRunnable;
using UtilsCpp::RootRunnable;

// A task body as the system writes them: its stop event is entry 0 of its wait.
class WaitingTask : public BaseRunnable<false> {
public:
    WaitingTask() : BaseRunnable<false>(9, 10000), m_input(false) {}
    void Run() override {
        int handles[] = {GetStopEvent().GetWaitHandle(), m_input.GetWaitHandle()};
        for (;;) {
            int err = 0;
            int index = U_WaitOneNG(handles, 2, U_INFINITE_TIMEOUT, &err);
            if (index == 0)
                return;
            if (index == 1) {
                m_input.Reset();
                ++m_inputs;
            }
        }
    }
    Event m_input;
    std::atomic<int> m_inputs{0};
};

class OwnEventTask : public RootRunnable<Event> {
public:
    using RootRunnable<Event>::RootRunnable;
    using RootRunnable<Event>::SetTerminationTime;
    void Run() override {}
};

class SharedEventTask : public LinkedRunnable {
public:
    using LinkedRunnable::LinkedRunnable;
    using LinkedRunnable::SetTerminationTime;
    void Run() override {}
};

TEST(RunnableTest, TerminateSignalsTheOwnStopEventAndReturnsTheTerminationTime) {
    OwnEventTask task(10000);
    EXPECT_FALSE(task.GetStopEvent().WaitQuietly(0)) << "created reset";
    EXPECT_EQ(task.Terminate(), 10000u);
    EXPECT_TRUE(task.GetStopEvent().WaitQuietly(0));
    EXPECT_EQ(task.Terminate(), 10000u) << "a second call does the same";
    EXPECT_TRUE(task.GetStopEvent().WaitQuietly(0));

    OwnEventTask raised;
    EXPECT_EQ(raised.Terminate(), 0u);
    raised.SetTerminationTime(2500);
    EXPECT_EQ(raised.Terminate(), 2500u);

    WaitingTask base;
    EXPECT_EQ(base.GetLogModule(), 9);
    EXPECT_EQ(base.GetTerminationTime(), 10000u);
}

TEST(RunnableTest, LinkedTasksShareTheStopEventOfTheirOwner) {
    Event stop(false);
    SharedEventTask first(stop, 500);
    SharedEventTask second(stop);
    EXPECT_EQ(&first.GetStopEvent(), &stop);
    EXPECT_EQ(second.Terminate(), 0u);
    EXPECT_TRUE(stop.WaitQuietly(0));
    EXPECT_TRUE(first.GetStopEvent().WaitQuietly(0)) << "one stop request reaches every task on the event";
    EXPECT_EQ(first.Terminate(), 500u);
}

TEST(RunnableTest, StopRequestEndsARunningBodyAndOneMadeBeforeRunEndsItAtOnce) {
    WaitingTask task;
    std::thread runner([&] { task.Run(); });
    task.m_input.SignalAll();
    for (int i = 0; i < 5000 && task.m_inputs == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(task.m_inputs.load(), 1);
    EXPECT_EQ(task.Terminate(), 10000u);
    runner.join();

    WaitingTask early;
    early.Terminate();
    early.m_input.SignalAll();
    early.Run();
    EXPECT_EQ(early.m_inputs.load(), 0) << "the stop request wins over pending input";
}

} // namespace

} // namespace runnable_test
