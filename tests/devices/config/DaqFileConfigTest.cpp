/*
 * Exercises the acquisition record in memory and in JSON: reading and saving, choice of
 * identifiers and names, lookups, copies and the lists derived after a load. Tests fill a record
 * through the add and addTic helpers or through fromJson, then call the method under test and
 * compare the fields. Templates have to be registered before a load or an updateTemplates call,
 * since that is when devices are bound to them. The round-trip tests compare the saved text with a
 * fixture byte for byte.
 */
#include "devices/config/DaqFileConfig.h"

#include "settings/ConfigHeader.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/AssertCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace daq_file_config_test {

namespace {

using platform::DaqFileConfig;
using platform::DeviceConfig;

class DaqFileConfigTest : public tolmtest::TemplateManagerBoard {
protected:
    // Appends straight to the list, so nothing is validated, bound to a template or derived until
    // the test asks for it. The returned pointer is the one held by the record, and later changes
    // through it reach the record.
    static std::shared_ptr<DeviceConfig> add(DaqFileConfig& config, int id, const std::string& name,
                                             const std::string& defFile = "") {
        auto device = std::make_shared<DeviceConfig>();
        // A negative id leaves the identifier at its default. Without the test, -1 would be cast
        // to 18446744073709551615 and stored as a real identifier.
        if (id >= 0)
            device->m_daqId.setId(static_cast<uint64_t>(id));
        device->m_name = name;
        device->m_defFileName = defFile;
        config.m_devices.push_back(device);
        return device;
    }
};

TEST_F(DaqFileConfigTest, DefaultsAndFileNamesFromConcentrator) {
    DaqFileConfig config;
    EXPECT_EQ(config.getConfigName(), "modbus");
    EXPECT_TRUE(config.m_devices.empty());
    EXPECT_EQ(config.m_ioAcqPeriod, 600);
    EXPECT_EQ(config.m_tcpInterFrameMs, 0);
    EXPECT_FALSE(config.m_modbusSlaveEnabled);
    EXPECT_EQ(config.m_modbusSlavePort, 502);
    // The result is the problem text, empty when the read succeeds. Reading an empty object still
    // completes the two file names from the concentrator identifier, here C01.
    EXPECT_EQ(config.fromJson("{}"), "");
    EXPECT_EQ(config.m_ioFileName, "C01_IO.csv");
    EXPECT_EQ(config.m_modbusSlaveFileName, "C01_ModbusSlave.csv");
    const auto devices = config.getDevices();
    // The device list is still empty at this point; the one entry is the board's I/O device, which
    // the load created.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], config.m_ioDevice);
}

TEST_F(DaqFileConfigTest, DevicesMemberOfEveryShape) {
    struct Case {
        std::string json;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {R"({"devices":{}})", "Not an array"},
        {R"({"devices":null})", ""},
        {R"({"devices":[]})", ""},
        {R"({})", ""},
    };
    for (const Case& c : cases) {
        DaqFileConfig config;
        add(config, 1, "kept only without the key");
        // Only an absent key leaves the list alone. An object, a null and an empty array all clear
        // it, so the device added above is gone even when the value is refused.
        const bool keyed = c.json.find("devices") != std::string::npos;
        EXPECT_NE(config.fromJson(c.json).find(c.problem), std::string::npos) << c.json;
        EXPECT_EQ(config.m_devices.size(), keyed ? 0u : 1u) << c.json;
    }
}

TEST_F(DaqFileConfigTest, NewDaqIdTable) {
    // The result is the lowest free identifier counted from 1, not the highest plus one: 1, 2, 4
    // gives 3, and 2, 3 gives 1. Duplicates do not shift it, and a device without an identifier
    // (-1) takes no number.
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{}, 1}, {{1, 2, 4}, 3}, {{2, 3}, 1}, {{1, 1, 2}, 3}, {{-1, 1}, 2},
    };
    for (const auto& [ids, expected] : cases) {
        DaqFileConfig config;
        for (const int id : ids)
            add(config, id, "d" + std::to_string(id));
        EXPECT_EQ(config.findNewDaqId(), expected) << ids.size();
    }
}

