#include "data/AlarmsManager.h"
#include "data/DataClock.h"
#include "data/DataOutAlarms.h"

#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/FileSizeLimit.h"
#include "support/FtpConnectionPeer.h"
#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WorkingDirectory.h"

#include "devices/model/Tools.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace alarm_files_test {

namespace {

using sidata::AlarmListElement;
using sidata::AlarmsManager;
using sidata::DataOutAlarms;
using sidata::SystemAlarmListElement;
using OutFormat = sidata::AlarmsManager::OutFormat;
using tolmtest::TempDir;

namespace fs = std::filesystem;

// 2026-12-15 10:20:30.789 UTC, 11:20:30 in Paris (winter time).
constexpr long long ALARM_TIME_MS = 1797330030789LL;
constexpr const char* PARIS = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* ID = "TOLM42";

std::string zcat(const std::string& path) {
    tolmtest::ClientRun run = tolmtest::RunClientProgram("/bin/zcat", {path}, "gzip", 10000);
    EXPECT_EQ(0, run.exitStatus) << run.output;
    return run.output;
}

void expectGzipIntact(const std::string& path) {
    tolmtest::ClientRun run = tolmtest::RunClientProgram("/bin/gzip", {"-t", path}, "gzip", 10000);
    EXPECT_EQ(0, run.exitStatus) << path << ": " << run.output;
}

void expectValidJson(const std::string& path) {
    tolmtest::ClientRun run =
        tolmtest::RunClientProgram("/usr/bin/python3", {"-m", "json.tool", path}, "python3", 10000);
    EXPECT_EQ(0, run.exitStatus) << path << ": " << run.output;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

std::shared_ptr<AlarmListElement> variableAlarm(AlarmsManager& manager, long long deviceIndex, std::string source,
                                                std::string defName, std::string device, long long variableIndex,
                                                std::string value, long long dateTime = ALARM_TIME_MS) {
    auto alarm = std::make_shared<AlarmListElement>();
    alarm->m_index.setId(manager.getNextId());
    alarm->m_dateTime = dateTime;
    alarm->m_source = std::move(source);
    alarm->m_defName = std::move(defName);
    alarm->m_deviceName = std::move(device);
    alarm->m_deviceIndex = deviceIndex;
    alarm->m_variableIndex = variableIndex;
    alarm->m_variableName = "var";
    alarm->m_value = std::move(value);
    manager.addAlarm(alarm);
    return alarm;
}

std::shared_ptr<SystemAlarmListElement> systemAlarm(AlarmsManager& manager, std::string type, std::string info,
                                                    long long dateTime = ALARM_TIME_MS) {
    auto alarm = std::make_shared<SystemAlarmListElement>(type, info, true);
    alarm->m_dateTime = dateTime;
    manager.addAlarm(alarm);
    return alarm;
}

// A manager on a sandbox board with gzip, in a working directory of its own.
class AlarmFilesTest : public ::testing::Test {
protected:
    AlarmFilesTest() : m_cwd(m_dir.path()) {
        fs::create_directories("data");
        fs::create_directories(m_outDir[0]);
        fs::create_directories(m_outDir[1]);
        m_root.layOutGzip();
    }

    // The store's alarms of the example: a Modbus alarm, a TIC alarm whose value holds ";", an
    // I/O alarm whose value holds CR LF, a gateway alarm and a script alarm with a line break.
    void fileExample() {
        variableAlarm(m_manager, 1, "MODBUS", "inv.json", "Inv1", 3, "230.000000");
        variableAlarm(m_manager, 2, "", "tic.json", "Tic", -2, "a;b", ALARM_TIME_MS + 61000);
        variableAlarm(m_manager, 3, "IO", "io.json", "Io", 7, "x\r\ny\n", ALARM_TIME_MS + 3600000);
        systemAlarm(m_manager, "GATEWAY", "Power OFF");
        systemAlarm(m_manager, "SCRIPT", "line1\nline2\r", ALARM_TIME_MS + 1000);
    }

    std::vector<long long> masks() {
        std::vector<long long> all;
        for (const auto& alarm : m_manager.getAlarms())
            all.push_back(alarm->m_servers);
        for (const auto& alarm : m_manager.getSystemAlarms())
            all.push_back(alarm->m_servers);
        return all;
    }

    std::shared_ptr<DataOutAlarms> v1Out(int server, bool euro = false) {
        return m_manager.getAlarmsOut(server, OutFormat::V1, euro, m_outDir[server], "/ALARM");
    }

    tolmtest::SandboxRoot m_root;
    tolmtest::ScopedTz m_tz{PARIS};
    tolmtest::ScopedConcentratorId m_id{ID};
    TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
    tolmtest::ScopedRemoteLink m_link;
    tolmtest::LogCapture m_log{AlarmsManager::LOG_MODULE};
    std::string m_outDir[2] = {m_root.host("/tmp/tmpFtpOut1"), m_root.host("/tmp/tmpFtpOut2")};
    AlarmsManager m_manager;
};

TEST_F(AlarmFilesTest, TheV1FileHoldsEveryUnsentAlarmAsOneCrLfLineAndIsCompressed) {
    fileExample();
    struct Case {
        bool euro;
        const char* lines;
    } cases[] = {
        {false, "26/12/15-11:20:30;MODBUS;inv.json;Inv1;3;230.000000\r\n"
                "26/12/15-11:21:31;;tic.json;Tic;-2;a b\r\n"
                "26/12/15-12:20:30;IO;io.json;Io;7;x  y \r\n"
                "26/12/15-11:20:30;GATEWAY;Power OFF\r\n"
                "26/12/15-11:20:31;SCRIPT;line1 line2 \r\n"},
        {true, "15/12/26-11:20:30;MODBUS;inv.json;Inv1;3;230.000000\r\n"
               "15/12/26-11:21:31;;tic.json;Tic;-2;a b\r\n"
               "15/12/26-12:20:30;IO;io.json;Io;7;x  y \r\n"
               "15/12/26-11:20:30;GATEWAY;Power OFF\r\n"
               "15/12/26-11:20:31;SCRIPT;line1 line2 \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.euro);
        std::shared_ptr<DataOutAlarms> out = v1Out(0, c.euro);
        ASSERT_TRUE(out);
        EXPECT_TRUE(std::regex_match(out->m_fileName, std::regex("TOLM42_AL_[0-9]{6}_[0-9]{6}\\.csv\\.gz")))
            << out->m_fileName;
        EXPECT_EQ(m_outDir[0], out->m_localDirectory);
        EXPECT_EQ("/ALARM", out->m_remoteDirectory);
        EXPECT_EQ(5u, out->m_alarms.size());
        // Only the compressed file is left, readable by its owner alone.
        EXPECT_EQ(std::vector<std::string>{out->m_fileName}, namesIn(m_outDir[0]));
        struct stat st {};
        ASSERT_EQ(0, stat(out->getFullLocalName().c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        expectGzipIntact(out->getFullLocalName());
        EXPECT_EQ(c.lines, zcat(out->getFullLocalName()));

        // A failed transfer marks nothing, deletes the file and ends the caller's loop.
        EXPECT_FALSE(m_manager.alarmsTransferred(false, 0, out));
        EXPECT_TRUE(namesIn(m_outDir[0]).empty());
        EXPECT_EQ((std::vector<long long>{0, 0, 0, 0, 0}), masks());
    }
    // The stream writer alone gives the same lines, uncompressed.
    std::ostringstream lines;
    EXPECT_EQ(5u, m_manager.writeAlarmsToFileV1(lines, 1, false).size());
    EXPECT_EQ(cases[0].lines, lines.str());
}

TEST_F(AlarmFilesTest, AnAlarmGoesToEachServerOnceAndOnlyByTheFileThatCarriedIt) {
    auto a = variableAlarm(m_manager, 1, "MODBUS", "inv.json", "Inv1", 3, "1.000000");
    auto s = systemAlarm(m_manager, "GATEWAY", "Power ON");

    std::shared_ptr<DataOutAlarms> first0 = v1Out(0);
    ASSERT_TRUE(first0);
    // Filed while the file is on its way: not in it, not marked by it.
    auto b = variableAlarm(m_manager, 1, "MODBUS", "inv.json", "Inv1", 3, "2.000000");
    EXPECT_FALSE(m_manager.alarmsTransferred(true, 0, first0));
    EXPECT_EQ((std::vector<long long>{1, 0, 1}), masks());

    // Server 1 has received nothing: everything, in list order, variable alarms first.
    std::shared_ptr<DataOutAlarms> first1 = v1Out(1);
    ASSERT_TRUE(first1);
    EXPECT_EQ((DataOutAlarms::Alarms{a, b, s}), first1->m_alarms);
    const std::string lines1 = zcat(first1->getFullLocalName());
    EXPECT_EQ("26/12/15-11:20:30;MODBUS;inv.json;Inv1;3;1.000000\r\n"
              "26/12/15-11:20:30;MODBUS;inv.json;Inv1;3;2.000000\r\n"
              "26/12/15-11:20:30;GATEWAY;Power ON\r\n",
              lines1);
    // Server 0 gets only what it has not received.
    std::shared_ptr<DataOutAlarms> second0 = v1Out(0);
    ASSERT_TRUE(second0);
    EXPECT_EQ((DataOutAlarms::Alarms{b}), second0->m_alarms);
    EXPECT_EQ("26/12/15-11:20:30;MODBUS;inv.json;Inv1;3;2.000000\r\n", zcat(second0->getFullLocalName()));
    EXPECT_FALSE(m_manager.alarmsTransferred(true, 0, second0));
    EXPECT_FALSE(m_manager.alarmsTransferred(true, 1, first1));
    EXPECT_EQ((std::vector<long long>{3, 3, 3}), masks());

    // Nothing more for either server, and nothing left on disk.
    EXPECT_FALSE(v1Out(0));
    EXPECT_FALSE(v1Out(1));
    EXPECT_TRUE(namesIn(m_outDir[0]).empty());
    EXPECT_TRUE(namesIn(m_outDir[1]).empty());

    // The marks are kept across a restart by the next minute tick.
    m_manager.minuteTick();
    AlarmsManager restarted;
    EXPECT_FALSE(restarted.getAlarmsOut(0, OutFormat::V1, false, m_outDir[0], "/ALARM"));
    EXPECT_FALSE(restarted.getAlarmsOut(1, OutFormat::MQTT, false, m_outDir[1], ""));
}

TEST_F(AlarmFilesTest, TheMqttDocumentParsesAndCarriesTheMetaDataAndBothLists) {
    // No gzip on this board: the MQTT file is never compressed.
    fs::remove(m_root.host("/bin/gzip"));
    struct Case {
        bool variable;
        bool system;
        const char* document;
    } cases[] = {
        {true, true,
         R"({"__MetaData__":{"id":"TOLM42"},"alarms":[{"date":"26/12/15-11:20:30","defName":"inv.json",)"
         R"("deviceName":"Inv1","source":"MODBUS","timestamp":1797330030789,"value":"a;\"b\"","variableIndex":3}],)"
         R"("alarmsDevice":[{"date":"26/12/15-11:20:30","info":"Power OFF","timestamp":1797330030789,)"
         R"("type":"GATEWAY"}]})"},
        {false, true,
         R"({"__MetaData__":{"id":"TOLM42"},"alarms":null,"alarmsDevice":[{"date":"26/12/15-11:20:30",)"
         R"("info":"Power OFF","timestamp":1797330030789,"type":"GATEWAY"}]})"},
        {true, false,
         R"({"__MetaData__":{"id":"TOLM42"},"alarms":[{"date":"26/12/15-11:20:30","defName":"inv.json",)"
         R"("deviceName":"Inv1","source":"MODBUS","timestamp":1797330030789,"value":"a;\"b\"","variableIndex":3}],)"
         R"("alarmsDevice":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        AlarmsManager manager;
        if (c.variable)
            variableAlarm(manager, 1, "MODBUS", "inv.json", "Inv1", 3, "a;\"b\"");
        if (c.system)
            systemAlarm(manager, "GATEWAY", "Power OFF");
        std::shared_ptr<DataOutAlarms> out =
            manager.getAlarmsOut(0, OutFormat::MQTT, false, m_outDir[0], "", sidata::MQTT_LIMIT_AWS_FLAVOUR);
        ASSERT_TRUE(out);
        EXPECT_TRUE(std::regex_match(out->m_fileName, std::regex("TOLM42_AL_[0-9]{6}_[0-9]{6}\\.csv")))
            << out->m_fileName;
        EXPECT_EQ("", out->m_remoteDirectory);
        EXPECT_EQ(c.document, TempDir::read(out->getFullLocalName()));
        expectValidJson(out->getFullLocalName());
        EXPECT_FALSE(manager.alarmsTransferred(true, 0, out));
        EXPECT_TRUE(namesIn(m_outDir[0]).empty());
        EXPECT_FALSE(manager.getAlarmsOut(0, OutFormat::MQTT, false, m_outDir[0], ""));
    }
}

