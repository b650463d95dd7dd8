/*
 * Checks the device record itself: its defaults, how its template selects the protocol settings in
 * use, its JSON form, and its one-line V1 text form. A record holds settings for every protocol at
 * once, and the template found through m_defFileName decides which set the getters, the validation
 * and the V1 writer use. Tests therefore register templates with user(), fill the fields, and call
 * updateTemplate() before asking anything; fromJson() and loadV1Config() attach the template
 * themselves. The V1 tests feed loadV1Config() a JSON array of columns, then validate the record
 * or write it out again.
 */
#include "devices/config/DeviceConfig.h"

#include "foundation/json/JsonVal.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TemplateManagerBoard.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace device_config_test {

namespace {

using Common::InterfaceType;
using platform::DeviceConfig;

// Adds nothing to its base; it gives the tests their suite name and the inherited user() that
// registers a template for a definition file and protocol.
class DeviceConfigTest : public tolmtest::TemplateManagerBoard {};

TEST_F(DeviceConfigTest, NewRecordDefaultsAndEveryProtocolObjectSaved) {
    DeviceConfig device;
    // Two views of a record without an id: the text form is "_new" and the numeric index is -1.
    EXPECT_EQ(device.m_daqId.getIndex(), "_new");
    EXPECT_EQ(device.getDataIndex(), -1);
    EXPECT_EQ(device.getAcqPeriod(), 600);
    EXPECT_EQ(device.m_modbusTCP.m_port, 502);
    EXPECT_TRUE(device.m_modbusTCP.m_keepOpen);
    // findBrand() takes protocol names, which are not the JSON keys: "DIEHLAKO" here is saved as
    // "diehlAko" below.
    for (const char* protocol : {"PW1", "DANFOSS", "DELTA", "DIEHLAKO", "FRONIUS", "INGETEAM", "KACO", "SCHNEIDER",
                                 "SIEMENS", "SMANET", "SOLARMAX", "VAISALA"})
        EXPECT_NE(device.findBrand(protocol), nullptr) << protocol;
    // The settings of each protocol are written whether or not the device uses them. The search
    // includes the quotes and the colon, so a key cannot be matched by part of a longer one or by
    // a value.
    const std::string text = device.toJson();
    for (const char* key :
         {"daqId", "name", "acqPeriod", "defFileName", "modbusRTU", "modbusTCP", "abbPowerOne", "danfoss", "delta",
          "diehlAko", "fronius", "ingeteam", "kaco", "schneider", "siemens", "sma", "solarmax", "vaisala"})
        EXPECT_NE(text.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    // Without a template every protocol answer is empty and the record is not valid.
    EXPECT_EQ(device.getTemplate(), nullptr);
    EXPECT_EQ(device.getInterface(), "");
    EXPECT_EQ(device.getInterfaceType(), InterfaceType::INTERFACE_TYPE_UNKNOWN);
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    // A working connection is passed so that both refusals come from the absent template and not
    // from a null connection.
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    EXPECT_FALSE(device.isDeviceValid(connection));
    EXPECT_FALSE(device.validateProtocolParameters(connection));
}

TEST_F(DeviceConfigTest, ProtocolSelectsFieldSet) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    user("sma", "SMANET");
    struct Case {
        std::string defFile;
        int slave;
        int timeout;
        std::string interface;
        InterfaceType type;
    };
    // The interface text holds the bus counted from 0, while the type counts from 1: bus 1 gives
    // "1" and INTERFACE_TYPE_SERIAL_2. For TCP the text is address and port, with 502 left at its
    // default.
    const std::vector<Case> cases = {
        {"rtu", 3, 2000, "1", InterfaceType::INTERFACE_TYPE_SERIAL_2},
        {"tcp", 9, 1500, "192.168.1.20:502", InterfaceType::INTERFACE_TYPE_ETHERNET},
        {"sma", 7, 3000, "2", InterfaceType::INTERFACE_TYPE_SERIAL_3},
    };
    for (const Case& c : cases) {
        DeviceConfig device;
        device.m_defFileName = c.defFile;
        // All three sets are filled on every pass with different values, so a getter that reads
        // the wrong set returns a number belonging to another row.
        device.m_modbusRTU.m_bus = 1;
        device.m_modbusRTU.m_slave = 3;
        device.m_modbusRTU.m_respTimeout = 2000;
        device.m_modbusTCP.m_ipAddress = "192.168.1.20";
        device.m_modbusTCP.m_slave = 9;
        device.m_modbusTCP.m_respTimeout = 1500;
        device.m_sma.m_bus = 2;
        device.m_sma.m_slave = 7;
        // For SMANET the scan delay is what getTimeout() answers.
        device.m_sma.m_scanDelay = 3000;
        device.m_sma.m_serialNumber = "SN1";
        // Setting m_defFileName alone does not attach a template; this call looks it up, and the
        // getters below depend on it.
        device.updateTemplate();
        ASSERT_NE(device.getTemplate(), nullptr) << c.defFile;
        EXPECT_EQ(device.getSlaveNumber(), c.slave) << c.defFile;
        EXPECT_EQ(device.getTimeout(), c.timeout) << c.defFile;
        EXPECT_EQ(device.getInterface(), c.interface) << c.defFile;
        EXPECT_EQ(device.getInterfaceType(), c.type) << c.defFile;
        EXPECT_NE(device.getProtocolParameters(), nullptr) << c.defFile;
        // Expected empty for "sma" too, although its settings hold "SN1": this getter does not
        // answer from that field.
        EXPECT_EQ(device.getSerialNumber(), "") << c.defFile;
        EXPECT_TRUE(device.isDeviceValid(nullptr)) << c.defFile;
    }
}

TEST_F(DeviceConfigTest, AddressMatchingAndBadBus) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    DeviceConfig rtu;
    rtu.m_defFileName = "rtu";
    rtu.m_modbusRTU.m_bus = 1;
    rtu.m_modbusRTU.m_slave = 5;
    rtu.updateTemplate();
    DeviceConfig tcp;
    tcp.m_defFileName = "tcp";
    tcp.m_modbusTCP.m_ipAddress = "10.0.0.5";
    tcp.m_modbusTCP.m_slave = 5;
    tcp.updateTemplate();
    EXPECT_TRUE(rtu.hasModbusPhysicalAddr(InterfaceType::INTERFACE_TYPE_SERIAL_2, 5, "", 0));
    EXPECT_FALSE(rtu.hasModbusPhysicalAddr(InterfaceType::INTERFACE_TYPE_SERIAL_1, 5, "", 0));
    // Both devices have slave 5, so only the interface type can tell them apart.
    EXPECT_FALSE(tcp.hasModbusPhysicalAddr(InterfaceType::INTERFACE_TYPE_SERIAL_2, 5, "", 0));
    EXPECT_TRUE(tcp.hasModbusPhysicalAddr(InterfaceType::INTERFACE_TYPE_ETHERNET, 5, "10.0.0.5", 502));
    EXPECT_FALSE(rtu.hasModbusPhysicalAddr(InterfaceType::INTERFACE_TYPE_TIC, 5, "", 0));
    // Buses 0 to 2 map to the three serial types; 3 is the first value past them.
    rtu.m_modbusRTU.m_bus = 3;
    EXPECT_EQ(rtu.getInterfaceType(), InterfaceType::INTERFACE_TYPE_UNKNOWN);
}