TEST_F(DaqFileConfigTest, CopyUniqueAndBlankNames) {
    DaqFileConfig config;
    add(config, 1, "Meter");
    EXPECT_EQ(config.findCopyName("Meter"), "Meter (copy)");
    add(config, 2, "Meter (copy)");
    // The first copy has no number; numbering starts at 1 once the plain copy name is taken.
    EXPECT_EQ(config.findCopyName("Meter"), "Meter (copy 1)");
    auto a = add(config, 3, "A");
    add(config, 4, "A");
    // Another device also bears the name A, so a suffix is needed. Suffixes start at 0, and when
    // A0 is taken as well the next call moves on to A1.
    EXPECT_EQ(config.getUniqueName(a), "A0");
    add(config, 5, "A0");
    EXPECT_EQ(config.getUniqueName(a), "A1");

    DaqFileConfig blanks;
    auto pump = add(blanks, 1, " Pump ");
    auto twice = add(blanks, 2, "  Pump");
    blanks.replaceSpaceCharactersInDeviceNames();
    EXPECT_EQ(pump->m_name, "_Pump_");
    // One blank is replaced at the start and one at the end, and inner blanks stay. The second of
    // the two leading blanks in "  Pump" therefore survives as "_ Pump".
    EXPECT_EQ(twice->m_name, "_ Pump");
    auto clash = add(blanks, 3, " Pump_");
    blanks.replaceSpaceCharactersInDeviceNames();
    // Replacing the blank gives "_Pump_", which the first device already holds since the earlier
    // call, so the name gets the suffix 0.
    EXPECT_EQ(clash->m_name, "_Pump_0");
}

TEST_F(DaqFileConfigTest, ConcentratorChangeRenamesOwnFiles) {
    DaqFileConfig config;
    config.m_ioFileName = "OLD_IO.csv";
    // The old identifier is followed by an extra x here. The expected name is the standard one for
    // NEW, not the NEWx_ModbusSlave.csv that swapping the prefix would give.
    config.m_modbusSlaveFileName = "OLDx_ModbusSlave.csv";
    EXPECT_TRUE(config.onChangeConcentratorId("OLD", "NEW"));
    EXPECT_EQ(config.m_ioFileName, "NEW_IO.csv");
    EXPECT_EQ(config.m_modbusSlaveFileName, "NEW_ModbusSlave.csv");
    config.m_ioFileName = "other.csv";
    config.m_modbusSlaveFileName = "NEW_ModbusSlave.csv";
    // Neither name starts with OLD now, so nothing changes and the method returns false. A file
    // name chosen by hand is left alone.
    EXPECT_FALSE(config.onChangeConcentratorId("OLD", "NEW"));
    EXPECT_EQ(config.m_ioFileName, "other.csv");
}

TEST_F(DaqFileConfigTest, LookupsValidationAndDeepCopy) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    DaqFileConfig config;
    add(config, 1, "first", "rtu");
    auto bad = add(config, 2, "second", "rtu");
    // Bus numbers count from 0 and the message counts from 1, which is why 3 is reported as 4.
    bad->m_modbusRTU.m_bus = 3;
    auto third = add(config, 3, "third", "tcp");
    third->m_modbusTCP.m_ipAddress = "bad";
    config.updateTemplates();
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    EXPECT_FALSE(config.validateProtocolParameters(connection));
    const auto lines = log->lines();
    // The third device has a bad address too, but the check stops at the first faulty device and
    // logs a single line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Invalid serial index value: 4");

    EXPECT_EQ(config.getDevicePosition(3), 2);
    // Positions count from 0 in list order, and -1 stands for an identifier that no device holds.
    EXPECT_EQ(config.getDevicePosition(9), -1);
    EXPECT_TRUE(config.isDeviceNamePresent("first"));
    // With 1 as second argument, the device called "first", whose identifier is 1, no longer
    // counts as a holder of the name.
    EXPECT_FALSE(config.isDeviceNamePresent("first", 1));
    // The first device is found by its default serial settings, as the test sets neither its bus
    // nor its slave address. The second sits on bus 3, so nothing answers for the second line.
    EXPECT_TRUE(config.modbusDeviceExists(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1, "", 0));
    EXPECT_FALSE(config.modbusDeviceExists(Common::InterfaceType::INTERFACE_TYPE_SERIAL_2, 1, "", 0));

    DaqFileConfig copy;
    copy.copyFrom(config);
    ASSERT_EQ(copy.m_devices.size(), 3u);
    // Two devices share the rtu definition file, and the list names it once.
    EXPECT_EQ(copy.m_defFileInfos, (std::vector<std::string>{"rtu", "tcp"}));
    copy.m_devices[0]->m_name = "changed";
    EXPECT_EQ(config.m_devices[0]->m_name, "first");
    EXPECT_NE(copy.m_devices[0], config.m_devices[0]);
}

} // namespace

