// The sandbox board of `make run`: scripts/run-board lays the board out in a folder of the test,
// starts the Modbus TCP simulator and tolmd in it, and the simulated device's readings become
// dataset lines; a Ctrl-C (SIGINT to the script's process group) stops tolmd and the simulator
// and leaves no process behind.
#include "data/Serializer.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using tolmtest::TempDir;
using tolmtest::WaitFor;

constexpr const char* kDevice = "simmeter";

// The script in a process group of its own, as a terminal runs a foreground command.
class RunBoard {
public:
    // The script starts in `callerDir`, as from a terminal's current folder.
    RunBoard(const std::string& callerDir, const std::string& board, const std::vector<std::string>& options)
        : m_log(board + ".out") {
        std::vector<std::string> args = {"/bin/bash", RUN_BOARD_SCRIPT, "--board", board,
                                         "--tolmd",   TOLMD_PROGRAM,    "--sim",   TOLM_SIM_PROGRAM};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    // Whatever the test's outcome, nothing of the board outlives it.
    ~RunBoard() {
        if (m_pid > 0 && !m_reaped) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pid > 0)
            kill(-m_pid, SIGKILL);
    }
    RunBoard(const RunBoard&) = delete;
    RunBoard& operator=(const RunBoard&) = delete;

    bool started() const { return m_pid > 0; }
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

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
};

// The data lines of a dataset file (after its three header lines).
std::vector<std::string> DataLines(const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : tolmtest::Lines(TempDir::read(path)))
        if (!line.empty())
            lines.push_back(line);
    if (lines.size() <= 3)
        return {};
    return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// A line of the seeded device with its three registers read: holding registers 1, 2 and 100.
bool HoldsTheRegisters(const std::string& text) {
    sidata::Deserializer line(text);
    int64_t lineTime = 0;
    line.getNext(lineTime);
    for (double expected : {1.0, 2.0, 100.0}) {
        sidata::DatasetValue value;
        line.getNext(value);
        if (value.isNull || value.rawDouble != expected)
            return false;
    }
    return lineTime > 0;
}

TEST(RunBoard, SimulatedDeviceReadingsBecomeDatasetLinesAndCtrlCStopsEverything) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    RunBoard run(caller, board, {"--period", "2"});
    ASSERT_TRUE(run.started());

    // Two acquisitions of the simulated device, one at least with every register read (the
    // simulator's holding register i holds i).
    const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
    auto done = [&] {
        const std::vector<std::string> lines = DataLines(dataset);
        return lines.size() >= 2 && std::any_of(lines.begin(), lines.end(), HoldsTheRegisters);
    };
    ASSERT_TRUE(WaitFor([&] { return done() || !run.running(); }, 15000)) << run.output() << TempDir::read(dataset);
    ASSERT_TRUE(done()) << run.output() << TempDir::read(dataset);
    ASSERT_TRUE(run.running()) << run.output();

    // The board's paths are the sandbox's.
    EXPECT_TRUE(std::filesystem::exists(board + "/root/var/run/app.pid"));

    run.interrupt();
    ASSERT_TRUE(WaitFor([&] { return !run.running(); }, 15000)) << run.output();
    ASSERT_TRUE(WIFEXITED(run.status())) << run.output();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.output();
    EXPECT_FALSE(run.groupAlive()) << "tolmd or the simulator outlived the script\n" << run.output();
    EXPECT_NE(run.output().find("tolmd ended with status 0"), std::string::npos) << run.output();
    // Everything the run made is inside the board, nothing in the folder it was started from.
    EXPECT_TRUE(std::filesystem::is_empty(caller));
}

} // namespace
