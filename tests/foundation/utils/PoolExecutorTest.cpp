#include "foundation/utils/PoolExecutor.h"

#include "ExecutorTestTask.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pool_executor_test {

namespace {

using tolmtest::WaitUntil;
using UtilsCpp::Event;
using UtilsCpp::PoolExecutor2;

constexpr int MODULE = 15;

int CountLines(const tolmtest::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        if (l.text == text)
            ++n;
    return n;
}

// A function that notes its thread and blocks until its gate opens.
struct Blocker {
    Event gate;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::thread::id thread;

    std::function<void()> Function() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                thread = std::this_thread::get_id();
            }
            started = true;
            gate.WaitQuietly(U_INFINITE_TIMEOUT);
            done = true;
        };
    }
    std::thread::id Thread() {
        std::lock_guard<std::mutex> lock(mutex);
        return thread;
    }
};

TEST(PoolExecutorTest, GivesEachFunctionToTheFirstIdleWorkerAndRefusesWhenAllAreBusy) {
    PoolExecutor2 pool(3, "ModbusTcpExecutor", MODULE);
    Blocker blockers[3];
    for (auto& b : blockers) {
        pool.DoExecute(b.Function());
        ASSERT_TRUE(WaitUntil([&] { return b.started.load(); }));
    }
    EXPECT_NE(blockers[0].Thread(), blockers[1].Thread());
    EXPECT_NE(blockers[1].Thread(), blockers[2].Thread());

    std::mutex mutex;
    std::thread::id ranOn;
    std::atomic<int> runs{0};
    std::function<void()> next = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ranOn = std::this_thread::get_id();
        ++runs;
    };
    try {
        pool.DoExecute(std::move(next));
        FAIL() << "a function was accepted while every worker is busy";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_STREQ(e.GetMessage(), "Function queue is full. Try again later.");
    }
    // Only copied: still intact after the refusal.
    ASSERT_TRUE(static_cast<bool>(next));

    // Worker 1 becomes idle: the next function runs on it, being the only idle one.
    blockers[1].gate.SignalAll();
    ASSERT_TRUE(WaitUntil([&] {
        try {
            pool.DoExecute(std::move(next));
            return true;
        } catch (const UtilsCpp::TryAgainException&) {
            return false;
        }
    }));
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ranOn, blockers[1].Thread());
    }
    blockers[0].gate.SignalAll();
    blockers[2].gate.SignalAll();
    pool.StopAndJoin();
}

TEST(PoolExecutorTest, RunsFunctionsConcurrentlyOnDifferentWorkers) {
    PoolExecutor2 pool(4, "Pool", MODULE);
    // Each function waits until all four run at once: only concurrent workers can finish.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i)
        pool.DoExecute([&] {
            ++arrived;
            if (WaitUntil([&] { return arrived == 4; }))
                ++finished;
        });
    ASSERT_TRUE(WaitUntil([&] { return finished == 4; }));
    pool.StopAndJoin();
}

TEST(PoolExecutorTest, NamesItsWorkersAndStopsEachOnce) {
    EXPECT_THROW(PoolExecutor2(0, "Empty", MODULE), UtilsCpp::InvalidArgumentException);

    tolmtest::LogCapture log(MODULE);
    {
        PoolExecutor2 pool(10, "ModbusTcpExecutor", MODULE);
        EXPECT_EQ(pool.GetName(), "ModbusTcpExecutor");
        for (int i = 0; i < 10; ++i) {
            const std::string start = "Executor ModbusTcpExecutor_" + std::to_string(i) + " start...\n";
            EXPECT_TRUE(WaitUntil([&] { return CountLines(log, start) == 1; })) << i;
        }
        pool.DoExecute([] { throw std::runtime_error("no slave"); });
        ASSERT_TRUE(WaitUntil(
            [&] { return log.contains("Exception in Executor ModbusTcpExecutor_0 from function : no slave"); }));
        pool.StopAndJoin();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(CountLines(log, "Executor ModbusTcpExecutor_" + std::to_string(i) + " stop\n"), 1) << i;
    }
}

TEST(PoolExecutorTest, AStopDuringAFunctionLetsItFinishAndClosesThePool) {
    auto pool = std::make_unique<PoolExecutor2>(2, "Pool", MODULE);
    Blocker blocker;
    pool->DoExecute(blocker.Function());
    ASSERT_TRUE(WaitUntil([&] { return blocker.started.load(); }));
    std::thread stopper([&] { pool->StopAndJoin(); });
    U_Sleep(100);
    EXPECT_FALSE(blocker.done);
    blocker.gate.SignalAll();
    stopper.join();
    EXPECT_TRUE(blocker.done);
    // The worker that was busy did not reopen its queue: nothing is accepted any more.
    std::atomic<int> runs{0};
    EXPECT_THROW(pool->DoExecute([&] { ++runs; }), UtilsCpp::NotAuthorizedException);
    pool.reset();
    EXPECT_EQ(runs, 0);
}

} // namespace

} // namespace pool_executor_test
