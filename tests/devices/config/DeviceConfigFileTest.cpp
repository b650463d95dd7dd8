/*
 * Covers loading, reading and saving the device configuration file, from missing, damaged and
 * older files to saves that fail half-way. Most tests write a text to kPath, call loadConfig() and
 * look at the records; nothing is loaded by the fixture itself, so the text must be in place
 * first. Loading hands the records to listeners and to the store, and the listener tests check who
 * is told, in what order and what a refusal stops. The save tests compare bytes, file modes and
 * counters, because a save must either replace the file as a whole or leave the old one untouched.
 */
#include "devices/config/DeviceConfigFile.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceProtocolFields.h"
#include "foundation/base/File.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/DeviceFileBoard.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace device_config_file_test {

namespace {

using platform::DaqFileConfig;
using platform::DeviceConfigFile;
using platform::ModemConfig;
using platform::NetworkConfig;
using tolmtest::RecordingConfigListener;
using Serial = Device::SerialParameters;

// The path is relative, so the tests depend on the working directory in force when the file is
// opened.
const char* const kPath = "data/config/devices.json";

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    // The mask keeps the permission bits and drops the file type, so the result compares directly
    // with values such as 0600.
    return st.st_mode & 0777;
}

std::string ReadWhole(const std::string& path) {
    // Binary mode keeps each byte as stored, which the byte comparisons need. A file that cannot
    // be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text the file had when a save made the whole tree of every record first and wrote it at
// once, from the header and the record of the last save.
std::string WholeTreeText(tolmtest::DeviceFileReader& file) {
    // Must be called after the save it is compared with, since the counters in the header are then
    // those that were written. The record is put into the shared header only for this text and
    // removed again, because the header is not meant to hold it between saves.
    const auto header = file.currentHeader();
    file.getDaqConfig()->saveConfig(header);
    const std::string text = header->toJsonVal()->toJson(0);
    header->m_configs->removeAttrib("modbus");
    return text;
}

// A file of `count` devices of the three protocols with their settings, and a TIC meter.
std::string ManyDevices(int count) {
    std::string text = R"({"cptModified":5,"configs":{"modbus":{"tic":[{"daqId":"_10001","defFileName":"T1"}],)"
                       R"("devices":[)";
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        // The comma precedes each device but the first, so the list needs no trimming at the end.
        text += i > 1 ? "," : "";
        switch (i % 3) {
        case 0:
            text += R"({"daqId":"_)" + n + R"(","name":"rtu )" + n + R"(","defFileName":"rtu","acqPeriod":60,)" +
                    R"("modbusRTU":{"slave":)" + std::to_string(i % 247 + 1) + "}}";
            break;
        case 1:
            text += R"({"daqId":"_)" + n + R"(","name":"tcp )" + n + R"(","defFileName":"tcp",)" +
                    R"("modbusTCP":{"ipAddress":"10.0.)" + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                    R"(","port":502,"respTimeout":1000}})";
            break;
        default:
            text += R"({"daqId":"_)" + n + R"(","name":"inverter )" + n + R"(","defFileName":"sma"})";
            break;
        }
    }
    return text + "]}}}";
}

std::string Fixture(const std::string& name) {
    return ReadWhole(std::string(TOLM_DEVICES_CONFIG_FIXTURES) + "/" + name);
}

// Unlike the fixtures of the edit and exchange tests, this one does not load the file, so a test
// can first write its own text or register listeners.
class DeviceConfigFileTest : public tolmtest::DeviceFileBoard {
protected:
    // One recording listener on every list of the file.
    void listenEverywhere() {
        // Registers one listener for the acquisition record, three for the serial lines, one for
        // the modem and two for the networks. It has to run before the load whose notifications a
        // test wants to see.
        file->registerDaqListener(daq);
        for (int line = 0; line < 3; ++line) {
            serial[line] = std::make_shared<RecordingConfigListener<Serial>>();
            file->registerSerialConfigListener(line, serial[line]);
        }
        file->registerModemConfigListener(modem);
        for (int index = 0; index < 2; ++index) {
            network[index] = std::make_shared<RecordingConfigListener<NetworkConfig>>();
            file->registerNetworkConfigListener(index, network[index]);
        }
    }

