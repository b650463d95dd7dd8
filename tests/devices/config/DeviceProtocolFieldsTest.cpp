#include "devices/config/DeviceProtocolFields.h"

#include "foundation/utils/Exceptions.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace device_protocol_fields_test {

namespace {

using platform::DeviceInvFields;
using platform::DeviceModbusRTUFields;
using platform::DeviceModbusTCPFields;

// The message of the check, empty when it passes.
template <class Fields> std::string checkMessage(const Fields& fields) {
    try {
        fields.checkProtocolParameters();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        return UtilsCpp::GetWebMsg(e);
    }
    return {};
}

TEST(DeviceProtocolFieldsTest, RtuCheckTable) {
    struct Case {
        long long bus;
        long long slave;
        std::string message;
    };
    const std::vector<Case> cases = {
        {0, 1, ""},
        {2, 247, ""},
        {3, 1, "Invalid serial index value: 4"},
        {-1, 1, "Invalid serial index value: 0"},
        {0, 0, "Invalid slave address"},
        {0, 248, "Invalid slave address"},
        {3, 0, "Invalid serial index value: 4"},
    };
    for (const Case& c : cases) {
        DeviceModbusRTUFields fields;
        fields.m_bus = c.bus;
        fields.m_slave = c.slave;
        EXPECT_EQ(checkMessage(fields), c.message) << c.bus << "/" << c.slave;
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        EXPECT_EQ(fields.validateProtocolParameters(connection), c.message.empty());
        EXPECT_EQ(log->texts(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

TEST(DeviceProtocolFieldsTest, TcpCheckTable) {
    struct Case {
        std::string ip;
        long long port;
        long long slave;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", 502, 0, ""},
        {"10.0.0.5", 65535, 255, ""},
        {"10.0.0.5", 502, 256, "Invalid slave address"},
        {"10.0.0.5", 0, 1, "Invalid port"},
        {"10.0.0.5", 65536, 1, "Invalid port"},
        {"", 502, 1, "Invalid IP address "},
        {"host.name", 502, 1, "Invalid IP address host.name"},
        {"999.1.1.1", 502, 1, "Invalid IP address 999.1.1.1"},
        {"999.1.1.1", 0, 1, "Invalid IP address 999.1.1.1"},
    };
    for (const Case& c : cases) {
        DeviceModbusTCPFields fields;
        fields.m_ipAddress = c.ip;
        fields.m_port = c.port;
        fields.m_slave = c.slave;
        EXPECT_EQ(checkMessage(fields), c.message) << c.ip << ":" << c.port;
    }
}

TEST(DeviceProtocolFieldsTest, TcpValidationSetsKeepOpenFromV1Text) {
    struct Case {
        std::string text;
        bool keepOpen;
        bool logged;
    };
    const std::vector<Case> cases = {{"0", false, false}, {"1", true, false}, {"7", true, false},
                                     {"", true, true},    {"x", true, true},  {"65536", true, true}};
    for (const Case& c : cases) {
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        DeviceModbusTCPFields fields;
        fields.m_ipAddress = "10.0.0.5";
        fields.m_keepOpen = !c.keepOpen;
        fields.m_v1Params = c.text;
        EXPECT_TRUE(fields.validateProtocolParameters(connection)) << c.text;
        EXPECT_EQ(fields.m_keepOpen, c.keepOpen) << c.text;
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{"Failed to parse keep open parameter (" + c.text +
                                                ") for device 10.0.0.5:502, slave: 1, use default value true"}
                     : std::vector<std::string>{};
        EXPECT_EQ(log->texts(), expected) << c.text;
    }
    // keepOpen changes even when the record is then refused.
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    DeviceModbusTCPFields bad;
    bad.m_v1Params = "0";
    EXPECT_FALSE(bad.validateProtocolParameters(std::make_shared<tolmtest::OfflineConnection>(log)));
    EXPECT_FALSE(bad.m_keepOpen);
    EXPECT_EQ(log->texts().back(), "Invalid IP address ");
}

TEST(DeviceProtocolFieldsTest, BrandValidationChecksOnlyTheBus) {
    auto log = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
    DeviceInvFields fields;
    fields.m_bus = 2;
    fields.m_slave = 500;
    EXPECT_TRUE(fields.validateProtocolParameters(connection));
    fields.m_bus = 3;
    EXPECT_FALSE(fields.validateProtocolParameters(connection));
    EXPECT_EQ(log->texts(), std::vector<std::string>{"Invalid serial index value: 4"});
}

TEST(DeviceProtocolFieldsTest, DefaultsAndKeys) {
    EXPECT_EQ(DeviceModbusTCPFields().toJson(),
              R"({"ipAddress":"","keepOpen":true,"port":502,"respTimeout":0,"slave":1})");
    EXPECT_EQ(DeviceModbusRTUFields().toJson(), R"({"bus":0,"respTimeout":0,"slave":1})");
    EXPECT_EQ(DeviceInvFields().toJson(), R"({"bus":0,"scanDelay":0,"serialNumber":"","slave":0})");
}

} // namespace

} // namespace device_protocol_fields_test
