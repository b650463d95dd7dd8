/*
 * Tests the V1 form of the acquisition record, a text of semicolon-separated lines keyed by their
 * first column. Parsing and loading are two steps: parseStream or parseFile turns the text into
 * keyed columns, then loadV1Config checks them and fills a record, returning false and logging the
 * reason when it refuses. writeV1File goes the other way. The fixtures register the templates
 * first and share one log between connection and tests, so a refusal can be checked by its
 * message. The golden fixture adds a file that reading and writing must both agree with.
 */
#include "devices/config/DaqFileConfig.h"

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigHeader.h"
#include "settings/ModemConfig.h"
#include "settings/SerialParameters.h"
#include "settings/VornaConfigGroup.h"
#include "support/DefFileTree.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace daq_file_config_v1_test {

namespace {

using platform::DaqFileConfig;
using platform::DeviceConfig;

// A V1 line of a Modbus RTU device on the first line at the given slave address.
std::string rtuLine(const std::string& index, const std::string& name, int slave = 3, const std::string& file = "rtu") {
    // Columns are read by position: index, interface, name, address, period, timeout, serial
    // number, parameters, category, model, definition file. The empty ones must keep their
    // separators. rtuLine("1", "one") gives 1;SERIAL1;one;3;600;2000;;;Meter;X;rtu.
    return index + ";SERIAL1;" + name + ";" + std::to_string(slave) + ";600;2000;;;Meter;X;" + file + "\n";
}

// A complete I/O line, put ahead of the lines under test so that a refusal can only come from
// them. Its period of 300 differs from the default of 600.
const std::string kIoLine = "IO;;io;;300;;;;ZumlexVorna;ioVorna;C01_IO.csv\n";

class DaqFileConfigV1Test : public tolmtest::TemplateManagerBoard {
protected:
    // Both templates are in place before a test body runs, because device lines name them as
    // definition files.
    DaqFileConfigV1Test() {
        TemplateManagerBoard::load();
        user("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
    }

    // Parses the text and loads it into a fresh record.
    bool read(const std::string& text, DaqFileConfig& config) {
        std::istringstream in(text);
        // A parse that failed is passed on as it is: loadV1Config returns false for it, so callers
        // see one result for both steps.
        return config.loadV1Config(connection, DaqFileConfig::parseStream(in, connection));
    }

    std::vector<std::string> deviceNames(const DaqFileConfig& config) {
        std::vector<std::string> names;
        for (const auto& device : config.m_devices)
            names.push_back(device->m_name);
        return names;
    }

    // Declared before the connection on purpose: members are initialised in order of declaration,
    // and the connection takes this log.
    std::shared_ptr<tolmtest::RecordingStatusLog> log = std::make_shared<tolmtest::RecordingStatusLog>();
    std::shared_ptr<tolmtest::OfflineConnection> connection = std::make_shared<tolmtest::OfflineConnection>(log);
};

TEST_F(DaqFileConfigV1Test, EmptyRecordWritesTheCompanionBlocksAndEndsWithTheIoLine) {
    DaqFileConfig config;
    // The read of an empty object fills in the default file names, which the ModbusSlave and IO
    // lines below expect.
    ASSERT_EQ("", config.fromJson("{}"));
    std::ostringstream out;
    config.writeV1File(out);
    const std::string text = out.str();
    EXPECT_EQ(0u, text.find("type;pin;apn;login;password;authentication;server;dns\nMODEM;")) << text;
    EXPECT_NE(std::string::npos, text.find("\n\ntype;ip;mask;gateway;dns1;dns2\nLAN1;")) << text;
    EXPECT_NE(std::string::npos, text.find("\n\ntcpInterFrameMs;0\n\ntype;baudrate;")) << text;
    EXPECT_NE(std::string::npos, text.find("\nSERIAL3;")) << text;
    const std::string tail = "\n\nModbusSlave;0;502;C01_ModbusSlave.csv\n\n"
                             "index;interface;name;address;acqPeriod(s);timeout(ms);serialNumber;parameters;category;"
                             "model;defFile\n"
                             "IO;;io;;600;;;;ZumlexVorna;ioVorna;C01_IO.csv\n\n";
    // Guards the subtraction on the next line. With a shorter text the unsigned difference would
    // wrap round and substr would throw instead of giving a readable failure.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
}

TEST_F(DaqFileConfigV1Test, WrittenFileReadsBackIntoTheSameRecord) {
    manager().updateTemplate(ticFile("T1"));
    DaqFileConfig source;
    // The devices are listed with identifier 2 before 1. The file is read back by key, so the
    // loaded record has Inverter (1) first and Pump (2) second.
    ASSERT_EQ("", source.fromJson(R"({"ioAcqPeriod":300,"tcpInterFrameMs":20,"modbusSlaveEnabled":true,
        "modbusSlavePort":1502,"modbusSlaveFileName":"slave.csv",
        "devices":[
          {"daqId":"_2","name":"Pump","acqPeriod":900,"defFileName":"rtu","modbusRTU":{"bus":1,"slave":7,"respTimeout":1500}},
          {"daqId":"_1","name":"Inverter","acqPeriod":60,"defFileName":"tcp",
           "modbusTCP":{"ipAddress":"10.0.0.5","port":1502,"slave":2,"respTimeout":800,"keepOpen":true}}],
        "tic":[{"daqId":"_10001","acqPeriod":120,"baudrate":9600,"serialNumber":"SN1","defFileName":"T1"}]})"));
    source.m_modemConfig->m_apn = "apn.example";
    std::ostringstream out;
    source.writeV1File(out);

    DaqFileConfig loaded;
    ASSERT_TRUE(read(out.str(), loaded)) << out.str();
    EXPECT_EQ(300, loaded.m_ioAcqPeriod);
    EXPECT_EQ("C01_IO.csv", loaded.m_ioFileName);
    EXPECT_EQ(20, loaded.m_tcpInterFrameMs);
    EXPECT_TRUE(loaded.m_modbusSlaveEnabled);
    EXPECT_EQ(1502, loaded.m_modbusSlavePort);
    EXPECT_EQ("slave.csv", loaded.m_modbusSlaveFileName);
    EXPECT_EQ("apn.example", loaded.m_modemConfig->m_apn);
    ASSERT_EQ((std::vector<std::string>{"Inverter", "Pump"}), deviceNames(loaded));
    const auto& tcp = loaded.m_devices[0];
    EXPECT_EQ(1u, tcp->m_daqId.getId());
    EXPECT_EQ(60, tcp->m_acqPeriod);
    EXPECT_EQ("10.0.0.5", tcp->m_modbusTCP.m_ipAddress);
    EXPECT_EQ(1502, tcp->m_modbusTCP.m_port);
    EXPECT_EQ(2, tcp->m_modbusTCP.m_slave);
    const auto& rtu = loaded.m_devices[1];
    EXPECT_EQ(2u, rtu->m_daqId.getId());
    EXPECT_EQ(1, rtu->m_modbusRTU.m_bus);
    EXPECT_EQ(7, rtu->m_modbusRTU.m_slave);
    EXPECT_EQ(1500, rtu->m_modbusRTU.m_respTimeout);
    // The definition files come out as rtu, tcp although the tcp device is first in the loaded
    // list, so this list does not follow device order.
    EXPECT_EQ((std::vector<std::string>{"rtu", "tcp"}), loaded.m_defFileInfos);
    ASSERT_EQ(1u, loaded.m_tic.size());
    EXPECT_EQ(120, loaded.m_tic[0]->m_acqPeriod);
    EXPECT_EQ("SN1", loaded.m_tic[0]->m_serialNumber);
    EXPECT_EQ((std::vector<std::string>{"T1"}), loaded.m_ticDefFileNames);
    ASSERT_TRUE(loaded.m_ioDevice);
    EXPECT_EQ("C01_IO.csv", loaded.m_ioDevice->getIoFileName());
}

// The file of a record with a device of each kind, written by hand from the file's layout and the
// lines' columns (not from what the writer gives): the writer must give it byte for byte, and a
// record read from it must give it back.
class DaqFileGolden : public DaqFileConfigV1Test {
protected:
    // The base constructor has already registered rtu and tcp with its own helper. These templates
    // carry a chosen category and model, which the device lines of the golden file contain.
    DaqFileGolden() {
        registered("Y", "modbusRTU", "Meter", "X");
        registered("tcp", "modbusTCP", "Meter", "M1");
        registered("sma", "SMANET", "Inverter", "SB");
        manager().updateTemplate(ticFile("T1"));
        // The serial lines read their protocol word through the templates' names, as in service.
        Device::SerialParameters::setProtocolNameNormalizer(platform::SiTemplateConfig::normalizeProtocolName);
    }
    // The normalizer is static and outlives the test object, so it is taken out again here;
    // otherwise later tests in the same process would read serial lines through it.
    ~DaqFileGolden() override { Device::SerialParameters::setProtocolNameNormalizer(nullptr); }
    // Writes the template to disk, loads it back and gives it to the manager, in that order. It is
    // a void method because the fatal assertion inside cannot be used in a constructor.
    void registered(const std::string& name, const std::string& protocol, const std::string& category,
                    const std::string& model) {
        ASSERT_TRUE(tolmtest::writeUserTemplate(name, protocol, category, "Acme", model));
        auto file = std::make_shared<si::SiTemplateFile>("TmpName");
        file->loadFromFile(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
        manager().updateTemplate(file);
    }
    // Read in binary so that line ends are compared as stored. An unreadable fixture gives an
    // empty string, which the writer test rules out before comparing.
    static std::string golden() {
        std::ifstream in(std::string(TOLM_DEVICES_CONFIG_FIXTURES) + "/acquisition-v1.csv", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::string written(DaqFileConfig& config) {
        std::ostringstream out;
        config.writeV1File(out);
        return out.str();
    }
};

TEST_F(DaqFileGolden, TheWriterGivesTheFileOfTheRecord) {
    DaqFileConfig config;
    ASSERT_EQ("", config.fromJson(R"({"ioAcqPeriod":300,"tcpInterFrameMs":20,"modbusSlaveEnabled":true,
        "modbusSlavePort":1502,"modbusSlaveFileName":"slave.csv",
        "devices":[
          {"daqId":"_3","name":"Sunny","acqPeriod":900,"defFileName":"sma",
           "sma":{"bus":1,"slave":4,"serialNumber":"SN42","scanDelay":1500}},
          {"daqId":"_1","name":"Pump","acqPeriod":600,"defFileName":"Y","modbusRTU":{"bus":0,"slave":3,"respTimeout":2000}},
          {"daqId":"_2","name":"Inverter","acqPeriod":60,"defFileName":"tcp",
           "modbusTCP":{"ipAddress":"10.0.0.5","port":1502,"slave":2,"respTimeout":800,"keepOpen":false}}],
        "tic":[{"daqId":"_10001","acqPeriod":120,"baudrate":9600,"serialNumber":"SN1","defFileName":"T1"}]})"));
    config.m_modemConfig->m_apn = "apn.example";
    Device::SerialParameters& first = *config.m_serialConfig[0];
    first.m_speed = 9600;
    first.m_dataBits = 8;
    first.m_parity = 2;
    first.m_mode = 2;
    first.m_brand = "modbusRTU";
    first.m_protocol = "modbusRTU";
    first.m_interFrameMs = 50;
    Device::SerialParameters& second = *config.m_serialConfig[1];
    second.m_speed = 19200;
    second.m_dataBits = 7;
    second.m_parity = 1;
    second.m_twoStopBits = true;
    second.m_brand = "SMANET";
    second.m_protocol = "SMANET";
    second.m_forwardedTcpPort = 5020;
    // The JSON gives no category or model for the devices, yet their lines have columns for both,
    // so the templates are bound before the record is written.
    config.updateTemplates();
    const std::string expected = golden();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, written(config));
}

TEST_F(DaqFileGolden, ARecordReadFromTheFileWritesItBack) {
    DaqFileConfig loaded;
    const std::string text = golden();
    ASSERT_TRUE(read(text, loaded)) << log->texts().size();
    loaded.updateTemplates();
    ASSERT_TRUE(loaded.validateProtocolParameters(connection));
    // Devices follow their keys 1, 2 and 3 in the file.
    ASSERT_EQ((std::vector<std::string>{"Pump", "Inverter", "Sunny"}), deviceNames(loaded));
    EXPECT_FALSE(loaded.m_devices[1]->m_modbusTCP.m_keepOpen);
    EXPECT_EQ(1502, loaded.m_devices[1]->m_modbusTCP.m_port);
    EXPECT_EQ(1, loaded.m_devices[2]->m_sma.m_bus);
    // The one line that reads into another form: the V1 word "Modbus" is the brand "modbusRTU",
    // written under its own name.
    EXPECT_EQ("modbusRTU", loaded.m_serialConfig[2]->m_brand);
    std::string expected = text;
    const std::string modbus = "SERIAL3;9600;8;N;1;2;Modbus;0;\n";
    // The line has to be found before it is replaced, since replace throws when given the npos of
    // a failed search.
    ASSERT_NE(std::string::npos, expected.find(modbus));
    expected.replace(expected.find(modbus), modbus.size(), "SERIAL3;9600;8;N;1;2;modbusRTU;0;\n");
    EXPECT_EQ(expected, written(loaded));
}

// An inverter's address is no Modbus address: the line's address goes to the set of the
// device's protocol whole, and each other set keeps only what its bounds hold, so that the record
// stored reads back at the next start with nothing to say.
TEST_F(DaqFileGolden, TheLineAddressStaysInTheSetsWhoseBoundsHoldIt) {
    // The addresses are long long because 3000000000 does not fit a 32-bit signed integer, whose
    // highest value is 2147483647.
    struct Case {
        std::string line;
        long long own; // the address the device's own set holds
        long long rtu; // what the Modbus sets hold once checked
        long long tcp;
    };
    // 3000000000 fits neither Modbus set, and both fall back to 1. The RTU set also refuses 250
    // and 0 and falls back to 1, while the TCP set keeps them. 247 is held by all the sets.
    const std::vector<Case> cases = {
        {"3;SERIAL2;Sunny;3000000000;900;0;SN42;1500;Inverter;SB;sma\n", 3000000000LL, 1, 1},
        {"3;SERIAL2;Sunny;250;900;0;SN42;1500;Inverter;SB;sma\n", 250, 1, 250},
        {"3;SERIAL2;Sunny;0;900;0;SN42;1500;Inverter;SB;sma\n", 0, 1, 0},
        {"1;SERIAL1;Pump;247;600;2000;;;Meter;X;Y\n", 247, 247, 247},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = golden();
        // Keeps the golden text up to its first device line and adds the line of the case, so the
        // lines before it stay valid and the record has exactly one device.
        text = text.substr(0, text.find("1;SERIAL1;Pump")) + c.line;
        DaqFileConfig loaded;
        ASSERT_TRUE(read(text, loaded)) << testing::PrintToString(log->texts());
        loaded.updateTemplates();
        // The expected addresses are those held after this check, not those straight after the
        // read. It accepts the record even where a set had to fall back, and the outOfRange lists
        // are empty afterwards.
        ASSERT_TRUE(loaded.validateProtocolParameters(connection)) << testing::PrintToString(log->texts());
        ASSERT_EQ(1u, loaded.m_devices.size());
        platform::DeviceConfig& device = *loaded.m_devices[0];
        // The set that belongs to the device follows from the definition file in the line: sma
        // lines are compared with the inverter set, the others with the RTU set.
        EXPECT_EQ(c.own, c.line.find(";sma") != std::string::npos ? device.m_sma.m_slave : device.m_modbusRTU.m_slave);
        EXPECT_EQ(c.rtu, device.m_modbusRTU.m_slave);
        EXPECT_EQ(c.tcp, device.m_modbusTCP.m_slave);
        EXPECT_TRUE(device.m_modbusRTU.outOfRange().empty());
        EXPECT_TRUE(device.m_modbusTCP.outOfRange().empty());
        EXPECT_TRUE(device.m_sma.outOfRange().empty());

        // Stored, then read back as the start reads the board's own file.
        auto header = std::make_shared<platform::ConfigHeader>();
        loaded.saveConfig(header);
        DaqFileConfig again;
        // Created before loadConfig so that it is there to collect what the read has to say;
        // afterwards it must still be empty.
        UtilsCpp::ReadProblems said;
        UtilsCpp::StoredTextsAsUsed asStored;
        again.loadConfig(header);
        // The text after the macro is evaluated only when the expectation fails, so front() is
        // never called on an empty list.
        EXPECT_TRUE(said.empty()) << said.list().front().text;
        ASSERT_EQ(1u, again.m_devices.size());
        EXPECT_EQ(device.toJson(), again.m_devices[0]->toJson());
    }
}

TEST_F(DaqFileConfigV1Test, DeviceKeysAreTakenInTextOrderAndALaterDuplicateKeyWins) {
    DaqFileConfig config;
    ASSERT_TRUE(read(kIoLine + rtuLine("2", "two", 2) + rtuLine("10", "ten", 10) + rtuLine("1", "one", 1) +
                         rtuLine("3", "first three", 3) + rtuLine("3", "second three", 4),
                     config));
    // Keys are compared as text, not as numbers: "1", "10", "2", "3". The second line with key 3
    // replaces the first, so the last device has slave address 4.
    EXPECT_EQ((std::vector<std::string>{"one", "ten", "two", "second three"}), deviceNames(config));
    EXPECT_EQ(1u, log->count("Index 3 duplicated, ignore previous line"));
    EXPECT_EQ(4, config.m_devices.back()->m_modbusRTU.m_slave);
}

TEST_F(DaqFileConfigV1Test, KeysAreReadWhateverTheirCaseAndHeadersAreIgnored) {
    DaqFileConfig config;
    // Header lines and an unknown key are skipped without refusing the file. The slave line ends
    // with a separator, which counts as an empty file name column; without that separator the line
    // would be too short and the file refused, as DamagedFilesAreRefusedWithTheirReason shows.
    ASSERT_TRUE(read("Index;interface;whatever\nTYPE;x\nTcpInterFrameMS;15\nio;;io;;200;;;;ZumlexVorna;ioVorna;"
                     "C01_IO.csv\nmodBusSlave;1;1502;\nunknown;1;2\n",
                     config));
    EXPECT_EQ(15, config.m_tcpInterFrameMs);
    EXPECT_EQ(200, config.m_ioAcqPeriod);
    EXPECT_TRUE(config.m_modbusSlaveEnabled);
    EXPECT_EQ("C01_ModbusSlave.csv", config.m_modbusSlaveFileName); // an empty name keeps the default
}

TEST_F(DaqFileConfigV1Test, MissingIoAndSlaveLinesTakeTheExchangeConcentratorId) {
    // With a configuration group set on the connection, default file names come from its
    // identifier, SRV9, and not from the board's C01.
    connection->m_futureConfigGroup = std::make_shared<platform::VornaConfigGroup>();
    connection->m_futureConfigGroup->m_concentratorConfig->m_identifier = "SRV9";
    DaqFileConfig config;
    // Neither an I/O line nor a slave line is required. The load still succeeds, and the other
    // values take the defaults 600, disabled and 502.
    ASSERT_TRUE(read(rtuLine("1", "one"), config));
    EXPECT_EQ("SRV9_IO.csv", config.m_ioFileName);
    EXPECT_EQ("SRV9_ModbusSlave.csv", config.m_modbusSlaveFileName);
    EXPECT_EQ(600, config.m_ioAcqPeriod);
    EXPECT_FALSE(config.m_modbusSlaveEnabled);
    EXPECT_EQ(502, config.m_modbusSlavePort);
}

TEST_F(DaqFileConfigV1Test, NumbersInCNotationAndUnreadableOnesTakeTheirDefault) {
    DaqFileConfig config;
    // Hexadecimal is accepted: 0x5de is 5 * 256 + 13 * 16 + 14 = 1502. A word where a number
    // belongs gives the default of 0 and does not refuse the file, unlike a missing column.
    ASSERT_TRUE(read(kIoLine + "ModbusSlave;0x1;0x5de;s.csv\ntcpInterFrameMs;fast\n", config));
    EXPECT_TRUE(config.m_modbusSlaveEnabled);
    EXPECT_EQ(1502, config.m_modbusSlavePort);
    EXPECT_EQ(0, config.m_tcpInterFrameMs);
}

TEST_F(DaqFileConfigV1Test, RepeatedDeviceNameKeepsTheFirst) {
    DaqFileConfig config;
    ASSERT_TRUE(read(kIoLine + rtuLine("1", "Meter", 1) + rtuLine("2", "Meter", 2), config));
    // The first device is kept when names repeat, the reverse of repeated keys, where the last
    // line wins.
    ASSERT_EQ(1u, config.m_devices.size());
    EXPECT_EQ(1, config.m_devices[0]->m_modbusRTU.m_slave);
    EXPECT_TRUE(log->contains("Device name Meter already in the list, ignore occurrence with index 2"));
}

TEST_F(DaqFileConfigV1Test, RowsOfTheBoardIoAndTheTicMeterAreNeverDevices) {
    DaqFileConfig config;
    // Reserved rows are logged and passed over one by one. The load goes on and returns true, so
    // the ordinary device after them is still read.
    ASSERT_TRUE(
        read(kIoLine + rtuLine("10000", "io copy") + rtuLine("10001", "tic copy") + rtuLine("4", "four"), config));
    EXPECT_EQ((std::vector<std::string>{"four"}), deviceNames(config));
    EXPECT_TRUE(log->contains("Index 10000 is reserved"));
    EXPECT_TRUE(log->contains("Index 10001 is reserved"));
}

// Every damaged file is refused without an exception and adds no device after the damage.
TEST_F(DaqFileConfigV1Test, DamagedFilesAreRefusedWithTheirReason) {
    struct Case {
        std::string text;
        std::string logged;
    };
    // Nine columns after the key, one short of a full line: the I/O file name at the end is
    // absent.
    const std::string nineIo = "IO;;io;;300;;;;ZumlexVorna;ioVorna\n";
    // Pairs a damaged text with a part of the message it must log. Where a device called "one"
    // follows the damage, it shows whether the load went on. Some values sit just past a limit,
    // such as a name of 217 bytes against 216. The name with a NUL is built with an explicit
    // length of 4, as a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {nineIo + rtuLine("1", "one"), "IO not enough parameters provided. Aborting."},
        {kIoLine + "ModbusSlave;1;502\n" + rtuLine("1", "one"),
         "Modbus Slave : not enough parameters provided. Aborting."},
        {kIoLine + "TIC1;;;;120;;SN;1200;T1\n", "TIC not enough parameters provided. Aborting."},
        // A NUL in any line refuses the whole file: a device line left out would remove its device.
        {kIoLine + rtuLine("1", std::string("o\0ne", 4)), "A line of the DAQ file holds a NUL character: file refused"},
        // Blanks alone name no template: the board would ask the server for one called " ".
        {kIoLine + "TIC1;;;;120;;SN;1200;T1;SN; ;\n", "_FileDefName ( )."},
        {kIoLine + "tcpinterframems\n", "tcpInterFrameMs parsing failed"},
        {kIoLine + rtuLine("99999999999", "huge"), "Invalid device index 99999999999"},
        {kIoLine + "5;SERIAL1;short;3;600\n", "device config file parsing failed"},
        {"IO;;io;;300;;;;ZumlexVorna;ioVorna;../up.csv\n", "Invalid value for io_FileDefName (../up.csv)."},
        {kIoLine + "ModbusSlave;1;502;dir/slave.csv\n", "Invalid value for ModbusSlave_FileName (dir/slave.csv)."},
        {"IO;;io;;0;;;;ZumlexVorna;ioVorna;C01_IO.csv\n", "Invalid value for io_AcqPeriod (0)."},
        {kIoLine + "ModbusSlave;1;70000;s.csv\n", "Invalid value for ModbusSlave_Port (70000)."},
        // A device name becomes part of its dataset file names.
        {kIoLine + rtuLine("1", "a/b") + rtuLine("2", "one"),
         "Invalid value for index_1_Name (a/b): Invalid device name. Aborting."},
        {kIoLine + rtuLine("1", "..") + rtuLine("2", "one"),
         "Invalid value for index_1_Name (..): Invalid device name. Aborting."},
        {kIoLine + rtuLine("1", std::string(217, 'n')) + rtuLine("2", "one"),
         "): Device name too long (at most 216 bytes). Aborting."},
    };
    for (const Case& c : cases) {
        log->clear();
        DaqFileConfig config;
        // Starts as true so that an exception, which would skip the assignment, cannot pass for a
        // refusal in the next check.
        bool accepted = true;
        EXPECT_NO_THROW(accepted = read(c.text, config)) << c.text;
        EXPECT_FALSE(accepted) << c.text;
        EXPECT_TRUE(log->contains(c.logged)) << c.text;
        EXPECT_TRUE(config.m_tic.empty()) << c.text;
        // The list need not be empty: only the device placed behind the damage must be absent.
        for (const auto& device : config.m_devices)
            EXPECT_NE("one", device->m_name) << c.text; // loaded after the damage
    }
}

TEST_F(DaqFileConfigV1Test, UnopenableFileIsRefusedNeverTakenAsEmpty) {
    DaqFileConfig config;
    const auto parsed = DaqFileConfig::parseFile(work.path(), "absent_daq.csv", connection);
    // The result must be null and not an empty parsed form. A file with no device lines is valid,
    // so an empty form would load as a record without devices.
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(log->contains("Cannot open input file " + work.path() + "/absent_daq.csv"));
    EXPECT_FALSE(config.loadV1Config(connection, parsed));

    // A directory opens but cannot be read.
    DaqFileConfig other;
    EXPECT_FALSE(other.loadV1Config(connection, DaqFileConfig::parseFile(work.path(), ".", connection)));
}

TEST_F(DaqFileConfigV1Test, ParsedFormHoldsEveryColumnAndNothingIsEchoed) {
    (void)work.write("C01_daq.csv", "MODEM;0;1234;apn;user;secret;;;\n  7;a;;b;  \n\n");
    // The capture surrounds the parse alone. The modem line holds a login and a password, and none
    // of the text may reach standard output.
    testing::internal::CaptureStdout();
    const auto parsed = DaqFileConfig::parseFile(work.path(), "C01_daq.csv", connection);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    ASSERT_TRUE(parsed);
    // Keys are lowercased and ordered as text, and the blank line leaves no entry. Blanks at the
    // ends of a line are dropped, so "  7;a;;b;  " gives key 7 with the columns a, empty, b and
    // empty; the closing separators of the modem line count as empty columns too.
    EXPECT_EQ(R"({"7":["a","","b",""],"modem":["0","1234","apn","user","secret","","",""]})", parsed->toJson(0));
}

} // namespace

} // namespace daq_file_config_v1_test
