#include "data/DataManager.h"
#include "data/SunSpecLogSource.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "devices/model/AppLogFileTee.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/CaptureStderr.h"
#include "support/ClientProgram.h"
#include "support/CommTraceBoard.h"
#include "support/FakeScriptRegistry.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace log_export_files_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::CommTraceBoard;
using tolmtest::TempDir;

// 14:07:09.123 on 5 March 2024 in the zone below: the time stamp of every logged line.
constexpr uint64_t kStamp = 1709644029123;
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

using tolmtest::Lines;

// A raw log's lines after its three header lines; "" when there is no file.
std::string Body(const std::string& path) {
    std::vector<std::string> lines = Lines(TempDir::read(path));
    std::string body;
    for (size_t i = 3; i < lines.size(); ++i)
        body += lines[i] + "\n";
    return body;
}

std::string Stamped(const std::string& text) {
    return std::to_string(kStamp) + ";" + text + "\n";
}

// The names of the files in a directory (its work folder left out), sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (!entry.is_directory())
                names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
}

// The real gzip checks and expands an export file.
std::string Unzipped(const std::string& path) {
    tolmtest::ClientRun test = tolmtest::RunClientProgram("/bin/gzip", {"-t", path}, "gzip", 10000);
    EXPECT_EQ(0, test.exitStatus) << path << ": " << test.output;
    tolmtest::ClientRun run = tolmtest::RunClientProgram("/bin/gzip", {"-dc", path}, "gzip", 10000);
    EXPECT_EQ(0, run.exitStatus) << path;
    return run.output;
}

// A board with both servers collecting logs, the identifier ABC123, a script registry and the
// trace service writing at kStamp, the SunSpec log installed, and gzip linked under the board
// root.
class LogExportFiles : public ::testing::Test {
protected:
    LogExportFiles() {
        for (const char* dir : {"data/ftp1", "data/ftp2"})
            fs::create_directories(dir);
        fs::create_directories(m_root.host("/tmp"));
        linkGzip(true);
        CommTraceBoard::log().setFileClock([] { return kStamp; });
        servers[0] = std::make_shared<rsi::ServerConfig>(0);
        servers[1] = std::make_shared<rsi::ServerConfig>(1);
        servers[1]->m_ftp.m_euro_date_format = true;
    }
    ~LogExportFiles() override { sidata::installSunSpecLogSource(m_previousSunSpecSource); }

    void linkGzip(bool present) {
        if (present)
            m_root.layOutGzip();
        else
            fs::remove(m_root.host("/bin/gzip"));
    }

    std::shared_ptr<Common::AppLogFileTee> scriptLog(const std::string& name) {
        return m_scripts.registry->addLog(name, [] { return kStamp; });
    }
    static Common::AppLogFileTee& traceLog(const std::string& interfaceName) {
        return *CommTraceBoard::log().GetDedicatedLog(interfaceName)->m_logFile;
    }
    Common::AppLogFileTee& sunSpecLog() { return *m_sunSpecLog; }

    void exportFor(int server) { sidata::DataManager::getConcreteInstance()->createLogFiles(servers[server]); }

    // The export files of server 1 or 2 whose name matches the pattern, expanded.
    std::vector<std::string> exported(int server, const std::string& pattern) {
        std::vector<std::string> texts;
        const std::string dir = "data/ftp" + std::to_string(server + 1);
        for (const std::string& name : Names(dir))
            if (std::regex_match(name, std::regex(pattern)))
                texts.push_back(Unzipped(dir + "/" + name));
        return texts;
    }

