// Repeated crashes on the board of `make run` (scripts/run-board, with its FTP server as server 1
// and its broker as server 2): tolmd killed with SIGKILL at six starts in a row, each start
// counting itself in the crash counter, the fifth and sixth setting a settings file aside to find
// the one that brings the process down while the links to the servers stay. Every start after
// such a start puts the settings back from the archive the start before made, the counter goes
// once a start has stayed up for a minute, and no dataset line that was on disk is lost.
#include "foundation/json/JsonVal.h"
#include "support/BoardDataLines.h"
#include "support/BoardOfItsOwn.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace crash_restore_test {

namespace {

using tolmtest::RunBoardProcess;
using tolmtest::TempDir;
using tolmtest::WaitFor;
using tolmtest::WaitOnBoard;

const RunBoardProcess::Programs kPrograms = {RUN_BOARD_SCRIPT, TOLMD_PROGRAM, TOLM_SIM_PROGRAM};
constexpr const char* kDataset = "/work/data/acq1/dataset_simmeter_v2.json";
constexpr const char* kCounter = "/root/tmp/bootSequence.tmp";
constexpr const char* kBackups = "/work/data/config.backup";
// The change counter the test gives the two settings files the crash detection removes; the
// script's seed of a missing file has 1, so a file that holds at least this came back from an
// archive.
constexpr int64_t kMarkedChanges = 40;

std::string SettingsFile(const std::string& board, const std::string& name) {
    return board + "/work/data/config/" + name;
}

// The change counter of a settings file; -1 when the file is missing or does not read.
int64_t ChangeCounter(const std::string& path) {
    const std::shared_ptr<UtilsCpp::JsonVal> value = UtilsCpp::loadJsonVal(path);
    return value ? value->getNumber("cptModified", -1) : -1;
}

void MarkChanges(const std::string& path) {
    const std::shared_ptr<UtilsCpp::JsonVal> value = UtilsCpp::loadJsonVal(path);
    ASSERT_TRUE(value) << path;
    value->setAttribNumber("cptModified", kMarkedChanges);
    ASSERT_EQ(value->save(path), 0) << path;
}

TEST(CrashRestore, SixKilledStartsGetTheirSettingsBackAndAStartThatStaysUpClearsTheCount) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    {
        RunBoardProcess layout(kPrograms, caller, board, {"--layout-only"});
        ASSERT_TRUE(layout.started());
        ASSERT_TRUE(WaitFor([&] { return !layout.running(); }, 60000)) << layout.output();
    }
    MarkChanges(SettingsFile(board, "config.json"));
    MarkChanges(SettingsFile(board, "devices.json"));

    // Starts 1 to 4 only count; start 5 archives the settings and sets "config.json" aside, in
    // whose place a fresh one holds only the servers (which stay in force), start 6 puts it back
    // from that archive, archives again and sets "devices.json" aside (no device is read then;
    // the fresh one keeps the interfaces).
    std::set<std::string> written;
    for (int start = 1; start <= 6; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const size_t from = TempDir::read(board + ".out").size();
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        // The count is stored once its line is written: the kill waits for the file.
        const std::string counted = "Store " + std::to_string(start) + " to /tmp/bootSequence.tmp";
        ASSERT_TRUE(WaitFor(
            [&] {
                return (run.output().find(counted, from) != std::string::npos &&
                        TempDir::read(board + kCounter) == std::to_string(start)) ||
                       !run.running();
            },
            60000))
            << run.output();
        if (start == 6) {
            EXPECT_NE(run.output().find("Restoring backup file: ", from), std::string::npos) << run.output();
            // What start 5 gave up is what its archive brought back: whole.
            EXPECT_EQ(TempDir::read(SettingsFile(board, "config.json.crash")),
                      TempDir::read(SettingsFile(board, "config.json")));
            EXPECT_GE(ChangeCounter(SettingsFile(board, "devices.json.crash")), kMarkedChanges);
            const std::string devices = TempDir::read(SettingsFile(board, "devices.json"));
            EXPECT_NE(devices.find("\"network1\""), std::string::npos) << devices;
            EXPECT_NE(devices.find("\"network2\""), std::string::npos) << devices;
            EXPECT_EQ(devices.find("\"simmeter\""), std::string::npos) << devices;
        }
        if (start <= 5) {
            // Lines of this start on disk (a start without its servers' settings writes none).
            const size_t before = written.size();
            ASSERT_TRUE(WaitFor(
                [&] {
                    size_t fresh = 0;
                    for (const std::string& line : tolmtest::WholeDataLines(board + kDataset))
                        fresh += written.count(tolmtest::TransferTime(line)) == 0;
                    return fresh >= 2 || !run.running();
                },
                60000))
                << run.output();
            for (const std::string& line : tolmtest::WholeDataLines(board + kDataset))
                written.insert(tolmtest::TransferTime(line));
            written.erase("");
            // Start 5 too: its servers stayed in force.
            EXPECT_GT(written.size(), before);
            if (start == 5) {
                const std::string config = TempDir::read(SettingsFile(board, "config.json"));
                EXPECT_NE(config.find("\"server1\""), std::string::npos) << config;
                EXPECT_NE(config.find("\"server2\""), std::string::npos) << config;
            }
        }
        ASSERT_TRUE(run.running()) << run.output();
        const pid_t tolmd = tolmtest::BoardTolmdPid(board);
        ASSERT_GT(tolmd, 0);
        ASSERT_EQ(kill(tolmd, SIGKILL), 0);
        ExpectTheScriptEndsAfterTheKill(run);
        EXPECT_EQ(TempDir::read(board + kCounter), std::to_string(start));
    }

