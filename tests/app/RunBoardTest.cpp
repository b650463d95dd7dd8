// The sandbox board of `make run`: scripts/run-board lays the board out in a folder of the test,
// starts the Modbus TCP simulator, the FTP server and the broker, and tolmd in it; the simulated
// device's readings become dataset lines, then transfer files that reach the FTP server, in
// connections that succeed, their clock step included (the board's ntpdate answers as a reachable
// time server); a Ctrl-C (SIGINT to the script's process group) stops tolmd, then the simulator
// and both servers, and leaves no process behind. A device that goes away shows in the
// communication error file while it is away.
#include "data/Serializer.h"
#include "devices/links/DeviceCommunicationErrorListElement.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "gateway/NtpOutput.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/AssertCapture.h"
#include "support/BoardDataLines.h"
#include "support/BoardOfItsOwn.h"
#include "support/ClientProgram.h"
#include "support/CurlPeer.h"
#include "support/DefFileTree.h"
#include "support/PeerProcess.h"
#include "support/RunBoardProcess.h"
#include "support/SunSpecImage.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace run_board_test {

namespace {

using tolmtest::BoardCall;
using tolmtest::BoardLogin;
using tolmtest::kBoardStartMs;
using tolmtest::kBoardStopMs;
using tolmtest::kBoardUrl;
using tolmtest::kNextExchangeMs;
using tolmtest::OnABoardOfItsOwn;
using tolmtest::PageAnswers;
using tolmtest::RunBoardProcess;
using tolmtest::TempDir;
using tolmtest::WaitOnBoard;

constexpr const char* kDevice = "simmeter";

const RunBoardProcess::Programs kPrograms = {RUN_BOARD_SCRIPT, TOLMD_PROGRAM, TOLM_SIM_PROGRAM};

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

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> FilesOf(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The text of a gzip file as gzip reads it; "" when gzip finds it damaged.
std::string Gunzip(const std::string& path) {
    const tolmtest::ClientRun run = tolmtest::RunClientProgram("/bin/gzip", {"-dc", path}, "gzip", 5000);
    return run.exitStatus == 0 ? run.output : std::string();
}

// Whether a transfer file the FTP server received holds a line of the three registers read
// ("<time>;1;2;100").
bool TransferHoldsTheRegisters(const std::string& path) {
    for (const std::string& line : tolmtest::Lines(Gunzip(path)))
        if (EndsWith(line, ";1;2;100"))
            return true;
    return false;
}

bool AnyTransferHoldsTheRegisters(const std::string& dataDir) {
    for (const std::string& name : FilesOf(dataDir))
        if (EndsWith(name, ".csv.gz") && TransferHoldsTheRegisters(dataDir + "/" + name))
            return true;
    return false;
}

// Ctrl-C, then the script's status 0 and no process of its group left, nor any simulator or
// server of the run (they run in sessions of their own).
void InterruptAndExpectAClean(RunBoardProcess& run, const std::string& board) {
    const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
    run.interrupt();
    ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();
    ASSERT_TRUE(WIFEXITED(run.status())) << run.output();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.output();
    EXPECT_FALSE(run.groupAlive()) << "tolmd outlived the script\n" << run.output();
    for (const auto& [key, value] : peers) {
        if (!EndsWith(key, "_pid"))
            continue;
        EXPECT_FALSE(RunBoardProcess::ProcessExists(std::stoi(value))) << key << " outlived the script";
    }
    EXPECT_NE(run.output().find("tolmd ended with status 0"), std::string::npos) << run.output();
}

std::string TraceLog(const std::string& board) {
    return TempDir::read(board + "/root/APP/data/log/trace.log");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The threads of the board's tolmd, by id: their names.
std::map<std::string, std::string> TolmdThreads(const std::string& board) {
    std::map<std::string, std::string> threads;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(tolmtest::BoardTolmdPid(board)) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::string name = TempDir::read(task.path().string() + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        threads[task.path().filename().string()] = name;
    }
    return threads;
}

// The names of the threads of the board's tolmd that have ended, from the table of their CPU
// that it keeps in its run folder ("<name>\t<threads>\t<CPU ns>").
std::vector<std::string> EndedThreads(const std::string& board) {
    std::vector<std::string> names;
    for (const std::string& line : tolmtest::Lines(TempDir::read(board + "/root/var/run/app.threads")))
        names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// The threads of a minute's exchanges: each server's runs and the MQTT network loops.
bool ExchangeThread(const std::string& name) {
    return name.rfind("RemoteConnectio", 0) == 0 || name == "MqttNetwork";
}

// The device error records of the board's communication error file: kind and time (ms).
struct DeviceError {
    int64_t type;
    int64_t dateTime;
};

std::vector<DeviceError> DeviceErrors(const std::string& board) {
    std::vector<DeviceError> errors;
    const std::shared_ptr<UtilsCpp::JsonVal> file = UtilsCpp::loadJsonVal(board + "/work/data/deviceErrors.json");
    const std::shared_ptr<UtilsCpp::JsonVal> list = file ? file->getValue("errorsDevice") : nullptr;
    if (!list || list->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return errors;
    for (const auto& item : list->m_items)
        if (item && item->getString("deviceName") == kDevice)
            errors.push_back({item->getNumber("type", -1), item->getNumber("dateTime", -1)});
    return errors;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(RunBoard, SimulatedDeviceReadingsBecomeDatasetLinesAndCtrlCStopsEverything) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    // Server 1 on the SD card: the dataset lines stay where the test reads them.
    RunBoardProcess run(kPrograms, caller, board, {"--period", "2", "--no-servers"});
    ASSERT_TRUE(run.started());

    // Two acquisitions of the simulated device, one at least with every register read (the
    // simulator's holding register i holds i).
    const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
    auto done = [&] {
        const std::vector<std::string> lines = DataLines(dataset);
        return lines.size() >= 2 && std::any_of(lines.begin(), lines.end(), HoldsTheRegisters);
    };
    ASSERT_TRUE(WaitOnBoard([&] { return done() || !run.running(); }, kBoardStartMs))
        << run.output() << TempDir::read(dataset);
    ASSERT_TRUE(done()) << run.output() << TempDir::read(dataset);
    ASSERT_TRUE(run.running()) << run.output();

    // The board's paths are the sandbox's.
    EXPECT_TRUE(std::filesystem::exists(board + "/root/var/run/app.pid"));
    EXPECT_TRUE(RunBoardProcess::Peers(board).count("ftp_port") == 0) << "no server was asked for";

    InterruptAndExpectAClean(run, board);
    // Everything the run made is inside the board, nothing in the folder it was started from.
    EXPECT_TRUE(std::filesystem::is_empty(caller));
}

// Two runs of one board, as a newcomer stops and starts again: the first run's readings leave
// as a transfer file of the second run, to the ports of the second run's servers; each file
// reaches the FTP server whole and once. Server 1's schedule fires at each minute and a start
// connects at once only when an occurrence passed since the last connection: the second run
// waits for the next minute at worst. A minute's exchanges run on the threads of the minute
// before: none is started or ended for them.
TEST(RunBoard, TransferFilesReachTheFtpServerAndCtrlCStopsTheServersToo) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string caller = tmp.file("caller");
    std::filesystem::create_directories(caller);
    const std::string ftpData = board + "/ftp/DATA";
    const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";

    std::map<std::string, std::string> firstPeers;
    {
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        // The start's connection sends the board's configuration files to the server's /CONFIG;
        // then the device is read, its lines kept until the next transfer file.
        auto readAndConfigured = [&] {
            const std::vector<std::string> lines = DataLines(dataset);
            return !FilesOf(board + "/ftp/CONFIG").empty() &&
                   (std::any_of(lines.begin(), lines.end(), HoldsTheRegisters) ||
                    AnyTransferHoldsTheRegisters(ftpData));
        };
        ASSERT_TRUE(WaitOnBoard([&] { return readAndConfigured() || !run.running(); }, kBoardStartMs))
            << run.output() << TempDir::read(board + "/ftp.log");
        ASSERT_TRUE(readAndConfigured()) << run.output() << TempDir::read(board + "/ftp.log");
        firstPeers = RunBoardProcess::Peers(board);
        ASSERT_EQ(firstPeers.count("ftp_pid"), 1u) << run.output();
        ASSERT_EQ(firstPeers.count("mqtt_pid"), 1u) << run.output();
        InterruptAndExpectAClean(run, board);
    }
    for (const char* peer : {"sim_pid", "ftp_pid", "mqtt_pid"})
        EXPECT_FALSE(RunBoardProcess::ProcessExists(std::stoi(firstPeers[peer]))) << peer;

    const std::string firstRunsTrace = TraceLog(board);
    RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
    ASSERT_TRUE(run.started());
    // A subscriber to everything on the broker of this run, as the script's hint says.
    // (The first run's file stays until the script replaces it.)
    auto thisRunsPeers = [&] {
        std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
        return peers.count("mqtt_port") && peers["sim_pid"] != firstPeers.at("sim_pid");
    };
    ASSERT_TRUE(WaitOnBoard([&] { return thisRunsPeers() || !run.running(); }, kBoardStartMs)) << run.output();
    const std::map<std::string, std::string> peers = RunBoardProcess::Peers(board);
    const std::string messages = tmp.file("messages");
    tolmtest::BesideTheBoard subscriber(
        {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", peers.at("mqtt_port"), "-t", "#", "-v"}, messages);
    ASSERT_TRUE(subscriber.started());
    ASSERT_TRUE(WaitOnBoard([&] { return AnyTransferHoldsTheRegisters(ftpData) || !run.running(); }, kNextExchangeMs))
        << run.output() << TempDir::read(board + "/ftp.log");
    ASSERT_TRUE(AnyTransferHoldsTheRegisters(ftpData)) << run.output() << TempDir::read(board + "/ftp.log");
    // Server 2's data messages: the device's readings on the data topic.
    auto dataMessage = [&] { return TempDir::read(messages).find(kDevice) != std::string::npos; };
    ASSERT_TRUE(WaitOnBoard([&] { return dataMessage() || !run.running(); }, kNextExchangeMs))
        << run.output() << TempDir::read(messages) << TempDir::read(board + "/mqtt.log");
    EXPECT_TRUE(dataMessage()) << run.output();
    // The connections of both servers succeed, their clock step through the board's ntpdate too
    // (the first run's file may have been sent by an exchange still under way at its stop).
    auto bothSucceeded = [&] {
        const std::string trace = TraceLog(board);
        return Count(trace, "Connection 1 successful") >= 1 && Count(trace, "Connection 2 successful") >= 1;
    };
    EXPECT_TRUE(WaitOnBoard([&] { return bothSucceeded() || !run.running(); }, kNextExchangeMs)) << TraceLog(board);
    // The next minute's exchanges of both servers start no thread: they run on the threads of this
    // run's exchanges before them, kept, and none of those ends.
    auto bothSince = [&](const std::string& before) {
        const std::string trace = TraceLog(board);
        return Count(trace, "Connection 1 successful") > Count(before, "Connection 1 successful") &&
               Count(trace, "Connection 2 successful") > Count(before, "Connection 2 successful");
    };
    ASSERT_TRUE(WaitOnBoard([&] { return bothSince(firstRunsTrace) || !run.running(); }, kNextExchangeMs))
        << TraceLog(board);
    const std::map<std::string, std::string> threads = TolmdThreads(board);
    EXPECT_GE(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return ExchangeThread(t.second); }), 3)
        << "a thread for each server's runs and one for the MQTT network loop";
    const std::string before = TraceLog(board);
    EXPECT_TRUE(WaitOnBoard([&] { return bothSince(before) || !run.running(); }, kNextExchangeMs)) << TraceLog(board);
    for (const auto& [tid, name] : TolmdThreads(board))
        EXPECT_TRUE(threads.count(tid) == 1 || !ExchangeThread(name)) << name << " started for the minute";
    for (const std::string& name : EndedThreads(board))
        EXPECT_FALSE(ExchangeThread(name)) << name << " ended after its minute";
    const std::string trace = TraceLog(board);
    EXPECT_EQ(Count(trace, "Connection 1 failed") + Count(trace, "Connection 2 failed"), 0u) << trace;
    EXPECT_EQ(Count(trace, "NTP Synchronisation failed"), 0u) << trace;
    EXPECT_GE(Count(TempDir::read(board + "/root/stub-logs/usr/sbin/ntpdate.log"), "'--'"), 2u);
    InterruptAndExpectAClean(run, board);

    // Whole (gzip -t) and once: each file is stored under a temporary name and renamed once.
    const std::string ftpLog = TempDir::read(board + "/ftp.log");
    for (const std::string& name : FilesOf(ftpData)) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(EndsWith(name, ".csv.gz")) << "left on the server";
        EXPECT_EQ(tolmtest::RunClientProgram("/bin/gzip", {"-t", ftpData + "/" + name}, "gzip", 5000).exitStatus, 0);
        size_t renames = 0;
        for (const std::string& line : tolmtest::Lines(ftpLog))
            renames += EndsWith(line, "<- RNTO /DATA/" + name);
        EXPECT_EQ(renames, 1u) << ftpLog;
    }
    EXPECT_TRUE(std::filesystem::is_empty(caller));
}

// The board's settings go to its servers in their V1 form, its template among them, and a start
// that finds a server's copy newer than its own reads them back from it. The template the board
// seeds carries what that form asks of a template (a category, a maker and a model name), so that
// it reads back as it was written, with no assertion.
TEST(RunBoard, TheSeededTemplateReadsBackFromItsV1FormAsWrittenWithNoAssertion) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const tolmtest::ClientRun layout = tolmtest::RunClientProgram(
        "/bin/bash", {RUN_BOARD_SCRIPT, "--board", board, "--tolmd", TOLMD_PROGRAM, "--layout-only"}, "bash",
        kBoardStartMs);
    ASSERT_EQ(layout.exitStatus, 0) << layout.output;
    Modbus::ModbusTemplate::installTemplateMaker();
    struct Uninstall {
        ~Uninstall() {
            platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
        }
    } uninstall;
    si::SiTemplateFile seeded(kDevice);
    seeded.loadFromFile(board + "/work/data/config/template_dev/" + kDevice + ".json");
    const std::shared_ptr<platform::SiTemplateConfig> written = seeded.getTemplateConfig();
    ASSERT_TRUE(written);
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    written->saveV1Config(nullptr, tree);

    tolmtest::AssertCapture asserts;
    auto read = platform::SiTemplateConfig::createTemplate(kDevice, written->getProtocolName());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->loadV1Config(nullptr, tree));
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
    // Its V1 form written again is the one it was read from.
    auto again = std::make_shared<UtilsCpp::JsonVal>();
    read->saveV1Config(nullptr, again);
    EXPECT_EQ(si::v1DefinitionText(again), si::v1DefinitionText(tree));
}

// The board's ntpdate: by default what ntpdate prints for a reachable server, which tolmd reads as
// a synchronisation (a nil offset), status 0 and the clock it leaves recorded in the sandbox's
// clock file; with --no-time-server, given on each run that wants it, what it prints when no server
// answers, status 1, no clock recorded.
TEST(RunBoard, TheBoardsTimeServerAnswersUnlessTheRunHasNone) {
    TempDir tmp;
    const std::string board = tmp.file("board");
    const std::string ntpdate = board + "/root/usr/sbin/ntpdate";
    const std::string clockFile = board + "/root/sandbox/system_clock";
    struct Case {
        std::vector<std::string> options;
        bool answers;
    };
    for (const Case& c : {Case{{}, true}, Case{{"--no-time-server"}, false}, Case{{}, true}}) {
        SCOPED_TRACE(c.answers ? "a time server" : "no time server");
        std::vector<std::string> args = {RUN_BOARD_SCRIPT, "--board", board, "--tolmd", TOLMD_PROGRAM, "--layout-only"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const tolmtest::ClientRun layout = tolmtest::RunClientProgram("/bin/bash", args, "bash", kBoardStartMs);
        ASSERT_EQ(layout.exitStatus, 0) << layout.output;

        // A synchronisation, as tolmd asks for it: the servers after "--".
        const size_t clocksBefore = tolmtest::Lines(TempDir::read(clockFile)).size();
        const int64_t before = NowMs();
        const tolmtest::ClientRun sync = tolmtest::RunClientProgram(ntpdate, {"--", "pool.ntp.org"}, "", 30000);
        double offset = -1;
        EXPECT_EQ(sync.exitStatus, c.answers ? 0 : 1) << sync.output;
        EXPECT_EQ(TimeMod::ScanNtpOffset(sync.output, &offset) == TimeMod::NtpScan::OK, c.answers) << sync.output;
        std::vector<std::string> clocks;
        for (const std::string& line : tolmtest::Lines(TempDir::read(clockFile)))
            if (!line.empty())
                clocks.push_back(line);
        if (c.answers) {
            EXPECT_EQ(offset, 0.0);
            ASSERT_EQ(clocks.size(), clocksBefore + 1);
            EXPECT_GE(std::stod(clocks.back()) * 1000, static_cast<double>(before / 1000 * 1000));
        } else {
            EXPECT_EQ(clocks.size(), clocksBefore);
        }

        // A server test ("-q"): one line per server, judged as tolmd judges it.
        const tolmtest::ClientRun query =
            tolmtest::RunClientProgram(ntpdate, {"-q", "--", "pool.ntp.org", "127.0.0.1"}, "", 30000);
        EXPECT_EQ(query.exitStatus, c.answers ? 0 : 1) << query.output;
        EXPECT_EQ(Count(query.output, "server "), 3u) << query.output; // two servers and the result
        EXPECT_EQ(Count(query.output, "stratum 0, offset 0.000000, delay 0.00000"), c.answers ? 0u : 2u)
            << query.output;
    }
}

// The UTC time, as the date-time action takes it, of the next wall-clock second `second` of a
// minute that is at least two seconds away.
std::string NextSecondOfAMinute(int second) {
    const time_t now = time(nullptr);
    time_t target = now - now % 60 + second;
    if (target < now + 2)
        target += 60;
    tm utc{};
    gmtime_r(&target, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

// Two runs of one board, as a newcomer has them. The first is stopped with Ctrl-C while the device
// answers: tolmd stops before the simulator does, so no lost connection is recorded. In the
// second the simulated device goes away and stays away: the communication error list writes its
// file at the minute, so after the next minute of the board's clock the file holds the lost
// connection, dated after the device went (were the first run's stop recorded as a lost
// connection, the list, which keeps one record per device and kind until it is cleared, would
// add nothing now). The board's clock is set a few seconds short of a minute through the web, so
// that the test need not wait for the wall-clock one.
TEST(RunBoard, ADeviceAwayLongerThanTheErrorFilesWritePeriodShowsInItWhileAway) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
        // A reading of this run: a line after those the dataset held at its start, every register read.
        size_t linesBefore = 0;
        auto read = [&] {
            const std::vector<std::string> lines = DataLines(dataset);
            return lines.size() > linesBefore && HoldsTheRegisters(lines.back());
        };
        {
            RunBoardProcess run(kPrograms, caller, board, {"--period", "1", "--no-servers"});
            ASSERT_TRUE(run.started());
            ASSERT_TRUE(WaitOnBoard([&] { return read() || !run.running(); }, kBoardStartMs)) << run.output();
            ASSERT_TRUE(run.running()) << run.output();
            InterruptAndExpectAClean(run, board);
        }
        // No lost connection from the stop (a time-out, on a machine too busy for the device to
        // answer in time, is another kind).
        for (const DeviceError& error : DeviceErrors(board))
            ASSERT_NE(error.type, sidata::ERROR_TYPE_TCP) << TempDir::read(board + "/work/data/deviceErrors.json");

        linesBefore = DataLines(dataset).size();
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1", "--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(WaitOnBoard([&] { return read() || !run.running(); }, kBoardStartMs)) << run.output();
        ASSERT_TRUE(run.running()) << run.output();
        const std::string cookies = tmp.file("cookies");
        const tolmtest::CurlReply login = BoardLogin(cookies);
        ASSERT_EQ(login.status, 200) << login.raw;

        const std::string sim = RunBoardProcess::Peers(board).at("sim_pid");
        const int64_t away = NowMs();
        ASSERT_EQ(kill(std::stoi(sim), SIGKILL), 0);
        const tolmtest::CurlReply set =
            BoardCall(cookies, "PUT", "/actions/dateTime/setTime", "\"" + NextSecondOfAMinute(55) + "\"");
        ASSERT_EQ(set.status, 200) << set.raw;
        auto lostConnection = [&] {
            for (const DeviceError& error : DeviceErrors(board))
                if (error.type == sidata::ERROR_TYPE_TCP && error.dateTime >= away - 1000)
                    return true;
            return false;
        };
        // The minute a few seconds on, a poll, and the time a busy machine adds; a minute more if
        // the lost connection came after that minute's write.
        EXPECT_TRUE(WaitOnBoard([&] { return lostConnection() || !run.running(); }, 60000 + kBoardStartMs))
            << run.output() << TempDir::read(board + "/work/data/deviceErrors.json");
        EXPECT_TRUE(lostConnection()) << TempDir::read(board + "/work/data/deviceErrors.json");
        InterruptAndExpectAClean(run, board);
    });
}

// A report of work that took longer than its budget ("recordDataSet(simmeter) in 159",
// "Vorna::minuteTick() in 527 ms"): it tells how loaded the machine is, not a fault of the board,
// and a sanitizer build beside a parallel test run is slow.
bool IsSlowWorkReport(const std::string& line) {
    static const std::regex kReport(R"(\*\*\*\*\* \[ASSERT\] [A-Za-z:]+\([^)]*\) in [0-9]+( ms)? in \S+ \(.*)");
    return std::regex_match(line, kReport);
}

// The lines a newcomer would take for faults: assertion messages and failures.
std::vector<std::string> FaultLines(const std::string& text) {
    std::vector<std::string> faults;
    for (const std::string& line : tolmtest::Lines(text))
        if ((line.find("[ASSERT]") != std::string::npos || line.find("failed") != std::string::npos) &&
            !IsSlowWorkReport(line))
            faults.push_back(line);
    return faults;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A fresh board, started, stopped and started again as a newcomer does, while the simulator and
// both servers are up: neither start prints an assertion or a failure, on the screen or in the
// trace log, up to the connections of both servers and the device's readings. (On a board of its
// own: another board's web server on the same port would be a fault of the test.)
TEST(RunBoard, AFreshBoardPrintsNoAssertionNorFailureOnItsFirstNorItsSecondStart) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
        size_t outputBefore = 0;
        size_t traceBefore = 0;
        std::string firstLog;
        for (const char* start : {"first start", "second start"}) {
            SCOPED_TRACE(start);
            const size_t linesBefore = DataLines(dataset).size();
            RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
            ASSERT_TRUE(run.started());
            auto thisRun = [&](const std::string& text, size_t before) {
                return text.size() > before ? text.substr(before) : std::string();
            };
            auto upAndExchanged = [&] {
                const std::string trace = thisRun(TraceLog(board), traceBefore);
                return DataLines(dataset).size() > linesBefore && Count(trace, "Connection 1 successful") >= 1 &&
                       Count(trace, "Connection 2 successful") >= 1;
            };
            ASSERT_TRUE(
                WaitOnBoard([&] { return upAndExchanged() || !run.running(); }, kBoardStartMs + kNextExchangeMs))
                << run.output() << TraceLog(board);
            ASSERT_TRUE(run.running()) << run.output();
            const std::string output = thisRun(run.output(), outputBefore);
            const std::string trace = thisRun(TraceLog(board), traceBefore);
            EXPECT_EQ(Joined(FaultLines(output)), "") << output;
            EXPECT_EQ(Joined(FaultLines(trace)), "");
            // The log sources this board has not got are information, not errors.
            EXPECT_EQ(Count(trace, "Logging Cannot open"), 0u) << trace;
            EXPECT_EQ(Count(trace, "Logging: no /tmp/log_fifo on this board, not followed"), 1u) << trace;
            // A first start's files not written yet are information.
            if (outputBefore == 0) {
                EXPECT_NE(output.find("not written yet"), std::string::npos) << output;
            }
            InterruptAndExpectAClean(run, board);
            outputBefore = run.output().size();
            traceBefore = TraceLog(board).size();
            // Each start keeps the previous run's output beside its own.
            if (std::string(start) == "second start") {
                EXPECT_EQ(TempDir::read(board + "/tolmd.log.1"), firstLog);
                EXPECT_NE(TempDir::read(board + "/tolmd.log"), firstLog);
            }
            firstLog = TempDir::read(board + "/tolmd.log");
        }
    });
}

