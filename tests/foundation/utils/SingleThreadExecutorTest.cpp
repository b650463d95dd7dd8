#include "foundation/utils/SingleThreadExecutor.h"

#include "ExecutorTestTask.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace single_thread_executor_test {

namespace {

using tolmtest::ExecutorTestTask;
using tolmtest::WaitUntil;
using UtilsCpp::SingleThreadExecutor;

constexpr int MODULE = 11;

// Every behaviour holds with a thread for each task and with one thread kept for all of them.
class SingleThreadExecutorTest : public ::testing::TestWithParam<SingleThreadExecutor::Threads> {};

// Stops the executor the way its owners do.
void Stop(SingleThreadExecutor& executor) {
    EXPECT_TRUE(executor.WaitForTasks(executor.TerminateTasks()));
}

TEST_P(SingleThreadExecutorTest, RefusesASecondTaskWhileTheFirstRunsNamingTheExecutor) {
    SingleThreadExecutor executor("RemoteConnection1Executor", MODULE, GetParam());
    std::atomic<bool> firstDestroyed{false};
    auto first = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 3000, &firstDestroyed);
    ExecutorTestTask* firstRaw = first.get();
    executor.Execute(std::move(first));
    ASSERT_TRUE(WaitUntil([&] { return firstRaw->m_started.load(); }));
    // The thread carries the executor's name, cut to the kernel's 15 characters.
    EXPECT_EQ(firstRaw->KernelName(), "RemoteConnectio");

    std::atomic<bool> secondDestroyed{false};
    try {
        executor.Execute(std::make_unique<ExecutorTestTask>(ExecutorTestTask::Body{}, 0, &secondDestroyed));
        FAIL() << "a second task was accepted while the first runs";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ(e.GetCode(), EWTRYAGAIN);
        EXPECT_NE(std::string(e.what()).find("RemoteConnection1Executor"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("DoExecute"), std::string::npos) << e.what();
        // The refused task is gone before the exception reaches the caller.
        EXPECT_TRUE(secondDestroyed);
    }
    // A borrowed task is refused the same way and stays the caller's.
    ExecutorTestTask borrowed;
    EXPECT_THROW(executor.Execute(&borrowed), UtilsCpp::TryAgainException);

    // Once the first has ended, the next Execute collects it by itself: no WaitForTasks.
    firstRaw->Terminate();
    bool accepted = WaitUntil([&] {
        try {
            executor.Execute(&borrowed);
            return true;
        } catch (const UtilsCpp::TryAgainException&) {
            return false;
        }
    });
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(firstDestroyed);
    ASSERT_TRUE(executor.WaitForTasks(3000));
    EXPECT_TRUE(borrowed.m_returned);
}

TEST_P(SingleThreadExecutorTest, WaitForTasksIsFalseUntilTheTaskWasAskedToStop) {
    SingleThreadExecutor executor("PowerSupplyExecutor", MODULE, GetParam());
    EXPECT_TRUE(executor.WaitForTasks(0));
    EXPECT_EQ(executor.TerminateTasks(), 0u);

    std::atomic<bool> destroyed{false};
    auto task = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 4321, &destroyed);
    ExecutorTestTask* raw = task.get();
    executor.Execute(std::move(task));
    ASSERT_TRUE(WaitUntil([&] { return raw->m_started.load(); }));
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(executor.WaitForTasks(200));
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 190u);
    EXPECT_FALSE(destroyed);

    // The owner's stop sequence: the allowance returned is the task's termination time.
    executor.Disable();
    unsigned allowance = executor.TerminateTasks();
    EXPECT_EQ(allowance, 4321u);
    EXPECT_TRUE(executor.WaitForTasks(allowance));
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(executor.WaitForTasks(0));
}