namespace {

// Binary mode keeps the line ends as stored, which a byte comparison needs. A file that cannot be
// opened gives an empty string, so callers assert that the text is not empty before they use it.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(TOLM_DEVICES_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An RTU, a TCP and an inverter device, each with all of its protocol objects, load and save back
// byte for byte, so a save never loses or reorders what the web or a server stored.
TEST_F(DaqFileConfigTest, DevicesFileRoundTripIsByteIdentical) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    user("sma", "SMANET");
    const std::string golden = readFixture("devices.json");
    ASSERT_FALSE(golden.empty());
    DaqFileConfig config;
    ASSERT_EQ(config.fromJson(golden), "");
    ASSERT_EQ(config.m_devices.size(), 3u);
    ASSERT_EQ(config.m_tic.size(), 1u);
    EXPECT_EQ(config.m_tic[0]->m_baudrate, 9600);
    EXPECT_EQ(config.m_devices[2]->getTimeout(), 3000);
    // A TCP device describes its interface as address and port joined by a colon.
    EXPECT_EQ(config.m_devices[1]->getInterface(), "10.0.0.5:502");
    EXPECT_EQ(config.toJson(true), golden);
}

} // namespace

namespace {

// Like add, it appends without any check, so two meters may share an identifier.
// PostLoadGivesIoDeviceAndDerivedLists relies on that with 10001 twice.
std::shared_ptr<tic::TicConfig> addTic(DaqFileConfig& config, int id, const std::string& defFile) {
    auto meter = std::make_shared<tic::TicConfig>();
    meter->m_daqId.setId(static_cast<uint64_t>(id));
    meter->m_acqPeriod = 600;
    meter->m_baudrate = 1200;
    meter->m_defFileName = defFile;
    config.m_tic.push_back(meter);
    return meter;
}

TEST_F(DaqFileConfigTest, TicMemberOfEveryShape) {
    struct Case {
        std::string json;
        bool problem;
        size_t meters;
    };
    const std::vector<Case> cases = {
        {R"({"tic":{}})", true, 0},
        {R"({"tic":null})", false, 0},
        {R"({"tic":[{"defFileName":"T1"},{"defFileName":"T2"}]})", false, 2},
        // The first faulty element ends the read; the ones before it stay.
        {R"({"tic":[{"defFileName":"T1"},{"acqPeriod":"x"},{"defFileName":"T3"}]})", true, 1},
        {R"({})", false, 1},
    };
    // The meter added first survives only when the key is absent. The one meter left after the
    // faulty array is therefore T1, read from the text, while the one left after the empty object
    // is the added one.
    for (const Case& c : cases) {
        DaqFileConfig config;
        addTic(config, 10001, "kept only without the key");
        EXPECT_EQ(!config.fromJson(c.json).empty(), c.problem) << c.json;
        EXPECT_EQ(config.m_tic.size(), c.meters) << c.json;
    }
    DaqFileConfig config;
    EXPECT_EQ(config.fromJson(R"({"tic":{}})"), "Not an array");
}

TEST_F(DaqFileConfigTest, PostLoadGivesIoDeviceAndDerivedLists) {
    user("rtu", "modbusRTU");
    manager().updateTemplate(ticFile("T1"));
    DaqFileConfig config;
    // Before the post-load step there is no I/O device yet, so a new record lists nothing at all.
    EXPECT_TRUE(config.getDevices().empty());
    add(config, 1, "meter", "rtu");
    addTic(config, 10001, "T1");
    addTic(config, 10001, "T0");
    config.postLoadFromJson();
    ASSERT_NE(config.m_ioDevice, nullptr);
    EXPECT_EQ(config.m_ioDevice->getIoFileName(), "C01_IO.csv");
    // The names follow the order of the meters and are not sorted: T1 stays ahead of T0.
    EXPECT_EQ(config.m_ticDefFileNames, (std::vector<std::string>{"T1", "T0"}));
    EXPECT_EQ(config.m_defFileInfos, (std::vector<std::string>{"rtu"}));

    // Devices, then the board's I/O, then the meters; every one bound to its template but the
    // meter whose template the manager does not hold.
    const auto devices = config.getDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0]->getName(), "meter");
    EXPECT_EQ(devices[1]->getDataIndex(), 10000);
    EXPECT_EQ(devices[2], config.m_tic[0]);
    EXPECT_EQ(devices[3], config.m_tic[1]);
    EXPECT_NE(devices[0]->getTemplate(), nullptr);
    EXPECT_NE(devices[1]->getTemplate(), nullptr);
    EXPECT_NE(devices[2]->getTemplate(), nullptr);
    EXPECT_EQ(devices[3]->getTemplate(), nullptr);

    // The I/O device stays while its file name does, and follows a new one.
    const auto io = config.m_ioDevice;
    config.postLoadFromJson();
    EXPECT_EQ(config.m_ioDevice, io);
    // The derived lists are rebuilt on a second pass, not appended to; otherwise there would be 4
    // names here.
    EXPECT_EQ(config.m_ticDefFileNames.size(), 2u);
    config.m_ioFileName = "C01_other_IO.csv";
    config.postLoadFromJson();
    EXPECT_NE(config.m_ioDevice, io);
    EXPECT_EQ(config.m_ioDevice->getIoFileName(), "C01_other_IO.csv");
}