// The text with every `what` replaced by `with`.
std::string ReplacedAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The board's files as the last release left them after its doors took what this release
// refuses (a unit "k<NUL>W" and a kind 9 by the REST I/O door, a definition imported with a NUL
// in a variable's name, a start bit below -1 in another, and named " "): the update starts on
// them. The board reads its device with that template, answers the device's real record, keeps
// every other setting of the channel and the variable and every other channel's, says each
// number it no longer takes once by its place, and prints no assertion.
TEST(RunBoard, AnUpdateStartsOnFilesStoredWithTextsTheNewChecksRefuse) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        const std::string config = board + "/work/data/config";
        const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
        {
            RunBoardProcess run(kPrograms, caller, board, {"--period", "1", "--no-servers"});
            ASSERT_TRUE(run.started());
            auto read = [&] {
                const std::vector<std::string> lines = DataLines(dataset);
                return std::any_of(lines.begin(), lines.end(), HoldsTheRegisters) &&
                       std::filesystem::exists(config + "/vorna_io.json");
            };
            ASSERT_TRUE(WaitOnBoard([&] { return read() || !run.running(); }, kBoardStartMs)) << run.output();
            ASSERT_TRUE(run.running()) << run.output();
            InterruptAndExpectAClean(run, board);
        }

        // Two analogue inputs set up, one with the unit the last release's REST door took.
        auto io = UtilsCpp::loadJsonVal(config + "/vorna_io.json");
        ASSERT_TRUE(io);
        auto channels = io->getXPathValue("configs.vorna.ioConfig");
        ASSERT_TRUE(channels && channels->m_type == UtilsCpp::JsonVal::TYPE_ARRAY);
        const std::string ioFileName = io->getXPathValue("configs.vorna.ioFileName")->m_text;
        ASSERT_NE(ioFileName, "");
        size_t analog1 = channels->m_items.size(), analog2 = analog1;
        for (size_t place = 0; place < channels->m_items.size(); ++place) {
            const auto& channel = channels->m_items[place];
            const std::string name = channel->getString("name");
            if (name != "analog1" && name != "analog2")
                continue;
            (name == "analog1" ? analog1 : analog2) = place;
            // Left unused (action 0): an analogue input in use drives the sandbox's converter
            // lines, which are not the subject here.
            const bool first = name == "analog1";
            channel->setAttribDouble("scale", first ? 2.5 : 0.5);
            channel->setAttribString("tag", first ? "irr" : "temp");
            channel->setAttribString("unit", first ? "k@NUL@W" : "degC");
            if (!first)
                channel->setAttribNumber("ioType", 9);
        }
        tolmtest::writeFile(config + "/vorna_io.json", ReplacedAll(io->toJson(), "@NUL@", "\\u0000"));
        // The device's definition, imported under the name " ", one variable's name with a NUL.
        auto model = UtilsCpp::loadJsonVal(config + "/template_dev/" + kDevice + ".json");
        ASSERT_TRUE(model && model->getXPathValue("configs.model.variables"));
        model->getXPathValue("configs.model")->setAttribString("defFileName", " ");
        const auto& variables = model->getXPathValue("configs.model.variables")->m_items;
        ASSERT_GE(variables.size(), 2u);
        for (const auto& variable : variables)
            if (variable->getString("name") == "reg2")
                variable->setAttribString("name", "reg@NUL@2");
        // A start bit is no part of a register variable other than a byte or a bit field.
        const auto& bitless = variables.front()->getString("name") == "reg2" ? variables.back() : variables.front();
        const int64_t type = bitless->getNumber("variableType", -1);
        ASSERT_TRUE(type != Common::VAR2_UINT8 && type != Common::VAR2_INT8 && type != Common::VAR2_BITFIELD)
            << model->toJson();
        bitless->setAttribNumber("startBit", -5);
        const std::string refusedBit = "Stored setting model.variables." +
                                       std::to_string(bitless == variables.front() ? 0 : variables.size() - 1) +
                                       ".startBit -> out of range (-1 to 2147483646): the setting keeps its default";
        std::filesystem::remove(config + "/template_dev/" + kDevice + ".json");
        tolmtest::writeFile(config + "/template_dev/ .json", ReplacedAll(model->toJson(), "@NUL@", "\\u0000"));
        auto devices = UtilsCpp::loadJsonVal(config + "/devices.json");
        ASSERT_TRUE(devices && devices->getXPathValue("configs.modbus.devices"));
        for (const auto& item : devices->getXPathValue("configs.modbus.devices")->m_items)
            if (item->getString("name") == kDevice)
                item->setAttribString("defFileName", " ");
        tolmtest::writeFile(config + "/devices.json", devices->toJson());

        const size_t linesBefore = DataLines(dataset).size();
        const size_t outputBefore = TempDir::read(board + ".out").size();
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1", "--no-servers"});
        ASSERT_TRUE(run.started());
        auto readAgain = [&] {
            const std::vector<std::string> lines = DataLines(dataset);
            return lines.size() > linesBefore && HoldsTheRegisters(lines.back());
        };
        ASSERT_TRUE(WaitOnBoard([&] { return (readAgain() && PageAnswers()) || !run.running(); }, kBoardStartMs))
            << run.output();
        ASSERT_TRUE(run.running()) << run.output();

        const std::string cookies = tmp.file("cookies");
        ASSERT_EQ(BoardLogin(cookies).status, 200);
        const tolmtest::CurlReply device = BoardCall(cookies, "GET", std::string("/model/devices/") + kDevice);
        EXPECT_EQ(device.status, 200) << device.raw;
        auto record = std::make_shared<UtilsCpp::JsonVal>();
        ASSERT_NO_THROW(record->parse(device.body)) << device.body;
        EXPECT_EQ(record->getString("defFileName"), " ") << device.body;
        EXPECT_EQ(record->getString("interfaceId"), "ethernet") << device.body;
        EXPECT_EQ(std::to_string(record->getNumber("ipPort", 0)), RunBoardProcess::Peers(board)["sim_port"])
            << device.body;

        auto ioAfter = UtilsCpp::loadJsonVal(config + "/vorna_io.json");
        ASSERT_TRUE(ioAfter);
        EXPECT_EQ(ioAfter->getXPathValue("configs.vorna.ioFileName")->m_text, ioFileName) << "not the factory one";
        std::map<std::string, std::string> kept;
        for (const auto& channel : ioAfter->getXPathValue("configs.vorna.ioConfig")->m_items)
            kept[channel->getString("name")] = channel->getString("tag") + " " + channel->getString("unit") + " " +
                                               std::to_string(channel->getDouble("scale", 0));
        EXPECT_EQ(kept["analog1"].substr(0, 4), "irr ") << kept["analog1"];
        EXPECT_EQ(kept["analog2"], "temp degC 0.500000");

        // Said as every stored setting is, by its name and never its value.
        const std::string refusedKind = "Stored setting vorna.ioConfig[" + std::to_string(analog2) +
                                        "].ioType -> out of range (1 to 6): the setting keeps its default";
        const std::string cutUnit = "Stored setting vorna.ioConfig[" + std::to_string(analog1) +
                                    "].unit -> holds a NUL character: the text before it is used";
        for (const std::string& said : {refusedKind, refusedBit, cutUnit}) {
            EXPECT_TRUE(WaitOnBoard([&] { return Count(TraceLog(board), said) > 0; }, kBoardStartMs))
                << said << "\n"
                << TraceLog(board);
            EXPECT_EQ(Count(TraceLog(board), said), 1u) << said;
        }

        const std::string output = run.output().substr(outputBefore);
        EXPECT_EQ(Joined(FaultLines(output)), "") << output;
        InterruptAndExpectAClean(run, board);
    });
}

