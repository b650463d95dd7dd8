// Data loss on the board of `make run` (scripts/run-board, with its FTP server and broker): tolmd
// killed with SIGKILL while it writes dataset lines and while it sends files, then started again
// on the same board, and the FTP server killed in the middle of an exchange, then started again
// on its port. Every dataset line that was on disk is kept exactly once (in a dataset file or in a
// transfer file, local or on the server), no file is damaged (gzip -t of every transfer file, a
// JSON parse of every settings file), and every transfer file reaches the server.
#include "foundation/json/JsonVal.h"
#include "support/BoardDataLines.h"
#include "support/BoardOfItsOwn.h"
#include "support/ClientProgram.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace data_loss_test {

namespace {

using tolmtest::BoardTolmdPid;
using tolmtest::ExpectTheScriptEndsAfterTheKill;
using tolmtest::kBoardStartMs;
using tolmtest::kBoardStopMs;
using tolmtest::kNextExchangeMs;
using tolmtest::RunBoardProcess;
using tolmtest::TempDir;
using tolmtest::WaitFor;
using tolmtest::WaitOnBoard;

const RunBoardProcess::Programs kPrograms = {RUN_BOARD_SCRIPT, TOLMD_PROGRAM, TOLM_SIM_PROGRAM};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> FilesOf(const std::string& dir, const std::string& suffix) {
    return tolmtest::BoardFilesOf(dir, suffix);
}

// Every settings file reads as JSON.
void ExpectSettingsParse(const std::string& board) {
    for (const std::string& path : FilesOf(board + "/work/data/config", ".json")) {
        UtilsCpp::JsonVal value;
        int loaded = -1;
        try {
            loaded = value.load(path);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(loaded, 0) << path << ":\n" << TempDir::read(path);
    }
}

// SIGKILL of tolmd at several moments of its one-second acquisitions, each followed by a start
// on the same board: every line that was whole on disk before the kill is kept exactly once, in
// a dataset file or in a transfer file, and every file reads.
TEST(DataLoss, KillDuringDatasetWritesLosesNoLineThatWasOnDisk) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);

    // Lines written before the kill: 2, 3 and 5 whole lines, the kill landing anywhere in the
    // second that follows. The start's exchange may have taken some into a transfer file already.
    tolmtest::LineTally written;
    for (size_t linesBeforeKill : {2u, 3u, 5u}) {
        SCOPED_TRACE(linesBeforeKill);
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        const size_t before = written.size();
        ASSERT_TRUE(WaitFor(
            [&] {
                const tolmtest::LinePlaces onDisk = tolmtest::BoardLinePlaces(board);
                size_t fresh = 0;
                for (const auto& entry : onDisk)
                    fresh += written.lines(entry.first) == 0;
                return fresh >= linesBeforeKill || !run.running();
            },
            kBoardStartMs))
            << run.output();
        ASSERT_TRUE(run.running()) << run.output();
        written.note(tolmtest::BoardLinePlaces(board));
        const pid_t tolmd = BoardTolmdPid(board);
        ASSERT_GT(tolmd, 0);
        ASSERT_EQ(kill(tolmd, SIGKILL), 0);
        ExpectTheScriptEndsAfterTheKill(run);
        const tolmtest::LinePlaces still = tolmtest::BoardLinePlaces(board);
        EXPECT_EQ(tolmtest::DatasetLinesKeptTwice(still), "");
        EXPECT_EQ(written.settle(still, tolmtest::CommitInProgress(board)), "");
        EXPECT_GT(written.size(), before);
    }

    // A last start, then a clean stop: every line that was on disk is kept, once.
    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    const size_t known = tolmtest::BoardLineCounts(board).size();
    ASSERT_TRUE(
        WaitOnBoard([&] { return tolmtest::BoardLineCounts(board).size() > known || !run.running(); }, kBoardStartMs))
        << run.output();
    run.interrupt();
    ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();

    const tolmtest::LinePlaces kept = tolmtest::BoardLinePlaces(board);
    EXPECT_EQ(tolmtest::DatasetLinesKeptTwice(kept), "");
    EXPECT_FALSE(tolmtest::CommitInProgress(board));
    for (const std::string& second : written.seconds()) {
        const auto found = kept.find(second);
        const size_t places = found == kept.end() ? 0 : found->second.size();
        EXPECT_EQ(places, written.lines(second))
            << "the " << written.lines(second) << " line(s) of " << second << " are kept " << places << " times:\n"
            << (found == kept.end() ? std::string() : tolmtest::PlacesText(found->second));
    }
    ExpectSettingsParse(board);
}