    // The seventh start puts back the archive of the sixth: both files are the test's again,
    // whatever the script seeded in place of the missing one.
    const size_t from = TempDir::read(board + ".out").size();
    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(WaitFor(
        [&] {
            return (run.output().find("Store 7 to /tmp/bootSequence.tmp", from) != std::string::npos &&
                    TempDir::read(board + kCounter) == "7") ||
                   !run.running();
        },
        60000))
        << run.output();
    EXPECT_NE(run.output().find("Restoring backup file: ", from), std::string::npos) << run.output();
    EXPECT_GE(ChangeCounter(SettingsFile(board, "config.json")), kMarkedChanges) << run.output();
    EXPECT_GE(ChangeCounter(SettingsFile(board, "devices.json")), kMarkedChanges) << run.output();
    EXPECT_NE(TempDir::read(SettingsFile(board, "devices.json")).find("\"simmeter\""), std::string::npos);
    // Up for a minute: the counter goes, whatever the exchanges do. Each exchange of the board's
    // two servers archives the settings afresh, so an archive of this run may stay.
    EXPECT_TRUE(WaitOnBoard([&] { return !std::filesystem::exists(board + kCounter) || !run.running(); }, 180000))
        << run.output();
    ASSERT_TRUE(run.running()) << run.output();
    run.interrupt();
    ASSERT_TRUE(WaitFor([&] { return !run.running(); }, 60000)) << run.output();

    const std::string out = run.output();
    EXPECT_EQ(out.find("Backup files restoration failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Backup of ./data/config failed"), std::string::npos) << out;
    for (const char* name : {"config.json", "devices.json"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(ChangeCounter(SettingsFile(board, name)), kMarkedChanges);
    }

    // Every line that was on disk before a kill is still on the board or on the server.
    const std::map<std::string, int> kept = tolmtest::BoardLineCounts(board);
    for (const std::string& time : written)
        EXPECT_EQ(kept.count(time), 1u) << "the line of " << time << " was lost";
}

// The settings file that the board's exchanges put on the FTP server; "" until there is one.
std::string ServerSettingsFile(const std::string& board) {
    const std::vector<std::string> files = tolmtest::BoardFilesOf(board + "/ftp/CONFIG", "_config.ini");
    return files.empty() ? std::string() : files.front();
}

// One start of tolmd on the board up to the line that stores its crash count: the settings
// are as the start's restore left them, before any exchange could change them.
struct CountedStart {
    std::unique_ptr<RunBoardProcess> run;
    std::string settings; // "./data/config/config.json" at that moment
    size_t from = 0;      // where the start's output begins in the board's output
};

// Whatever the count: a start before it may have stayed up past the minute, which clears it (a
// slow machine takes that long to the first exchange), or not.
CountedStart StartAndCount(const std::string& caller, const std::string& board) {
    CountedStart start;
    start.from = TempDir::read(board + ".out").size();
    start.run = std::make_unique<RunBoardProcess>(kPrograms, caller, board, std::vector<std::string>{"--period", "1"});
    static const std::regex kCounted("Store [0-9]+ to /tmp/bootSequence\\.tmp");
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string output = start.run->output();
            return (output.size() > start.from &&
                    std::regex_search(output.begin() + start.from, output.end(), kCounted)) ||
                   !start.run->running();
        },
        tolmtest::kBoardStartMs))
        << start.run->output();
    start.settings = TempDir::read(SettingsFile(board, "config.json"));
    return start;
}

