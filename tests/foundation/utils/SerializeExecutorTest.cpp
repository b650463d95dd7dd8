#include "foundation/utils/SerializeExecutor.h"

#include "ExecutorTestTask.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace serialize_executor_test {

namespace {

using tolmtest::WaitUntil;
using UtilsCpp::Event;
using UtilsCpp::SerializeExecutor2;

constexpr int MODULE = 14;

// The order in which functions ran, filled from the worker thread.
class Journal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

int CountLines(const tolmtest::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        if (l.text == text)
            ++n;
    return n;
}

TEST(SerializeExecutorTest, RefusesWhatDoesNotFitAndRunsTheRestInOrder) {
    SerializeExecutor2 executor(2, "CommandExecutor", MODULE);
    EXPECT_EQ(executor.GetName(), "CommandExecutor");
    EXPECT_EQ(executor.GetLogChannel(), MODULE);
    Event gate;
    std::atomic<bool> blocked{false};
    Journal journal;
    executor.DoExecute([&] {
        blocked = true;
        gate.WaitQuietly(U_INFINITE_TIMEOUT);
        journal.Add("first");
    });
    ASSERT_TRUE(WaitUntil([&] { return blocked.load(); }));
    executor.DoExecute([&] { journal.Add("second"); });
    executor.DoExecute([&] { journal.Add("third"); });

    std::function<void()> refused = [&] { journal.Add("refused"); };
    try {
        executor.DoExecute(std::move(refused));
        FAIL() << "a third queued function was accepted";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ(e.GetCode(), EWTRYAGAIN);
        EXPECT_STREQ(e.GetMessage(), "Function queue is full. Try again later.");
    }
    // The refused function was not taken.
    ASSERT_TRUE(static_cast<bool>(refused));

    gate.SignalAll();
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 3; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"first", "second", "third"}));
    executor.DoExecute(std::move(refused));
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 4; }));
    executor.StopAndJoin();
}