// Written into the FTP server's log where the test killed tolmd or the server.
constexpr const char* kKillMarker = "test: a kill";

// The renames of transfer files into the server's /DATA, in the order of the FTP log, each with
// the number of the exchange it belongs to: the exchanges are cut by the kills, that is by the
// starts of the board's FTP server (a new run after tolmd's kill) and by the test's marks.
struct Arrival {
    std::string name;
    int exchange;
};

std::vector<Arrival> ArrivalsInOrder(const std::string& board) {
    std::vector<Arrival> arrivals;
    int exchange = 0;
    for (const std::string& line : tolmtest::Lines(TempDir::read(board + "/ftp.log"))) {
        if (line.find("run-board: FTP server started") != std::string::npos || line == kKillMarker)
            ++exchange;
        const size_t at = line.find("<- RNTO /DATA/");
        if (at != std::string::npos)
            arrivals.push_back({line.substr(at + 14), exchange});
    }
    return arrivals;
}

// The FTP log's renames of a transfer file into the server's /DATA: one per file that arrived.
std::map<std::string, int> Arrivals(const std::string& board) {
    std::map<std::string, int> arrivals;
    for (const std::string& line : tolmtest::Lines(TempDir::read(board + "/ftp.log"))) {
        const size_t at = line.find("<- RNTO /DATA/");
        if (at != std::string::npos)
            ++arrivals[line.substr(at + 14)];
    }
    return arrivals;
}

bool SendingData(const std::string& board) {
    return TempDir::read(board + "/ftp.log").find("<- STOR DATA/") != std::string::npos;
}

// Whether the FTP server started last has begun to receive a transfer file.
bool SendingDataNow(const std::string& board) {
    const std::string log = TempDir::read(board + "/ftp.log");
    const size_t started = log.rfind("FTP server started");
    const size_t stored = log.rfind("<- STOR DATA/");
    return started != std::string::npos && stored != std::string::npos && stored > started;
}

// Whether the places of one second's lines are the end of one transfer file and the start of what
// came after it: the next transfer file, or the dataset begun after that export. So fall the two
// lines a late tick writes in one second when an export is made between them. A line sent twice
// cannot look so: an export takes whole dataset files, so a line kept after its export would bring
// the rest of its file along, and every other second of that file would show in two places too.
// Nor can a line sent again at the edge of two transfer files: a late tick's two lines of one
// second differ in their values, and a line that is the same in time and values is one line.
bool SplitByAnExportInItsSecond(const std::string& second, const std::vector<tolmtest::LinePlace>& where) {
    if (where.size() != 2 || where[0].path == where[1].path)
        return false;
    // The times of a place's lines, in file order: a transfer file's, or a dataset's by stamp.
    auto timesOf = [](const tolmtest::LinePlace& place, std::vector<std::string>& times) {
        if (!place.stamp.empty()) {
            for (const std::string& line : tolmtest::WholeDataLines(place.path))
                times.push_back(tolmtest::TransferTime(line));
            return true;
        }
        return tolmtest::TransferFileTimes(place.path, times);
    };
    const tolmtest::LinePlace* ended = &where[0];
    const tolmtest::LinePlace* begun = &where[1];
    // The dataset is what came after; of two transfer files, the later name.
    if (!ended->stamp.empty() || (begun->stamp.empty() && std::filesystem::path(ended->path).filename() >
                                                              std::filesystem::path(begun->path).filename()))
        std::swap(ended, begun);
    if (!ended->stamp.empty())
        return false;
    std::vector<std::string> first, next;
    if (!timesOf(*ended, first) || !timesOf(*begun, next) || first.empty() || next.empty())
        return false;
    if (first.back() != second || next.front() != second || std::count(first.begin(), first.end(), second) != 1 ||
        std::count(next.begin(), next.end(), second) != 1)
        return false;
    if (!begun->stamp.empty())
        return true;
    std::vector<std::string> endedLines, begunLines;
    return tolmtest::TransferFileLines(ended->path, endedLines) &&
           tolmtest::TransferFileLines(begun->path, begunLines) && !endedLines.empty() && !begunLines.empty() &&
           endedLines.back() != begunLines.front();
}

