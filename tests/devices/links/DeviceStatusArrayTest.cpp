#include "devices/links/DeviceStatusArray.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/json/JsonVal.h"
#include "support/LogCapture.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace device_status_array_test {

namespace {

using Common::InterfaceType;
using Device::DeviceStatusArray;
using platform::DeviceConfig;

constexpr int kLogModule = 9;

std::string IndexText(uint64_t id) {
    return UtilsCpp::JsonVal::getIndexFromId(id);
}

std::string RowPath(uint64_t id) {
    return std::string(Device::DeviceStatusRow::PATH_PREFIX) + IndexText(id);
}

// A device of an interface that has no bus settings of its own (the TIC meter, the board's I/O).
class PlainDevice : public si::SiDevice {
public:
    PlainDevice(InterfaceType type, std::string name, int dataIndex)
        : m_type(type), m_name(std::move(name)), m_dataIndex(dataIndex) {}
    void updateTemplate() override {}
    std::shared_ptr<si::SiTemplate> getTemplate() const override { return nullptr; }
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override { return nullptr; }
    int getDataIndex() override { return m_dataIndex; }
    std::string getName() const override { return m_name; }
    int getAcqPeriod() override { return 600; }
    int getSlaveNumber() override { return 0; }
    int getTimeout() const override { return 0; }
    std::string getInterface() override { return {}; }
    InterfaceType getInterfaceType() const override { return m_type; }

private:
    InterfaceType m_type;
    std::string m_name;
    int m_dataIndex;
};

class DeviceStatusTest : public tolmtest::TemplateManagerBoard {
protected:
    DeviceStatusTest() {
        inverterTemplate("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
    }
    // A registered template of the given protocol whose category is "inverter".
    void inverterTemplate(const std::string& name, const std::string& protocol) {
        tolmtest::writeUserTemplate(name, protocol, "inverter");
        auto file = std::make_shared<si::SiTemplateFile>("TmpName");
        file->loadFromFile(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
        manager().updateTemplate(file);
    }
    void add(std::shared_ptr<si::SiDevice> device) {
        UtilsCpp::JsonIndex id;
        id.setId(devices.size() + 1);
        devices[id] = std::move(device);
    }
    void rtu(int daqId, int bus, int slave, const std::string& name) {
        auto device = std::make_shared<DeviceConfig>();
        device->m_defFileName = "rtu";
        device->m_daqId.setId(static_cast<uint64_t>(daqId));
        device->m_name = name;
        device->m_modbusRTU.m_bus = bus;
        device->m_modbusRTU.m_slave = slave;
        device->updateTemplate();
        add(device);
    }
    void tcp(int daqId, int slave, const std::string& name) {
        auto device = std::make_shared<DeviceConfig>();
        device->m_defFileName = "tcp";
        device->m_daqId.setId(static_cast<uint64_t>(daqId));
        device->m_name = name;
        device->m_modbusTCP.m_ipAddress = "192.168.1.20";
        device->m_modbusTCP.m_slave = slave;
        device->updateTemplate();
        add(device);
    }
    std::shared_ptr<UtilsCpp::JsonVal> row(uint64_t id) const {
        auto tree = std::make_shared<UtilsCpp::JsonVal>();
        tree->parse(publisher->latest(RowPath(id)));
        return tree;
    }
    // "address name status" of one cell of a published row.
    std::string cell(uint64_t id, const std::string& group) const {
        auto fields = row(id);
        return std::to_string(fields->getNumber(group + "DeviceAddress", -1)) + " " +
               fields->getString(group + "DeviceName") + " " +
               std::to_string(fields->getNumber(group + "DeviceStatus", -1));
    }
    std::string rest() { return table.getRestDeviceStatusTable()->toJson(); }
    // The live status rows (the template manager publishes its own values beside them).
    std::map<std::string, std::string> liveRows() const {
        std::map<std::string, std::string> rows;
        for (const auto& [path, text] : publisher->live())
            if (path.rfind(Device::DeviceStatusRow::PATH_PREFIX, 0) == 0)
                rows.emplace(path, text);
        return rows;
    }

    DeviceStatusArray::Devices devices;
    std::shared_ptr<platform::SiTemplateVorna> io = std::make_shared<platform::SiTemplateVorna>("io.json");
    DeviceStatusArray table{kLogModule};
};

TEST_F(DeviceStatusTest, RowNShowsTheNthDeviceOfEachInterfaceBySlaveNumber) {
    rtu(11, 0, 7, "seven");
    tcp(12, 1, "eth");
    rtu(13, 0, 2, "two");
    rtu(14, 0, 5, "five");
    table.RebuildDeviceStatusList(devices, io);

    EXPECT_EQ(liveRows().size(), 3u);
    EXPECT_EQ(cell(1, "serial1"), "2 two 3");
    EXPECT_EQ(cell(2, "serial1"), "5 five 3");
    EXPECT_EQ(cell(3, "serial1"), "7 seven 3");
    EXPECT_EQ(cell(1, "ethernet"), "1 eth 3");
    EXPECT_EQ(row(1)->getString("ethernetDaqId"), IndexText(12));
    EXPECT_EQ(row(1)->getString("index"), IndexText(1));
    for (uint64_t id : {2u, 3u})
        EXPECT_EQ(cell(id, "ethernet"), "0  0") << id;
    EXPECT_EQ(cell(1, "serial2"), "0  0");

    // The REST view lists the same devices by interface, with their category.
    auto restTable = table.getRestDeviceStatusTable();
    auto serial = restTable->getValue("serial0");
    ASSERT_TRUE(serial);
    ASSERT_EQ(serial->m_items.size(), 3u);
    EXPECT_EQ(serial->getItem(0)->toJson(),
              "{\"deviceAddress\":2,\"deviceCategory\":\"Inverter\",\"deviceName\":\"two\",\"deviceStatus\":3}");
    EXPECT_EQ(restTable->getValue("ethernet")->getItem(0)->getString("deviceCategory"), "Meter");
    EXPECT_FALSE(restTable->getValue("serial1"));
}

TEST_F(DeviceStatusTest, AReportPublishesItsRowOnlyWhenTheStatusChanges) {
    rtu(11, 0, 7, "seven");
    rtu(14, 0, 5, "five");
    table.RebuildDeviceStatusList(devices, io);
    publisher->clear();

    tolmtest::LogCapture log(kLogModule);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "five", 5, Device::DEVICE_STATUS_NOT_READ);
    EXPECT_TRUE(publisher->publications().empty());
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "five", 5, Device::DEVICE_STATUS_OK);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "five", 5, Device::DEVICE_STATUS_OK);
    ASSERT_EQ(publisher->publications().size(), 1u);
    EXPECT_EQ(publisher->publications()[0].path, RowPath(1));
    EXPECT_EQ(cell(1, "serial1"), "5 five 1");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_NE(rest().find("\"deviceAddress\":5,\"deviceCategory\":\"Inverter\",\"deviceName\":\"five\","
                          "\"deviceStatus\":1"),
              std::string::npos);