TEST_F(AlarmFilesTest, MqttDocumentsStayBelowTheMessageLimitAndTogetherCarryEveryAlarmOnce) {
    // About 1 MiB of alarms: six devices of a thousand alarms, and system alarms after them.
    const std::string value(64, 'v');
    for (int device = 0; device < 6; ++device)
        for (int i = 0; i < 1000; ++i)
            variableAlarm(m_manager, device, "MODBUS", "def.json", "D" + std::to_string(device), i, value,
                          ALARM_TIME_MS + i);
    for (int i = 0; i < 300; ++i)
        systemAlarm(m_manager, "SCRIPT", "script alarm " + std::to_string(i));

    std::set<std::string> seen;
    size_t files = 0;
    size_t bytes = 0;
    while (auto out =
               m_manager.getAlarmsOut(1, OutFormat::MQTT, false, m_outDir[1], "", sidata::MQTT_LIMIT_AWS_FLAVOUR)) {
        ASSERT_LT(files, 100u) << "no progress";
        ++files;
        const std::string text = TempDir::read(out->getFullLocalName());
        bytes += text.size();
        EXPECT_LT(text.size(), sidata::MQTT_LIMIT_AWS_FLAVOUR);
        if (files == 1)
            expectValidJson(out->getFullLocalName());
        UtilsCpp::JsonVal document;
        document.parse(text);
        EXPECT_EQ(ID, document.getValue("__MetaData__")->getString("id"));
        size_t items = 0;
        for (const char* key : {"alarms", "alarmsDevice"}) {
            auto list = document.getValue(key);
            ASSERT_TRUE(list);
            for (const auto& item : list->m_items) {
                const std::string tag = std::string(key) + "/" + item->getString("deviceName") + "/" +
                                        item->getString("variableIndex") + "/" + item->getString("info");
                EXPECT_TRUE(seen.insert(tag).second) << tag << " sent twice";
                ++items;
            }
        }
        EXPECT_EQ(out->m_alarms.size(), items) << "the file carries exactly the alarms it marks";
        EXPECT_FALSE(m_manager.alarmsTransferred(true, 1, out));
    }
    EXPECT_GT(bytes, 1u << 20);
    EXPECT_GE(files, 9u);
    EXPECT_EQ(6300u, seen.size());
    for (long long mask : masks())
        EXPECT_EQ(2, mask);

    // An alarm too big for any document goes alone, after those before it, and holds back none.
    AlarmsManager manager;
    variableAlarm(manager, 1, "MODBUS", "def.json", "D", 1, "small");
    systemAlarm(manager, "SCRIPT", std::string(5000, 'x'));
    systemAlarm(manager, "SCRIPT", "after");
    std::vector<size_t> carried;
    while (auto out = manager.getAlarmsOut(0, OutFormat::MQTT, false, m_outDir[0], "", 1000)) {
        ASSERT_LT(carried.size(), 5u);
        carried.push_back(out->m_alarms.size());
        manager.alarmsTransferred(true, 0, out);
    }
    EXPECT_EQ((std::vector<size_t>{1, 1, 1}), carried);
    EXPECT_TRUE(m_log.contains("not below the message limit"));
}

