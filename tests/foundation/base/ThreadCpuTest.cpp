#include "foundation/base/ThreadCpu.h"
#include "foundation/base/Status.h"
#include "foundation/base/Thread.h"
#include "foundation/base/Time.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace thread_cpu_test {

namespace {

constexpr uint64_t kBurnNs = 20 * 1000 * 1000;

uint64_t OwnCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// What a counted thread does: takes its name, spins until it has used kBurnNs of CPU and notes
// what it used.
struct Burner {
    std::string name;
    uint64_t usedNs = 0;
};

void Burn(Burner& burner) {
    pthread_setname_np(pthread_self(), burner.name.c_str());
    while (OwnCpuNs() < kBurnNs) {
    }
    burner.usedNs = OwnCpuNs();
}

int JoinableRoutine(void* arg) {
    Burn(*static_cast<Burner*>(arg));
    return 0;
}

// The table by name: threads ended and their CPU.
std::map<std::string, std::pair<uint64_t, uint64_t>> Table() {
    std::vector<U_ThreadEndedCpu> entries(U_THREAD_CPU_NAMES + 1);
    entries.resize(U_ThreadGetEndedCpu(entries.data(), entries.size()));
    std::map<std::string, std::pair<uint64_t, uint64_t>> table;
    for (const U_ThreadEndedCpu& entry : entries)
        table[entry.name] = {entry.threads, entry.cpuNs};
    return table;
}

// The same from the file's lines "<name>\t<threads>\t<CPU ns>".
std::map<std::string, std::pair<uint64_t, uint64_t>> FileTable(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::pair<uint64_t, uint64_t>> table;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        uint64_t threads = 0, ns = 0;
        if (std::getline(fields, name, '\t') && fields >> threads >> ns)
            table[name] = {threads, ns};
    }
    return table;
}

// Threads of both kinds the base library starts, each counted once at its end under the name it
// carries then, with at least the CPU it saw itself use; the board's file shows the same table.
TEST(ThreadCpuTest, EveryThreadStartedHereIsCountedAtItsEndByNameInTheTableAndTheFile) {
    tolmtest::SandboxRoot root;
    std::filesystem::create_directories(root.host("/var/run"));
    ASSERT_EQ(U_ThreadSetEndedCpuFile("/var/run/app.threads"), 0);

    Burner joinable{"CpuJoinable", 0};
    U_Thread thread{};
    ASSERT_EQ(U_ThreadInit(&thread, JoinableRoutine, &joinable, 0), 0);
    ASSERT_EQ(U_ThreadStart(&thread), 0);
    ASSERT_TRUE(U_ThreadWaitEx(&thread, 10000, nullptr, nullptr));
    ASSERT_EQ(U_ThreadClean(&thread), 0);

    Burner detached{"CpuDetached", 0};
    auto routine = [](void* arg) -> void* {
        Burn(*static_cast<Burner*>(arg));
        return nullptr;
    };
    ASSERT_EQ(U_ThreadCreateDetached(routine, &detached, 0, "unnamed yet"), 0);
    // A detached thread has nothing to join: its end is seen in the table.
    for (int i = 0; i < 10000 && Table().count("CpuDetached") == 0; ++i)
        U_Sleep(1);

    const auto table = Table();
    const auto file = FileTable(root.host("/var/run/app.threads"));
    ASSERT_EQ(U_ThreadSetEndedCpuFile(nullptr), 0);
    for (const Burner* burner : {&joinable, &detached}) {
        SCOPED_TRACE(burner->name);
        ASSERT_EQ(table.count(burner->name), 1u);
        EXPECT_EQ(table.at(burner->name).first, 1u);
        EXPECT_GE(table.at(burner->name).second, burner->usedNs);
        ASSERT_EQ(file.count(burner->name), 1u);
        EXPECT_EQ(file.at(burner->name), table.at(burner->name));
    }
    EXPECT_EQ(table.count("unnamed yet"), 0u);
    EXPECT_FALSE(std::filesystem::exists(root.host("/var/run/app.threads.tmp")));
}

// Past its bound the table holds the threads of further names under one entry; a child process
// fills it, so that this process's table stays open to the other tests.
TEST(ThreadCpuTest, NamesPastTheBoundAreCountedTogether) {
    EXPECT_EXIT(
        {
            // The names this process has ended already (other tests) take their places first.
            const size_t fitting = U_THREAD_CPU_NAMES - Table().size();
            const size_t past = 3;
            for (size_t i = 0; i < fitting + past; ++i) {
                std::thread([i] {
                    pthread_setname_np(pthread_self(), ("Bounded" + std::to_string(i)).c_str());
                    U_ThreadCountCpuAtEnd();
                    U_ThreadCountCpuAtEnd(); // counted once all the same
                }).join();
            }
            const auto table = Table();
            const bool bounded = table.size() == U_THREAD_CPU_NAMES + 1 && table.count(kThreadCpuOtherNames) == 1 &&
                                 table.at(kThreadCpuOtherNames).first == past &&
                                 table.count("Bounded" + std::to_string(fitting - 1)) == 1 &&
                                 table.count("Bounded" + std::to_string(fitting)) == 0;
            std::exit(bounded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace thread_cpu_test