TEST_F(DaqFileConfigTest, UnknownDefinitionFileIsReportedAndLoadGoesOn) {
    load();
    tolmtest::AssertCapture asserts;
    DaqFileConfig config;
    // A definition file that no template matches is no read error: the text is empty and the
    // device stays in the list. The mismatch shows only in the captured assertion messages.
    ASSERT_EQ(config.fromJson(R"({"devices":[{"daqId":"_00000000000000000001","name":"a","defFileName":"missing"}]})"),
              "");
    ASSERT_EQ(config.m_devices.size(), 1u);
    bool reported = false;
    for (const auto& message : asserts.messages())
        reported = reported ||
                   (message.find("Def file not") != std::string::npos && message.find("missing") != std::string::npos);
    EXPECT_TRUE(reported);
    EXPECT_EQ(config.m_defFileInfos, (std::vector<std::string>{"missing"}));
}

TEST_F(DaqFileConfigTest, TicLookups) {
    DaqFileConfig config;
    // This device bears the name looked up below. The lookup must still return a meter, and the
    // first one when there are several; the name is case-sensitive.
    add(config, 1, "tic");
    auto first = addTic(config, 10001, "T1");
    addTic(config, 7, "T2");
    EXPECT_EQ(config.getTicConfigByName("tic"), first);
    EXPECT_EQ(config.getTicConfigByName("TIC"), nullptr);
    EXPECT_EQ(config.getTicPosition(7), 1);
    // Identifier 1 belongs to a device and 10001 to a meter, and neither position search looks
    // into the other list.
    EXPECT_EQ(config.getTicPosition(1), -1);
    EXPECT_EQ(config.getDevicePosition(10001), -1);
    // Meters take no part in the device identifiers.
    EXPECT_EQ(config.findNewDaqId(), 2);
}