// The README's command lines that start with `prefix`, as written.
std::vector<std::string> ReadmeLines(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : tolmtest::Lines(TempDir::read(README_FILE))) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(start));
    }
    return lines;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Waits until the board records the simulator's registers in `dataset` and answers its page, or
// tolmd has ended; false when neither came within the start's limit.
bool RecordingWithItsPage(RunBoardProcess& run, const std::string& dataset) {
    auto up = [&] {
        const std::vector<std::string> lines = DataLines(dataset);
        return std::any_of(lines.begin(), lines.end(), HoldsTheRegisters) && PageAnswers();
    };
    return WaitOnBoard([&] { return up() || !run.running(); }, kBoardStartMs);
}

// "/" of the board is its own page, which headless Chromium shows; the README's curl lines run
// as written, in their order: they log in, read the devices and the simulated device's values,
// make a device, read a web log, import and enable a script, read and add a schedule, give server
// 2 its control and result topics and upload a firmware file; its mosquitto_pub line is answered
// on the result topic.
TEST(RunBoard, TheBoardsPageAnswersAtItsRootAndTheReadmesCurlLinesWork) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(RecordingWithItsPage(run, dataset)) << run.output();

        const tolmtest::CurlReply page = tolmtest::Curl({std::string(kBoardUrl) + "/"});
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.header("content-type").rfind("text/html", 0), 0u) << page.raw;
        EXPECT_NE(page.body.find("\"operator\""), std::string::npos);

        std::vector<std::string> chromium = {"--headless",
                                             "--disable-gpu",
                                             "--disable-quic",
                                             "--no-first-run",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--user-data-dir=" + tmp.file("chromium"),
                                             "--virtual-time-budget=3000",
                                             "--dump-dom",
                                             std::string(kBoardUrl) + "/"};
        if (geteuid() == 0)
            chromium.insert(chromium.begin(), "--no-sandbox");
        const tolmtest::ClientRun dom = tolmtest::RunClientProgram("/usr/bin/chromium", chromium, "chromium", 120000);
        EXPECT_NE(dom.output.find("<h1 id=\"title\">tolmd on a sandbox board</h1>"), std::string::npos) << dom.output;
        EXPECT_NE(dom.output.find("<span id=\"state\">not logged in</span>"), std::string::npos) << dom.output;
        EXPECT_NE(dom.output.find("href=\"/model/devices/simmeter\""), std::string::npos) << dom.output;

        // The README's lines, their cookie file in the test's folder and this board in place of
        // build/board; the firmware file it uploads is one that is no package, so that the board
        // refuses it and runs on.
        const std::string notAPackage = tmp.file("notes.vrn");
        std::ofstream(notAPackage) << "not a package\n";
        auto asRun = [&](const std::string& line) {
            return Replaced(Replaced(Replaced(line, "/tmp/tolm.cookies", tmp.file("cookies")), "build/board", board),
                            "base64 -w0 fw.vrn", "base64 -w0 '" + notAPackage + "'");
        };
        const std::vector<std::string> lines = ReadmeLines("curl ");
        ASSERT_EQ(lines.size(), 15u) << Joined(lines);
        std::vector<std::string> replies;
        for (const std::string& line : lines) {
            const tolmtest::ClientRun reply = tolmtest::RunClientProgram("/bin/sh", {"-c", asRun(line)}, "curl", 60000);
            EXPECT_EQ(reply.exitStatus, 0) << line << "\n" << reply.output;
            replies.push_back(reply.output);
        }
        EXPECT_TRUE(replies[0].size() == 18 && replies[0].front() == '"') << replies[0] << " (the session key)";
        EXPECT_NE(replies[1].find("\"simmeter\""), std::string::npos) << replies[1];
        for (const char* value : {"reg1", "reg2", "reg100"})
            EXPECT_NE(replies[2].find(value), std::string::npos) << replies[2];
        EXPECT_NE(replies[3].find("simmeter"), std::string::npos) << replies[3] << " (the list of devices)";
        EXPECT_NE(replies[4].find("\"name\":\"meter2\""), std::string::npos) << replies[4] << " (the device made)";
        EXPECT_NE(replies[5].find("\"logFirstLine\""), std::string::npos) << replies[5] << " (a web log)";
        // The script: imported, enabled, listed; its wsInit logs to the script's own log.
        EXPECT_EQ(replies[6], "OK") << replies[6];
        EXPECT_NE(replies[7].find("\"name\":\"hello\""), std::string::npos) << replies[7];
        EXPECT_NE(replies[7].find("\"status\":1"), std::string::npos) << replies[7] << " (enabled)";
        EXPECT_NE(replies[8].find("\"label\":\"Hello\""), std::string::npos) << replies[8];
        EXPECT_TRUE(WaitOnBoard(
            [&] {
                return TempDir::read(board + "/work/data/log1/LUA_hello.log").find("hello from a script") !=
                       std::string::npos;
            },
            kNextExchangeMs))
            << run.output();
        // The schedules: server 1's list, an entry added to server 2's.
        EXPECT_NE(replies[9].find("\"type\":\"everyday\""), std::string::npos) << replies[9];
        EXPECT_NE(replies[10].find("\"start_time\":\"08:00\""), std::string::npos) << replies[10];
        EXPECT_NE(replies[10].find("\"server\":1"), std::string::npos) << replies[10];
        // Server 2's topics: commands on.
        EXPECT_NE(replies[11].find("\"ctrl_topic\":\"plant/cmd\""), std::string::npos) << replies[11];
        EXPECT_NE(replies[11].find("\"enableInvokeMethod\":true"), std::string::npos) << replies[11];
        // The firmware file: received and checked, then refused; no restart announced.
        EXPECT_EQ(replies[12], "OK") << replies[12];
        EXPECT_EQ(replies[13], "OK") << replies[13];
        EXPECT_NE(replies[14].find("Firmware file received, checking..."), std::string::npos) << replies[14];
        std::string firmwareLog;
        EXPECT_TRUE(WaitOnBoard(
            [&] {
                firmwareLog = tolmtest::RunClientProgram("/bin/sh", {"-c", asRun(lines[14])}, "curl", 60000).output;
                return firmwareLog.find("Update failed: Cannot extract update files") != std::string::npos;
            },
            kNextExchangeMs))
            << firmwareLog;
        EXPECT_EQ(firmwareLog.find("restart"), std::string::npos) << firmwareLog;

        // The README's command, answered on the result topic once the control topic is
        // subscribed.
        ASSERT_TRUE(WaitOnBoard([&] { return Count(TraceLog(board), "Subscribtion in") >= 1; }, kNextExchangeMs))
            << TraceLog(board);
        const std::vector<std::string> publish = ReadmeLines("mosquitto_pub ");
        ASSERT_EQ(publish.size(), 1u) << Joined(publish);
        const std::string mqttPort = RunBoardProcess::Peers(board).at("mqtt_port");
        tolmtest::PeerProcess sub("/usr/bin/stdbuf",
                                  {"-oL", "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", mqttPort, "-q", "1", "-v",
                                   "-d", "-t", "plant/res"},
                                  tmp.file("sub.log"), "mosquitto-clients", true);
        while (sub.readLine(30000).find("SUBACK") == std::string::npos) {
        }
        const tolmtest::ClientRun published =
            tolmtest::RunClientProgram("/bin/sh", {"-c", asRun(publish[0])}, "mosquitto_pub", 60000);
        ASSERT_EQ(published.exitStatus, 0) << published.output;
        std::string answer;
        while (answer.rfind("plant/res ", 0) != 0)
            answer = sub.readLine(60000);
        EXPECT_EQ(answer, R"(plant/res {"callerId":"t1","result":{"a":1}})");

        EXPECT_EQ(tolmtest::Curl({"-b", tmp.file("cookies"), std::string(kBoardUrl) + "/model/devices"}).status, 404);
        InterruptAndExpectAClean(run, board);
    });
}