    std::shared_ptr<RecordingConfigListener<DaqFileConfig>> daq =
        std::make_shared<RecordingConfigListener<DaqFileConfig>>();
    // These entries and the network ones are null until listenEverywhere() fills them.
    std::shared_ptr<RecordingConfigListener<Serial>> serial[3];
    std::shared_ptr<RecordingConfigListener<ModemConfig>> modem =
        std::make_shared<RecordingConfigListener<ModemConfig>>();
    std::shared_ptr<RecordingConfigListener<NetworkConfig>> network[2];
};

TEST_F(DeviceConfigFileTest, LoadWithoutFileAppliesTheDefaultsEverywhereAndWritesNothing) {
    listenEverywhere();
    file->loadConfigQuietly(kChannel);
    const auto config = file->getDaqConfig();
    // Comparing with a list of one pointer checks two things at once: the listener was told
    // exactly once, and it got the object in force and not a copy.
    EXPECT_EQ(std::vector<std::shared_ptr<DaqFileConfig>>{config}, daq->received);
    for (int line = 0; line < 3; ++line) {
        ASSERT_EQ(1u, serial[line]->received.size());
        EXPECT_EQ(config->m_serialConfig[line], serial[line]->received[0]);
        EXPECT_EQ(file->getSerialConfig(line), serial[line]->received[0]);
    }
    EXPECT_EQ(std::vector<std::shared_ptr<ModemConfig>>{config->m_modemConfig}, modem->received);
    for (int index = 0; index < 2; ++index)
        EXPECT_EQ(std::vector<std::shared_ptr<NetworkConfig>>{config->m_networkConfig[index]},
                  network[index]->received);
    EXPECT_EQ(std::vector<std::shared_ptr<DaqFileConfig>>{config}, store->records());
    EXPECT_EQ("C01_IO.csv", file->getIoFileName());
    // Loading must not create the file; the defaults live in memory until something is saved.
    EXPECT_FALSE(std::filesystem::exists(kPath));
}

TEST_F(DeviceConfigFileTest, QuietLoadLogsEachRefusalAndGoesOnWhileAPlainLoadStopsAtIt) {
    listenEverywhere();
    // Two listeners refuse, one on the second serial line and one on the acquisition record, so
    // the quiet load has to pass over both to reach the rest.
    serial[1]->refuseAll = true;
    daq->refuseAll = true;
    {
        tolmtest::LogCapture log(kChannel);
        file->loadConfigQuietly(kChannel);
        size_t alerts = 0;
        for (const auto& line : log.lines())
            if (line.text.find("Error loading DeviceConfigFile -> system could be erratic : refused by listener") !=
                std::string::npos) {
                EXPECT_EQ(1, line.level);
                ++alerts;
            }
        // One alert per refusing listener. The listeners after them and the store are still
        // served, so one refusal does not keep the others from their settings.
        EXPECT_EQ(2u, alerts);
        EXPECT_EQ(1u, serial[2]->received.size());
        EXPECT_EQ(1u, modem->received.size());
        EXPECT_EQ(1u, network[1]->received.size());
        EXPECT_EQ(1u, store->records().size());
    }
    // The acquisition listener accepts again, which leaves the second serial line as the only one
    // to refuse the plain load.
    daq->refuseAll = false;
    EXPECT_THROW(file->loadConfig(), std::runtime_error);
    EXPECT_EQ(2u, serial[0]->received.size());
    EXPECT_EQ(2u, serial[1]->received.size());
    EXPECT_EQ(1u, serial[2]->received.size()); // not reached
    EXPECT_EQ(1u, modem->received.size());
}