// tolmd killed while it sends its files, then the FTP server killed while it receives them and
// started again on its port: tolmd retries, every transfer file of the board reaches the server
// whole, once, and none is left behind. The transfers happen at the minute's occurrence of the
// server's schedule: each kill waits for one.
TEST(DataLoss, KillsDuringTransfersLeaveEveryFileArrivedOnce) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    const std::string ftpData = board + "/ftp/DATA";
    const std::string localTransfers = board + "/work/data/ftp1";

    std::string firstSim;
    {
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        // The start's connection sends what there is; the next one, at the minute, the lines read since.
        ASSERT_TRUE(WaitFor([&] { return SendingData(board) || !run.running(); }, kNextExchangeMs)) << run.output();
        ASSERT_EQ(kill(BoardTolmdPid(board), SIGKILL), 0);
        ExpectTheScriptEndsAfterTheKill(run);
        firstSim = RunBoardProcess::Peers(board)["sim_pid"];
    }

    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    // (The first run's file stays until the script replaces it.)
    auto thisRunsPeers = [&] {
        std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
        return peers.count("ftp_pid") && peers["sim_pid"] != firstSim;
    };
    ASSERT_TRUE(WaitOnBoard([&] { return thisRunsPeers() || !run.running(); }, kBoardStartMs)) << run.output();
    const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
    ASSERT_EQ(peers.count("ftp_pid"), 1u) << run.output();
    const size_t sendsBefore = Arrivals(board).size();
    // The next transfer in flight: the server goes at once.
    ASSERT_TRUE(WaitFor([&] { return SendingDataNow(board) || !run.running(); }, kNextExchangeMs)) << run.output();
    ASSERT_TRUE(run.running()) << run.output();
    ASSERT_EQ(kill(std::stoi(peers.at("ftp_pid")), SIGKILL), 0) << run.output();
    // Started again on the same port, as the board's script starts it; the log marks the kill.
    std::ofstream(board + "/ftp.log", std::ios::app) << kKillMarker << "\n";
    tolmtest::BesideTheBoard server({"/usr/bin/python3", board + "/ftp-server.py", peers.at("ftp_port")},
                                    board + "/ftp.log");
    ASSERT_TRUE(server.started());

    // Every transfer file made leaves the board and arrives at the next occurrence.
    ASSERT_TRUE(WaitOnBoard(
        [&] {
            return Arrivals(board).size() > sendsBefore && FilesOf(localTransfers, ".csv.gz").empty() &&
                   FilesOf(localTransfers, ".gz").empty();
        },
        2 * kNextExchangeMs))
        << run.output() << TempDir::read(board + "/ftp.log");
    run.interrupt();
    ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();

    const std::map<std::string, int> arrivals = Arrivals(board);
    for (const std::string& path : FilesOf(ftpData, "")) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        if (EndsWith(name, ".tmp"))
            continue; // the part the server's kill cut short, under its temporary name
        EXPECT_EQ(tolmtest::RunClientProgram("/bin/gzip", {"-t", path}, "gzip", 5000).exitStatus, 0);
        EXPECT_GE(arrivals.count(name) ? arrivals.at(name) : 0, 1) << TempDir::read(board + "/ftp.log");
    }
    // Once, but for one case: a file the server had taken when a kill cut the exchange, before
    // tolmd could strike it off, is sent again whole at the next exchange (the same name and bytes
    // over the same file). So a name arrives at most once per exchange, and again only when its
    // arrival before was the last of an exchange that a kill cut. Each of the two kills can cut
    // one such arrival, the same file's too: the first run's last file, sent again at the second
    // run's start, is the transfer in flight when the server goes.
    const std::vector<Arrival> ordered = ArrivalsInOrder(board);
    std::map<std::string, std::vector<size_t>> positions;
    for (size_t i = 0; i < ordered.size(); ++i)
        positions[ordered[i].name].push_back(i);
    for (const auto& [name, at] : positions) {
        SCOPED_TRACE(name);
        ASSERT_LE(at.size(), 3u) << TempDir::read(board + "/ftp.log");
        for (size_t k = 0; k + 1 < at.size(); ++k) {
            const Arrival& earlier = ordered[at[k]];
            EXPECT_LT(earlier.exchange, ordered[at[k + 1]].exchange) << "sent twice in one exchange";
            const bool lastOfItsExchange =
                at[k] + 1 == ordered.size() || ordered[at[k] + 1].exchange != earlier.exchange;
            EXPECT_TRUE(lastOfItsExchange) << "sent again though its exchange went on\n"
                                           << TempDir::read(board + "/ftp.log");
        }
    }
    // And so every dataset line is on the board or on the server exactly once: a file sent again
    // lands over itself. (A late tick can write two lines in one second: one transfer file then
    // holds both, or an export made in that very second takes the first, and the next export or
    // the dataset begun after it the other.)
    const tolmtest::LinePlaces places = tolmtest::BoardLinePlaces(board);
    EXPECT_EQ(tolmtest::DatasetLinesKeptTwice(places), "");
    // A late tick in the very second of an export is rare, and a fault that sends an export's
    // last line again would show at the edge of every transfer file: one such second is allowed.
    std::vector<std::string> splitByAnExport;
    for (const auto& [second, where] : places) {
        tolmtest::LineTally lines;
        lines.note({{second, where}});
        if (SplitByAnExportInItsSecond(second, where)) {
            splitByAnExport.push_back(second);
            continue;
        }
        EXPECT_EQ(where.size(), lines.lines(second)) << "the line(s) of " << second << ":\n"
                                                     << tolmtest::PlacesText(where);
    }
    EXPECT_LE(splitByAnExport.size(), 1u)
        << "seconds at the edge of two transfer files: " << ::testing::PrintToString(splitByAnExport);
    ExpectSettingsParse(board);
}

} // namespace

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The board laid out with a known identifier and, on its FTP server, a command that asks for a
// connection to server 2: the start's exchange with server 1 takes the command, so server 2's
// exchange starts at once instead of at the next minute of its schedule.
void AskForServer2AtTheStart(const std::string& caller, const std::string& board) {
    {
        RunBoardProcess layout(kPrograms, caller, board, {"--layout-only"});
        ASSERT_TRUE(layout.started());
        ASSERT_TRUE(WaitOnBoard([&] { return !layout.running(); }, kBoardStartMs)) << layout.output();
    }
    const std::string settings = board + "/work/data/config/config.json";
    const std::shared_ptr<UtilsCpp::JsonVal> value = UtilsCpp::loadJsonVal(settings);
    ASSERT_TRUE(value) << settings;
    std::shared_ptr<UtilsCpp::JsonVal> configs = value->getValue("configs");
    ASSERT_TRUE(configs) << TempDir::read(settings);
    auto concentrator = std::make_shared<UtilsCpp::JsonVal>();
    concentrator->setAttribString("identifier", "TOLMBOARD");
    configs->setAttribObject("concentrator", concentrator);
    ASSERT_EQ(value->save(settings), 0) << settings;
    std::filesystem::create_directories(board + "/ftp/CMD");
    std::ofstream(board + "/ftp/CMD/TOLMBOARD_cmd.json")
        << R"([{"callerId":"1","rpcName":"vorna.connect","parameters":["2"]}])"
        << "\n";
}