TEST_F(DeviceConfigTest, ValidationByProtocolThenTemplate) {
    user("rtu", "modbusRTU");
    user("sma", "SMANET");
    struct Case {
        std::string defFile;
        long long bus;
        bool valid;
        std::string logged;
    };
    // The logged number is the bus plus one, as a user counts the lines: bus 3 is reported as 4.
    const std::vector<Case> cases = {
        {"rtu", 0, true, ""},
        {"rtu", 3, false, "Invalid serial index value: 4"},
        {"sma", 2, true, ""},
        {"sma", 3, false, "Invalid serial index value: 4"},
    };
    for (const Case& c : cases) {
        DeviceConfig device;
        device.m_name = "dev";
        device.m_defFileName = c.defFile;
        device.m_modbusRTU.m_bus = c.bus;
        // Both protocols get the same bus, so the template alone decides which one is checked.
        device.m_sma.m_bus = c.bus;
        // Slave 500 lies above the Modbus range but must pass for SMANET, whose valid case expects
        // an empty log.
        device.m_sma.m_slave = 500;
        device.updateTemplate();
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        EXPECT_EQ(device.validateProtocolParameters(connection), c.valid) << c.defFile << c.bus;
        const auto lines = log->lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.defFile;
            continue;
        }
        // Exactly one line: a refusal must not be reported twice or followed by a second
        // complaint.
        ASSERT_EQ(lines.size(), 1u) << c.defFile;
        EXPECT_EQ(lines[0].text, c.logged);
    }
}