TEST_F(DeviceConfigFileTest, HalfWrittenOrMistypedFileGivesTheDefaults) {
    // The first text breaks off inside a device; the second is valid JSON whose members have the
    // wrong types. Both must give a usable default configuration without an exception.
    for (const std::string& text : {std::string(R"({"cptModified":4,"configs":{"modbus":{"devices":[{"na)"),
                                    std::string(R"({"cptModified":"four","configs":[]})")}) {
        std::ofstream(kPath) << text;
        // A new reader for each text, so nothing loaded from the first can hide a failure in the
        // second.
        tolmtest::DeviceFileReader reader;
        EXPECT_NO_THROW(reader.loadConfig()) << text;
        EXPECT_TRUE(reader.getDaqConfig()->m_devices.empty()) << text;
        EXPECT_EQ("modbusRTU", reader.getSerialConfig(0)->m_protocol) << text;
    }
}

TEST_F(DeviceConfigFileTest, FileLoadsItsSevenRecords) {
    // Records are named from 1 in the file but indexed from 0 in the code: "serial2" is read back
    // at index 1, and so is "network2". Records absent from the text keep their defaults.
    std::ofstream(kPath) << R"({"cptModified":7,"configs":{
        "modbus":{"ioAcqPeriod":120,"devices":[{"daqId":"_1","name":"Pump","defFileName":"rtu"}]},
        "serial2":{"protocol":"SMANET"},"modem":{"apn":"apn.example"},"network2":{"dns1":"9.9.9.9"}}})";
    file->loadConfig();
    EXPECT_EQ(120, file->getDaqConfig()->m_ioAcqPeriod);
    ASSERT_TRUE(file->getDevice("Pump"));
    // Device names are compared with case.
    EXPECT_FALSE(file->getDevice("pump"));
    EXPECT_EQ("SMANET", file->getSerialConfig(1)->m_protocol);
    EXPECT_EQ("apn.example", file->getModemConfig()->m_apn);
    EXPECT_EQ("9.9.9.9", file->getNetworkConfigs()[1]->m_dns1);
    EXPECT_EQ(7, counter());
    EXPECT_FALSE(file->getTicDevice("tic"));
}

// A file written before texts holding a NUL were refused loads whole: the text reads as the
// program used it, up to the NUL, and every later device is there; the next save writes it clean.
TEST_F(DeviceConfigFileTest, AnOlderFileWithATextHoldingANulStillLoadsEveryDevice) {
    // In the raw string the NUL is the six characters of a JSON escape, so it comes into being
    // only when the file is parsed and does not cut the literal short.
    std::ofstream(kPath)
        << R"({"cptModified":7,"configs":{"modbus":{"devices":[)"
           R"({"daqId":"_1","name":"A","defFileName":"tcp","modbusTCP":{"ipAddress":"127.0.0.1\u0000x"}},)"
           R"({"daqId":"_2","name":"B","defFileName":"rtu"}]}}})";
    tolmtest::LogCapture log(0);
    file->loadConfig();
    // Said once by the setting's name, never its value.
    std::string said;
    for (const auto& line : log.lines())
        said += line.text;
    EXPECT_NE(said.find("modbusTCP.ipAddress -> holds a NUL character: the text before it is used"), std::string::npos)
        << said;
    ASSERT_TRUE(file->getDevice("A"));
    EXPECT_EQ("127.0.0.1", file->getDevice("A")->m_modbusTCP.m_ipAddress);
    EXPECT_TRUE(file->getDevice("B"));
    // A request read on this thread afterwards is refused again.
    platform::DeviceModbusTCPFields fields;
    EXPECT_EQ("ipAddress holds a NUL character", fields.fromJson(R"({"ipAddress":"127.0.0.1\u0000x"})"));
}

