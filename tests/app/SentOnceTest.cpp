// Every dataset line reaches the server exactly once, whatever moment tolmd is killed at: tolmd on
// the sandbox board of `make run` (scripts/run-board, with its FTP server), acquiring every second,
// killed with SIGKILL at random moments over its dataset writes, the making and moving of its
// transfer files and their uploads, then started again on the same board, run after run. At the
// end a last run with no acquisition sends what is left, and every line that was ever seen on the
// board is in exactly one of the server's files.
//
// The moments are drawn from a seed, printed, so that a failing sequence can be run again:
// TOLM_SENT_ONCE_SEED=<seed> repeats it, TOLM_SENT_ONCE_KILLS=<n> changes the number of kills.
#include "support/BoardDataLines.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using tolmtest::BoardTolmdPid;
using tolmtest::RunBoardProcess;
using tolmtest::TempDir;
using tolmtest::WaitFor;

const RunBoardProcess::Programs kPrograms = {RUN_BOARD_SCRIPT, TOLMD_PROGRAM, TOLM_SIM_PROGRAM};

unsigned long EnvNumber(const char* name, unsigned long otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// The FTP server's log of the current run: from the last start of the server.
std::string ThisRunsFtpLog(const std::string& board) {
    const std::string log = TempDir::read(board + "/ftp.log");
    const size_t started = log.rfind("run-board: FTP server started");
    return started == std::string::npos ? std::string() : log.substr(started);
}

// What a kill is aimed at, each followed by a random delay within `jitterMs`.
struct Moment {
    const char* what;
    const char* logLine; // the line of this run's FTP log the delay starts from; none: tolmd's start
    int jitterMs;
};
const Moment kMoments[] = {
    {"the start, its exchange and the lines after it", nullptr, 12000},
    {"an upload", "<- STOR DATA/", 400},
    {"a file just renamed on the server", "<- RNTO /DATA/", 60},
    {"the lines after an exchange", "<- QUIT", 3000},
};

// Each start as after a power cut, whose reboot empties the board's /tmp: the board's own
// detection of a crash loop, which counts the starts there and sets settings aside after a few,
// is not what this test is about.
void AsAfterAReboot(const std::string& board) {
    std::error_code ec;
    std::filesystem::remove(board + "/root/tmp/bootSequence.tmp", ec);
}

// Every line seen on the board now, by time.
void NoteLines(const std::string& board, std::set<std::string>& seen) {
    for (const auto& entry : tolmtest::BoardLineCounts(board))
        seen.insert(entry.first);
}

TEST(SentOnce, KillsAtRandomMomentsLeaveEveryDatasetLineOnTheServerExactlyOnce) {
    const unsigned long seed = EnvNumber(
        "TOLM_SENT_ONCE_SEED", static_cast<unsigned long>(std::chrono::system_clock::now().time_since_epoch().count()));
    const unsigned long kills = EnvNumber("TOLM_SENT_ONCE_KILLS", 5);
    std::cout << "SentOnce: seed " << seed << " (TOLM_SENT_ONCE_SEED), " << kills << " kills" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);

    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);

    std::set<std::string> seen;
    pid_t previous = -1;
    for (unsigned long i = 0; i < kills; ++i) {
        // The first run has nothing to send at its start: its lines come first.
        const Moment& moment = kMoments[i == 0 ? 0 : random() % (sizeof kMoments / sizeof kMoments[0])];
        const int delayMs = static_cast<int>(random() % static_cast<unsigned long>(moment.jitterMs + 1));
        SCOPED_TRACE("kill " + std::to_string(i + 1) + " at " + moment.what + ", " + std::to_string(delayMs) +
                     " ms on");
        AsAfterAReboot(board);
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(WaitFor(
            [&] {
                const pid_t pid = BoardTolmdPid(board);
                return (pid > 0 && pid != previous && RunBoardProcess::ProcessExists(pid)) || !run.running();
            },
            90000))
            << run.output();
        ASSERT_TRUE(run.running()) << run.output();
        const pid_t tolmd = BoardTolmdPid(board);
        previous = tolmd;
        if (moment.logLine) {
            // Exchanges come at the start and at every minute; without one the kill goes now.
            (void)WaitFor(
                [&] { return ThisRunsFtpLog(board).find(moment.logLine) != std::string::npos || !run.running(); },
                90000);
        }
        // The random moment itself: what the kill lands on, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        NoteLines(board, seen);
        ASSERT_TRUE(run.running()) << run.output();
        ASSERT_EQ(kill(tolmd, SIGKILL), 0);
        tolmtest::ExpectTheScriptEndsAfterTheKill(run);
        NoteLines(board, seen);
    }

    // A last run that acquires nothing (an hour's period) sends what is left at its start, then
    // stops cleanly.
    AsAfterAReboot(board);
    RunBoardProcess run(kPrograms, caller, board, {"--period", "3600"});
    ASSERT_TRUE(run.started());
    auto allSent = [&] {
        return tolmtest::BoardFilesOf(board + "/work/data/acq1", "", "dataset_").empty() &&
               tolmtest::BoardFilesOf(board + "/work/data/ftp1", ".gz").empty() &&
               !std::filesystem::exists(board + "/work/data/acq1/export.commit");
    };
    ASSERT_TRUE(WaitFor([&] { return allSent() || !run.running(); }, 150000))
        << run.output() << TempDir::read(board + "/ftp.log");
    run.interrupt();
    ASSERT_TRUE(WaitFor([&] { return !run.running(); }, 90000)) << run.output();
    ASSERT_TRUE(allSent());

    const std::map<std::string, int> onServer = tolmtest::BoardLineCounts(board);
    EXPECT_GT(seen.size(), kills) << "too few lines to tell anything";
    for (const std::string& time : seen) {
        const auto found = onServer.find(time);
        EXPECT_EQ(found == onServer.end() ? 0 : found->second, 1) << "the line of " << time;
    }
    for (const auto& [time, count] : onServer)
        EXPECT_EQ(count, 1) << "the line of " << time << " is on the server " << count << " times";
}

} // namespace