TEST_F(AlarmFilesTest, AFileThatCannotBeMadeOrCompressedIsNeverHandedOutAndMarksNothing) {
    tolmtest::AssertCapture asserts;
    // Nothing to send: no file.
    EXPECT_FALSE(v1Out(0));
    EXPECT_TRUE(namesIn(m_outDir[0]).empty());
    fileExample();

    // An unwritable (here missing) local directory: no file, nothing thrown.
    EXPECT_FALSE(m_manager.getAlarmsOut(0, OutFormat::V1, false, m_root.host("/tmp/missing"), "/ALARM"));
    // A full disk: no part of the alarms is left to be sent as the file.
    {
        tolmtest::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(v1Out(0));
        EXPECT_FALSE(m_manager.getAlarmsOut(0, OutFormat::MQTT, false, m_outDir[0], ""));
    }
    EXPECT_TRUE(namesIn(m_outDir[0]).empty());

    // gzip that fails: nothing left that could reach the server as the alarms; its complaint is
    // appended to its log, which only its owner may read.
    {
        std::ofstream(m_root.host("/bin/gzip.fail")) << "#!/bin/sh\necho 'gzip: no space' >&2\nexit 1\n";
        fs::permissions(m_root.host("/bin/gzip.fail"), fs::perms::owner_all);
        fs::remove(m_root.host("/bin/gzip"));
        fs::rename(m_root.host("/bin/gzip.fail"), m_root.host("/bin/gzip"));
        auto e = tolmtest::Thrown<UtilsCpp::ProcessException>([&] { v1Out(0); });
        EXPECT_NE(std::string::npos, std::string(e.what()).find("/bin/gzip -f " + m_outDir[0] + "/TOLM42_AL_"))
            << e.what();
        EXPECT_TRUE(asserts.contains("status == 0"));
        EXPECT_TRUE(namesIn(m_outDir[0]).empty());
        EXPECT_EQ("gzip: no space\n", TempDir::read(m_root.host("/tmp/alarmsgzip_stderr.log")));
        struct stat st {};
        ASSERT_EQ(0, stat(m_root.host("/tmp/alarmsgzip_stderr.log").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);

        // A link planted at the log's name is never written through.
        const std::string victim = m_dir.write("victim", "keep\n");
        fs::remove(m_root.host("/tmp/alarmsgzip_stderr.log"));
        fs::create_symlink(victim, m_root.host("/tmp/alarmsgzip_stderr.log"));
        tolmtest::Thrown<UtilsCpp::ProcessException>([&] { v1Out(0); });
        EXPECT_EQ("keep\n", TempDir::read(victim));
    }

    // gzip missing: the caller gets the failure, and no file is left.
    fs::remove(m_root.host("/bin/gzip"));
    auto e = tolmtest::Thrown<UtilsCpp::ProcessException>([&] { v1Out(1); });
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Error running process /bin/gzip -f ")) << e.what();
    EXPECT_TRUE(namesIn(m_outDir[1]).empty());

    // With gzip back, a new file never replaces a pending one of the same second, compressed or
    // not: its name moves on by a second.
    m_root.layOutGzip();
    const auto now = static_cast<std::time_t>(sidata::DataNowMs() / 1000);
    std::set<std::string> pending;
    for (int step = 0; step < 3; ++step) {
        std::string name = Tools::v1CompatibleMakeUniqueFileName("_AL_", now + step) + ".csv";
        if (step % 2 == 0)
            name += ".gz";
        m_dir.write(name, "pending");
        fs::rename(m_dir.file(name), m_outDir[1] + "/" + name);
        pending.insert(name);
    }
    std::shared_ptr<DataOutAlarms> out = v1Out(1);
    ASSERT_TRUE(out);
    EXPECT_EQ(0u, pending.count(out->m_fileName)) << out->m_fileName;
    EXPECT_EQ(0u, pending.count(out->m_fileName.substr(0, out->m_fileName.size() - 3))) << out->m_fileName;
    for (const auto& name : pending)
        EXPECT_EQ("pending", TempDir::read(m_outDir[1] + "/" + name));
    EXPECT_EQ(5u, out->m_alarms.size());
    EXPECT_EQ((std::vector<long long>{0, 0, 0, 0, 0}), masks());
}

TEST_F(AlarmFilesTest, BothServersExchangesRunningWhileAlarmsAreFiledCarryEachAlarmOncePerServer) {
    std::atomic<bool> filing{true};
    std::thread filer([&] {
        for (int i = 0; i < 200; ++i) {
            variableAlarm(m_manager, i % 4, "MODBUS", "def.json", "D", i, std::to_string(i));
            if (i % 10 == 0)
                systemAlarm(m_manager, "SCRIPT", std::to_string(i));
        }
        filing = false;
    });
    size_t carried[2] = {0, 0};
    // Exchanges one after the other until one that began after the last alarm was filed finds
    // nothing more: each alarm reaches each server in the exchange that began after it was filed,
    // or in the next. Bounded, so that a fault cannot hang the run.
    auto exchange = [&](int server, OutFormat format) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const bool allFiled = !filing; // read before the exchange looks at the store
            std::shared_ptr<DataOutAlarms> out =
                m_manager.getAlarmsOut(server, format, false, m_outDir[server], "", 2048);
            if (out)
                carried[server] += out->m_alarms.size();
            EXPECT_FALSE(m_manager.alarmsTransferred(true, server, out));
            if (!out && allFiled)
                break;
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "server " << server + 1 << " still had alarms to carry after 120 s";
                break;
            }
            if (!out)
                std::this_thread::yield();
        }
    };
    std::thread server0(exchange, 0, OutFormat::V1);
    std::thread server1(exchange, 1, OutFormat::MQTT);
    filer.join();
    server0.join();
    server1.join();
    EXPECT_EQ(220u, carried[0]);
    EXPECT_EQ(220u, carried[1]);
    for (long long mask : masks())
        EXPECT_EQ(3, mask);
    EXPECT_TRUE(namesIn(m_outDir[0]).empty());
    EXPECT_TRUE(namesIn(m_outDir[1]).empty());
}

