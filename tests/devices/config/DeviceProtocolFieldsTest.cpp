/*
 * Checks the parameter rules of the device protocol records and how a broken rule is reported. One
 * wrong value can surface as an exception from checkProtocolParameters, as a false result plus a
 * log line from validateProtocolParameters, as a refusal naming the member, or as a problem noted
 * while reading JSON. The table tests fix the exact messages and which rule is reported first. A
 * template then walks the bounds a record publishes and holds each entry path to the same verdict.
 * The remaining tests cover the keep-open text, the looser inverter record and the default JSON.
 */
#include "devices/config/DeviceProtocolFields.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace device_protocol_fields_test {

namespace {

using platform::DeviceInvFields;
using platform::DeviceModbusRTUFields;
using platform::DeviceModbusTCPFields;
using platform::ProtocolRefusal;

// The message of the check, empty when it passes.
template <class Fields> std::string checkMessage(const Fields& fields) {
    // Another exception type is not caught here, so it fails the test instead of passing for a
    // refusal. An empty result stands for success, which is why each refusal in the tables has a
    // non-empty text.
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
    // The serial message shows the bus plus one: bus 3 is reported as 4 and bus -1 as 0. The last
    // row breaks both rules and expects the bus message, so the bus must be checked before the
    // slave.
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
        // A new log for each case keeps texts() down to that case's lines, so the comparison also
        // proves that a passing record logs nothing.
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
    // Ports run from 1 to 65535, and slaves 0 and 255 are both accepted, unlike on RTU. The last
    // row has a bad address and a bad port and expects the address message, which fixes the order
    // of the checks.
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

// The record with its bindings in reach, so that a member is set by its key as a V1 line sets it.
template <class Fields> struct ByKey : Fields {
    void set(std::string_view key, int64_t value) {
        // A failed assertion leaves only this method, not the calling test. It stops the lines
        // below from dereferencing the end iterator when a key is unknown.
        auto found = this->m_fields.find(key);
        ASSERT_NE(this->m_fields.end(), found) << key;
        found->second->setValueInt64(value);
    }
};

// Every bound of every member the record bounds, walked from the record's own keys, is judged
// alike at each door: the check of the V1 and REST doors (protocolRefusal, which names the
// member), a JSON door (web, REST, remote command), and the board's own stored file, where a
// value outside costs itself alone (the record keeps its default and reads on) and is said.
template <class Fields> void ExpectOneRuleAtEveryDoor(const std::function<void(Fields&)>& valid) {
    Fields probe;
    const std::shared_ptr<UtilsCpp::JsonVal> keys = probe.toJsonVal();
    size_t bounded = 0;
    for (const auto& [key, member] : keys->m_attribs) {
        // A null range means the member has no bounds, so there are no edges to try.
        const UtilsCpp::FieldRange* range = probe.rangeOf(key.view());
        if (range == nullptr)
            continue;
        ++bounded;
        // Both edges and their nearest outside neighbours are tried. With bounds of 1 to 247 that
        // gives 0, 1, 247 and 248, and holds() should accept the middle two.
        for (const double value : {range->min - 1, range->min, range->max, range->max + 1}) {
            SCOPED_TRACE(key.str() + " = " + std::to_string(static_cast<int64_t>(value)));
            const bool inside = range->holds(value);

            ByKey<Fields> set;
            valid(set);
            // The record must pass before the one member is changed, otherwise a later refusal
            // could come from another member.
            ASSERT_EQ(nullptr, set.protocolRefusal().key) << set.protocolRefusal().message;
            set.set(key.view(), static_cast<int64_t>(value));
            const ProtocolRefusal refusal = set.protocolRefusal();
            // The key is null when nothing is refused, and building a std::string from a null
            // pointer is undefined, hence the test before the conversion.
            EXPECT_EQ(inside ? std::string() : key.str(), refusal.key ? std::string(refusal.key) : std::string())
                << refusal.message;

            auto one = std::make_shared<UtilsCpp::JsonVal>();
            one->setAttribNumber(key.view(), static_cast<int64_t>(value));
            // This read runs before the two scope objects below exist, so a value outside its
            // range must come back as a non-empty problem text.
            Fields json;
            valid(json);
            EXPECT_EQ(inside, json.fromJsonVal(one).empty());

            Fields stored;
            valid(stored);
            const std::string before = stored.toJson();
            // These two objects work by being alive during the read: the same JSON that was
            // refused above now returns an empty text, and the refusal lands in the problem list.
            // Created anew for each value, the list starts empty, so the expected count is exactly
            // 0 or 1.
            UtilsCpp::ReadProblems problems;
            UtilsCpp::StoredTextsAsUsed asUsed;
            EXPECT_EQ("", stored.fromJsonVal(one)) << "a stored value costs itself alone";
            ASSERT_EQ(inside ? 0u : 1u, problems.list().size());
            if (!inside) {
                EXPECT_EQ(key.str(), problems.list()[0].key);
                EXPECT_EQ(before, stored.toJson()) << "the setting keeps its default";
            }
        }
    }
    // Without this floor, a record whose rangeOf returned null throughout would pass with nothing
    // tested.
    EXPECT_GE(bounded, 2u);
}

TEST(DeviceProtocolFieldsTest, EveryBoundIsOneRuleAtEveryDoor) {
    {
        SCOPED_TRACE("modbusRTU");
        // The RTU defaults, bus 0 and slave 1, already pass the check, so nothing needs preparing.
        // The TCP default address is empty and refused, so that call fills it in first.
        ExpectOneRuleAtEveryDoor<DeviceModbusRTUFields>([](DeviceModbusRTUFields&) {});
    }
    {
        SCOPED_TRACE("modbusTCP");
        ExpectOneRuleAtEveryDoor<DeviceModbusTCPFields>(
            [](DeviceModbusTCPFields& fields) { fields.m_ipAddress = "10.0.0.5"; });
    }
}

TEST(DeviceProtocolFieldsTest, TcpValidationSetsKeepOpenFromV1Text) {
    struct Case {
        std::string text;
        bool keepOpen;
        bool logged;
    };
    // Text that cannot be used, including 65536, falls back to true with a log line, while 7
    // counts as true without one.
    const std::vector<Case> cases = {{"0", false, false}, {"1", true, false}, {"7", true, false},
                                     {"", true, true},    {"x", true, true},  {"65536", true, true}};
    for (const Case& c : cases) {
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        DeviceModbusTCPFields fields;
        fields.m_ipAddress = "10.0.0.5";
        // Starting from the opposite value proves that validation writes the member rather than
        // leaving a matching default in place.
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
    // The address is still empty here, so the record is refused although its keep-open text is
    // good.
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
    // Slave 500 would fail both Modbus records, yet passes here. The log is shared by both calls,
    // so its single line also shows that the first call logged nothing.
    fields.m_slave = 500;
    EXPECT_TRUE(fields.validateProtocolParameters(connection));
    fields.m_bus = 3;
    EXPECT_FALSE(fields.validateProtocolParameters(connection));
    EXPECT_EQ(log->texts(), std::vector<std::string>{"Invalid serial index value: 4"});
}

TEST(DeviceProtocolFieldsTest, DefaultsAndKeys) {
    // The comparison is on the exact text, so a renamed key, a changed default or a newly written
    // member fails here. The V1 parameter text is not among the keys.
    EXPECT_EQ(DeviceModbusTCPFields().toJson(),
              R"({"ipAddress":"","keepOpen":true,"port":502,"respTimeout":0,"slave":1})");
    EXPECT_EQ(DeviceModbusRTUFields().toJson(), R"({"bus":0,"respTimeout":0,"slave":1})");
    EXPECT_EQ(DeviceInvFields().toJson(), R"({"bus":0,"scanDelay":0,"serialNumber":"","slave":0})");
}

} // namespace

} // namespace device_protocol_fields_test