// The process of the group that runs `program` (its command's name), or -1.
pid_t GroupProcess(pid_t group, const std::string& program) {
    for (const std::string& name : FilesOf("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = TempDir::read("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        const size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0, processGroup = 0;
        rest >> state >> parent >> processGroup;
        if (processGroup == group && stat.substr(open + 1, close - open - 1) == program)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// Scripts sent over REST that would crash tolmd or hold a core: a script crafting a binary chunk
// and a precompiled one are refused with their reason, one spinning in a backtracking pattern and
// one in a plain search at the memory limit at every tick run; the board goes on recording, and a
// Ctrl-C ends tolmd within a few seconds.
TEST(RunBoard, HostileScriptsLeaveTheBoardRecordingAndCtrlCStopsTolmdWithinSeconds) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        const std::string dataset = board + "/work/data/acq1/dataset_" + kDevice + "_v2.json";
        RunBoardProcess run(kPrograms, caller, board, {"--period", "1", "--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(RecordingWithItsPage(run, dataset)) << run.output();
        const std::string cookies = tmp.file("cookies");
        ASSERT_EQ(BoardLogin(cookies).status, 200);
        auto upload = [&](const std::string& name, const std::string& content) {
            return BoardCall(cookies, "POST", "/model/scripts",
                             R"({"fileName":")" + name + R"(","fileContents":")" + UtilsCpp::base64_encode(content) +
                                 R"("})");
        };
        const std::string header = "header = { version = '1.0', label = 'A script' }\n";

        const tolmtest::CurlReply crafted =
            upload("craft.lua", header + "local b = string.dump(function() return 'a' end)\n"
                                         "load(b:sub(1, 40) .. string.char(255) .. b:sub(42), '=x', 'b')()\n");
        EXPECT_EQ(crafted.status, 400) << crafted.body;
        EXPECT_NE(crafted.body.find("field 'dump'"), std::string::npos) << crafted.body;
        std::ofstream(tmp.file("pre.src")) << header << "function wsInit() end\n";
        ASSERT_EQ(std::system(("luac5.3 -o '" + tmp.file("pre.out") + "' '" + tmp.file("pre.src") + "'").c_str()), 0)
            << "luac5.3 missing: install lua5.3";
        const tolmtest::CurlReply precompiled = upload("pre.lua", TempDir::read(tmp.file("pre.out")));
        EXPECT_EQ(precompiled.status, 400) << precompiled.body;
        EXPECT_NE(precompiled.body.find("precompiled scripts are not accepted: send the source"), std::string::npos)
            << precompiled.body;

        const tolmtest::CurlReply spin =
            upload("spin.lua", header + "function wsTick() io.open('data/scriptData/spin.txt', 'w'):close()\n"
                                        "  while true do\n"
                                        "    string.find(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40))\n"
                                        "  end\n"
                                        "end\n");
        ASSERT_EQ(spin.status, 200) << spin.body;
        // A plain search at the script's memory limit, at its top level and at every tick.
        const std::string search = "local big = string.rep('a', 3e6) local needle = string.rep('a', 1.5e6) .. 'b'\n";
        const tolmtest::CurlReply plain =
            upload("plain.lua", header + search +
                                    "found = string.find(big, needle)\n"
                                    "function wsTick() io.open('data/scriptData/plain.txt', 'w'):close()\n"
                                    "  while true do string.find(big, needle) end\n"
                                    "end\n");
        ASSERT_EQ(plain.status, 200) << plain.body;
        for (const char* name : {"spin", "plain"}) {
            ASSERT_EQ(BoardCall(cookies, "PUT", std::string("/actions/setEnable/") + name, "true").status, 200);
            ASSERT_TRUE(
                WaitOnBoard([&] { return std::filesystem::exists(board + "/work/data/scriptData/" + name + ".txt"); },
                            kNextExchangeMs))
                << name << "\n"
                << run.output();
        }
        const size_t lines = DataLines(dataset).size();
        EXPECT_TRUE(WaitOnBoard([&] { return DataLines(dataset).size() > lines + 2; }, kNextExchangeMs));
        ASSERT_TRUE(run.running()) << run.output();

        const pid_t tolmdPid = GroupProcess(run.pid(), "tolmd");
        ASSERT_GT(tolmdPid, 0);
        const auto asked = std::chrono::steady_clock::now();
        run.interrupt();
        ASSERT_TRUE(WaitOnBoard([&] { return !RunBoardProcess::ProcessExists(tolmdPid); }, kBoardStopMs))
            << run.output();
        const auto stopMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_LT(stopMs, 5000) << "tolmd took " << stopMs << " ms to stop\n" << run.output();
        ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();
        EXPECT_NE(run.output().find("tolmd ended with status 0"), std::string::npos) << run.output();
    });
}