// A name stored in another character set, or a number stored out of the bounds this release
// sets: the name still names its device (its datasets and files go by it), the number costs
// itself alone, and the device's other settings load.
TEST_F(DeviceConfigFileTest, AnOlderFileWithANameOfAnotherCharacterSetOrANumberOutOfBoundsKeepsItsDevices) {
    // The name is written in an ordinary literal so that \xe2 becomes a single byte, which is not
    // valid UTF-8 by itself. The period 0 and the timeout 70000 both lie outside their bounds.
    std::ofstream(kPath)
        << R"({"cptModified":7,"configs":{"modbus":{"devices":[)"
           "{\"daqId\":\"_1\",\"name\":\"B\xe2timent\",\"defFileName\":\"tcp\",\"acqPeriod\":0,"
           R"("modbusTCP":{"ipAddress":"127.0.0.1","port":502,"respTimeout":70000}},)"
           R"({"daqId":"_2","name":"B","defFileName":"rtu","acqPeriod":30}]}}})";
    tolmtest::LogCapture log(0);
    file->loadConfig();
    std::string said;
    for (const auto& line : log.lines())
        said += line.text;
    EXPECT_NE(said.find("acqPeriod -> out of range (1 to 2147483647)"), std::string::npos) << said;
    EXPECT_NE(said.find("modbusTCP.respTimeout -> out of range (-1 to 65535)"), std::string::npos) << said;
    // The device is looked up with the stored byte unchanged: a converted name would no longer
    // match the files and data kept under it.
    const auto latin = file->getDevice("B\xe2timent");
    ASSERT_TRUE(latin);
    EXPECT_EQ(600, latin->m_acqPeriod) << "the default";
    EXPECT_EQ("127.0.0.1", latin->m_modbusTCP.m_ipAddress);
    ASSERT_TRUE(file->getDevice("B"));
    // The second device shows that reading went on past the refused values of the first.
    EXPECT_EQ(30, file->getDevice("B")->m_acqPeriod);
}

// The last release's V1 reader gave a line's address to every bus set: a file it stored loads
// every device with its own address, and only what a device's own set cannot take is said; the
// sets of other protocols keep their defaults for what their bounds refuse, unsaid.
TEST_F(DeviceConfigFileTest, AnOlderFileWithTheLineAddressInEveryBusSetSaysOnlyTheDevicesOwn) {
    // Sunny uses its sma set, where 3000000000 is allowed, so its oversized Modbus slaves go
    // unreported. Pump uses modbusRTU, where slave 0 is below 1 and is reported; its TCP slave 300
    // and sma slave -1 are not mentioned. That leaves one message for five oversized or undersized
    // slaves in the two devices' sets.
    std::ofstream(kPath)
        << R"({"cptModified":7,"configs":{"modbus":{"devices":[)"
           R"({"daqId":"_1","name":"Sunny","defFileName":"sma","sma":{"bus":1,"slave":3000000000},)"
           R"("modbusRTU":{"bus":1,"slave":3000000000},"modbusTCP":{"ipAddress":"SERIAL2","slave":3000000000}},)"
           R"({"daqId":"_2","name":"Pump","defFileName":"rtu","modbusRTU":{"bus":0,"slave":0},)"
           R"("modbusTCP":{"ipAddress":"SERIAL1","slave":300},"sma":{"bus":0,"slave":-1}}]}}})";
    tolmtest::LogCapture log(0);
    file->loadConfig();
    std::vector<std::string> said;
    // Other log lines of the load are left out, so the count below is that of the reported
    // settings alone.
    for (const auto& line : log.lines())
        if (line.text.find("Stored setting") != std::string::npos)
            said.push_back(line.text);
    ASSERT_EQ(1u, said.size()) << testing::PrintToString(said);
    EXPECT_NE(std::string::npos, said[0].find("modbusRTU.slave -> out of range (1 to 247)")) << said[0];
    const auto sunny = file->getDevice("Sunny");
    ASSERT_TRUE(sunny);
    EXPECT_EQ(3000000000LL, sunny->m_sma.m_slave);
    EXPECT_EQ(1, sunny->m_modbusRTU.m_slave) << "the set's default";
    const auto pump = file->getDevice("Pump");
    ASSERT_TRUE(pump);
    EXPECT_EQ(1, pump->m_modbusRTU.m_slave) << "the value costs itself alone";
}

