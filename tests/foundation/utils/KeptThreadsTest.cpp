#include "foundation/utils/KeptThreads.h"

#include "ExecutorTestTask.h"
#include "foundation/base/Event.h"
#include "foundation/base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kept_threads_test {

namespace {

using tolmtest::WaitUntil;
using UtilsCpp::KeptThreads;

std::string KernelName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool Listed(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Runs one after the other share one named thread, which outlives them until it is let go; runs
// at the same time each get a thread, and the threads stay for what comes next.
TEST(KeptThreadsTest, RunsOneAfterTheOtherShareOneNamedThreadThatEndsWhenLetGo) {
    KeptThreads threads("MqttNetworkOfTheTest");
    std::atomic<pid_t> tid{0};
    for (int i = 0; i < 3; ++i) {
        std::atomic<pid_t> ran{0};
        std::string name;
        auto run = threads.Start([&] {
            ran = U_ThreadGetCurrentThreadId();
            name = KernelName(ran);
        });
        run->Join();
        EXPECT_EQ(name, "MqttNetworkOfTh");
        if (i == 0)
            tid = ran.load();
        EXPECT_EQ(ran, tid) << "run " << i;
    }
    EXPECT_TRUE(Listed(tid));

    // Two at once: the second gets a thread of its own.
    UtilsCpp::Event release;
    std::atomic<pid_t> first{0}, second{0};
    auto one = threads.Start([&] {
        first = U_ThreadGetCurrentThreadId();
        release.WaitQuietly(10000);
    });
    auto two = threads.Start([&] { second = U_ThreadGetCurrentThreadId(); });
    two->Join();
    ASSERT_TRUE(WaitUntil([&] { return first != 0; }));
    EXPECT_NE(first, second);
    release.SignalAll();
    one->Join();

    threads.EndIdle();
    // A joined thread may still be listed for the moment its exit takes.
    EXPECT_TRUE(WaitUntil([&] { return !Listed(first) && !Listed(second); }));
    // And a later run starts a thread again.
    bool ran = false;
    threads.Start([&] { ran = true; })->Join();
    EXPECT_TRUE(ran);
}

// A run's function knows it is on its own thread (a listener that stops its own loop cannot wait
// for it); its caller does not.
TEST(KeptThreadsTest, ARunTellsItsOwnThreadFromItsCallers) {
    KeptThreads threads("Own");
    std::shared_ptr<KeptThreads::Run> run;
    UtilsCpp::Event started, handed;
    std::atomic<bool> inside{false};
    run = threads.Start([&] {
        started.SignalAll();
        handed.WaitQuietly(10000);
        inside = run->OnItsThread();
    });
    ASSERT_TRUE(started.WaitQuietly(10000));
    EXPECT_FALSE(run->OnItsThread());
    handed.SignalAll();
    run->Join();
    EXPECT_TRUE(inside);
}

std::vector<int> CpusOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// A run takes the CPUs of the thread that starts it, as a thread that one created would: a kept
// thread does not carry the CPUs of the run before it, pinned or not.
TEST(KeptThreadsTest, ARunTakesTheCpusOfTheThreadThatStartedIt) {
    const std::vector<int> all = CpusOfThisThread();
    if (all.size() < 2)
        GTEST_SKIP() << "one CPU: nothing to tell apart";
    KeptThreads threads("Cpus");
    auto cpusOfARunStartedOn = [&](const std::vector<int>& starter) {
        std::vector<int> seen;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : starter)
                CPU_SET(cpu, &set);
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
            threads.Start([&] { seen = CpusOfThisThread(); })->Join();
        }).join();
        return seen;
    };
    for (const std::vector<int>& starter : {all, std::vector<int>{all[1]}, all, std::vector<int>{all[0]}})
        EXPECT_EQ(cpusOfARunStartedOn(starter), starter);
}

} // namespace

} // namespace kept_threads_test
