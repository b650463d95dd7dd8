#include "devices/config/DaqFileConfig.h"

#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::DaqFileConfig;
using platform::DeviceConfig;

class DaqFileConfigTest : public tolmtest::TemplateManagerBoard {
protected:
    static std::shared_ptr<DeviceConfig> add(DaqFileConfig& config, int id, const std::string& name,
                                             const std::string& defFile = "") {
        auto device = std::make_shared<DeviceConfig>();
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
    EXPECT_EQ(config.fromJson("{}"), "");
    EXPECT_EQ(config.m_ioFileName, "C01_IO.csv");
    EXPECT_EQ(config.m_modbusSlaveFileName, "C01_ModbusSlave.csv");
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
        const bool keyed = c.json.find("devices") != std::string::npos;
        EXPECT_NE(config.fromJson(c.json).find(c.problem), std::string::npos) << c.json;
        EXPECT_EQ(config.m_devices.size(), keyed ? 0u : 1u) << c.json;
    }
}

TEST_F(DaqFileConfigTest, NewDaqIdTable) {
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
    EXPECT_EQ(config.findCopyName("Meter"), "Meter (copy 1)");
    auto a = add(config, 3, "A");
    add(config, 4, "A");
    EXPECT_EQ(config.getUniqueName(a), "A0");
    add(config, 5, "A0");
    EXPECT_EQ(config.getUniqueName(a), "A1");

    DaqFileConfig blanks;
    auto pump = add(blanks, 1, " Pump ");
    auto twice = add(blanks, 2, "  Pump");
    blanks.replaceSpaceCharactersInDeviceNames();
    EXPECT_EQ(pump->m_name, "_Pump_");
    EXPECT_EQ(twice->m_name, "_ Pump");
    auto clash = add(blanks, 3, " Pump_");
    blanks.replaceSpaceCharactersInDeviceNames();
    EXPECT_EQ(clash->m_name, "_Pump_0");
}

TEST_F(DaqFileConfigTest, ConcentratorChangeRenamesOwnFiles) {
    DaqFileConfig config;
    config.m_ioFileName = "OLD_IO.csv";
    config.m_modbusSlaveFileName = "OLDx_ModbusSlave.csv";
    EXPECT_TRUE(config.onChangeConcentratorId("OLD", "NEW"));
    EXPECT_EQ(config.m_ioFileName, "NEW_IO.csv");
    EXPECT_EQ(config.m_modbusSlaveFileName, "NEW_ModbusSlave.csv");
    config.m_ioFileName = "other.csv";
    config.m_modbusSlaveFileName = "NEW_ModbusSlave.csv";
    EXPECT_FALSE(config.onChangeConcentratorId("OLD", "NEW"));
    EXPECT_EQ(config.m_ioFileName, "other.csv");
}

TEST_F(DaqFileConfigTest, LookupsValidationAndDeepCopy) {
    user("rtu", "modbusRTU");
    user("tcp", "modbusTCP");
    DaqFileConfig config;
    add(config, 1, "first", "rtu");
    auto bad = add(config, 2, "second", "rtu");
    bad->m_modbusRTU.m_bus = 3;
    auto third = add(config, 3, "third", "tcp");
    third->m_modbusTCP.m_ipAddress = "bad";
    config.updateTemplates();
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    EXPECT_FALSE(config.validateProtocolParameters(connection));
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Invalid serial index value: 4");

    EXPECT_EQ(config.getDevicePosition(3), 2);
    EXPECT_EQ(config.getDevicePosition(9), -1);
    EXPECT_TRUE(config.isDeviceNamePresent("first"));
    EXPECT_FALSE(config.isDeviceNamePresent("first", 1));
    EXPECT_TRUE(config.modbusDeviceExists(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1, "", 0));
    EXPECT_FALSE(config.modbusDeviceExists(Common::InterfaceType::INTERFACE_TYPE_SERIAL_2, 1, "", 0));

    DaqFileConfig copy;
    copy.copyFrom(config);
    ASSERT_EQ(copy.m_devices.size(), 3u);
    EXPECT_EQ(copy.m_defFileInfos, (std::vector<std::string>{"rtu", "tcp"}));
    copy.m_devices[0]->m_name = "changed";
    EXPECT_EQ(config.m_devices[0]->m_name, "first");
    EXPECT_NE(copy.m_devices[0], config.m_devices[0]);
}

} // namespace

namespace {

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
    EXPECT_EQ(config.m_devices[2]->getTimeout(), 3000);
    EXPECT_EQ(config.m_devices[1]->getInterface(), "10.0.0.5:502");
    EXPECT_EQ(config.toJson(true), golden);
}

} // namespace
