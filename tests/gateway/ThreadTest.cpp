/*
 * Checks the life cycle of Thread: starting, asking to stop, joining, restarting, detaching and
 * being destroyed. FuncThread makes a lambda the thread's body, so a test and its body share state
 * through captured atomics, promises or events. A started body runs at its own pace, so tests poll
 * with Eventually, wait on an event or join before checking what it did. Objects captured by
 * reference are declared ahead of the thread and so outlive it.
 */
#include "gateway/Thread.h"

#include "TraceSandbox.h"
#include "foundation/base/Event.h"
#include "gateway/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace thread_test {

namespace {

using namespace std::chrono_literals;

// A thread whose body is a function of the test; the body sees the thread object.
class FuncThread : public Thread {
public:
    FuncThread(const std::string& name, std::function<void(FuncThread&)> body)
        : Thread(name), m_body(std::move(body)) {}
    ~FuncThread() override = default;

    void* arg() const { return m_arg; }

protected:
    void EntryPoint() override { m_body(*this); }

private:
    std::function<void(FuncThread&)> m_body;
};

// Waits (bounded) until the predicate holds.
bool Eventually(const std::function<bool()>& pred) {
    // The predicate is tested before the deadline, so one that already holds returns true without
    // a sleep. A predicate that blocks is not cut short.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string KernelName(pid_t tid) {
    // The entry exists while the thread does; for a thread that is gone the open fails and the
    // result is empty, so the caller keeps the body running meanwhile.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(Thread, RunsItsBodyWithItsArgumentUntilAskedToStop) {
    int value = 7;
    std::atomic<void*> seenArg{nullptr};
    std::atomic<int> rounds{0};
    FuncThread thread("Worker", [&](FuncThread& self) {
        // Stored before the first increment of rounds, so a test that has seen rounds grow can
        // read this run's argument.
        seenArg = self.arg();
        while (!self.Stopping()) {
            ++rounds;
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(thread.Started());
    thread.Start(&value, false);
    ASSERT_TRUE(Eventually([&] { return rounds > 0; }));
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.Stopping());
    EXPECT_EQ(seenArg.load(), &value);

    thread.StopAndJoin();
    EXPECT_FALSE(thread.Started());
    EXPECT_TRUE(thread.Stopping()); // the request stays until the next start

    // Once joined it may be started again, with the stop request cleared.
    int before = rounds;
    // The old body is joined, so rounds stands still at before; a larger value can come only from
    // the new run.
    thread.Start(nullptr, false);
    ASSERT_TRUE(Eventually([&] { return rounds > before; }));
    EXPECT_FALSE(thread.Stopping());
    EXPECT_EQ(seenArg.load(), nullptr);
    thread.StopAndJoin();
}

TEST(Thread, RefusesASecondStartUntilTheFirstIsJoined) {
    std::promise<void> release;
    auto released = release.get_future().share();
    FuncThread thread("Busy", [released](FuncThread&) { released.wait(); });
    thread.Start(nullptr, false);
    ASSERT_TRUE(Eventually([&] { return thread.Started(); }));
    try {
        thread.Start(nullptr, false);
        ADD_FAILURE() << "second start accepted";
    } catch (const PosixException& e) {
        EXPECT_STREQ(e.what(), "Thread already running");
    }
    EXPECT_TRUE(thread.Started());
    release.set_value();
    // Started() turns false when the body returns, ahead of any Join, so it does not tell whether
    // a new start would be accepted.
    ASSERT_TRUE(Eventually([&] { return !thread.Started(); }));
    // The body has ended, but its system thread is not joined yet: still refused.
    EXPECT_THROW(thread.Start(nullptr, false), PosixException);
    thread.Join();
    EXPECT_FALSE(thread.Started());
}

TEST(Thread, JoinReturnsAtOnceWithoutAThreadAndWarnsWhenJoiningItself) {
    tolmtest::TraceSandbox trace;
    FuncThread never("Never", [](FuncThread&) {});
    auto start = std::chrono::steady_clock::now();
    never.Join();
    never.StopAndJoin();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    std::atomic<bool> returned{false};
    FuncThread self("SelfJoin", [&](FuncThread& t) {
        // Waiting for its own end would hang the thread; the call is expected to trace a warning
        // and return.
        t.Join();
        returned = true;
    });
    self.Start(nullptr, false);
    self.Join();
    EXPECT_TRUE(returned);
    self.Join(); // already joined
    EXPECT_NE(trace.current().find("[4][Utils   ] Avoid joining itself\n"), std::string::npos) << trace.current();
}

TEST(Thread, KernelNameIsTheFirstFifteenCharactersOfTheName) {
    struct Case {
        std::string name;
        std::string kernel;
    };
    // A Linux thread name holds 16 bytes with its terminating null, which leaves 15 characters:
    // the 20 letters A to T are cut after O.
    const Case cases[] = {{"Logging", "Logging"}, {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"}};
    for (const auto& c : cases) {
        std::atomic<pid_t> tid{0};
        std::promise<void> release;
        auto released = release.get_future().share();
        FuncThread thread(c.name, [&, released](FuncThread&) {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            released.wait();
        });
        thread.Start(nullptr, false);
        // A nonzero id shows that the body runs; the unset promise then keeps it alive while its
        // name is read.
        ASSERT_TRUE(Eventually([&] { return tid != 0; }));
        EXPECT_EQ(KernelName(tid), c.kernel);
        release.set_value();
        thread.Join();
    }
}

TEST(Thread, DetachedThreadIsNeverJoinedAndStaysMarkedStarted) {
    // The signal is the body's last touch of anything the test owns: once it is seen, the event,
    // the body and the object may go while the runner finishes on its own.
    U_Event done;
    ASSERT_EQ(U_EventInit(&done, 0), 0);
    FuncThread thread("Detached", [&done](FuncThread&) { (void)U_EventSignalAll(&done); });
    thread.Start(nullptr, true);
    ASSERT_TRUE(U_EventWait(&done, 10000, nullptr));
    // The mark outlasts the body of a detached thread, so the Start below is refused although Join
    // returns at once.
    EXPECT_TRUE(thread.Started());
    auto start = std::chrono::steady_clock::now();
    thread.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_THROW(thread.Start(nullptr, false), PosixException);
    EXPECT_EQ(U_EventClean(&done), 0);
}

TEST(Thread, DestroyingAnUnjoinedThreadWhoseBodyEndedIsReportedAndCollectsIt) {
    tolmtest::AssertCapture asserts;
    {
        std::atomic<bool> ran{false};
        FuncThread thread("Forgotten", [&](FuncThread&) { ran = true; });
        thread.Start(nullptr, false);
        // Both conditions are needed: Started() is also false before a thread begins, and ran
        // alone may be true while the body is still finishing.
        ASSERT_TRUE(Eventually([&] { return ran && !thread.Started(); }));
    }
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("Forgotten"), std::string::npos);
}

TEST(ThreadDeathTest, DestroyingAThreadWhoseBodyStillRunsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // Nothing in the block asks the body to stop before the object is destroyed. The empty pattern
    // matches whatever the child prints, so its death alone decides.
    EXPECT_DEATH(
        {
            FuncThread thread("Running", [](FuncThread& self) {
                while (!self.Stopping())
                    std::this_thread::sleep_for(1ms);
            });
            thread.Start(nullptr, false);
        },
        "");
}

TEST(ThreadDeathTest, AnExceptionLeavingTheBodyIsLoggedAsCriticalAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    tolmtest::TraceSandbox trace;
    // Join keeps the object intact until the exception ends the child; without it the destructor
    // could end the process first.
    EXPECT_DEATH(
        {
            FuncThread thread("Crasher", [](FuncThread&) { throw std::runtime_error("body failed"); });
            thread.Start(nullptr, false);
            thread.Join();
        },
        "body failed");
    // The child wrote this trace; the parent reads it through the sandbox created before the fork.
    std::string text = trace.current();
    EXPECT_NE(text.find("[7][Utils   ] Thread.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(" Thread exit Crasher\n"), std::string::npos) << text;
}

} // namespace

} // namespace thread_test