TEST_F(DaqFileConfigTest, FullCopyOwnsItsCompanions) {
    DaqFileConfig source;
    addTic(source, 10001, "T1");
    source.m_serialConfig[1]->m_speed = 19200;
    source.m_modemConfig->m_apn = "apn.example";
    source.m_networkConfig[1]->m_ip = "10.1.2.3";
    source.postLoadFromJson();

    DaqFileConfig copy;
    copy.copyFrom(source);
    ASSERT_EQ(copy.m_tic.size(), 1u);
    EXPECT_NE(copy.m_tic[0], source.m_tic[0]);
    EXPECT_EQ(copy.m_ticDefFileNames, (std::vector<std::string>{"T1"}));
    EXPECT_NE(copy.m_ioDevice, source.m_ioDevice);
    EXPECT_EQ(copy.m_serialConfig[1]->m_speed, 19200);
    EXPECT_EQ(copy.m_serialConfig[1]->m_portIndex, 1);
    EXPECT_EQ(copy.m_modemConfig->m_apn, "apn.example");
    EXPECT_EQ(copy.m_networkConfig[1]->m_ip, "10.1.2.3");
    EXPECT_NE(copy.m_networkConfig[1], source.m_networkConfig[1]);
    // Changes to the copy are made after the comparison with the source, to prove that the objects
    // are separate and do not merely hold equal values.
    copy.m_tic[0]->m_serialNumber = "changed";
    copy.m_serialConfig[1]->m_speed = 9600;
    copy.m_modemConfig->m_apn = "other";
    copy.m_networkConfig[1]->m_ip = "10.9.9.9";
    EXPECT_EQ(source.m_tic[0]->m_serialNumber, "");
    EXPECT_EQ(source.m_serialConfig[1]->m_speed, 19200);
    EXPECT_EQ(source.m_modemConfig->m_apn, "apn.example");
    EXPECT_EQ(source.m_networkConfig[1]->m_ip, "10.1.2.3");

    // The field-set copy takes the acquisition part only.
    DaqFileConfig keyed;
    // The casts select the base class's copyFrom, which carries the meters but not the companions.
    // The serial speed and the access point stay at their defaults, although the source holds
    // 19200 and apn.example.
    static_cast<UtilsCpp::JsonFields&>(keyed).copyFrom(static_cast<const UtilsCpp::JsonFields&>(source));
    EXPECT_EQ(keyed.m_tic.size(), 1u);
    EXPECT_EQ(keyed.m_serialConfig[1]->m_speed, 9600);
    EXPECT_EQ(keyed.m_modemConfig->m_apn, "");
}

// The record and its six companions as the device file stores them: each under its own name in
// "configs", read back and written again byte for byte.
TEST_F(DaqFileConfigTest, DeviceFileHeaderRoundTripIsByteIdentical) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    user("sma", "SMANET");
    manager().updateTemplate(ticFile("C01_TIC_STD.csv"));
    const std::string golden = readFixture("devices-file.json");
    ASSERT_FALSE(golden.empty());
    auto header = std::make_shared<platform::ConfigHeader>();
    ASSERT_EQ(header->fromJson(golden), "");
    DaqFileConfig config;
    // Templates are registered above, before this call, because the load binds the meter to its
    // template and the test checks that binding.
    config.loadConfig(header);
    ASSERT_EQ(config.m_devices.size(), 3u);
    ASSERT_EQ(config.m_tic.size(), 1u);
    EXPECT_NE(config.m_tic[0]->getTemplate(), nullptr);
    EXPECT_EQ(config.m_serialConfig[2]->m_speed, 19200);
    EXPECT_EQ(config.m_modemConfig->m_apn, "apn.example");
    EXPECT_EQ(config.m_networkConfig[1]->m_ip, "10.1.2.3");
    // Saving into a new header proves that the record and its companions supply the whole text,
    // with nothing left over from the header that was read.
    auto saved = std::make_shared<platform::ConfigHeader>();
    config.saveConfig(saved);
    EXPECT_EQ(saved->toJson(true), golden);

    // A header without the records leaves every record at its defaults, file names filled in.
    DaqFileConfig empty;
    empty.loadConfig(std::make_shared<platform::ConfigHeader>());
    EXPECT_EQ(empty.m_ioFileName, "C01_IO.csv");
    EXPECT_EQ(empty.m_serialConfig[2]->m_speed, 9600);
    EXPECT_EQ(empty.getDevices().size(), 1u);
}

} // namespace

} // namespace daq_file_config_test