    // The name is known but the address moved: the REST entry follows, no row does.
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "seven", 8, Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(publisher->publications().size(), 1u);
    EXPECT_TRUE(log.contains("DeviceStatus table. Device 2:seven@8 not found in internal tables"));
    EXPECT_NE(rest().find("\"deviceAddress\":8,\"deviceCategory\":\"Inverter\",\"deviceName\":\"seven\","
                          "\"deviceStatus\":2"),
              std::string::npos);

    // Reports of the board's I/O change nothing and log nothing.
    log.clear();
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_IO, "analog1", 1, Device::DEVICE_STATUS_NOT_READ);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DeviceStatusTest, ARebuildDeletesTheOldRowsAndRestartsAtNotRead) {
    rtu(11, 0, 7, "seven");
    rtu(14, 0, 5, "five");
    table.RebuildDeviceStatusList(devices, io);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "five", 5, Device::DEVICE_STATUS_OK);
    devices.erase(devices.begin());
    table.RebuildDeviceStatusList(devices, io);
    auto live = liveRows();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live.begin()->first, RowPath(1));
    EXPECT_EQ(publisher->latest(RowPath(2)), tolmtest::RecordingWebValuePublisher::DELETED);
    EXPECT_EQ(cell(1, "serial1"), "5 five 3");
}

