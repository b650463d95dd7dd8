#include "app/StopOnSignal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolmbench {
namespace {

// How long the processes have to end on SIGTERM (tolmd stops its modules, run-board its peers,
// on a loaded machine), then how long SIGKILL may take.
constexpr auto kTermLimit = std::chrono::seconds(30);
constexpr auto kKillLimit = std::chrono::seconds(10);

std::atomic<bool> g_stopping{false};
std::terminate_handler g_previousTerminate = nullptr;

// The signals that stop the program: those of them its starter left ignored stay so (nohup's
// SIGHUP, the SIGINT of a shell's background command).
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] void WaitForTheEnd() {
    for (;;)
        pause();
}

// A benchmark whose processes the stop ended may fail on an exception nobody catches: it waits for
// the stop to end the program instead.
[[noreturn]] void OnTerminate() {
    if (g_stopping)
        WaitForTheEnd();
    if (g_previousTerminate != nullptr)
        g_previousTerminate();
    std::abort();
}

// The processes descended from this one that have not ended (zombies count as ended), found
// through the parent of every process of /proc.
std::vector<pid_t> LiveDescendants() {
    std::multimap<pid_t, pid_t> children;
    std::set<pid_t> zombies;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        // The command, in parentheses, may hold spaces: the state and the parent follow the last one.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        children.emplace(parent, pid);
        if (state == 'Z' || state == 'X')
            zombies.insert(pid);
    }
    std::vector<pid_t> live;
    std::vector<pid_t> next{getpid()};
    while (!next.empty()) {
        const pid_t pid = next.back();
        next.pop_back();
        auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it) {
            next.push_back(it->second);
            if (zombies.count(it->second) == 0)
                live.push_back(it->second);
        }
    }
    return live;
}

// Ends every process descended from this one: SIGTERM to each as it is found (a process may start
// others while it stops), SIGKILL to those left after kTermLimit. Returns how many there were and
// how many are left.
std::pair<size_t, size_t> EndDescendants() {
    std::set<pid_t> seen;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // This program's own children are reaped here: nothing else will any more.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> live = LiveDescendants();
        const auto spent = std::chrono::steady_clock::now() - start;
        if (live.empty() || spent > kTermLimit + kKillLimit)
            return {seen.size(), live.size()};
        for (pid_t pid : live) {
            const bool found = seen.insert(pid).second;
            if (spent > kTermLimit)
                kill(pid, SIGKILL);
            else if (found)
                kill(pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Removes the program's folders from the temporary folder; returns how many there were.
int RemoveFolders() {
    int removed = 0;
    std::error_code ec;
    const std::string prefix = FolderPrefix();
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(ec), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        std::error_code removing;
        std::filesystem::remove_all(entry.path(), removing);
        ++removed;
    }
    return removed;
}

void Watch(sigset_t signals) {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    // For good: no benchmark starts a process or prints a figure from now on.
    StopGate().lock();
    g_stopping = true;
    std::printf("tolm_bench_app: stopped by SIG%s: ending its processes and removing its folders\n", sigabbrev_np(sig));
    // Whatever fails here, the program still ends (an exception would wait for that end for good).
    try {
        const auto [ended, left] = EndDescendants();
        const int folders = RemoveFolders();
        const std::string still = left == 0 ? "" : ", " + std::to_string(left) + " still running";
        std::printf("tolm_bench_app: stopped: %zu processes ended%s, %d folders removed\n", ended, still.c_str(),
                    folders);
    } catch (const std::exception& e) {
        std::printf("tolm_bench_app: the stop failed: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The program ends as the signal ends it, for its parent to see.
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

StopOnSignal::StopOnSignal() {
    // Made first, so that it outlives this object at the program's end.
    (void)StopGate();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const sigset_t stops = StopSignals();
    sigset_t blocked = stops;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        kill(getpid(), SIGTERM); // gone already: the watch takes it as soon as it starts
    g_previousTerminate = std::set_terminate(OnTerminate);
    std::thread(Watch, stops).detach();
}

StopOnSignal::~StopOnSignal() {
    StopGate().lock();
    if (g_stopping)
        WaitForTheEnd();
}

std::mutex& StopGate() {
    static std::mutex s_gate;
    return s_gate;
}

std::string FolderPrefix() {
    return "tolm-bench-app-" + std::to_string(getpid()) + "-";
}

void BecomeChild(pid_t parent) {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
}

} // namespace tolmbench
