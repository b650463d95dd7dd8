// Starting a board program (U_ProcessRunAndWaitEx of /bin/true) in a process that looks like the
// gateway on a busy board: 64 MiB of memory written and 40 idle threads. Beside it, in the same
// run and taking turns with it, the C library's posix_spawn with waitpid (the reference the start
// is built after: the start adds its own steps, a process group, the closing of descriptors, the
// signal actions, the report of a failure), and fork with execve and waitpid (a start that copies
// the process: page tables copied, every page write-protected for copy-on-write).
//
// Each turn starts a program kTurnStarts times; the figures are per iteration of kTurns turns.
#include "foundation/base/Process.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kTouchedBytes = 64 * 1024 * 1024;
constexpr int kIdleThreads = 40;
constexpr int kTurns = 4;
constexpr int kTurnStarts = 25;

char kTrue[] = "/bin/true";

// 64 MiB written and 40 threads waiting on a condition, for the life of the object.
class GatewayLikeProcess {
public:
    GatewayLikeProcess() : m_memory(new char[kTouchedBytes]) {
        memset(m_memory.get(), 1, kTouchedBytes);
        for (int i = 0; i < kIdleThreads; ++i) {
            m_idle.emplace_back([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop; });
            });
        }
    }
    ~GatewayLikeProcess() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_idle)
            t.join();
    }
    GatewayLikeProcess(const GatewayLikeProcess&) = delete;
    GatewayLikeProcess& operator=(const GatewayLikeProcess&) = delete;

private:
    std::unique_ptr<char[]> m_memory;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<std::thread> m_idle;
};

bool StartTrue() {
    const char* argv[] = {kTrue};
    int status = -1;
    return U_ProcessRunAndWaitEx(1, argv, nullptr, 0, &status, nullptr, nullptr) == 0 && status == 0;
}

bool Collected(pid_t pid) {
    int ws = 0;
    return waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

bool SpawnTrue() {
    char* argv[] = {kTrue, nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, kTrue, nullptr, nullptr, argv, environ) == 0 && Collected(pid);
}

bool ForkTrue() {
    char* argv[] = {kTrue, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execve(kTrue, argv, environ);
        _exit(127);
    }
    return pid > 0 && Collected(pid);
}

template <class Start> void RunPaired(benchmark::State& state, Start&& reference) {
    GatewayLikeProcess process;
    bool ok = true;
    const auto turnOf = [&ok](auto&& start) {
        return [&ok, start] {
            return tolmbench::Timed([&ok, start] {
                for (int i = 0; i < kTurnStarts; ++i)
                    ok = start() && ok;
            });
        };
    };
    tolmbench::RunInterleaved(state, kTurns, turnOf(StartTrue), turnOf(reference));
    if (!ok)
        state.SkipWithError("a start of /bin/true failed");
    state.SetItemsProcessed(state.iterations() * kTurns * kTurnStarts);
}

void BM_StartVsPosixSpawn(benchmark::State& state) {
    RunPaired(state, SpawnTrue);
}
BENCHMARK(BM_StartVsPosixSpawn)->Iterations(1)->Repetitions(9)->UseRealTime();

void BM_StartVsFork(benchmark::State& state) {
    RunPaired(state, ForkTrue);
}
BENCHMARK(BM_StartVsFork)->Iterations(1)->Repetitions(9)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_StartVsPosixSpawn", "posix_spawn and waitpid, interleaved",
                        "program start in a 64 MiB, 40-thread process vs posix_spawn", 0.8);
TOLM_BENCH_PAIRED_RATIO("BM_StartVsFork", "fork, execve and waitpid, interleaved",
                        "program start in a 64 MiB, 40-thread process vs fork", 2.0);

} // namespace