TEST_F(DeviceConfigTest, JsonRoundTripAndCopyIsIndependent) {
    user("tcp", "modbusTCP");
    DeviceConfig device;
    device.m_daqId.setId(4);
    device.m_name = "Meter";
    device.m_defFileName = "tcp";
    device.m_modbusTCP.m_ipAddress = "10.0.0.5";
    // Values other than the defaults are needed here, since a field lost in the JSON would
    // otherwise come back right by chance. The m_kaco value belongs to a protocol this "tcp"
    // device does not use and must survive as well.
    device.m_modbusTCP.m_keepOpen = false;
    device.m_kaco.m_serialNumber = "K1";
    const std::string text = device.toJson();
    DeviceConfig loaded;
    EXPECT_EQ(loaded.fromJson(text), "");
    EXPECT_EQ(loaded.toJson(), text);
    EXPECT_EQ(loaded.getDataIndex(), 4);
    // fromJson() attached the template; updateTemplate() was not called.
    EXPECT_NE(loaded.getTemplate(), nullptr);
    DeviceConfig copy(loaded);
    // One Modbus field and one brand field are changed in the copy. If the copy shared either
    // object with its source, the source's JSON would change too.
    copy.m_modbusTCP.m_ipAddress = "10.0.0.6";
    copy.m_kaco.m_serialNumber = "K2";
    EXPECT_EQ(loaded.toJson(), text);
    EXPECT_NE(copy.toJson(), text);
}

} // namespace

namespace {

TEST_F(DeviceConfigTest, V1LineByProtocol) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    user("sma", "SMANET");
    struct Case {
        std::string defFile;
        std::string name;
        // In order: interface, name, slave, period, time-out, serial number, and a last column
        // that depends on the protocol: empty for RTU, the keep-open flag for TCP, the scan delay
        // for SMANET.
        std::string columns; // columns 1 to 7
    };
    // The time-out -1 is printed as an unsigned 64-bit number, 2^64 - 1. Semicolon, CR and LF
    // would break the line apart, so each becomes an underscore: "In;v\r\n" gives "In_v__". SMANET
    // writes 0 as its time-out because its delay is in column 7. Bus 0 is written as SERIAL1 and
    // bus 2 as SERIAL3.
    const std::vector<Case> cases = {
        {"rtu", "name", "SERIAL1;name;3;600;2000;;"},
        {"tcp", "Pump", "10.0.0.5:502;Pump;1;600;18446744073709551615;;0"},
        {"sma", "In;v\r\n", "SERIAL3;In_v__;7;600;0;SN_1;3000"},
    };
    for (const Case& c : cases) {
        DeviceConfig device;
        device.m_daqId.setId(1);
        device.m_name = c.name;
        device.m_defFileName = c.defFile;
        device.m_modbusRTU.m_slave = 3;
        device.m_modbusRTU.m_respTimeout = 2000;
        device.m_modbusTCP.m_ipAddress = "10.0.0.5";
        device.m_modbusTCP.m_respTimeout = -1;
        device.m_modbusTCP.m_keepOpen = false;
        device.m_sma.m_bus = 2;
        device.m_sma.m_slave = 7;
        device.m_sma.m_scanDelay = 3000;
        device.m_sma.m_serialNumber = "SN;1";
        device.updateTemplate();
        std::ostringstream out;
        device.writeV1File(0, out);
        // The id comes first and the definition file last. "Meter" and "M1" are not set on the
        // record in this test.
        EXPECT_EQ(out.str(), "1;" + c.columns + ";Meter;M1;" + c.defFile + "\n") << c.defFile;
    }
    // Without a template there is no protocol to choose the columns, so nothing is written, not
    // even a line end.
    DeviceConfig noTemplate;
    std::ostringstream out;
    noTemplate.writeV1File(0, out);
    EXPECT_EQ(out.str(), "");
}

} // namespace

