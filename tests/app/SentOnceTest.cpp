// Every dataset line reaches the server exactly once, whatever moment tolmd is killed at: tolmd on
// the sandbox board of `make run` (scripts/run-board, with its FTP server), acquiring every second,
// killed with SIGKILL at random moments over its dataset writes, the making and moving of its
// transfer files and their uploads, then started again on the same board, run after run. At the
// end a last run sends what is left, and every line that was ever seen on the board is in exactly
// one of the server's files.
//
// The moments are drawn from a seed, printed, so that a failing sequence can be run again. Every
// run draws the same schedule from a fixed seed, so that a red run is told from a flake by running
// it again; TOLM_SENT_ONCE_SEED=<seed> explores another (or repeats a printed one), and
// TOLM_SENT_ONCE_KILLS=<n> changes the number of kills.
#include "support/BoardDataLines.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sent_once_test {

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

// The last lines of tolmd's trace log on the board: what its stop did, which its output does not say.
std::string TraceTail(const std::string& board, size_t lines) {
    const std::vector<std::string> all = tolmtest::Lines(TempDir::read(board + "/root/APP/data/log/trace.log"));
    std::string tail;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail += all[i] + "\n";
    return tail;
}

// What a kill is aimed at, each followed by a random delay within `jitterMs`.
struct Moment {
    const char* what;
    const char* logLine; // the line of this run's FTP log the delay starts from; none: tolmd's start
                         // (for the first run: once it has its first lines)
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

// Every line on the board now: all its places after a kill, when the board is still and no
// dataset line may be in two places; its datasets alone while tolmd runs (often, so that each
// line is seen with its own time before an export takes it).
void NoteLines(const std::string& board, tolmtest::LineTally& seen) {
    const tolmtest::LinePlaces places = tolmtest::BoardLinePlaces(board);
    EXPECT_EQ(seen.settle(places, tolmtest::CommitInProgress(board)), "");
    EXPECT_EQ(tolmtest::DatasetLinesKeptTwice(places), "");
}
void NoteDatasetLines(const std::string& board, tolmtest::LineTally& seen) {
    seen.note(tolmtest::DatasetLinePlaces(board + "/work/data/acq1"));
}

TEST(SentOnce, KillsAtRandomMomentsLeaveEveryDatasetLineOnTheServerExactlyOnce) {
    constexpr unsigned long kDefaultSeed = 1766880000;
    const unsigned long seed = EnvNumber("TOLM_SENT_ONCE_SEED", kDefaultSeed);
    const unsigned long kills = EnvNumber("TOLM_SENT_ONCE_KILLS", 5);
    std::cout << "SentOnce: seed " << seed << " (TOLM_SENT_ONCE_SEED), " << kills << " kills" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);

    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);

    tolmtest::LineTally seen;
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
                NoteDatasetLines(board, seen);
                const pid_t pid = BoardTolmdPid(board);
                return (pid > 0 && pid != previous && RunBoardProcess::ProcessExists(pid)) || !run.running();
            },
            90000))
            << run.output();
        ASSERT_TRUE(run.running()) << run.output();
        const pid_t tolmd = BoardTolmdPid(board);
        previous = tolmd;
        if (i == 0) {
            // Enough lines for the last checks to tell anything, whatever moments the draw gives
            // the kills: a later run may be killed before its first line.
            ASSERT_TRUE(WaitFor(
                [&] {
                    NoteDatasetLines(board, seen);
                    return seen.size() > kills || !run.running();
                },
                90000))
                << run.output();
            ASSERT_TRUE(run.running()) << run.output();
        }
        if (moment.logLine) {
            // Exchanges come at the start and at every minute; without one the kill goes now.
            (void)WaitFor(
                [&] {
                    NoteDatasetLines(board, seen);
                    return ThisRunsFtpLog(board).find(moment.logLine) != std::string::npos || !run.running();
                },
                90000);
        }
        // The random moment itself: what the kill lands on, not a wait for anything.
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (std::chrono::steady_clock::now() < killAt) {
            NoteDatasetLines(board, seen);
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(20), killAt - std::chrono::steady_clock::now()));
        }
        NoteDatasetLines(board, seen);
        ASSERT_TRUE(run.running()) << run.output();
        ASSERT_EQ(kill(tolmd, SIGKILL), 0);
        tolmtest::ExpectTheScriptEndsAfterTheKill(run);
        NoteLines(board, seen);
    }

    // A last run sends what is left, at its start or at the next exchange, then stops cleanly. Its
    // period is an hour, yet when the run before was killed within its first minute the start puts
    // back that run's settings (a crash restore), so it may acquire every second: its own lines
    // can stay on the board. The lines seen before must all be on the server.
    AsAfterAReboot(board);
    RunBoardProcess run(kPrograms, caller, board, {"--period", "3600"});
    ASSERT_TRUE(run.started());
    const std::string server = board + "/ftp/DATA/";
    auto allSent = [&] {
        if (!tolmtest::BoardFilesOf(board + "/work/data/ftp1", ".gz").empty() ||
            std::filesystem::exists(board + "/work/data/acq1/export.commit"))
            return false;
        const tolmtest::LinePlaces places = tolmtest::BoardLinePlaces(board);
        for (const std::string& second : seen.seconds()) {
            const auto found = places.find(second);
            if (found == places.end() || tolmtest::PlacesUnder(found->second, server) < seen.lines(second))
                return false;
        }
        return true;
    };
    // What keeps allSent false, with the contents of the dataset files.
    auto leftOnBoard = [&] {
        std::string text = "left on the board:\n";
        for (const std::string& path : tolmtest::BoardFilesOf(board + "/work/data/acq1", ""))
            text += path + ":\n" + TempDir::read(path) + "\n";
        for (const std::string& path : tolmtest::BoardFilesOf(board + "/work/data/ftp1", ""))
            text += path + "\n";
        return text;
    };
    // The Ctrl-C below goes to this run's tolmd, not to the script before it has one: when the
    // runs before sent everything, allSent holds at once, and a Ctrl-C that comes while the script
    // is still starting tolmd may never reach it (tolmd then ran on past the wait for its end).
    ASSERT_TRUE(WaitFor(
        [&] {
            const pid_t pid = BoardTolmdPid(board);
            return (pid > 0 && pid != previous && RunBoardProcess::ProcessExists(pid)) || !run.running();
        },
        90000))
        << run.output();
    // Nor before the start's exchange is over: the lines seen before may all be on the server
    // already, while the start exports this run's first lines and has yet to send them.
    (void)WaitFor(
        [&] { return ThisRunsFtpLog(board).find("FTP session closed") != std::string::npos || !run.running(); },
        90000);
    ASSERT_TRUE(WaitFor([&] { return allSent() || !run.running(); }, 150000))
        << leftOnBoard() << run.output() << TempDir::read(board + "/ftp.log");
    ASSERT_TRUE(run.running()) << "the last run ended by itself:\n" << run.output();
    run.interrupt();
    ASSERT_TRUE(WaitFor([&] { return !run.running(); }, 90000)) << run.output() << "the end of the trace log:\n"
                                                                << TraceTail(board, 60);
    ASSERT_TRUE(allSent()) << leftOnBoard() << run.output() << TempDir::read(board + "/ftp.log");

    // Each line seen before once on the server, none of them left on the board; the last run's
    // own lines that reached it there once too (one transfer file holds all of a second's).
    const tolmtest::LinePlaces places = tolmtest::BoardLinePlaces(board);
    EXPECT_GT(seen.size(), kills) << "too few lines to tell anything";
    EXPECT_EQ(tolmtest::DatasetLinesKeptTwice(places), "");
    for (const auto& [second, where] : places) {
        const size_t onServer = tolmtest::PlacesUnder(where, server);
        const size_t expected = seen.lines(second);
        if (expected > 0) {
            EXPECT_EQ(where.size(), expected) << "the " << expected << " line(s) of " << second
                                              << " are on the board or the server " << where.size() << " times:\n"
                                              << tolmtest::PlacesText(where);
            continue;
        }
        tolmtest::LineTally own;
        own.note({{second, where}});
        EXPECT_LE(onServer, own.lines(second)) << "a line of " << second << " is on the server twice:\n"
                                               << tolmtest::PlacesText(where);
    }
}

} // namespace

} // namespace sent_once_test