TEST_F(DeviceConfigFileTest, IndexesOutOfRangeAreRefused) {
    // Serial lines run from 0 to 2 and network interfaces from 0 to 1; the values tried are the
    // neighbours just outside. Registration applies the same upper limits as reading.
    for (int bad : {-1, 3})
        EXPECT_THROW(file->getSerialConfig(bad), UtilsCpp::InvalidArgumentException) << bad;
    for (int bad : {-1, 2})
        EXPECT_THROW(file->getNetworkConfig(bad), UtilsCpp::InvalidArgumentException) << bad;
    auto listener = std::make_shared<RecordingConfigListener<Serial>>();
    EXPECT_THROW(file->registerSerialConfigListener(3, listener), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(file->registerNetworkConfigListener(2, std::make_shared<RecordingConfigListener<NetworkConfig>>()),
                 UtilsCpp::InvalidArgumentException);
}

TEST_F(DeviceConfigFileTest, DeviceListsByCategory) {
    // The third device names a model that does not exist. It is still loaded and listed, so a
    // missing model does not make a device vanish from the list.
    std::ofstream(kPath) << R"({"configs":{"modbus":{"devices":[
        {"daqId":"_1","name":"A","defFileName":"rtu"},{"daqId":"_2","name":"B","defFileName":"tcp"},
        {"daqId":"_3","name":"C","defFileName":"unknown"}]}}})";
    file->loadConfig();
    // An empty category means no filter, while a category nobody belongs to gives an empty list
    // and no exception.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), file->getDeviceList(""));
    EXPECT_TRUE(file->getDeviceList("No such category").empty());
}