// The broker killed as tolmd's client of server 2 connects to send its data, then started again
// on its port: tolmd retries, its data files leave the board once the broker took them, and no
// message reaches a subscriber twice.
TEST(DataLoss, BrokerKilledMidExchangeGetsEveryMessageOnce) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    const std::string messages = tmp.file("messages");
    const std::string mqttLog = board + "/mqtt.log";
    AskForServer2AtTheStart(caller, board);

    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(
        WaitOnBoard([&] { return RunBoardProcess::Peers(board).count("mqtt_pid") || !run.running(); }, kBoardStartMs))
        << run.output();
    const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
    const std::vector<std::string> subscribe = {
        "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", peers.at("mqtt_port"), "-q", "1", "-t", "#", "-v"};
    auto first = std::make_unique<tolmtest::BesideTheBoard>(subscribe, messages);
    ASSERT_TRUE(first->started());

    // The connection the start's command asked for.
    ASSERT_TRUE(WaitFor([&] { return Count(TempDir::read(mqttLog), " as tolm-board") > 0; }, kNextExchangeMs))
        << run.output() << TempDir::read(mqttLog);
    ASSERT_EQ(kill(std::stoi(peers.at("mqtt_pid")), SIGKILL), 0);
    first.reset();

    tolmtest::BesideTheBoard broker({"/usr/sbin/mosquitto", "-c", board + "/mosquitto.conf"}, mqttLog);
    ASSERT_TRUE(broker.started());
    ASSERT_TRUE(WaitOnBoard([&] { return Count(TempDir::read(mqttLog), " running") >= 2; }, kBoardStartMs))
        << TempDir::read(mqttLog);
    tolmtest::BesideTheBoard second(subscribe, messages);
    ASSERT_TRUE(second.started());

    // The retry: a data message of the device after the restart, and nothing pending on the board.
    const size_t before = Count(TempDir::read(messages), "simmeter");
    auto sent = [&] {
        return Count(TempDir::read(messages), "simmeter") > before && FilesOf(board + "/work/data/ftp2", "").empty();
    };
    ASSERT_TRUE(WaitOnBoard([&] { return sent() || !run.running(); }, 2 * kNextExchangeMs))
        << run.output() << TempDir::read(mqttLog) << TempDir::read(messages);
    run.interrupt();
    ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();

    const std::vector<std::string> received = tolmtest::Lines(TempDir::read(messages));
    std::set<std::string> distinct;
    for (const std::string& message : received)
        EXPECT_TRUE(distinct.insert(message).second) << "received twice: " << message;
    ExpectSettingsParse(board);
}