    // Before the board, which keeps the identifier when it makes both servers collect logs.
    tolmtest::ScopedConcentratorId m_id{"ABC123"};
    CommTraceBoard m_board;
    tolmtest::SandboxRoot m_root;
    tolmtest::ScopedTz m_tz{kZone};
    tolmtest::ScopedScriptRegistry m_scripts;
    // The SunSpec service's log as the application shell hands it to the export.
    std::shared_ptr<Common::AppLogFileTee> m_sunSpecLog =
        std::make_shared<Common::AppLogFileTee>("SunSpec.log", V1_DATA_SUNSPEC_LOG, false);
    sidata::SunSpecLogSource m_previousSunSpecSource =
        sidata::installSunSpecLogSource([log = m_sunSpecLog] { return log; });
    std::shared_ptr<rsi::ServerConfig> servers[2];
};

TEST_F(LogExportFiles, EachKindGoesToEachServerOnceAndOnlyThatServersCopyIsTrimmed) {
    auto meter = scriptLog("meter");
    meter->LogLineTimestamping("Start of script");
    meter->LogLineTimestamping("a;b"); // a ";" of the text would make a third field
    scriptLog("pump")->LogLineTimestamping("pump on");
    sunSpecLog().LogLineTimestamping("scan of 10.0.0.1");
    traceLog("serial1").LogLineTimestamping("-> 01 03 00 00");

    exportFor(0);

    const std::string date = R"(\d{6}_\d{6})";
    // Two scripts exported within one second get a file each.
    std::vector<std::string> names = Names("data/ftp1");
    ASSERT_EQ(4u, names.size());
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09;pump on\n"},
              exported(0, "ABC123_LUA_pump_" + date + R"(\.log\.gz)"));
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09;Start of script\n24/03/05-14:07:09;a b\n"},
              exported(0, "ABC123_LUA_meter_" + date + R"(\.log\.gz)"));
    // The SunSpec log is stamped by the real clock.
    std::vector<std::string> scan = exported(0, "ABC123_SCAN_" + date + R"(\.log\.gz)");
    ASSERT_EQ(1u, scan.size());
    EXPECT_TRUE(std::regex_match(scan[0], std::regex(R"(\d\d/\d\d/\d\d-\d\d:\d\d:\d\d;scan of 10\.0\.0\.1\n)")))
        << scan[0];
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09.123;-> 01 03 00 00\n"},
              exported(0, "ABC123_serial1_" + date + R"(\.log\.gz)"));
    EXPECT_EQ(Names("data/ftp2"), std::vector<std::string>{});

    // Server 1 got everything: its copies hold nothing more to send; server 2's are whole.
    EXPECT_EQ("", Body("data/log1/LUA_meter.log"));
    EXPECT_EQ("", Body("data/log1/SunSpec.log"));
    EXPECT_EQ("", Body("data/log1/DeviceComms_serial1.log"));
    EXPECT_EQ(Stamped("Start of script") + Stamped("a;b"), Body("data/log2/LUA_meter.log"));
    EXPECT_TRUE(std::regex_match(Body("data/log2/SunSpec.log"), std::regex(R"(\d+;scan of 10\.0\.0\.1\n)")));
    EXPECT_EQ(Stamped("-> 01 03 00 00"), Body("data/log2/DeviceComms_serial1.log"));
    EXPECT_EQ(TempDir::tmpFiles(m_root.host("/tmp")), std::vector<std::string>{});

    exportFor(0); // nothing new for server 1
    EXPECT_EQ(4u, Names("data/ftp1").size());

    exportFor(1);
    EXPECT_EQ(4u, Names("data/ftp2").size());
    // Server 2 wants the day first.
    EXPECT_EQ(std::vector<std::string>{"05/03/24-14:07:09;Start of script\n05/03/24-14:07:09;a b\n"},
              exported(1, "ABC123_LUA_meter_.*"));
    EXPECT_EQ(std::vector<std::string>{"05/03/24-14:07:09.123;-> 01 03 00 00\n"}, exported(1, "ABC123_serial1_.*"));
    EXPECT_EQ("", Body("data/log2/LUA_meter.log"));
}