namespace {

// Builds the array loadV1Config() reads. Element 0 is column 1: the device index that starts a V1
// line is left out and passed as a separate argument.
std::shared_ptr<UtilsCpp::JsonVal> columns(const std::vector<std::string>& texts) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    for (const std::string& text : texts) {
        auto item = std::make_shared<UtilsCpp::JsonVal>();
        item->m_type = UtilsCpp::JsonVal::TYPE_STRING;
        item->m_text = text;
        tree->addItem(item);
    }
    return tree;
}

TEST_F(DeviceConfigTest, V1LineReader) {
    user("tcp", "modbusTCP");
    struct Case {
        std::vector<std::string> line; // columns 1 to 10
        bool loaded;
        std::string logged; // part of the single status line, when refused
    };
    // Loading checks the columns one by one but not whether they suit the template: "Serial3" with
    // the "tcp" file loads. An address without a port is accepted, but a colon with nothing after
    // it fails like "abc". The "index_7" in the messages is the index passed to the call. A
    // time-out of 70000 is refused, where the round trip test below reads back 65535.
    const std::vector<Case> cases = {
        {{"10.0.0.5", "Pump", "0x10", "", "", "", "1", "Meter", "X", "tcp"}, true, ""},
        {{"10.0.0.5:1502", "Pump", "1", "300", "2000", "", "0", "Meter", "X", "tcp"}, true, ""},
        {{"10.0.0.5:abc", "Pump", "1", "", "", "", "", "", "", "tcp"},
         false,
         "Port number parsing failed, error: 30003"},
        {{"10.0.0.5:", "Pump", "1", "", "", "", "", "", "", "tcp"}, false, "Port number parsing failed, error: 30003"},
        {{"SERIAL1", "Pump", "1", "", "", "", "", "", "", "../x.csv"}, false, "index_7_FileDefName (../x.csv)"},
        {{"SERIALx", "Pump", "1", "", "", "", "", "", "", "tcp"}, false, "parsing failed"},
        // The bus is the last digit less one: no serial line 0, none past the board's three.
        {{"SERIAL0", "Pump", "1", "", "", "", "", "", "", "tcp"}, false, "Invalid serial index value: 0"},
        {{"SERIAL10", "Pump", "1", "", "", "", "", "", "", "tcp"}, false, "Invalid serial index value: 0"},
        {{"serial4", "Pump", "1", "", "", "", "", "", "", "tcp"}, false, "Invalid serial index value: 4"},
        {{"Serial3", "Pump", "1", "", "", "", "", "", "", "tcp"}, true, ""},
        {{"SERIAL1", "Pump", "1"}, false, "parsing failed"},
        {{"SERIAL1", "Pump", "1", "0", "", "", "", "", "", "tcp"}, false, "index_7_AcqPeriod (0)"},
        {{"SERIAL1", "Pump", "1", "", "70000", "", "", "", "", "tcp"}, false, "index_7_Timeout (70000)"},
        {{"SERIAL1", "Pu;mp", "1", "", "", "", "", "", "", "tcp"}, false, "Aborting."},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        DeviceConfig device;
        std::string defFile;
        EXPECT_EQ(device.loadV1Config(connection, 7, columns(c.line), &defFile), c.loaded) << c.line[0];
        // The index comes from the argument, and the out parameter receives column 10.
        if (c.loaded) {
            EXPECT_EQ(defFile, "tcp");
            EXPECT_EQ(device.getDataIndex(), 7);
            continue;
        }
        const auto lines = log->lines();
        ASSERT_FALSE(lines.empty()) << c.line[0];
        // The last status line must hold both the general text and the reason.
        EXPECT_NE(lines.back().text.find("device config file parsing failed with error "), std::string::npos);
        EXPECT_NE(lines.back().text.find(c.logged), std::string::npos) << lines.back().text;
    }
    DeviceConfig device;
    // Both the connection and the out parameter can be left out. The empty period and time-out
    // give 600 and 1000, the absent port gives 502, "0x10" is read as hexadecimal 16, and "0" in
    // column 7 turns keep-open off.
    ASSERT_TRUE(device.loadV1Config(nullptr, 1, columns({"10.0.0.5", "P", "0x10", "", "", "", "0", "", "", "tcp"})));
    EXPECT_EQ(device.m_modbusTCP.m_port, 502);
    EXPECT_EQ(device.m_modbusTCP.m_slave, 16);
    EXPECT_EQ(device.m_modbusTCP.m_respTimeout, 1000);
    EXPECT_EQ(device.m_acqPeriod, 600);
    // True also shows that loading attached the template, as a record without one does not
    // validate.
    EXPECT_TRUE(device.validateProtocolParameters(nullptr));
    EXPECT_FALSE(device.m_modbusTCP.m_keepOpen);
}

} // namespace