// Reports find their device by name and address among many, after each rebuild: a device
// renamed or moved to another line is found where it is now and no longer where it was; one name
// on two lines, or at two addresses of one line, is each its own device; a name listed twice at
// one address is the first row, and the first REST entry of the name.
TEST_F(DeviceStatusTest, ReportsFindTheirDeviceByNameAndAddressAfterEachRebuild) {
    for (int i = 1; i <= 40; ++i)
        rtu(100 + i, 0, i, "dev" + std::to_string(i));
    rtu(200, 1, 3, "dev3"); // the same name on the second line
    rtu(201, 0, 41, "twice");
    rtu(202, 0, 42, "twice"); // the same name at another address of the first line
    table.RebuildDeviceStatusList(devices, io);
    tolmtest::LogCapture log(kLogModule);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "dev37", 37, Device::DEVICE_STATUS_OK);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_2, "dev3", 3, Device::DEVICE_STATUS_PARTIAL);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "twice", 42, Device::DEVICE_STATUS_OK);
    EXPECT_EQ(cell(37, "serial1"), "37 dev37 1");
    EXPECT_EQ(cell(3, "serial1"), "3 dev3 3");
    EXPECT_EQ(cell(1, "serial2"), "3 dev3 2");
    EXPECT_EQ(cell(41, "serial1"), "41 twice 3");
    EXPECT_EQ(cell(42, "serial1"), "42 twice 1");
    EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());

    // dev37 renamed, dev3 of the second line gone to the third; a new device at the end.
    devices.clear();
    for (int i = 1; i <= 40; ++i)
        rtu(100 + i, 0, i, i == 37 ? std::string("renamed") : "dev" + std::to_string(i));
    rtu(200, 2, 3, "dev3");
    rtu(203, 0, 43, "late");
    table.RebuildDeviceStatusList(devices, io);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "dev37", 37, Device::DEVICE_STATUS_OK);
    EXPECT_TRUE(log.contains("DeviceStatus table. Device 2:dev37@37 not found in internal tables"));
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "renamed", 37, Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(cell(37, "serial1"), "37 renamed 2");
    log.clear();
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_2, "dev3", 3, Device::DEVICE_STATUS_OK);
    EXPECT_TRUE(log.contains("DeviceStatus table. Device 3:dev3@3 not found in internal tables"));
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_3, "dev3", 3, Device::DEVICE_STATUS_OK);
    EXPECT_EQ(cell(1, "serial3"), "3 dev3 1");
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "late", 43, Device::DEVICE_STATUS_OK);
    EXPECT_EQ(cell(41, "serial1"), "43 late 1");
    EXPECT_NE(rest().find("\"deviceAddress\":37,\"deviceCategory\":\"Inverter\",\"deviceName\":\"renamed\","
                          "\"deviceStatus\":2"),
              std::string::npos);

    // A name listed twice at one address: the first row and the first REST entry take the report.
    devices.clear();
    rtu(301, 0, 9, "same");
    rtu(302, 0, 9, "same");
    table.RebuildDeviceStatusList(devices, io);
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_1, "same", 9, Device::DEVICE_STATUS_OK);
    EXPECT_EQ(cell(1, "serial1"), "9 same 1");
    EXPECT_EQ(cell(2, "serial1"), "9 same 3");
    auto serial = table.getRestDeviceStatusTable()->getValue("serial0");
    ASSERT_TRUE(serial);
    ASSERT_EQ(serial->m_items.size(), 2u);
    EXPECT_EQ(serial->getItem(0)->getNumber("deviceStatus", -1), 1);
    EXPECT_EQ(serial->getItem(1)->getNumber("deviceStatus", -1), 3);
}

