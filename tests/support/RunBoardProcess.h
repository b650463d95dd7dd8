// scripts/run-board run as a terminal runs a foreground command: in a process group of its own,
// started from a given folder, stopped by a Ctrl-C to the whole group. The destructor kills
// whatever of the group is left, whatever the test's outcome (the script's simulator and servers
// run in sessions of their own and end with the script). Also the board's files the script
// writes ("peers": ports and process ids of the run), checks on processes by id, programs run
// beside the board, and the waits of the board tests with their limits.
#pragma once

#include "support/TempDir.h"
#include "support/TextLines.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolmtest {

// Limits of the board tests' waits, for a machine busy with builds and with other boards' tests
// (each board runs tolmd under the sanitizers, a simulator, two servers and the script):
// the board started and its device read, or a server of the board started again;
constexpr int kBoardStartMs = 120000;
// the script ended after a Ctrl-C or after tolmd's kill;
constexpr int kBoardStopMs = 60000;
// the exchange of the next minute's occurrence of a server's schedule carried out.
constexpr int kNextExchangeMs = 150000;

// Waits for a condition on a board's files, as WaitFor does, but looks every 100 ms: the
// conditions read logs and datasets and run gzip, and several boards looking every few
// milliseconds would take the machine from the boards they wait for.
inline bool WaitOnBoard(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class RunBoardProcess {
public:
    struct Programs {
        std::string script;
        std::string tolmd;
        std::string sim;
    };

    // The script's output goes to `board` + ".out" (appended, so that the runs of one board
    // follow each other).
    RunBoardProcess(const Programs& programs, const std::string& callerDir, const std::string& board,
                    const std::vector<std::string>& options)
        : m_log(board + ".out") {
        std::vector<std::string> args = {"/bin/bash", programs.script, "--board", board,
                                         "--tolmd",   programs.tolmd,  "--sim",   programs.sim};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawn_file_actions_addchdir_np(&files, callerDir.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &stops);
        const int err = posix_spawn(&m_pid, argv[0], &files, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (err != 0)
            m_pid = -1;
    }
    ~RunBoardProcess() {
        if (m_pid > 0 && !m_reaped) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pid > 0)
            kill(-m_pid, SIGKILL);
    }
    RunBoardProcess(const RunBoardProcess&) = delete;
    RunBoardProcess& operator=(const RunBoardProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // The script's process id, also the id of its process group.
    pid_t pid() const { return m_pid; }
    bool running() {
        if (m_reaped)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid)
            return true;
        m_reaped = true;
        m_status = status;
        return false;
    }
    // Ctrl-C in the terminal: SIGINT to the whole foreground group.
    void interrupt() const { kill(-m_pid, SIGINT); }
    // Whether a process of the group still exists.
    bool groupAlive() const { return kill(-m_pid, 0) == 0 || errno != ESRCH; }
    int status() const { return m_status; }
    std::string output() const { return TempDir::read(m_log); }

    // The "name=value" lines of the board's "peers" file; empty until the script wrote it whole.
    static std::map<std::string, std::string> Peers(const std::string& board) {
        std::map<std::string, std::string> peers;
        for (const std::string& line : Lines(TempDir::read(board + "/peers"))) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                peers[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return peers;
    }

    // Whether a process of that id exists (a zombie counts: its parent has not reaped it yet).
    static bool ProcessExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
};

// A program a test runs beside the board (a subscriber on the board's broker, a server started
// again on its port), its standard output and error appended to a file; killed and reaped by the
// destructor.
class BesideTheBoard {
public:
    BesideTheBoard(std::vector<std::string> args, const std::string& out) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~BesideTheBoard() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    BesideTheBoard(const BesideTheBoard&) = delete;
    BesideTheBoard& operator=(const BesideTheBoard&) = delete;

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace tolmtest