TEST_F(LogExportFiles, LinesLoggedWhileExportingReachTheServerExactlyOnce) {
    auto meter = scriptLog("meter");
    constexpr int kLines = 3000;
    std::atomic<int> logged{0};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            meter->LogLineTimestamping("line " + std::to_string(i));
            logged = i + 1;
        }
    });
    while (logged.load() < 100)
        std::this_thread::yield();
    while (logged.load() < kLines)
        exportFor(0);
    writer.join();
    exportFor(0);

    std::vector<int> seen;
    for (const std::string& text : exported(0, "ABC123_LUA_meter_.*")) {
        int previous = -1;
        for (const std::string& line : Lines(text)) {
            ASSERT_EQ(0u, line.rfind("24/03/05-14:07:09;line ", 0)) << line;
            int index = std::stoi(line.substr(line.rfind(' ') + 1));
            EXPECT_LT(previous, index) << "lines of one file out of order";
            previous = index;
            seen.push_back(index);
        }
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(static_cast<size_t>(kLines), seen.size());
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(i, seen[i]);
    EXPECT_EQ("", Body("data/log1/LUA_meter.log"));
    EXPECT_EQ(static_cast<size_t>(kLines + 3), Lines(TempDir::read("data/log2/LUA_meter.log")).size());
}

TEST_F(LogExportFiles, LogsWithNothingToSendOrNoOwnerGiveNoFile) {
    const std::string kBody = Stamped("kept");
    struct Case {
        std::string file;
        std::string content;
        bool trimmed;      // the server's copy is gone after the export
        std::string error; // reported in the trace log
    };
    const std::vector<Case> cases = {
        {"LUA_idle.log", "1\n3\n1;LogData\n", true, ""},
        {"LUA_gone.log", "1\n3\n1;LogData\n" + kBody, false, ""},
        {"LUA_quiet.log", "1\n3\n1;LogData\n" + kBody, false, ""},
        {"DeviceComms_bogus.log", "1\n5\n1;LogData\n" + kBody, false, ""},
        {"SunSpec.log", "1\n4\n1;LogData\n" + kBody, false, ""}, // no SunSpec service installed
        {"LUA_bad.log", "2\n3\n1;LogData\n" + kBody, true, "Wrong version info (2)"},
        {"LUA_odd.log", "1\n3\n1;LogData\nno separator\n", true, "no separator"},
    };
    scriptLog("idle");
    scriptLog("bad");
    scriptLog("odd");
    m_scripts.registry->add("quiet.lua", true); // installed, keeps no log
    sidata::installSunSpecLogSource({});
    for (const Case& c : cases)
        std::ofstream("data/log1/" + c.file, std::ios::binary) << c.content;

    tolmtest::LogCapture reports(sidata::DataManager::kLogModule);
    std::string err = tolmtest::CaptureStderr([&] { exportFor(0); });

    EXPECT_EQ(std::vector<std::string>{}, Names("data/ftp1"));
    // Bad files are reported at most once a minute: the first of the two, the other held back.
    std::vector<std::string> reported;
    for (const auto& line : reports.lines())
        if (line.text.find("Wrong version info (2)") != std::string::npos ||
            line.text.find("no separator") != std::string::npos)
            reported.push_back(line.text);
    EXPECT_EQ(1u, reported.size());
    for (const Case& c : cases) {
        EXPECT_EQ(c.trimmed ? "" : c.content, TempDir::read("data/log1/" + c.file)) << c.file;
        if (!c.error.empty()) {
            EXPECT_EQ(std::string::npos, err.find(c.error)) << err;
        }
    }
    EXPECT_EQ(TempDir::tmpFiles(m_root.host("/tmp")), std::vector<std::string>{});
}