TEST_F(DeviceStatusTest, EqualSlaveNumbersKeepRecordOrderAndNegativeOnesSortLast) {
    rtu(11, 2, -1, "negative");
    rtu(12, 2, 4, "first");
    rtu(13, 2, 4, "second");
    table.RebuildDeviceStatusList(devices, io);
    EXPECT_EQ(cell(1, "serial3"), "4 first 3");
    EXPECT_EQ(cell(2, "serial3"), "4 second 3");
    EXPECT_EQ(cell(3, "serial3"), "4294967295 negative 3");

    // Two REST entries of one name: only the first ever changes.
    rtu(14, 2, 9, "first");
    table.RebuildDeviceStatusList(devices, io);
    table.UpdateRestDeviceStatus(InterfaceType::INTERFACE_TYPE_SERIAL_3, "first", 4, Device::DEVICE_STATUS_OK);
    auto serial = table.getRestDeviceStatusTable()->getValue("serial2");
    EXPECT_EQ(serial->getItem(0)->getNumber("deviceStatus", -1), 1);
    EXPECT_EQ(serial->getItem(2)->getNumber("deviceAddress", -1), 9);
    EXPECT_EQ(serial->getItem(2)->getNumber("deviceStatus", -1), 3);
}

TEST_F(DeviceStatusTest, WithoutDevicesOnlyTheIoChannelsInUseAreListed) {
    struct Channel {
        io::PhysIoType type;
        long long number;
        const char* name;
    };
    for (const Channel& c : {Channel{io::PHYS_IO_TYPE_RELAY, 1, "pump"}, Channel{io::PHYS_IO_TYPE_DIGITAL, 2, "door"},
                             Channel{io::PHYS_IO_TYPE_ANALOG, 3, "irradiance"}}) {
        auto config = io->getIoConfig(c.type, c.number);
        ASSERT_TRUE(config);
        config->m_action = 4;
        config->m_name = c.name;
    }
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<si::SiDevice>> devices;
        size_t rows;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"only the board's I/O", {std::make_shared<PlainDevice>(InterfaceType::INTERFACE_TYPE_IO, "io", 10000)}, 1},
    };
    for (const Case& c : cases) {
        devices.clear();
        for (const auto& device : c.devices)
            add(device);
        tolmtest::LogCapture log(kLogModule);
        table.RebuildDeviceStatusList(devices, io);
        EXPECT_EQ(table.rows().size(), c.rows) << c.what;
        size_t notices = 0;
        for (const auto& line : log.lines())
            notices += line.text == "No device for interface\n";
        EXPECT_EQ(notices, 5u) << c.what;
        // The analogue input goes by its record's name; the digital input and the relay by theirs.
        EXPECT_EQ(rest(),
                  "{\"io\":["
                  "{\"deviceAddress\":3,\"deviceCategory\":\"Io\",\"deviceName\":\"analog3\",\"deviceStatus\":1},"
                  "{\"deviceAddress\":2,\"deviceCategory\":\"Io\",\"deviceName\":\"door\",\"deviceStatus\":1},"
                  "{\"deviceAddress\":1,\"deviceCategory\":\"Io\",\"deviceName\":\"pump\",\"deviceStatus\":1}]}")
            << c.what;
    }
    // The I/O device's row exists with every cell empty.
    for (const char* group : {"serial1", "serial2", "serial3", "ethernet", "tic"})
        EXPECT_EQ(cell(1, group), "0  0") << group;
    // Without an I/O template the list of channels is empty.
    table.RebuildDeviceStatusList(devices, nullptr);
    EXPECT_EQ(rest(), "{\"io\":[]}");
}

TEST_F(DeviceStatusTest, TheTicMeterFillsItsOwnColumnAndATemplatelessDeviceHasNoCategory) {
    add(std::make_shared<PlainDevice>(InterfaceType::INTERFACE_TYPE_TIC, "tic", 10001));
    table.RebuildDeviceStatusList(devices, io);
    EXPECT_EQ(cell(1, "tic"), "0 tic 3");
    EXPECT_EQ(row(1)->getString("ticDaqId"), IndexText(10001));
    auto tic = table.getRestDeviceStatusTable()->getValue("tic");
    ASSERT_TRUE(tic);
    EXPECT_EQ(tic->getItem(0)->getString("deviceCategory"), "");
    table.UpdateDeviceStatus(InterfaceType::INTERFACE_TYPE_TIC, "tic", 0, Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(cell(1, "tic"), "0 tic 2");
}

} // namespace

} // namespace device_status_array_test