void KillTolmd(RunBoardProcess& run, const std::string& board) {
    const pid_t tolmd = tolmtest::BoardTolmdPid(board);
    ASSERT_GT(tolmd, 0);
    ASSERT_EQ(kill(tolmd, SIGKILL), 0);
    ExpectTheScriptEndsAfterTheKill(run);
}

// Waits while tolmd runs with the settings now in force for seventy seconds, the exchanges of at
// least one more minute within them, and until every archive made before now went with its
// minute (a busy machine may end a settings step a few seconds after its apply): a settings file
// of the board that old is never brought back.
void StayUpPastTheMinute(RunBoardProcess& run, const std::string& board) {
    const auto since = std::chrono::steady_clock::now();
    const long long sinceEpoch = static_cast<long long>(time(nullptr));
    auto onlyLaterArchives = [&] {
        for (const std::string& path : tolmtest::BoardFilesOf(board + kBackups, ".tar.gz"))
            if (std::stoll(std::filesystem::path(path).filename().string()) <= sinceEpoch)
                return false;
        return true;
    };
    (void)WaitOnBoard(
        [&] {
            return (std::chrono::steady_clock::now() - since > std::chrono::seconds(70) && onlyLaterArchives()) ||
                   !run.running();
        },
        150000);
}

// Settings from the server (a second time server named in its copy of the settings): killed at
// once after their apply, the next start rolls them back from the exchange's archive; taken
// again and run with for more than a minute while the exchanges of every minute go on, a kill
// leaves them in force at the next start.
TEST(CrashRestore, ServerSettingsAreRolledBackByAKillAtOnceAndKeptAfterAMinuteInForce) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    constexpr const char* kMarker = "time2.example";
    const std::string settings = SettingsFile(board, "config.json");

    CountedStart first = StartAndCount(caller, board);
    ASSERT_TRUE(first.run->running()) << first.run->output();
    // The start's exchange sends the board's settings to the server; the server's copy changes.
    ASSERT_TRUE(WaitOnBoard([&] { return !ServerSettingsFile(board).empty() || !first.run->running(); },
                            tolmtest::kNextExchangeMs))
        << first.run->output();
    const std::string remote = ServerSettingsFile(board);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a modification time of its own
    std::string text;
    ASSERT_TRUE(WaitOnBoard(
        [&] {
            text = TempDir::read(remote);
            return text.find("NTP_Server2=\n") != std::string::npos;
        },
        30000))
        << text;
    text.replace(text.find("NTP_Server2=\n"), 13, std::string("NTP_Server2=") + kMarker + "\n");
    {
        std::ofstream(remote + ".new", std::ios::trunc) << text;
        std::filesystem::rename(remote + ".new", remote);
    }
    ASSERT_TRUE(WaitOnBoard([&] { return TempDir::read(settings).find(kMarker) != std::string::npos; },
                            tolmtest::kNextExchangeMs))
        << first.run->output();
    KillTolmd(*first.run, board);

    // Died at once: the settings before the exchange come back.
    CountedStart second = StartAndCount(caller, board);
    EXPECT_NE(second.run->output().find("Restoring backup file: ", second.from), std::string::npos)
        << second.run->output();
    EXPECT_EQ(second.settings.find(kMarker), std::string::npos) << second.settings;

    // The server's copy is taken again at the next exchange, then run with past the minute.
    ASSERT_TRUE(WaitOnBoard([&] { return TempDir::read(settings).find(kMarker) != std::string::npos; },
                            tolmtest::kNextExchangeMs))
        << second.run->output();
    StayUpPastTheMinute(*second.run, board);
    ASSERT_TRUE(second.run->running()) << second.run->output();
    KillTolmd(*second.run, board);

    CountedStart third = StartAndCount(caller, board);
    EXPECT_NE(third.settings.find(kMarker), std::string::npos) << third.settings << third.run->output();
    third.run->interrupt();
    EXPECT_TRUE(WaitFor([&] { return !third.run->running(); }, tolmtest::kBoardStopMs)) << third.run->output();
}

