/*
 * Runs a bounded executor with real tasks and checks its capacity, thread names, stopping, timed
 * waits, disabling and destruction. Tasks go to Execute by raw pointer when the test wants to look
 * at them afterwards, and by unique_ptr when their deletion is the question. TerminateTasks then
 * asks the tasks to stop and returns the largest termination time, which serves as the timeout for
 * WaitForTasks, the call that collects the ended ones. A place becomes free for a new task once an
 * ended thread has been collected.
 */
#include "foundation/utils/ThreadedExecutor.h"

#include "ExecutorTestTask.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace threaded_executor_test {

namespace {

using tolmtest::ExecutorTestTask;
using tolmtest::WaitUntil;
using UtilsCpp::ThreadedExecutor;

constexpr int MODULE = 12;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ThreadedExecutorTest, RefusesBeyondItsMaximumAndNumbersThreadsWithoutReuse) {
    ThreadedExecutor executor(3, "SigExecutor", MODULE);
    std::vector<std::unique_ptr<ExecutorTestTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped));
        executor.Execute(tasks.back().get());
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return tasks[i]->m_started.load(); }));
        // Names are the executor's name, an underscore and a count from 0. At 13 characters they
        // fit the 15 that Linux keeps, so nothing is cut.
        EXPECT_EQ(tasks[i]->KernelName(), "SigExecutor_" + std::to_string(i));
    }

    ExecutorTestTask fourth(ExecutorTestTask::UntilStopped);
    try {
        executor.Execute(&fourth);
        FAIL() << "a fourth task was accepted";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ(e.GetCode(), EWTRYAGAIN);
        EXPECT_TRUE(Contains(e.what(), "DoExecute")) << e.what();
        EXPECT_TRUE(Contains(e.what(), "SigExecutor")) << e.what();
    }
    EXPECT_FALSE(fourth.m_started);

    // Once one has ended, Execute collects it and the next thread takes the next number.
    tasks[1]->Terminate();
    // Terminate merely asks, and the place stays taken until the thread has ended, so Execute is
    // repeated while it throws TryAgainException.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            executor.Execute(&fourth);
            return true;
        } catch (const UtilsCpp::TryAgainException&) {
            return false;
        }
    }));
    ASSERT_TRUE(WaitUntil([&] { return fourth.m_started.load(); }));
    // Number 3, not the freed 1. The refused calls, the first one and those of the loop, used up
    // no number.
    EXPECT_EQ(fourth.KernelName(), "SigExecutor_3");

    // These tasks are declared after the executor and so are destroyed before it; they have to be
    // finished by the end of the test.
    EXPECT_TRUE(executor.WaitForTasks(executor.TerminateTasks()));
    for (auto& t : tasks)
        EXPECT_TRUE(t->m_returned);
    EXPECT_TRUE(fourth.m_returned);
}

TEST(ThreadedExecutorTest, AcceptsAtMostSixteenThreads) {
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(ThreadedExecutor(17, "TooMany", MODULE), UtilsCpp::InvalidArgumentException);
    ASSERT_EQ(asserts.count(), 1u);
    std::string line = asserts.messages()[0];
    // rfind with position 0 tests the start of the line; what follows the bracket is not compared.
    EXPECT_EQ(line.rfind("***** [ASSERT] [ThreadedExecutor] max threads exceeds U_WAIT_MAX_OBSERVABLE (16) in "
                         "ThreadedExecutor (",
                         0),
              0u)
        << line;

    // Sixteen tasks at once, all collected by one wait over their sixteen end handles.
    ThreadedExecutor executor(16, "Sixteen", MODULE);
    std::vector<std::unique_ptr<ExecutorTestTask>> tasks;
    for (int i = 0; i < 16; ++i) {
        // Termination times run from 100 to 115, so the allowance of 115 below is the largest and
        // not the sum.
        tasks.push_back(std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 100 + i));
        executor.Execute(tasks.back().get());
    }
    ExecutorTestTask extra;
    EXPECT_THROW(executor.Execute(&extra), UtilsCpp::TryAgainException);
    EXPECT_FALSE(executor.WaitForTasks(50));
    unsigned allowance = executor.TerminateTasks();
    EXPECT_EQ(allowance, 115u);
    EXPECT_TRUE(executor.WaitForTasks(allowance + 3000));
    for (auto& t : tasks)
        EXPECT_TRUE(t->m_returned);
    EXPECT_EQ(asserts.count(), 1u) << asserts.messages().back();
}

TEST(ThreadedExecutorTest, AMaximumOfZeroRefusesEveryTask) {
    ThreadedExecutor executor(0, nullptr, MODULE);
    EXPECT_EQ(executor.GetName(), "");
    std::atomic<bool> destroyed{false};
    EXPECT_THROW(executor.Execute(std::make_unique<ExecutorTestTask>(ExecutorTestTask::Body{}, 0, &destroyed)),
                 UtilsCpp::TryAgainException);
    // A refused task that was handed over is deleted, not given back.
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(executor.WaitForTasks(0));
}