TEST_P(SingleThreadExecutorTest, ADisabledExecutorDestroysTheRefusedTask) {
    SingleThreadExecutor executor("TimeSyncExecutor", MODULE, GetParam());
    executor.Disable();
    std::atomic<bool> destroyed{false};
    try {
        executor.Execute(std::make_unique<ExecutorTestTask>(ExecutorTestTask::Body{}, 0, &destroyed));
        FAIL() << "a disabled executor accepted a task";
    } catch (const UtilsCpp::NotAuthorizedException& e) {
        EXPECT_EQ(e.GetCode(), EWNOTAUTHORIZED);
        EXPECT_TRUE(destroyed);
    }
    EXPECT_THROW(executor.Disable(), UtilsCpp::AlreadyDoneException);
    EXPECT_THROW(executor.Execute(static_cast<UtilsCpp::Runnable*>(nullptr)), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(executor.Execute(std::unique_ptr<UtilsCpp::Runnable>()), UtilsCpp::InvalidArgumentException);
}

TEST_P(SingleThreadExecutorTest, DisableLeavesTheRunningTaskAlone) {
    SingleThreadExecutor executor("ModemMonitor", MODULE, GetParam());
    ExecutorTestTask task(ExecutorTestTask::UntilStopped);
    executor.Execute(&task);
    executor.Disable();
    EXPECT_FALSE(executor.WaitForTasks(50));
    EXPECT_FALSE(task.m_returned);
    Stop(executor);
    EXPECT_TRUE(task.m_returned);
}

TEST_P(SingleThreadExecutorTest, TellsWhetherATaskRunsAndForHowLong) {
    SingleThreadExecutor executor("RemoteConnection2Executor", MODULE, GetParam());
    uint32_t elapsed = 77;
    EXPECT_FALSE(executor.IsTaskInProgress(&elapsed));
    EXPECT_EQ(elapsed, 0u);

    ExecutorTestTask task(ExecutorTestTask::UntilStopped);
    executor.Execute(&task);
    U_Sleep(150);
    EXPECT_TRUE(executor.IsTaskInProgress(&elapsed));
    EXPECT_GE(elapsed, 140u);
    EXPECT_LT(elapsed, 60000u);
    EXPECT_TRUE(executor.IsTaskInProgress());

    task.Terminate();
    ASSERT_TRUE(WaitUntil([&] { return !executor.IsTaskInProgress(&elapsed); }));
    EXPECT_EQ(elapsed, 0u);
    // The ended task was collected by the query.
    EXPECT_TRUE(executor.WaitForTasks(0));
}

TEST_P(SingleThreadExecutorTest, AnExceptionEscapingATaskIsLoggedWithTheThreadNameAndTheExecutorGoesOn) {
    tolmtest::LogCapture log(MODULE);
    SingleThreadExecutor executor("ThrowingExecutor", MODULE, GetParam());
    ExecutorTestTask thrower([](ExecutorTestTask&) { throw std::runtime_error("disk on fire"); });
    executor.Execute(&thrower);
    ASSERT_TRUE(executor.WaitForTasks(3000));
    EXPECT_TRUE(log.contains("Exception in thread ThrowingExecutor : disk on fire")) << log.lines().size();

    ExecutorTestTask next;
    executor.Execute(&next);
    EXPECT_TRUE(executor.WaitForTasks(3000));
    EXPECT_TRUE(next.m_returned);
}

TEST_P(SingleThreadExecutorTest, DestructionWithATaskLeftLogsItAndStillJoinsTheThread) {
    tolmtest::LogCapture log(MODULE);
    std::atomic<bool> destroyed{false};
    ExecutorTestTask* raw = nullptr;
    {
        SingleThreadExecutor executor("ForgottenExecutor", MODULE, GetParam());
        auto task = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 3000, &destroyed);
        raw = task.get();
        executor.Execute(std::move(task));
        ASSERT_TRUE(WaitUntil([&] { return raw->m_started.load(); }));
    }
    EXPECT_TRUE(log.contains("[~SingleThreadExecutor] thread of ForgottenExecutor not joined\r\n"));
    // The task was asked to stop and its thread collected: the owned task is gone with it.
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(log.contains("U_ThreadClean"));
}

// A kept thread runs every task, one after the other, and goes once the disabled executor has
// seen its last task end.
TEST(SingleThreadExecutorKeptThreadTest, RunsEveryTaskOnOneThreadThatEndsWithTheExecutor) {
    SingleThreadExecutor executor("RemoteConnection1Executor", MODULE, SingleThreadExecutor::Threads::KEPT);
    pid_t first = 0;
    for (int i = 0; i < 3; ++i) {
        ExecutorTestTask task;
        executor.Execute(&task);
        ASSERT_TRUE(executor.WaitForTasks(3000));
        ASSERT_TRUE(task.m_returned);
        if (i == 0)
            first = task.m_tid;
        EXPECT_EQ(task.m_tid, first) << "task " << i;
    }
    const std::string task = "/proc/self/task/" + std::to_string(first);
    EXPECT_TRUE(std::filesystem::exists(task)) << "the thread waits for the next task";
    executor.Disable();
    ASSERT_TRUE(executor.WaitForTasks(executor.TerminateTasks()));
    // Joined by the wait: the system no longer lists it.
    EXPECT_FALSE(std::filesystem::exists(task));
}

INSTANTIATE_TEST_SUITE_P(ThreadOfEachTaskOrKept, SingleThreadExecutorTest,
                         ::testing::Values(SingleThreadExecutor::Threads::PER_TASK,
                                           SingleThreadExecutor::Threads::KEPT),
                         [](const ::testing::TestParamInfo<SingleThreadExecutor::Threads>& info) {
                             return info.param == SingleThreadExecutor::Threads::KEPT ? "KeptThread" : "ThreadPerTask";
                         });

} // namespace

} // namespace single_thread_executor_test