// The archives of the settings on the board, oldest first.
std::vector<std::string> Archives(const std::string& board) {
    std::vector<std::string> names;
    for (const std::string& path : tolmtest::BoardFilesOf(board + kBackups, ".tar.gz"))
        names.push_back(std::filesystem::path(path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string TraceLog(const std::string& board) {
    return TempDir::read(board + "/root/APP/data/log/trace.log");
}

// A change saved through REST (answered 200).
void SaveMarkerThroughRest(const std::string& cookiesFile, const std::string& settings, const char* marker) {
    const tolmtest::CurlReply login = tolmtest::BoardLogin(cookiesFile);
    ASSERT_EQ(login.status, 200) << login.raw;
    const tolmtest::CurlReply saved =
        tolmtest::BoardCall(cookiesFile, "PUT", "/model/dateTime", std::string(R"({"ntp2":")") + marker + "\"}");
    ASSERT_EQ(saved.status, 200) << saved.raw;
    ASSERT_NE(TempDir::read(settings).find(marker), std::string::npos);
}

// A change saved through the web (answered 200) and run with for more than a minute, while the
// exchanges of every minute archive the settings afresh, is never undone by a crash: the next
// start after a kill keeps it.
TEST(CrashRestore, ASettingSavedThroughRestAndRunWithPastTheMinuteStandsAfterAKill) {
    tolmtest::OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        constexpr const char* kMarker = "time3.example";
        const std::string settings = SettingsFile(board, "config.json");

        CountedStart first = StartAndCount(caller, board);
        ASSERT_TRUE(first.run->running()) << first.run->output();
        SaveMarkerThroughRest(tmp.file("cookies"), settings, kMarker);

        StayUpPastTheMinute(*first.run, board);
        ASSERT_TRUE(first.run->running()) << first.run->output();
        EXPECT_NE(TraceLog(board).find("Connection 1 successful"), std::string::npos) << "an exchange ran meanwhile";
        KillTolmd(*first.run, board);

        CountedStart second = StartAndCount(caller, board);
        EXPECT_NE(second.settings.find(kMarker), std::string::npos) << second.settings << second.run->output();
        second.run->interrupt();
        EXPECT_TRUE(WaitFor([&] { return !second.run->running(); }, tolmtest::kBoardStopMs)) << second.run->output();
    });
}

// The next start after the kill keeps the marker, and, when an archive was left, its trace log
// says what the restore did.
void ExpectTheMarkerKeptByTheRestore(const std::string& caller, const std::string& board, const char* marker,
                                     bool archiveLeft) {
    const size_t traceFrom = TraceLog(board).size();
    CountedStart next = StartAndCount(caller, board);
    EXPECT_NE(next.settings.find(marker), std::string::npos) << next.settings << next.run->output();
    if (!archiveLeft) {
        next.run->interrupt();
        EXPECT_TRUE(WaitFor([&] { return !next.run->running(); }, tolmtest::kBoardStopMs)) << next.run->output();
        return;
    }
    EXPECT_NE(next.run->output().find("Restoring backup file: ", next.from), std::string::npos) << next.run->output();
    // The log thread writes the restore's lines a little after the start counted itself.
    std::string trace;
    EXPECT_TRUE(WaitFor(
        [&] {
            trace = TraceLog(board);
            return trace.find("saved locally after backup", traceFrom) != std::string::npos || !next.run->running();
        },
        30000))
        << trace.substr(std::min(traceFrom, trace.size()));
    static const std::regex kRestored(
        "Settings restored from backup ./data/config.backup/[0-9]+\\.tar\\.gz, made [0-9]+ s before this start: "
        "[^\\n]*config\\.json");
    static const std::regex kKept("Settings saved locally after backup [0-9]+\\.tar\\.gz kept: [^\\n]*config\\.json");
    const std::string since = trace.substr(std::min(traceFrom, trace.size()));
    EXPECT_TRUE(std::regex_search(since, kRestored)) << since;
    EXPECT_TRUE(std::regex_search(since, kKept)) << since;
    next.run->interrupt();
    EXPECT_TRUE(WaitFor([&] { return !next.run->running(); }, tolmtest::kBoardStopMs)) << next.run->output();
}

// The FTP server stops answering once the exchange has archived the settings, so the settings
// step hangs with its archive on disk: a change saved through REST meanwhile, then a kill, and
// the next start's restore keeps the change.
TEST(CrashRestore, ASettingSavedWhileTheServersSettingsStepHangsStandsAfterAKill) {
    tolmtest::OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        constexpr const char* kMarker = "time4.example";
        const std::string settings = SettingsFile(board, "config.json");

        CountedStart first = StartAndCount(caller, board);
        ASSERT_TRUE(first.run->running()) << first.run->output();
        const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
        ASSERT_EQ(peers.count("ftp_pid"), 1u) << first.run->output();
        const pid_t ftp = std::stoi(peers.at("ftp_pid"));
        ASSERT_TRUE(
            WaitOnBoard([&] { return !Archives(board).empty() || !first.run->running(); }, tolmtest::kNextExchangeMs))
            << first.run->output();
        ASSERT_EQ(kill(ftp, SIGSTOP), 0);
        SaveMarkerThroughRest(tmp.file("cookies"), settings, kMarker);
        EXPECT_FALSE(Archives(board).empty()) << "the archive is there when the change is saved";
        const pid_t tolmd = tolmtest::BoardTolmdPid(board);
        ASSERT_GT(tolmd, 0);
        ASSERT_EQ(kill(tolmd, SIGKILL), 0);
        // The script's stop of its servers must reach the FTP server.
        ASSERT_EQ(kill(ftp, SIGCONT), 0);
        ExpectTheScriptEndsAfterTheKill(*first.run);
        ExpectTheMarkerKeptByTheRestore(caller, board, kMarker, true);
    });
}