// The board's Ethernet settings change from REST, and a scan of eth0's subnet (a loopback one on
// this board) finds a SunSpec slave started on that subnet at the Modbus TCP port.
TEST(RunBoard, EthernetSettingsChangeAndTheSubnetScanFindsASlaveOnTheBoardsSubnet) {
    OnABoardOfItsOwn([] {
        TempDir tmp;
        const std::string board = tmp.file("board");
        const std::string caller = tmp.file("caller");
        std::filesystem::create_directories(caller);
        tolmtest::writeFile(board + "/work/files/modbus-sunspec/models/smdx_00001.xml", tolmtest::kModel1);
        tolmsim::ModbusSlaveSim slave(1);
        tolmtest::Chain chain(slave, 40000);
        chain.model(1, 66, tolmtest::commonModel());
        chain.end();
        slave.startTcp(502, "127.0.1.20");

        RunBoardProcess run(kPrograms, caller, board, {"--period", "60", "--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(WaitOnBoard([&] { return PageAnswers() || !run.running(); }, kBoardStartMs)) << run.output();
        const std::string cookies = tmp.file("cookies");
        const tolmtest::CurlReply login = BoardLogin(cookies);
        ASSERT_EQ(login.status, 200) << login.raw;
        auto call = [&](const std::string& method, const std::string& path, const std::string& body = "") {
            return BoardCall(cookies, method, path, body);
        };

        // Right after the start the device settings may be lent to the start's own work: the
        // client is told to try again.
        tolmtest::CurlReply changed;
        WaitOnBoard(
            [&] {
                changed = call("PUT", "/model/ethernet/0",
                               R"({"ip":"127.0.1.12","netmask":"255.255.255.0","gateway":"127.0.1.1"})");
                return changed.body.find("Try again") == std::string::npos;
            },
            kBoardStartMs);
        EXPECT_EQ(changed.status, 200) << "curl " << changed.exitStatus << ": " << changed.raw << run.output();
        EXPECT_NE(call("GET", "/model/ethernet/0").body.find(R"("gateway":"127.0.1.1")"), std::string::npos);
        EXPECT_NE(TempDir::read(board + "/root/etc/network/interfaces").find("127.0.1.1"), std::string::npos);
        // A NUL and a tail after a valid value, or no mask at all: refused by the field's name,
        // and nothing of it reaches the interfaces file.
        const std::string interfaces = TempDir::read(board + "/root/etc/network/interfaces");
        for (const auto& [body, attribute] : std::vector<std::pair<std::string, std::string>>{
                 {R"({"ip":"127.0.1.12\u0000 up touch /tmp/x"})", "ip"},
                 {R"({"netmask":"255.255.255.0\u0000 up touch /tmp/x"})", "netmask"},
                 {R"({"gateway":"127.0.1.1\u0000 up touch /tmp/x"})", "gateway"},
                 {R"({"dns1":"127.0.1.1\u0000 up touch /tmp/x"})", "dns1"},
                 {R"({"netmask":"0.0.0.0"})", "netmask"},
             }) {
            const tolmtest::CurlReply refused = call("PUT", "/model/ethernet/0", body);
            EXPECT_EQ(refused.status, 400) << body << " " << refused.raw;
            EXPECT_NE(refused.body.find(R"({"attributes":[")" + attribute + "\"]"), std::string::npos)
                << body << " " << refused.body;
        }
        EXPECT_EQ(TempDir::read(board + "/root/etc/network/interfaces"), interfaces);
        EXPECT_EQ(call("GET", "/model/ethernet/0").body,
                  R"({"dns1":"","dns2":"","gateway":"127.0.1.1","ip":"127.0.1.12","netmask":"255.255.255.0"})");

        const tolmtest::CurlReply started =
            call("POST", "/actions/scan/start",
                 R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet1","timeout":500})");
        ASSERT_EQ(started.body, "OK") << "curl " << started.exitStatus << ": " << started.raw << run.output();
        std::string status;
        auto ended = [&] {
            status = call("GET", "/actions/scan/status").body;
            return status.rfind(R"({"inProgress":0,)", 0) == 0 &&
                   status.find("--- Search terminated ---") != std::string::npos;
        };
        EXPECT_TRUE(WaitOnBoard([&] { return ended() || !run.running(); }, kBoardStartMs)) << status;
        const tolmtest::CurlReply devices = call("GET", "/actions/scan/devices");
        EXPECT_NE(devices.body.find("\"ethernet_127.0.1.20_502_1\""), std::string::npos) << devices.raw << status;
        InterruptAndExpectAClean(run, board);
        slave.stop();
    });
}

} // namespace

} // namespace run_board_test