// The board's data folder on a file system of its own, 2 MB, in the test's mount namespace: the
// laid-out folder is copied onto it, and it goes (unmounted) with the object.
class SmallDataFolder {
public:
    explicit SmallDataFolder(const std::string& dir) : m_dir(dir) {
        namespace fs = std::filesystem;
        const std::string laid = dir + ".laid";
        std::error_code ec;
        fs::rename(dir, laid, ec);
        if (ec || !fs::create_directory(dir, ec))
            return;
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
            return;
        m_mounted = true;
        fs::copy(laid, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        m_copied = !ec;
    }
    ~SmallDataFolder() {
        if (m_mounted)
            (void)umount2(m_dir.c_str(), MNT_DETACH); // the namespace's end would take it as well
    }
    SmallDataFolder(const SmallDataFolder&) = delete;
    SmallDataFolder& operator=(const SmallDataFolder&) = delete;

    bool mounted() const { return m_mounted; }
    bool copied() const { return m_copied; }

    // Takes every byte left with one file, as a disk filled by something else would be.
    void fill() const {
        const std::string path = m_dir + "/filler";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        const std::string block(65536, 'x');
        for (size_t size : {block.size(), size_t{4096}, size_t{1}}) {
            while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        close(fd);
    }

private:
    std::string m_dir;
    bool m_mounted = false;
    bool m_copied = false;
};

// The whole trace log of the board, its rotated files first (the oldest one first).
std::string WholeTrace(const std::string& board) {
    const std::string dir = board + "/root/APP/data/log/";
    std::string text;
    for (int i = 9; i >= 0; --i)
        text += TempDir::read(dir + "trace_" + std::to_string(i) + ".log");
    return text + TempDir::read(dir + "trace.log");
}

// The data folder full while tolmd runs, with the transfer files of an exchange that found its
// server down waiting on it: a settings save through REST answers as the server's failure with
// the reason, the next connection goes on though it cannot store its status, sends the files
// that waited and removes them; the dataset lines that found no room are logged with their cause
// once each time dropping starts, and counted in the device's status of the web model.
TEST(DataLoss, AFullDataFolderStillSendsWhatWaitsAndReportsWhatItCannotKeep) {
    tolmtest::OnABoardOfItsOwn(
        [] {
            TempDir tmp;
            const std::string board = tmp.file("board");
            const std::string caller = tmp.file("caller");
            std::filesystem::create_directories(caller);
            const std::string localTransfers = board + "/work/data/ftp1";
            {
                RunBoardProcess layout(kPrograms, caller, board, {"--layout-only"});
                ASSERT_TRUE(layout.started());
                ASSERT_TRUE(WaitOnBoard([&] { return !layout.running(); }, kBoardStartMs)) << layout.output();
            }
            SmallDataFolder data(board + "/work/data");
            if (!data.mounted())
                GTEST_SKIP() << "no file system may be mounted here";
            ASSERT_TRUE(data.copied());

            RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
            ASSERT_TRUE(run.started());
            // The start's exchange, with the server up.
            ASSERT_TRUE(
                WaitOnBoard([&] { return Count(WholeTrace(board), "Connection 1 successful") > 0 || !run.running(); },
                            kNextExchangeMs))
                << run.output();
            const std::string cookies = tmp.file("cookies");
            const tolmtest::CurlReply login = tolmtest::BoardLogin(cookies);
            ASSERT_EQ(login.status, 200) << login.raw;

            // An exchange with the server gone: its transfer files stay on the board.
            const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
            ASSERT_EQ(peers.count("ftp_pid"), 1u) << run.output();
            ASSERT_EQ(kill(std::stoi(peers.at("ftp_pid")), SIGKILL), 0);
            const size_t failedBefore = Count(WholeTrace(board), "Connection 1 failed");
            (void)tolmtest::BoardCall(cookies, "GET", "/actions/connect/1"); // busy: the schedule's one does
            ASSERT_TRUE(WaitOnBoard(
                [&] {
                    return (Count(WholeTrace(board), "Connection 1 failed") > failedBefore &&
                            !FilesOf(localTransfers, ".csv.gz").empty()) ||
                           !run.running();
                },
                kNextExchangeMs))
                << run.output();
            const std::vector<std::string> waiting = FilesOf(localTransfers, ".csv.gz");
            ASSERT_FALSE(waiting.empty());

            data.fill();
            // Lines that find no room: logged with the system's reason.
            ASSERT_TRUE(WaitOnBoard(
                [&] {
                    const std::string trace = WholeTrace(board);
                    const size_t at = trace.find("Dataset lines of simmeter for server 1 dropped");
                    return (at != std::string::npos &&
                            trace.find("No space left on device", at) < trace.find('\n', at)) ||
                           !run.running();
                },
                kBoardStartMs))
                << run.output() << WholeTrace(board);

            // A sound request the board cannot keep: the server's failure, with the reason.
            const std::string settings = board + "/work/data/config/config.json";
            const tolmtest::CurlReply saved =
                tolmtest::BoardCall(cookies, "PUT", "/model/dateTime", R"({"ntp2":"time4.example"})");
            EXPECT_GE(saved.status, 500) << saved.raw;
            EXPECT_LT(saved.status, 600) << saved.raw;
            EXPECT_NE(saved.body.find("No space left on device"), std::string::npos) << saved.raw;
            EXPECT_EQ(TempDir::read(settings).find("time4.example"), std::string::npos);

            // The server back: the next connection sends what waited, though its status is not stored.
            tolmtest::BesideTheBoard server({"/usr/bin/python3", board + "/ftp-server.py", peers.at("ftp_port")},
                                            board + "/ftp.log");
            ASSERT_TRUE(server.started());
            auto sent = [&] {
                const std::map<std::string, int> arrived = Arrivals(board);
                for (const std::string& path : waiting) {
                    if (std::filesystem::exists(path) ||
                        arrived.count(std::filesystem::path(path).filename().string()) == 0)
                        return false;
                }
                return true;
            };
            auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(15);
            ASSERT_TRUE(WaitOnBoard(
                [&] {
                    // Asked again now and then: the server may not have listened yet at the first.
                    if (std::chrono::steady_clock::now() - asked >= std::chrono::seconds(15)) {
                        (void)tolmtest::BoardCall(cookies, "GET", "/actions/connect/1"); // busy: one runs
                        asked = std::chrono::steady_clock::now();
                    }
                    return sent() || !run.running();
                },
                2 * kNextExchangeMs))
                << run.output() << TempDir::read(board + "/ftp.log");
            EXPECT_NE(WholeTrace(board).find("not stored, connection goes on"), std::string::npos);

            // The device's status in the web model counts the lines dropped (its row is a JSON text
            // in the answer, its quotes escaped).
            const tolmtest::CurlReply model =
                tolmtest::BoardCall(cookies, "POST", "/status?model", R"({"cpt":0,"dataSetCpt":0})");
            EXPECT_EQ(model.status, 200) << model.raw;
            EXPECT_TRUE(std::regex_search(model.body, std::regex(R"(ethernetDatasetLinesDropped\\?":[1-9])")))
                << model.body;

            run.interrupt();
            ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();
            // One line when dropping starts, one when lines are written again; none in between.
            std::string previous;
            for (const std::string& line : tolmtest::Lines(WholeTrace(board))) {
                for (const char* change : {"dropped", "written again"}) {
                    if (line.find(std::string("Dataset lines of simmeter for server 1 ") + change) == std::string::npos)
                        continue;
                    EXPECT_NE(previous, change) << line;
                    previous = change;
                }
            }
            ExpectSettingsParse(board);
        },
        true);
}

} // namespace

} // namespace data_loss_test