// A change saved through REST just after an exchange's settings step, killed as the next
// exchange starts, while the archive of the step before may still wait for its minute.
TEST(CrashRestore, ASettingSavedAfterAnExchangeStandsAfterAKillAtTheNextExchange) {
    tolmtest::OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        constexpr const char* kMarker = "time5.example";
        const std::string settings = SettingsFile(board, "config.json");

        CountedStart first = StartAndCount(caller, board);
        ASSERT_TRUE(first.run->running()) << first.run->output();
        ASSERT_TRUE(WaitOnBoard(
            [&] {
                return (!Archives(board).empty() &&
                        TraceLog(board).find("Connection 1 successful") != std::string::npos) ||
                       !first.run->running();
            },
            tolmtest::kNextExchangeMs))
            << first.run->output();
        const std::vector<std::string> before = Archives(board);
        SaveMarkerThroughRest(tmp.file("cookies"), settings, kMarker);
        // The next exchange of server 1 begins.
        const size_t tries = tolmtest::Occurrences(TraceLog(board), "Connection 1 try 1/");
        ASSERT_TRUE(WaitOnBoard(
            [&] {
                return tolmtest::Occurrences(TraceLog(board), "Connection 1 try 1/") > tries || !first.run->running();
            },
            tolmtest::kNextExchangeMs))
            << first.run->output();
        const std::vector<std::string> atTheKill = Archives(board);
        KillTolmd(*first.run, board);
        RecordProperty("earlier_archive_at_the_kill",
                       !atTheKill.empty() && !before.empty() && atTheKill.front() == before.front() ? "yes" : "no");
        ExpectTheMarkerKeptByTheRestore(caller, board, kMarker, !atTheKill.empty());
    });
}

// Ctrl-C within the minute after a settings exchange archived the settings: the orderly end takes
// the archive and the count with it, so the next start neither counts a crash nor puts back
// settings that were never in doubt.
TEST(CrashRestore, AnOrderlyStopLeavesNoCountAndNoArchive) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    // The start's exchange with the FTP server archives the settings before it looks at them.
    ASSERT_TRUE(WaitFor(
        [&] {
            return (TempDir::read(board + kCounter) == "1" &&
                    !tolmtest::BoardFilesOf(board + kBackups, ".tar.gz").empty()) ||
                   !run.running();
        },
        75000))
        << run.output();
    ASSERT_TRUE(run.running()) << run.output();
    run.interrupt();
    ASSERT_TRUE(WaitFor([&] { return !run.running(); }, 60000)) << run.output();
    EXPECT_NE(run.output().find("tolmd ended with status 0"), std::string::npos) << run.output();
    EXPECT_FALSE(std::filesystem::exists(board + kCounter)) << run.output();
    EXPECT_TRUE(tolmtest::BoardFilesOf(board + kBackups, "").empty()) << run.output();
}

} // namespace

} // namespace crash_restore_test
