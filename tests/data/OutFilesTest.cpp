#include "data/DataManager.h"
#include "data/DataOut.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/DataStoreBoard.h"
#include "support/ImmutableFile.h"
#include "support/NoTransportConnection.h"
#include "support/SandboxRoot.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace out_files_test {

namespace {

namespace fs = std::filesystem;
using namespace sidata;

constexpr std::time_t k140709 = 1709647629; // 2024-03-05 14:07:09 UTC
constexpr std::time_t k145959 = 1709650799; // 2024-03-05 14:59:59 UTC

void Touch(const std::string& path, const std::string& content = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

class OutFilesTest : public tolmtest::DataStoreBoard {
protected:
    OutFilesTest() {
        nowMs = int64_t{k140709} * 1000;
        sandbox.layOutGzip();
        for (int i = 0; i < 2; ++i) {
            conf[i] = std::make_shared<rsi::ServerConfig>(i);
            conf[i]->m_ftp.m_dir_data = i == 0 ? "/DATA" : "/DATA2";
            conf[i]->m_ftp.m_dir_log = "/LOG";
            connection[i] = std::make_shared<tolmtest::NoTransportConnection>(i, nullptr, conf[i]);
        }
    }

    std::vector<std::string> pickAllModbus(int server) {
        std::vector<std::string> names;
        for (auto out = data().getModbusOut(connection[server]); out;
             out = data().modbusTransferred(true, connection[server], out))
            names.push_back(out->m_fileName);
        return names;
    }

    tolmtest::ScopedTz tz{"UTC0"};
    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<rsi::ServerConfig> conf[2];
    std::shared_ptr<platform::FtpConnection> connection[2];
};

TEST_F(OutFilesTest, EachKindHasItsDirectoryNameAndRemoteDirectory) {
    struct Case {
        std::shared_ptr<DataOut> out;
        const char* directory;
        const char* name;
        const char* remote;
    };
    const std::vector<Case> cases = {
        {std::make_shared<DataOutModbus>(conf[0], STANDARD), "./data/ftp1", "C01_MODBUS_240305_140709.csv", "/DATA"},
        {std::make_shared<DataOutModbus>(conf[0], FOR_PARAMETERS), "./data/ftp1", "C01_MODBUS_P_240305_140709.csv",
         "/DATA"},
        {std::make_shared<DataOutModbus>(conf[1], FOR_VARIABLES_67), "./data/ftp2", "C01_MODBUS_I_240305_140709.csv",
         "/DATA2"},
        {std::make_shared<DataOutTic>(conf[0], STANDARD), "./data/ftp1", "C01_TIC_240305_140709.csv", "/DATA"},
        {std::make_shared<DataOutTic>(conf[1], FOR_PARAMETERS), "./data/ftp2", "C01_TIC_P_240305_140709.csv", "/DATA2"},
        {std::make_shared<DataOutTic>(conf[0], FOR_VARIABLES_67), "./data/ftp1", "C01_TIC_I_240305_140709.csv",
         "/DATA"},
        {std::make_shared<DataOutIo>(conf[0]), "./data/ftp1", "C01_IO_240305_140709.csv", "/DATA"},
        {std::make_shared<DataOutLog>(conf[1]), "./data/ftp2", "", "/LOG"},
        {std::make_shared<DataOutLogScripts>(conf[0], "_LUA_"), "./data/ftp1", "C01_LUA_240305_140709.log", "/LOG"},
        {std::make_shared<DataOutWebLog>("/tmp/out", "/WEBLOG"), "/tmp/out/", "C01_LOG_240305_140709.log", "/WEBLOG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out->m_localDirectory, c.directory) << c.name;
        EXPECT_EQ(c.out->m_fileName, c.name);
        EXPECT_EQ(c.out->m_remoteDirectory, c.remote) << c.name;
        EXPECT_EQ(c.out->m_nbOfLines, 0) << c.name;
    }
    // The web log's directory already ends with "/", and the full name adds another.
    EXPECT_EQ(cases.back().out->getFileFullName(), "/tmp/out//C01_LOG_240305_140709.log");
    DataOutMqtt mqtt(1);
    EXPECT_EQ(mqtt.getFileFullName(), "./data/ftp2/C01_MQTT_240305_140709.json");
    EXPECT_EQ(DataOutMqtt(0).m_localDirectory, "./data/ftp1");
    EXPECT_TRUE(DataOutWebLog().m_fileName.empty());
    tolmtest::NoTransportConnection tmpOut(1, nullptr, conf[1]);
    DataOutWebLog fromConnection(std::make_shared<tolmtest::NoTransportConnection>(1, nullptr, conf[1]));
    EXPECT_EQ(fromConnection.m_localDirectory, tmpOut.getTmpOutDir() + "/");
    EXPECT_EQ(fromConnection.m_remoteDirectory, "/LOG");

    tolmtest::AssertCapture asserts;
    EXPECT_THROW(DataOutModbus(conf[0], EOL), std::logic_error);
    EXPECT_THROW(DataOutTic(conf[0], static_cast<DatasetType>(7)), std::logic_error);
    EXPECT_EQ(asserts.count(), 2u);
}

TEST_F(OutFilesTest, ANewNameNeverReplacesAPendingFile) {
    // A pending file of this second, plain or compressed, moves the name on by a second, carrying
    // into the minutes and hours.
    Touch("./data/ftp1/C01_MODBUS_240305_145959.csv.gz");
    Touch("./data/ftp1/C01_MODBUS_240305_150000.csv");
    Touch("./data/ftp1/C01_MODBUS_P_240305_145959.csv");
    EXPECT_EQ(LocalDataOut::makeUniqueFileName("./data/ftp1", "_MODBUS_", ".csv", k145959),
              "C01_MODBUS_240305_150001.csv");
    EXPECT_EQ(LocalDataOut::makeUniqueFileName("./data/ftp1", "_MODBUS_P_", ".csv", k145959),
              "C01_MODBUS_P_240305_150000.csv");
    EXPECT_EQ(LocalDataOut::makeUniqueFileName("./data/ftp1", "_IO_", ".csv", k145959), "C01_IO_240305_145959.csv");
    EXPECT_EQ(LocalDataOut::makeUniqueFileName("./data/ftp2", "_MODBUS_", ".csv", k145959),
              "C01_MODBUS_240305_145959.csv");
    // The constructors do the same at the data store's clock.
    Touch("./data/ftp1/C01_TIC_240305_140709.csv.gz");
    EXPECT_EQ(DataOutTic(conf[0], STANDARD).m_fileName, "C01_TIC_240305_140710.csv");
}

TEST_F(OutFilesTest, PickUpHandsOutDataThenVariablesThenParametersOldestFirst) {
    fs::create_directories("./data/ftp1");
    fs::create_directories("./data/ftp2");
    // Nothing pending: every pick-up is empty.
    EXPECT_FALSE(data().getModbusOut(connection[0]));
    EXPECT_FALSE(data().getTicOut(connection[0]));
    EXPECT_FALSE(data().getIoOut(connection[0]));
    EXPECT_FALSE(data().getLogOut(connection[0]));
    EXPECT_FALSE(data().getMqttOut(0));

    for (const char* name :
         {"C01_MODBUS_P_240305_140709.csv.gz", "C01_MODBUS_240305_140709.csv.gz", "C01_MODBUS_I_240305_140709.csv.gz",
          "C01_MODBUS_240304_100000.csv.gz", "C01_MODBUS_240306_000000.csv", "C01_TIC_240305_140709.csv.gz",
          "C01_IO_240305_140709.csv.gz", "C01_LUA_240305_140709.log.gz", "C01_LUA_240305_140710.log",
          "C01_MQTT_240305_140709.json"})
        Touch(std::string("./data/ftp1/") + name);
    Touch("./data/ftp2/C01_MQTT_240305_140710.json");

    // A failed transfer keeps the file; the next connection gets it again.
    auto first = data().getModbusOut(connection[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getFileFullName(), "./data/ftp1/C01_MODBUS_240304_100000.csv.gz");
    EXPECT_EQ(first->m_remoteDirectory, "/DATA");
    EXPECT_FALSE(data().modbusTransferred(false, connection[0], first));
    EXPECT_TRUE(fs::exists(first->getFileFullName()));

    // An uncompressed file left by a failed gzip is sent unchanged, in its place.
    EXPECT_EQ(pickAllModbus(0),
              (std::vector<std::string>{"C01_MODBUS_240304_100000.csv.gz", "C01_MODBUS_240305_140709.csv.gz",
                                        "C01_MODBUS_240306_000000.csv", "C01_MODBUS_I_240305_140709.csv.gz",
                                        "C01_MODBUS_P_240305_140709.csv.gz"}));
    EXPECT_TRUE(fs::exists("./data/ftp1/C01_TIC_240305_140709.csv.gz"));

    auto tic = data().getTicOut(connection[0]);
    ASSERT_TRUE(tic);
    EXPECT_EQ(tic->m_fileName, "C01_TIC_240305_140709.csv.gz");
    EXPECT_FALSE(data().ticTransferred(true, connection[0], tic));
    auto io = data().getIoOut(connection[0]);
    ASSERT_TRUE(io);
    EXPECT_EQ(io->m_fileName, "C01_IO_240305_140709.csv.gz");
    EXPECT_FALSE(data().ioTransferred(true, connection[0], io));
    // Only compressed logs are handed out, into "dir_log".
    auto log = data().getLogOut(connection[0]);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->m_fileName, "C01_LUA_240305_140709.log.gz");
    EXPECT_EQ(log->m_remoteDirectory, "/LOG");
    EXPECT_FALSE(data().logTransferred(true, connection[0], log));
    EXPECT_TRUE(fs::exists("./data/ftp1/C01_LUA_240305_140710.log"));

    auto mqtt = data().getMqttOut(1);
    ASSERT_TRUE(mqtt);
    EXPECT_EQ(mqtt->getFileFullName(), "./data/ftp2/C01_MQTT_240305_140710.json");
    EXPECT_FALSE(data().mqttTransferred(false, 1, mqtt));
    EXPECT_TRUE(fs::exists(mqtt->getFileFullName()));
    EXPECT_FALSE(data().mqttTransferred(true, 1, mqtt));
    EXPECT_FALSE(fs::exists(mqtt->getFileFullName()));
    EXPECT_TRUE(fs::exists("./data/ftp1/C01_MQTT_240305_140709.json"));
}

// A sent file that cannot be removed is never handed out again, Modbus and MQTT alike: the
// pick-up goes on with the files after it; once removable it goes without being handed out,
// and a new file of that name later is handed out.
TEST_F(OutFilesTest, ASentFileThatCannotBeRemovedIsNeverHandedOutAgain) {
    const std::string modbus[] = {"C01_MODBUS_240305_140701.csv.gz", "C01_MODBUS_240305_140702.csv.gz"};
    const std::string mqtt[] = {"C01_MQTT_240305_140701.json", "C01_MQTT_240305_140702.json"};
    for (int i = 0; i < 2; ++i) {
        Touch("./data/ftp1/" + modbus[i]);
        Touch("./data/ftp2/" + mqtt[i]);
    }
    // At most a few hand-outs, so that a pick-up that hands the same file again ends.
    auto sendAll = [&](auto pick, auto transferred) {
        std::vector<std::string> names;
        for (auto out = pick(); out && names.size() < 5; out = transferred(out))
            names.push_back(out->m_fileName);
        return names;
    };
    auto sendModbus = [&] {
        return sendAll([&] { return data().getModbusOut(connection[0]); },
                       [&](auto out) { return data().modbusTransferred(true, connection[0], out); });
    };
    auto sendMqtt = [&] {
        return sendAll([&] { return data().getMqttOut(1); },
                       [&](auto out) { return data().mqttTransferred(true, 1, out); });
    };
    {
        tolmtest::ImmutableFile stuckModbus("./data/ftp1/" + modbus[0]);
        tolmtest::ImmutableFile stuckMqtt("./data/ftp2/" + mqtt[0]);
        ASSERT_EQ(stuckModbus.error(), "");
        ASSERT_EQ(stuckMqtt.error(), "");
        EXPECT_EQ(sendModbus(), (std::vector<std::string>{modbus[0], modbus[1]}));
        EXPECT_EQ(sendMqtt(), (std::vector<std::string>{mqtt[0], mqtt[1]}));
        EXPECT_TRUE(sendModbus().empty());
        EXPECT_TRUE(sendMqtt().empty());
        EXPECT_TRUE(fs::exists("./data/ftp1/" + modbus[0]));
    }
    EXPECT_TRUE(sendModbus().empty());
    EXPECT_TRUE(sendMqtt().empty());
    EXPECT_FALSE(fs::exists("./data/ftp1/" + modbus[0]));
    EXPECT_FALSE(fs::exists("./data/ftp2/" + mqtt[0]));

    Touch("./data/ftp1/" + modbus[0], "new lines");
    EXPECT_EQ(sendModbus(), std::vector<std::string>{modbus[0]});
}

// A file whose put keeps failing is set aside at the fifth exchange in a row, into "failed" beside
// its kind's folder, under its own name or, beside an earlier one of that name, with a number
// after it: none is put over another, and each is counted. A new file of the same name starts
// its own count, and a sent one is forgotten.
TEST_F(OutFilesTest, AFileFailingAtFiveExchangesIsSetAsideBesideItsKind) {
    const std::string name = "C01_MODBUS_240305_140701.csv.gz";
    const std::string path = "./data/ftp1/" + name;
    auto failUntilSetAside = [&](const std::string& content) {
        Touch(path, content);
        std::vector<unsigned> counts;
        DataManager::FailedPut failed;
        for (unsigned exchange = 1; exchange <= DataManager::kFailedPutExchanges && failed.setAsidePath.empty();
             ++exchange) {
            auto out = data().getModbusOut(connection[0]);
            EXPECT_TRUE(out);
            if (!out)
                return failed;
            failed = data().putFailed(out);
            counts.push_back(failed.exchanges);
        }
        EXPECT_EQ(counts, (std::vector<unsigned>{1, 2, 3, 4, 5}));
        EXPECT_EQ(failed.setAsideError, 0);
        return failed;
    };
    EXPECT_EQ(DataManager::countSetAside("./data/ftp1"), 0u);
    EXPECT_EQ(failUntilSetAside("first").setAsidePath, "./data/failed/ftp1/" + name);
    EXPECT_FALSE(data().getModbusOut(connection[0])) << "nothing waits in its place";
    EXPECT_EQ(failUntilSetAside("second").setAsidePath, "./data/failed/ftp1/" + name + ".1");
    EXPECT_EQ(tolmtest::TempDir::read("./data/failed/ftp1/" + name), "first");
    EXPECT_EQ(tolmtest::TempDir::read("./data/failed/ftp1/" + name + ".1"), "second");
    EXPECT_EQ(DataManager::countSetAside("./data/ftp1"), 2u);
    EXPECT_EQ(DataManager::countSetAside("./data/ftp2"), 0u);

    // Two failures, then a new file of that name (another size): its count starts again.
    Touch(path, "third");
    EXPECT_EQ(data().putFailed(data().getModbusOut(connection[0])).exchanges, 1u);
    EXPECT_EQ(data().putFailed(data().getModbusOut(connection[0])).exchanges, 2u);
    Touch(path, "a file of its own");
    EXPECT_EQ(data().putFailed(data().getModbusOut(connection[0])).exchanges, 1u);
    // Sent at last: a later file of that name has no failure behind it.
    EXPECT_FALSE(data().modbusTransferred(true, connection[0], data().getModbusOut(connection[0])));
    Touch(path, "fourth");
    EXPECT_EQ(data().putFailed(data().getModbusOut(connection[0])).exchanges, 1u);
}

TEST_F(OutFilesTest, ALogOfAScriptNamedLikeADataKindIsPickedUpAsThatKind) {
    Touch("./data/ftp1/C01_LUA_my_IO_script_240305_140709.log.gz");
    auto io = data().getIoOut(connection[0]);
    ASSERT_TRUE(io);
    EXPECT_EQ(io->m_fileName, "C01_LUA_my_IO_script_240305_140709.log.gz");
    EXPECT_EQ(io->m_remoteDirectory, "/DATA");
}

TEST_F(OutFilesTest, AMissingOutDirectoryFailsThePickUp) {
    EXPECT_THROW(data().getModbusOut(connection[1]), UtilsCpp::FileNotFoundException);
    EXPECT_THROW(data().getMqttOut(1), UtilsCpp::FileNotFoundException);
}

TEST_F(OutFilesTest, GzipCompressesInPlaceAndReportsEachFailure) {
    DataOutModbus out(conf[0], STANDARD);
    Touch(out.getFileFullName(), "line 1\nline 2\n");
    const std::string plain = out.getFileFullName();
    ASSERT_TRUE(out.gzip());
    EXPECT_EQ(out.m_fileName, "C01_MODBUS_240305_140709.csv.gz");
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(tolmtest::TempDir::read(out.getFileFullName()).substr(0, 2), "\x1f\x8b");

    // gzip runs but fails (nothing to compress): false, with the assertion line, and the name
    // stays the one of the file that is there.
    tolmtest::AssertCapture asserts;
    DataOutIo missing(conf[0]);
    EXPECT_FALSE(missing.gzip());
    EXPECT_EQ(missing.m_fileName, "C01_IO_240305_140709.csv");
    EXPECT_TRUE(asserts.contains("status == 0"));

    // No gzip on the board: ProcessException, the file left as it was.
    fs::remove(sandbox.host("/bin/gzip"));
    DataOutTic tic(conf[0], STANDARD);
    Touch(tic.getFileFullName(), "tic\n");
    try {
        tic.gzip();
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::ProcessException& e) {
        EXPECT_NE(std::string(e.what()).find("/bin/gzip -f C01_TIC_240305_140709.csv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(tic.m_fileName, "C01_TIC_240305_140709.csv");
    EXPECT_EQ(tolmtest::TempDir::read(tic.getFileFullName()), "tic\n");
}

} // namespace

} // namespace out_files_test