TEST(SerializeExecutorTest, AThrowingFunctionIsLoggedAndTheNextStillRuns) {
    tolmtest::LogCapture log(MODULE);
    SerializeExecutor2 executor(4, "DeviceScanner", MODULE);
    std::atomic<bool> next{false};
    executor.DoExecute([] { throw std::runtime_error("scan failed"); });
    executor.DoExecute(std::function<void()>()); // an empty function: the standard bad call
    executor.DoExecute([&] { next = true; });
    ASSERT_TRUE(WaitUntil([&] { return next.load(); }));
    executor.StopAndJoin();
    EXPECT_EQ(CountLines(log, "Exception in Executor DeviceScanner from function : scan failed\n"), 1);
    EXPECT_EQ(CountLines(log, "Executor DeviceScanner start...\n"), 1);
    EXPECT_EQ(CountLines(log, "Executor DeviceScanner stop\n"), 1);
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST(SerializeExecutorTest, ExecuteWithCallbackHandsTheResultOrTheExceptionToTheCallback) {
    SerializeExecutor2 executor(4, "RpcExecutor", MODULE);
    std::promise<int> value;
    std::promise<std::string> failure;
    executor.ExecuteWithCallback([] { return 42; }, [&](std::future<int> f) { value.set_value(f.get()); });
    executor.ExecuteWithCallback([]() -> int { throw std::runtime_error("no answer"); },
                                 [&](std::future<int> f) {
                                     try {
                                         f.get();
                                         failure.set_value("no exception");
                                     } catch (const std::runtime_error& e) {
                                         failure.set_value(e.what());
                                     }
                                 });
    auto v = value.get_future();
    auto e = failure.get_future();
    ASSERT_EQ(v.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(v.get(), 42);
    ASSERT_EQ(e.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(e.get(), "no answer");
    executor.StopAndJoin();
}

TEST(SerializeExecutorTest, StopAndJoinDropsTheQueuedFunctionsAndClosesTheExecutor) {
    tolmtest::LogCapture log(MODULE);
    auto executor = std::make_unique<SerializeExecutor2>(16, "CommandExecutor", MODULE);
    Event gate;
    std::atomic<bool> running{false};
    std::atomic<bool> runningDone{false};
    std::atomic<int> queuedRuns{0};
    executor->DoExecute([&] {
        running = true;
        gate.WaitQuietly(U_INFINITE_TIMEOUT);
        runningDone = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    for (int i = 0; i < 3; ++i)
        executor->DoExecute([&] { ++queuedRuns; });
    // A caller waiting for a reply that is dropped hears of it instead of hanging.
    auto reply = std::make_shared<std::promise<int>>();
    std::future<int> replyFuture = reply->get_future();
    executor->ExecuteWithCallback([] { return 1; }, [reply](std::future<int> f) { reply->set_value(f.get()); });
    reply.reset();

    std::thread stopper([&] { executor->StopAndJoin(); });
    U_Sleep(100);
    EXPECT_FALSE(runningDone);
    gate.SignalAll();
    stopper.join();
    EXPECT_TRUE(runningDone);
    EXPECT_EQ(queuedRuns, 0);
    ASSERT_EQ(replyFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    try {
        replyFuture.get();
        FAIL() << "a dropped function delivered a reply";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }

    // Closed for good: refused at once, never queued to wait for ever.
    EXPECT_THROW(executor->DoExecute([&] { ++queuedRuns; }), UtilsCpp::NotAuthorizedException);
    bool called = false;
    EXPECT_THROW(executor->ExecuteWithCallback([] { return 0; }, [&](std::future<int>) { called = true; }),
                 UtilsCpp::NotAuthorizedException);
    executor.reset();
    EXPECT_FALSE(called);
    EXPECT_EQ(queuedRuns, 0);
    EXPECT_EQ(CountLines(log, "Executor CommandExecutor stop\n"), 1);
}

TEST(SerializeExecutorTest, AFunctionMaySubmitToItsOwnExecutor) {
    SerializeExecutor2 executor(2, "Reentrant", MODULE);
    Journal journal;
    executor.DoExecute([&] {
        executor.DoExecute([&] { journal.Add("inner"); });
        journal.Add("outer");
    });
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 2; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"outer", "inner"}));
    executor.StopAndJoin();
}

TEST(SerializeExecutorTest, ConcurrentProducersEachSeeTheirAcceptedFunctionsRunInOrder) {
    constexpr int PRODUCERS = 6;
    constexpr int EACH = 300;
    SerializeExecutor2 executor(16, "Busy", MODULE);
    std::vector<int> last(PRODUCERS, -1); // touched by the worker only
    std::atomic<int> outOfOrder{0};
    std::atomic<int> ran{0};
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            for (int n = 0; n < EACH; ++n) {
                try {
                    executor.DoExecute([&, p, n] {
                        if (n <= last[p])
                            ++outOfOrder;
                        last[p] = n;
                        ++ran;
                    });
                    ++accepted;
                } catch (const UtilsCpp::TryAgainException&) {
                    std::this_thread::yield();
                }
            }
        });
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(WaitUntil([&] { return ran == accepted; }));
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(outOfOrder, 0);
    executor.StopAndJoin();
}

TEST(SerializeExecutorTest, CapacityZeroIsRefusedAndAForgottenStopIsDoneByTheDestructor) {
    EXPECT_THROW(SerializeExecutor2(0, "Nothing", MODULE), UtilsCpp::InvalidArgumentException);

    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(MODULE);
    {
        SerializeExecutor2 executor(1, "Forgotten", MODULE);
        std::atomic<bool> ran{false};
        executor.DoExecute([&] { ran = true; });
        ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
    }
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("!m_thread.joinable()"), std::string::npos) << asserts.messages()[0];
    EXPECT_EQ(CountLines(log, "Executor Forgotten stop\n"), 1);

    // StopAndJoin twice: asserted, nothing else.
    asserts.clear();
    SerializeExecutor2 executor(1, "Twice", MODULE);
    executor.StopAndJoin();
    executor.StopAndJoin();
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("m_thread.joinable()"), std::string::npos);
}

} // namespace

} // namespace serialize_executor_test
