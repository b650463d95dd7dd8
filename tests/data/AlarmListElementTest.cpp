#include "data/AlarmListElement.h"

#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "foundation/json/JsonVal.h"

#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"

#include <gtest/gtest.h>

namespace alarm_list_element_test {

namespace {

using sidata::AlarmListElement;
using sidata::SystemAlarmListElement;

std::shared_ptr<UtilsCpp::JsonVal> parsed(const std::string& text) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->parse(text);
    return tree;
}

TEST(AlarmListElement, RecordsReadFromTheStoreKeepTheDefaultsOfMissingKeys) {
    struct Case {
        const char* json;
        long long servers;
        uint64_t id;
        const char* indexText;
        long long deviceIndex;
        bool delayed;
    } cases[] = {
        {"{}", 0, UtilsCpp::JsonIndex::NEW_ID, "_new", 0, false},
        {R"({"index":"_new","servers":3})", 3, UtilsCpp::JsonIndex::NEW_ID, "_new", 0, false},
        {R"({"index":"_41","deviceIndex":7,"delayed":true})", 0, 41, "_41", 7, true},
        {R"({"index":"_00000000000000000041","servers":1,"unknown":[1]})", 1, 41, "_00000000000000000041", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        AlarmListElement alarm;
        EXPECT_EQ("", alarm.fromJsonVal(parsed(c.json)));
        EXPECT_EQ(c.servers, alarm.m_servers) << "a record without \"servers\" was sent to no server";
        EXPECT_EQ(c.id, alarm.m_index.getId());
        EXPECT_EQ(c.indexText, alarm.m_index.getIndex()) << "the text is kept as written";
        EXPECT_EQ(c.deviceIndex, alarm.m_deviceIndex);
        EXPECT_EQ(c.delayed, alarm.m_delayed);
    }
}

TEST(AlarmListElement, RecordsAreWrittenWithEveryKeyInKeyOrder) {
    AlarmListElement alarm;
    alarm.m_index.setId(42);
    alarm.m_dateTime = 1700000000123;
    alarm.m_source = "MODBUS";
    alarm.m_defName = "def.json";
    alarm.m_deviceName = "D";
    alarm.m_variableIndex = 5;
    alarm.m_variableName = "V";
    alarm.m_value = "12.000000";
    alarm.m_deviceIndex = 3;
    alarm.m_servers = 2;
    EXPECT_EQ(R"({"dateTime":1700000000123,"defName":"def.json","delayed":false,"deviceIndex":3,"deviceName":"D",)"
              R"("index":"_00000000000000000042","servers":2,"source":"MODBUS","value":"12.000000",)"
              R"("variableIndex":5,"variableName":"V"})",
              alarm.toJson());

    SystemAlarmListElement system("GATEWAY", "Power ON", true);
    system.m_dateTime = 1;
    EXPECT_EQ(R"({"dateTime":1,"delayed":true,"info":"Power ON","servers":0,"type":"GATEWAY"})", system.toJson());

    // What is written reads back the same.
    AlarmListElement back;
    EXPECT_EQ("", back.fromJsonVal(parsed(alarm.toJson())));
    EXPECT_EQ(alarm.toJson(), back.toJson());
}

TEST(AlarmListElement, ANewSystemAlarmIsStampedWithTheWallClockInMilliseconds) {
    const int64_t before = sidata::AlarmTimeNowMs();
    SystemAlarmListElement alarm("GATEWAY", "Perte accessoire TIC", false);
    const int64_t after = sidata::AlarmTimeNowMs();
    EXPECT_LE(before, alarm.m_dateTime);
    EXPECT_GE(after, alarm.m_dateTime);
    EXPECT_GT(alarm.m_dateTime, 1600000000000LL);
    EXPECT_EQ("GATEWAY", alarm.m_type);
    EXPECT_EQ("Perte accessoire TIC", alarm.m_info);
    EXPECT_FALSE(alarm.m_delayed);
    EXPECT_EQ(0, alarm.m_servers);
}

TEST(AlarmListElement, ANewVariableAlarmTakesTheDeviceAndTheVariable) {
    struct Case {
        const char* protocol;
        const char* source;
        bool immediate;
        bool delayed;
        bool expectDelayed;
        size_t asserts;
    } cases[] = {
        {"modbusRTU", "MODBUS", true, false, false, 0},
        {"io", "IO", false, true, true, 0},
        {"tic", "", true, false, false, 0},
        // Built all the same, after the report, for a variable without an on-change alarm.
        {"modbusTCP", "MODBUS", false, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        auto header = std::make_shared<tolmtest::FakeVariableHeader>("Pac", Common::VAR2_INT16, "pac");
        header->dataIndex = 17;
        header->alarmImmediate = c.immediate;
        header->alarmDelayed = c.delayed;
        auto tpl = std::make_shared<tolmtest::FakeTemplate>();
        tpl->protocol = c.protocol;
        tpl->defFileName = "inverter.csv";
        tpl->headers = {header};
        auto configured = std::make_shared<tolmtest::FakeConfiguredDevice>("Inv 1", 4, tpl);
        sidata::DataDevice device(configured);
        auto variable = device.getVariableByName("Pac");

        tolmtest::AssertCapture asserts;
        const int64_t before = sidata::AlarmTimeNowMs();
        AlarmListElement alarm(41, device, *variable, "12.000000");
        EXPECT_EQ(c.asserts, asserts.count());
        EXPECT_EQ(41u, alarm.m_index.getId());
        EXPECT_LE(before, alarm.m_dateTime);
        EXPECT_GE(sidata::AlarmTimeNowMs(), alarm.m_dateTime);
        EXPECT_EQ(c.source, alarm.m_source);
        EXPECT_EQ("inverter.csv", alarm.m_defName);
        EXPECT_EQ("Inv 1", alarm.m_deviceName);
        EXPECT_EQ(4, alarm.m_deviceIndex);
        EXPECT_EQ(17, alarm.m_variableIndex);
        EXPECT_EQ("Pac", alarm.m_variableName);
        EXPECT_EQ("12.000000", alarm.m_value);
        EXPECT_EQ(c.expectDelayed, alarm.m_delayed);
        EXPECT_EQ(0, alarm.m_servers);
    }
}

} // namespace

} // namespace alarm_list_element_test