TEST(ThreadedExecutorTest, TerminateTasksReturnsTheLargestTerminationTime) {
    ThreadedExecutor executor(3, "CountPulseExecutor", MODULE);
    EXPECT_EQ(executor.TerminateTasks(), 0u);
    ExecutorTestTask a(ExecutorTestTask::UntilStopped, 0);
    // The largest time sits in the middle, so returning the first or the last would be noticed.
    ExecutorTestTask b(ExecutorTestTask::UntilStopped, 10000);
    ExecutorTestTask c(ExecutorTestTask::UntilStopped, 5000);
    executor.Execute(&a);
    executor.Execute(&b);
    executor.Execute(&c);
    unsigned allowance = executor.TerminateTasks();
    EXPECT_EQ(allowance, 10000u);
    EXPECT_TRUE(executor.WaitForTasks(allowance));
    EXPECT_TRUE(a.m_returned && b.m_returned && c.m_returned);
}

TEST(ThreadedExecutorTest, ATimedOutWaitStillCollectsTheTasksThatEnded) {
    ThreadedExecutor executor(2, "Pair", MODULE);
    std::atomic<bool> quickDestroyed{false};
    std::atomic<bool> slowDestroyed{false};
    executor.Execute(std::make_unique<ExecutorTestTask>(ExecutorTestTask::Body{}, 0, &quickDestroyed));
    auto slow = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 3000, &slowDestroyed);
    ExecutorTestTask* slowRaw = slow.get();
    executor.Execute(std::move(slow));

    uint32_t start = U_GetTickCount();
    // The slow task keeps this wait from succeeding, but the quick one is collected on the way.
    EXPECT_FALSE(executor.WaitForTasks(100));
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 95u);
    // The quick task ended long before: it was removed (and, being owned, deleted).
    EXPECT_TRUE(quickDestroyed);
    EXPECT_FALSE(slowDestroyed);

    slowRaw->Terminate();
    EXPECT_TRUE(executor.WaitForTasks(3000));
    EXPECT_TRUE(slowDestroyed);
}

TEST(ThreadedExecutorTest, ADisabledExecutorRefusesNamingItself) {
    ThreadedExecutor executor(2, "SigExecutor", MODULE);
    executor.Disable();
    std::atomic<bool> destroyed{false};
    try {
        executor.Execute(std::make_unique<ExecutorTestTask>(ExecutorTestTask::Body{}, 0, &destroyed));
        FAIL() << "a disabled executor accepted a task";
    } catch (const UtilsCpp::NotAuthorizedException& e) {
        EXPECT_EQ(e.GetCode(), EWNOTAUTHORIZED);
        EXPECT_TRUE(Contains(e.what(), "SigExecutor")) << e.what();
        EXPECT_TRUE(destroyed);
    }
    EXPECT_THROW(executor.Disable(), UtilsCpp::AlreadyDoneException);
    // Null is reported as an invalid argument even here, so that check comes before the one for a
    // disabled executor.
    EXPECT_THROW(executor.Execute(static_cast<UtilsCpp::Runnable*>(nullptr)), UtilsCpp::InvalidArgumentException);
}

TEST(ThreadedExecutorTest, DestructionWithTasksLeftLogsTheirCountAndStillJoinsThem) {
    tolmtest::LogCapture log(MODULE);
    std::atomic<bool> firstDestroyed{false};
    std::atomic<bool> secondDestroyed{false};
    {
        ThreadedExecutor executor(4, "ForgottenPool", MODULE);
        auto first = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 3000, &firstDestroyed);
        auto second = std::make_unique<ExecutorTestTask>(ExecutorTestTask::UntilStopped, 2000, &secondDestroyed);
        ExecutorTestTask* a = first.get();
        ExecutorTestTask* b = second.get();
        executor.Execute(std::move(first));
        executor.Execute(std::move(second));
        // The test waits until both run and never stops them, so the destructor has to request the
        // stop itself before it can join.
        ASSERT_TRUE(WaitUntil([&] { return a->m_started && b->m_started; }));
    }
    EXPECT_TRUE(log.contains("[~ThreadedExecutor] 2 threads of ForgottenPool not joined\r\n"));
    EXPECT_TRUE(firstDestroyed);
    EXPECT_TRUE(secondDestroyed);
    // That line would come from a Thread destroyed while its task still runs. Its absence shows
    // that the threads had ended first.
    EXPECT_FALSE(log.contains("U_ThreadClean"));
}

} // namespace

} // namespace threaded_executor_test