namespace {

// Each kind of device written as its V1 line and read back into a fresh record keeps the
// settings of its protocol, its name, period and definition file.
TEST_F(DeviceConfigTest, V1LineRoundTripOfEveryKind) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    user("sma", "SMANET");
    struct Case {
        std::string defFile;
        // Only the protocol in use is compared, because a V1 line carries the settings of one
        // protocol; the others stay at their defaults in the record read back.
        std::function<std::string(DeviceConfig&)> settings;
    };
    const std::vector<Case> cases = {
        {"rtu", [](DeviceConfig& d) { return d.m_modbusRTU.toJson(); }},
        {"tcp", [](DeviceConfig& d) { return d.m_modbusTCP.toJson(); }},
        {"sma", [](DeviceConfig& d) { return d.m_sma.toJson(); }},
    };
    for (const Case& c : cases) {
        DeviceConfig device;
        device.m_daqId.setId(12);
        device.m_name = "Pump 2";
        device.m_acqPeriod = 300;
        device.m_defFileName = c.defFile;
        device.m_modbusRTU.m_bus = 2;
        // 247 for RTU, and 255 with time-out 65535 for TCP, are large values that must still pass;
        // a slave one higher is refused in the request tests.
        device.m_modbusRTU.m_slave = 247;
        device.m_modbusRTU.m_respTimeout = 2500;
        device.m_modbusTCP.m_ipAddress = "10.0.0.5";
        device.m_modbusTCP.m_port = 1502;
        device.m_modbusTCP.m_slave = 255;
        device.m_modbusTCP.m_respTimeout = 65535;
        device.m_modbusTCP.m_keepOpen = false;
        device.m_sma.m_bus = 1;
        // Above the Modbus range on purpose, so the SMANET address must not be cut or checked by
        // Modbus rules.
        device.m_sma.m_slave = 1200;
        device.m_sma.m_scanDelay = 4000;
        device.m_sma.m_serialNumber = "2130012345";
        device.updateTemplate();
        std::ostringstream out;
        device.writeV1File(0, out);
        const std::string line = out.str();
        // With start position 0, rfind() tests only the beginning of the line, which the fixed
        // offsets below rely on.
        ASSERT_EQ(line.rfind("12;", 0), 0u) << line;
        ASSERT_EQ(line.back(), '\n');

        DeviceConfig read;
        std::string defFile;
        // Cuts the three characters "12;" and the final newline, hence size - 4. For "12;ab\n",
        // size 6, substr(3, 2) leaves "ab". The index goes in as its own argument.
        ASSERT_TRUE(read.loadV1Config(nullptr, 12, tolmtest::Fields(line.substr(3, line.size() - 4)), &defFile))
            << line;
        ASSERT_TRUE(read.validateProtocolParameters(nullptr)) << line;
        EXPECT_EQ(defFile, c.defFile);
        EXPECT_EQ(read.m_name, device.m_name);
        EXPECT_EQ(read.m_acqPeriod, device.m_acqPeriod);
        EXPECT_EQ(read.getDataIndex(), 12);
        EXPECT_EQ(c.settings(read), c.settings(device)) << line;
        std::ostringstream again;
        read.writeV1File(0, again);
        // Writing the record again also covers the columns that are not compared one by one above.
        EXPECT_EQ(again.str(), line);
    }
}