TEST_F(LogExportFiles, AnExportThatCannotBeWrittenOrCompressedKeepsTheLogWhole) {
    auto meter = scriptLog("meter");
    meter->LogLineTimestamping("first");
    traceLog("serial2").LogLineTimestamping("-> 02");

    // An out directory that cannot be written: a file in its place.
    fs::remove_all("data/ftp1");
    std::ofstream("data/ftp1") << "not a directory";
    std::string err = tolmtest::CaptureStderr([&] { exportFor(0); });
    EXPECT_NE(std::string::npos, err.find("Failed to open output file (./data/ftp1/ABC123_LUA_meter_")) << err;
    EXPECT_EQ(Stamped("first"), Body("data/log1/LUA_meter.log"));
    EXPECT_EQ(Stamped("-> 02"), Body("data/log1/DeviceComms_serial2.log"));

    fs::remove("data/ftp1");
    fs::create_directories("data/ftp1");
    linkGzip(false);
    {
        // The export is the last step of the transfer files, which report their time all the same.
        tolmtest::LogCapture dataLog(sidata::DataManager::kLogModule);
        EXPECT_THROW(sidata::DataManager::getConcreteInstance()->createTransferFiles(servers[0], {}),
                     UtilsCpp::ProcessException);
        EXPECT_TRUE(dataLog.contains(">>> Create transfer files in"));
    }
    EXPECT_EQ(std::vector<std::string>{}, Names("data/ftp1"));
    EXPECT_EQ(Stamped("first"), Body("data/log1/LUA_meter.log"));
    EXPECT_EQ(Stamped("-> 02"), Body("data/log1/DeviceComms_serial2.log"));
    EXPECT_EQ(TempDir::tmpFiles(m_root.host("/tmp")), std::vector<std::string>{});

    linkGzip(true);
    meter->LogLineTimestamping("second");
    sidata::DataManager::getConcreteInstance()->createTransferFiles(servers[0], {});
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09;first\n24/03/05-14:07:09;second\n"},
              exported(0, "ABC123_LUA_meter_.*"));
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09.123;-> 02\n"}, exported(0, "ABC123_serial2_.*"));

    // A full disk while the export is written: its dated lines (2900 bytes) are longer than the
    // raw copy (2514 bytes), which still fits.
    auto bulk = scriptLog("bulk");
    for (int i = 0; i < 100; ++i)
        bulk->LogLineTimestamping("0123456789");
    const std::string bulkBody = Body("data/log1/LUA_bulk.log");
    {
        tolmtest::FileSizeLimit limit(2700);
        ASSERT_TRUE(limit.active());
        err = tolmtest::CaptureStderr([&] { exportFor(0); });
    }
    EXPECT_NE(std::string::npos, err.find("Failed to write output file (./data/ftp1/ABC123_LUA_bulk_")) << err;
    EXPECT_EQ(std::vector<std::string>{}, exported(0, "ABC123_LUA_bulk_.*"));
    EXPECT_EQ(bulkBody, Body("data/log1/LUA_bulk.log"));
    exportFor(0);
    std::vector<std::string> bulkExport = exported(0, "ABC123_LUA_bulk_.*");
    ASSERT_EQ(1u, bulkExport.size());
    EXPECT_EQ(100u, Lines(bulkExport[0]).size());
}

TEST_F(LogExportFiles, TheWorkFileIsMadeAfreshAndNeverThroughALink) {
    auto meter = scriptLog("meter");
    meter->LogLineTimestamping("real line");
    TempDir elsewhere;
    const std::string victim = elsewhere.write("victim", "keep me\n");
    fs::create_symlink(victim, m_root.host("/tmp/LUA_meter.log.0.tmp"));
    std::ofstream(m_root.host("/tmp/LUA_meter.log.1.tmp")) << "1\n3\n1;LogData\n" << Stamped("stale");

    exportFor(0);
    exportFor(1);

    EXPECT_EQ("keep me\n", TempDir::read(victim));
    EXPECT_EQ(std::vector<std::string>{"24/03/05-14:07:09;real line\n"}, exported(0, "ABC123_LUA_meter_.*"));
    EXPECT_EQ(std::vector<std::string>{"05/03/24-14:07:09;real line\n"}, exported(1, "ABC123_LUA_meter_.*"));
    EXPECT_EQ(TempDir::tmpFiles(m_root.host("/tmp")), std::vector<std::string>{});
}

} // namespace

} // namespace log_export_files_test