TEST_F(DeviceConfigFileTest, NetworkLinesNameTheResolverServersNoInterfaceUses) {
    // The resolver file is written under the board's own root, so the test does not depend on the
    // name servers of the machine it runs on.
    auto configure = [&](const std::string& resolver) {
        std::filesystem::create_directories(board.host("/etc"));
        std::ofstream(board.host("/etc/resolv.conf")) << resolver;
        file->loadConfig(); // the records below come from the file
    };
    std::ofstream(kPath) << R"({"configs":{"network1":{"dns1":"1.1.1.1"},"network2":{"dns1":"8.8.8.8"}}})";
    std::vector<std::string> lines;
    configure("nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
    file->logNetworkConfigs([&](const std::string& line) { lines.push_back(line); });
    // Both servers belong to an interface, whatever their order in the resolver file, so there is
    // one line per interface and no third.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("Network configuration for "));

    lines.clear();
    configure("nameserver 8.8.8.8\nnameserver 9.9.9.9\nnameserver 4.4.4.4\n");
    file->logNetworkConfigs([&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Other DNS : 4.4.4.4, 9.9.9.9", lines[2]);
}

TEST_F(DeviceConfigFileTest, V1NameFollowsTheConcentratorAndTheOutFileIsPrivate) {
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    EXPECT_EQ("C01_daq.csv", file->getV1FtpFileName(connection));
    EXPECT_EQ("/CONFIG", file->getV1FtpPath(connection));
    EXPECT_EQ(1, file->getConfigFileType());
    {
        // The name is worked out at each call from the identifier in force. The inner block ends
        // the override, so the later calls use C01 again.
        tolmtest::ScopedConcentratorId other("C77");
        EXPECT_EQ("C77_daq.csv", file->getV1FtpFileName(connection));
    }
    file->loadConfig();
    file->setModemConfig(std::make_shared<ModemConfig>()); // cptModified 1
    const std::string outPath = connection->getTmpOutDir() + "/C01_daq.csv";
    // An older output file with wide permissions is put in place first, because opening an
    // existing file for writing keeps its mode: the narrowing to 0600 has to be done explicitly.
    std::ofstream(outPath) << "old";
    ASSERT_EQ(0, chmod(outPath.c_str(), 0644));
    const auto outFile = file->createV1FtpOutFile(connection);
    ASSERT_TRUE(outFile);
    EXPECT_EQ("C01_daq.csv", outFile->m_fileName);
    // The counter travels with the output file, so the sender knows which state of the
    // configuration the file holds.
    EXPECT_EQ(1, outFile->cptModified);
    EXPECT_EQ(0600u, ModeOf(outPath));
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(outPath).find("\nModbusSlave;0;502;C01_ModbusSlave.csv\n"));
    EXPECT_EQ(0600u, ModeOf(kPath));

    // A plain file now stands where the directory was, so the output cannot be created, and the
    // failure must come out as an exception.
    std::filesystem::remove_all(connection->getTmpOutDir());
    std::ofstream(connection->getTmpOutDir()) << "a file where the directory should be";
    EXPECT_THROW(file->createV1FtpOutFile(connection), UtilsCpp::FileSystemException);
}

TEST_F(DeviceConfigFileTest, AWiderDevicesFileIsNarrowedAtTheNextSave) {
    std::ofstream(kPath) << "{}";
    // The mode is set explicitly because the one given at creation depends on the umask of the
    // process.
    ASSERT_EQ(0, chmod(kPath, 0644));
    file->loadConfig();
    file->setModemConfig(std::make_shared<ModemConfig>());
    EXPECT_EQ(0600u, ModeOf(kPath));
}

TEST_F(DeviceConfigFileTest, ServerFileBecomesThePendingRecordOnlyWhenAccepted) {
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    const std::string inPath = connection->getTmpInDir() + "/C01_daq.csv";
    const auto current = file->getDaqConfig();

    // This line has ten columns and lacks the file name that ends the accepted one below. The
    // refusal leaves neither a pending record nor a change to the one in force.
    std::ofstream(inPath) << "IO;;io;;300;;;;ZumlexVorna;ioVorna\n";
    EXPECT_FALSE(file->getFutureConfigFromV1File(connection, 0));
    EXPECT_FALSE(connection->m_futureDaqFileConfig);
    EXPECT_EQ(current, file->getDaqConfig());

    std::ofstream(inPath) << "IO;;io;;300;;;;ZumlexVorna;ioVorna;C01_IO.csv\n1;SERIAL1;Pump;3;600;2000;;;M;X;rtu\n";
    ASSERT_TRUE(file->getFutureConfigFromV1File(connection, 0));
    ASSERT_TRUE(connection->m_futureDaqFileConfig);
    EXPECT_EQ(300, connection->m_futureDaqFileConfig->m_ioAcqPeriod);
    // Acceptance only makes the record pending on the connection; the installed one stays until
    // the pending one is applied.
    EXPECT_EQ(current, file->getDaqConfig());

    // The local record pending is the installed one, shared; taken to be changed, it becomes a
    // copy, and what is done to the copy leaves the installed record as it was.
    file->getFutureConfigFromLocal(connection);
    ASSERT_TRUE(connection->m_futureDaqFileConfig);
    EXPECT_EQ(current, connection->m_futureDaqFileConfig);
    const auto taken = file->takePendingDaqFile(*connection);
    ASSERT_TRUE(taken);
    EXPECT_NE(current, taken);
    EXPECT_EQ(taken, connection->m_futureDaqFileConfig);
    // The copy was made from the installed record, whose period is 600, and not from the server's
    // record with 300 that was pending before.
    EXPECT_EQ(600, taken->m_ioAcqPeriod);
    taken->m_ioAcqPeriod = 900;
    EXPECT_EQ(600, file->getDaqConfig()->m_ioAcqPeriod);
    // A second call sees that the pending record is no longer the installed one and returns it as
    // it is; another copy would lose the change to 900.
    EXPECT_EQ(taken, file->takePendingDaqFile(*connection)); // already the connection's own
    EXPECT_EQ(current, file->getDaqConfig());
}

TEST_F(DeviceConfigFileTest, ProcessWideFileLendsOnlyItsWritableForm) {
    DeviceConfigFile* reader = DeviceConfigFile::getInstance();
    ASSERT_EQ(reader, DeviceConfigFile::getInstance());
    // The handle must be kept for the whole test, as the process-wide file counts as lent while it
    // lives. It points to the same object as getInstance(), not to a separate writable copy.
    auto held = reader->preemptToChangeConfig("Vorna::init()", 0);
    ASSERT_EQ(static_cast<DeviceConfigFile*>(held.get()), reader);
    try {
        (void)reader->preemptToChangeConfig("WebDevices", 0);
        FAIL() << "lent twice";
    } catch (const UtilsCpp::TryAgainException& e) {
        // The code tells callers that a retry makes sense, and the text after it is what a user of
        // the web pages gets to read.
        EXPECT_EQ(EWTRYAGAIN, e.GetCode());
        EXPECT_STREQ("Failure because a concurrent operation is in progress. Try again...", UtilsCpp::GetWebMsg(e));
    }
}

} // namespace

namespace {

TEST_F(DeviceConfigFileTest, DeviceModelReadsTheFileThroughItsInstalledSource) {
    file->loadConfig();
    // This shared pointer refers to the file without owning it: it aliases an empty pointer, so it
    // never deletes the object, which the fixture owns. The former source is therefore put back at
    // the end, before the fixture destroys the file.
    std::shared_ptr<platform::IoFileNameSource> self(std::shared_ptr<void>(), file.get());
    const auto previous = platform::IoFileNameSource::install(self);
    EXPECT_EQ("C01_IO.csv", platform::IoFileNameSource::getInstance()->getIoFileName());
    auto connection = std::make_shared<tolmtest::OfflineConnection>(std::make_shared<tolmtest::RecordingStatusLog>());
    // Without a pending record the answer is an empty name and not the name in force, so a caller
    // can tell the two situations apart.
    EXPECT_EQ("", platform::IoFileNameSource::getInstance()->getPendingIoFileName(*connection));
    connection->m_futureDaqFileConfig = std::make_shared<DaqFileConfig>();
    connection->m_futureDaqFileConfig->m_ioFileName = "SRV_IO.csv";
    EXPECT_EQ("SRV_IO.csv", platform::IoFileNameSource::getInstance()->getPendingIoFileName(*connection));
    // Called through the interface, the refresh still goes through the normal save and counts as
    // one commit.
    platform::IoFileNameSource::getInstance()->updateTemplates();
    EXPECT_EQ(1, counter());
    (void)platform::IoFileNameSource::install(previous);
}

// The devices are written one at a time, in the place of their list in the header's tree: the
// file's bytes are those of the whole tree written at once.
TEST_F(DeviceConfigFileTest, SavedFileHasTheBytesOfTheWholeTreeWrittenAtOnce) {
    manager().updateTemplate(ticFile("C01_TIC_STD.csv"));
    // One file content to start from; an empty text means that no file exists, and the device
    // count guards against a text that was not read as intended.
    struct Case {
        const char* what;
        std::string text; // of the file before; none when empty
        size_t devices;
    };
    const std::vector<Case> cases = {
        {"no file: the defaults", "", 0},
        {"an empty list", R"({"configs":{"modbus":{"devices":[],"tic":[]}}})", 0},
        {"three protocols with all their objects, a TIC meter, the companions", Fixture("devices-file.json"), 3},
        {"texts to escape, a record of another module, every counter",
         R"({"cptModified":41,"cptSentServer1":40,"cptSentServer2":39,"remoteTimeStamp":1700000000,)"
         R"("configs":{"other":{"kept":[1,2.5,"x",null]},"modbus":{"ioAcqPeriod":120,"devices":[)"
         R"({"daqId":"_7","name":"Quote \" slash \\ tab \t bell \u0007","defFileName":"rtu","modbusRTU":{"slave":3}},)"
         R"({"daqId":"_8","name":"\u00c9t\u00e9 \u2713","defFileName":"tcp","modbusTCP":{"ipAddress":"10.0.0.8"}}]}}})",
         2},
        {"four hundred devices: many buffers", ManyDevices(400), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file object serves every case, so the old file is removed first; otherwise the
        // case without a file would load the result of an earlier run.
        std::filesystem::remove(kPath);
        if (!c.text.empty())
            std::ofstream(kPath) << c.text;
        file->loadConfig();
        ASSERT_EQ(c.devices, file->getDaqConfig()->m_devices.size());
        file->saveConfig(true);
        // The saved bytes are read before the comparison text is built, as that step works on the
        // header the file still uses.
        const std::string saved = ReadWhole(kPath);
        const std::string whole = WholeTreeText(*file);
        // The form with four iterators stops at the end of the shorter text, so a difference in
        // length cannot lead to a read past the end, and the offset names the first byte that
        // differs.
        const auto diff = std::mismatch(saved.begin(), saved.end(), whole.begin(), whole.end());
        EXPECT_EQ(whole.size(), saved.size());
        EXPECT_TRUE(saved == whole) << "first difference at byte " << (diff.first - saved.begin()) << ": "
                                    << saved.substr(static_cast<size_t>(diff.first - saved.begin()), 60);
        // Equal bytes could still be equally wrong, so the file is also read back and its devices
        // counted.
        EXPECT_EQ(c.devices, file->stored()->m_devices.size());
    }
}

// A write that the system refuses part way through the devices (the file-size limit stands in for
// a full disk) leaves the previous file whole, the counter and the record as they were.
TEST_F(DeviceConfigFileTest, SaveCutShortInTheDevicesKeepsTheOldFile) {
    std::ofstream(kPath) << ManyDevices(400);
    file->loadConfig();
    // Saves once without a limit, so that the text kept for comparison is in the writer's own form
    // and half its size is a meaningful place to cut.
    file->saveConfig(false);
    const std::string before = ReadWhole(kPath);
    // The size has to exceed the writer's buffering by far; a small file could fail in a single
    // write and would not test a break among the devices.
    ASSERT_GT(before.size(), 200000u);
    const int64_t counterBefore = counter();
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 60; });
    tolmtest::LogCapture warnings(platform::CONFIG_LOG_MODULE);
    {
        // Half-way: past the writer's first buffers, inside the list of devices.
        tolmtest::FileSizeLimit limit(before.size() / 2);
        // Without an effective limit the save would succeed and the test would prove nothing, so
        // it stops here.
        ASSERT_TRUE(limit.active());
        // The block ends right after this call, which lifts the limit before the later save that
        // must succeed.
        EXPECT_THROW(file->setLocalDaqFile(next, kChannel), UtilsCpp::FileSystemException);
    }
    EXPECT_TRUE(before == ReadWhole(kPath)) << "the previous file is whole";
    // The counter and the record move only once the file is in place. Had the counter gone up, it
    // would stand for a change that no file holds.
    EXPECT_EQ(counterBefore, counter());
    EXPECT_EQ(previous, file->getDaqConfig());
    EXPECT_TRUE(warnings.contains("Saving configuration file ./data/config/devices.json failed"));
    // The new content goes to a temporary file beside the old one; after a failure that file must
    // be removed too, or failed saves would fill the directory.
    for (const auto& entry : std::filesystem::directory_iterator("data/config"))
        EXPECT_FALSE(U_FileIsReplaceTmpName(entry.path().filename().c_str())) << entry.path();

    // Nothing of the failed save stays behind: the next one writes the whole file.
    file->setLocalDaqFile(next, kChannel);
    // The same record is offered again and raises the counter by exactly one, so the failed
    // attempt has left no gap in the count.
    EXPECT_EQ(counterBefore + 1, counter());
    EXPECT_EQ(60, file->stored()->m_ioAcqPeriod);
    EXPECT_EQ(400u, file->stored()->m_devices.size());
}

} // namespace

} // namespace device_config_file_test