// Lines as a broken transfer or a hand-edited file leaves them: a line end or NUL byte inside a
// column, and columns of a megabyte. None may throw, split a device or take a name a line
// cannot hold; a number too large for any type is refused where it is checked.
TEST_F(DeviceConfigTest, V1LineReaderOnDamagedLines) {
    user("rtu", "modbusRTU");
    // 1,048,576 digits: all numeric, so it fails for its size and not for its characters.
    const std::string big(1 << 20, '7');
    struct Case {
        std::string what;
        std::vector<std::string> line; // columns 1 to 10
        bool loaded;
        bool valid;         // the protocol check, when loaded
        std::string logged; // part of the last status line
    };
    // Texts with a NUL are built with an explicit length, since a plain literal would end there:
    // "Pu\0mp" is 5 characters. Only the megabyte address loads; its number is refused later by
    // the protocol check, while the period and the time-out are refused while loading.
    const std::vector<Case> cases = {
        {"CRLF line end", {"SERIAL1", "Pump", "1", "", "", "", "", "", "", "rtu\r\n"}, false, false, "FileDefName"},
        {"CR in the name", {"SERIAL1", "Pu\rmp", "1", "", "", "", "", "", "", "rtu"}, false, false, "_Name"},
        {"LF in the serial number", {"SERIAL1", "Pump", "1", "", "", "S\nN", "", "", "", "rtu"}, false, false, "_SN"},
        // Every door gives the record its texts in UTF-8: one in another character set is refused by
        // its column, its bytes not shown.
        {"serial number not UTF-8",
         {"SERIAL1", "Pump", "1", "", "", "S\xe9N", "", "", "", "rtu"},
         false,
         false,
         "index_3 column 6: a UTF-8 text expected"},
        {"address not UTF-8", {"10.0.0.\xcd\xd1:502", "Pump", "1", "", "", "", "", "", "", "rtu"}, false, false, "column 1"},
        {"NUL in the name",
         {"SERIAL1", std::string("Pu\0mp", 5), "1", "", "", "", "", "", "", "rtu"},
         false,
         false,
         "_Name"},
        {"NUL in the definition file",
         {"SERIAL1", "Pump", "1", "", "", "", "", "", "", std::string("rtu\0x", 5)},
         false,
         false,
         "FileDefName"},
        {"NUL in the address",
         {"SERIAL1", "Pump", std::string("1\0", 2), "", "", "", "", "", "", "rtu"},
         false,
         false,
         "Addr"},
        {"megabyte period", {"SERIAL1", "Pump", "1", big, "", "", "", "", "", "rtu"}, false, false, "AcqPeriod"},
        {"megabyte time-out", {"SERIAL1", "Pump", "1", "", big, "", "", "", "", "rtu"}, false, false, "Timeout"},
        {"megabyte address", {"SERIAL1", "Pump", big, "", "", "", "", "", "", "rtu"}, true, false, "slave"},
        {"megabyte name", {"SERIAL1", big, "1", "", "", "", "", "", "", "rtu"}, false, false, "Device name too long"},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        DeviceConfig device;
        // Set beforehand, because a throw would skip the assignment and EXPECT_NO_THROW lets the
        // test go on.
        bool loaded = false;
        EXPECT_NO_THROW(loaded = device.loadV1Config(connection, 3, columns(c.line))) << c.what;
        EXPECT_EQ(loaded, c.loaded) << c.what;
        if (loaded) {
            // Loading must have logged nothing, so the line examined further down can only come
            // from the validation that follows.
            EXPECT_TRUE(log->lines().empty()) << c.what;
            EXPECT_EQ(device.validateProtocolParameters(connection), c.valid) << c.what;
            std::ostringstream out;
            device.writeV1File(0, out);
            const std::string written = out.str();
            // Even with the oversized address, the record must be written as one line, or one
            // device would read back as two.
            EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << c.what;
        }
        // Taken after the validation, so it holds the reason from whichever step refused the line.
        const auto lines = log->lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        EXPECT_FALSE(lines.empty()) << c.what;
        // An explicit test in place of ASSERT lets the remaining cases run, and back() on an empty
        // list would be undefined.
        if (!lines.empty()) {
            EXPECT_NE(lines.back().text.find(c.logged), std::string::npos)
                << c.what << ": " << lines.back().text.substr(0, 200);
        }
    }
}

} // namespace

} // namespace device_config_test