// The connection form against a real FTP server: the file the server receives is the V1 file.
TEST(AlarmFilesFtpTest, TheConnectionsFileReachesTheServersAlarmDirectoryInTheServersDateLayout) {
    tolmtest::FtpConnectionPeer peer;
    peer.sandbox.layOutGzip();
    tolmtest::ScopedTz tz(PARIS);
    tolmtest::ScopedConcentratorId id(ID);
    TempDir dir;
    tolmtest::WorkingDirectory cwd(dir.path());
    tolmtest::ScopedRemoteLink link;
    fs::create_directories("data");
    fs::create_directories(peer.server.file("ALARMES"));
    peer.serverConfig->m_ftp.m_euro_date_format = true;
    peer.serverConfig->m_ftp.m_dir_alarm = "/ALARMES";

    AlarmsManager manager;
    variableAlarm(manager, 1, "MODBUS", "inv.json", "Inv1", 3, "230.000000");
    systemAlarm(manager, "GATEWAY", "Power ON");
    std::shared_ptr<DataOutAlarms> out = manager.getAlarmsOut(peer.connection);
    ASSERT_TRUE(out);
    EXPECT_EQ(peer.connection->getTmpOutDir(), out->m_localDirectory);
    EXPECT_EQ("/ALARMES", out->m_remoteDirectory);
    const int sent = peer.connection->putFile(out->m_remoteDirectory, out->m_localDirectory, out->m_fileName, false);
    EXPECT_EQ(0, sent);
    EXPECT_FALSE(manager.alarmsTransferred(sent == 0, 0, out));

    const std::string received = peer.server.file("ALARMES/" + out->m_fileName);
    expectGzipIntact(received);
    EXPECT_EQ("15/12/26-11:20:30;MODBUS;inv.json;Inv1;3;230.000000\r\n15/12/26-11:20:30;GATEWAY;Power ON\r\n",
              zcat(received));
    EXPECT_FALSE(fs::exists(out->getFullLocalName()));
    EXPECT_FALSE(manager.getAlarmsOut(peer.connection)) << "both alarms are marked for server 0";
    EXPECT_TRUE(manager.getAlarmsOut(1, OutFormat::MQTT, false, peer.sandbox.host("/tmp/tmpFtpOut2"), ""));
}

} // namespace

} // namespace alarm_files_test
