/*
 * Takes DefVariable2 through its forms: the semicolon-separated V1 line, JSON, and the record in
 * memory. Most reading tests go through ReadLine, which splits a line with Fields, reads it for
 * one protocol and returns the record with the log its connection reports to. Expected values
 * stand in tables, and SCOPED_TRACE adds the current row to a failure. The writing tests turn a
 * record back into columns or JSON and, for round trips, read that again. The tests at the end
 * build lists with Var and At for the static checks on duplicates, regulation tags and order.
 */
#include "devices/model/DefVariable2.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/FtpConnection.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace def_variable2_test {

namespace {

using Modbus::DefVariable2;
using tolmtest::RecordingStatusLog;
using UtilsCpp::JsonVal;

// What size, start bit and number of bits hold after reading a Modbus line without them. It
// differs from a new record's 0, 0 and 1, so a row can tell "read but absent" from "never read".
// The address also holds it when its text is no number.
constexpr int64_t NOT_GIVEN = -1;

using tolmtest::Fields;
using tolmtest::OfflineConnection;
using tolmtest::Texts;

// Result of reading one line. The log is shared with the connection, so its reports can still be
// examined after ReadLine has dropped its own handle on that connection.
struct Read {
    DefVariable2 var;
    bool valid = false;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
};

// Exceptions from unreadable fields pass straight through, so a test that expects one calls
// ThrownText instead. The protocol decides how columns 1 to 4 are understood.
Read ReadLine(const std::string& line, const std::string& protocol = "modbusTCP") {
    Read r;
    auto connection = std::make_shared<OfflineConnection>(r.status);
    // A false result does not clear the record: what was read before or despite the rejection
    // stays in var, and tests compare it.
    r.valid = r.var.fromV1Fields(Fields(line), connection, protocol);
    return r;
}

// Returns the message of the exception so that a table can compare it whole, and checks on the way
// that it carries code 30003. An exception of another type is not caught and fails the test.
std::string ThrownText(const std::string& line, const std::string& protocol = "modbusTCP") {
    try {
        ReadLine(line, protocol);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(30003, e.GetCode());
        return e.GetMessage();
    }
    // Matches no expected message, so a line that is wrongly accepted shows up as a plain text
    // difference.
    return "(nothing thrown)";
}

// Sets only what the duplicate and regulation checks are tested on; the name stays empty, which
// lets a test show that a name does not count as a tag.
DefVariable2::Ptr Var(int64_t index, std::string tag = "") {
    auto var = std::make_shared<DefVariable2>();
    var->m_index = index;
    var->m_tag = std::move(tag);
    return var;
}

// Takes the register type as a number so that the tables can use the digits of a V1 line, such as
// 3 for a holding register and 4 for an input register.
DefVariable2::Ptr At(int registerType, int64_t address, Common::VariableType2 type = Common::VAR2_UINT16,
                     int64_t startBit = 0) {
    auto var = std::make_shared<DefVariable2>();
    var->m_registerType = static_cast<Modbus::RegisterType>(registerType);
    var->m_address = address;
    var->m_variableType = type;
    var->m_startBit = startBit;
    return var;
}

TEST(DefVariable2, ErrorMessagePrefixNamesIndexAndName) {
    DefVariable2 v;
    v.m_index = 7;
    v.m_name = "P";
    EXPECT_EQ(v.getErrorMsgInfo(), "Variable index=7, name=P :");
}

// The part before the underscore is cut off only if it names a numeric type, in either letter
// case: "u16_x" gives UINT16 and "x". Otherwise the whole name stays and the type is FLOAT64. With
// numeric false the prefix is not used at all, so "I32_power" remains a STRING with its full name.
TEST(DefVariable2, VirtualDeviceVariablesTakeTheirTypeFromANumericPrefix) {
    struct Case {
        std::string name;
        bool numeric;
        Common::VariableType2 type;
        std::string shortName;
    } cases[] = {
        {"I32_power", true, Common::VAR2_INT32, "power"},
        {"u16_x", true, Common::VAR2_UINT16, "x"},
        {"F64_e", true, Common::VAR2_FLOAT64, "e"},
        {"STRING_x", true, Common::VAR2_FLOAT64, "STRING_x"}, // STRING is not numeric
        {"a_b_c", true, Common::VAR2_FLOAT64, "a_b_c"},
        {"plain", true, Common::VAR2_FLOAT64, "plain"},
        {"I32_power", false, Common::VAR2_STRING, "I32_power"},
    };
    for (const auto& c : cases) {
        const DefVariable2 v = DefVariable2::makeDefVariableForVirtualDevice(c.name, c.numeric);
        EXPECT_EQ(v.m_variableType, c.type) << c.name;
        EXPECT_EQ(v.m_name, c.shortName) << c.name;
        EXPECT_EQ(v.m_tag, c.shortName) << c.name;
        // The type is also kept as its V1 text in info3, the field that holds the type column for
        // lines read from V1.
        EXPECT_EQ(v.m_info3, Common::toStringV1(c.type)) << c.name;
        EXPECT_EQ(v.m_action, 4) << c.name;
    }
}

TEST(DefVariable2, AlarmValuesMustBeAnArray) {
    DefVariable2 v;
    tolmtest::AssertCapture asserts; // a nested record's problem is reported and the rest is read
    // An empty text means success. The object given in place of the array therefore shows only in
    // the captured assertion, not in the result.
    EXPECT_EQ(v.fromJson(R"({"index":3,"alarmValues":{"value":"1"}})"), "");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("Parsing error 'Not an array'"), std::string::npos);
    EXPECT_EQ(v.m_index, 3);
    EXPECT_TRUE(v.m_alarmValues.empty());
    // The same record is read again without being reset; the new array fills the list that the
    // failed one left empty.
    EXPECT_EQ(v.fromJson(R"({"index":3,"alarmValues":[{"value":"1"},{"value":"2"}]})"), "");
    ASSERT_EQ(v.m_alarmValues.size(), 2u);
}

TEST(DefVariable2, NewRecordAndItsJson) {
    DefVariable2 var;
    // The whole text is compared, so the key order and the defaults are both fixed here. An empty
    // list of alarm values is written as null, not as [], and coeffA and numberOfBits start at 1
    // where the other numbers start at 0.
    EXPECT_EQ(R"({"action":0,"address":0,"alarmValues":null,"coeffA":1,"coeffB":0,"index":0,"info1":"",)"
              R"("info2":"","info3":"","info4":"","name":"","numberOfBits":1,"registerType":0,"scaleFactor":"",)"
              R"("size":0,"startBit":0,"swapBytes":false,"swapWords":false,"tag":"","unit":"","variableType":0})",
              var.toJson());

    // Every member gets a value other than its default, so one that is skipped in reading or
    // writing cannot pass unnoticed. The enums are stored as numbers: registerType 3 is the
    // holding register and variableType 11 the bit field.
    const std::string stored = R"({"index":7,"registerType":3,"address":40001,"size":8,"startBit":2,)"
                               R"("numberOfBits":4,"variableType":11,"swapBytes":true,"swapWords":true,)"
                               R"("scaleFactor":"W_SF","name":"Power","tag":"P","coeffA":0.1,"coeffB":-2.5,)"
                               R"("unit":"W","action":9,"alarmValues":[{"value":"1"},{"value":"on"}],)"
                               R"("info1":"3","info2":"40001_2_4","info3":"BITS_bw","info4":"W_SF"})";
    DefVariable2 read;
    ASSERT_EQ("", read.fromJson(stored));
    EXPECT_EQ(7, read.m_index);
    EXPECT_EQ(Modbus::REGISTER_TYPE_HOLDING, read.m_registerType);
    EXPECT_EQ(Common::VAR2_BITFIELD, read.m_variableType);
    ASSERT_EQ(2u, read.m_alarmValues.size());
    EXPECT_EQ("on", read.m_alarmValues[1]->m_value);
    // Goes through the text a second time, so the record must survive its own output, including
    // the coefficients 0.1 and -2.5 and the two alarm values.
    DefVariable2 again;
    ASSERT_EQ("", again.fromJson(read.toJson()));
    EXPECT_TRUE(again == read);
    // A stored record with a bad member names it.
    EXPECT_EQ(0u, DefVariable2().fromJson(R"({"numberOfBits":"x"})").rfind("numberOfBits", 0));
}

// Each row changes one member of a copy. If operator== left that member out, the copy would still
// equal the base and the row would fail. A new member of the record needs a row here, or nothing
// in this test notices that it was forgotten.
TEST(DefVariable2, EqualityAndCopiesCoverEveryMember) {
    DefVariable2 base;
    ASSERT_EQ("", base.fromJson(R"({"index":1,"registerType":3,"address":2,"alarmValues":[{"value":"a"}]})"));
    // A change must differ from the base's value to prove anything: the index goes from 1 to 2,
    // the address from 2 to 3, and numberOfBits from its default 1 to 2.
    const std::vector<std::pair<const char*, std::function<void(DefVariable2&)>>> changes = {
        {"index", [](DefVariable2& v) { v.m_index = 2; }},
        {"registerType", [](DefVariable2& v) { v.m_registerType = Modbus::REGISTER_TYPE_INPUT; }},
        {"info1", [](DefVariable2& v) { v.m_info1 = "x"; }},
        {"address", [](DefVariable2& v) { v.m_address = 3; }},
        {"size", [](DefVariable2& v) { v.m_size = 1; }},
        {"startBit", [](DefVariable2& v) { v.m_startBit = 1; }},
        {"numberOfBits", [](DefVariable2& v) { v.m_numberOfBits = 2; }},
        {"info2", [](DefVariable2& v) { v.m_info2 = "x"; }},
        {"variableType", [](DefVariable2& v) { v.m_variableType = Common::VAR2_FLOAT32; }},
        {"swapBytes", [](DefVariable2& v) { v.m_swapBytes = true; }},
        {"swapWords", [](DefVariable2& v) { v.m_swapWords = true; }},
        {"info3", [](DefVariable2& v) { v.m_info3 = "x"; }},
        {"scaleFactor", [](DefVariable2& v) { v.m_scaleFactor = "x"; }},
        {"info4", [](DefVariable2& v) { v.m_info4 = "x"; }},
        {"name", [](DefVariable2& v) { v.m_name = "x"; }},
        {"tag", [](DefVariable2& v) { v.m_tag = "x"; }},
        {"coeffA", [](DefVariable2& v) { v.m_coeffA = 2; }},
        {"coeffB", [](DefVariable2& v) { v.m_coeffB = 1; }},
        {"unit", [](DefVariable2& v) { v.m_unit = "x"; }},
        {"action", [](DefVariable2& v) { v.m_action = 4; }},
        {"alarmValues", [](DefVariable2& v) { v.m_alarmValues[0]->m_value = "b"; }},
        {"alarmValues count", [](DefVariable2& v) { v.m_alarmValues.push_back(std::make_shared<Modbus::AlarmVal>()); }},
    };
    for (const auto& [member, change] : changes) {
        SCOPED_TRACE(member);
        DefVariable2 copy(base);
        // Must hold before the change, otherwise the inequality below would say nothing about the
        // changed member.
        ASSERT_TRUE(copy == base);
        change(copy);
        EXPECT_FALSE(copy == base);
        // The copy owns its bindings and alarm values: the original and its JSON are untouched.
        EXPECT_EQ("a", base.m_alarmValues[0]->m_value);
        // Assigning the changed copy sends each member in turn through operator= with a value that
        // a fresh record does not have, so a member left out of the assignment is found. The last
        // row does this for a second alarm value.
        DefVariable2 assigned;
        assigned = copy;
        EXPECT_TRUE(assigned == copy);
        // The JSON is compared too, so this check does not rest on operator== alone.
        EXPECT_EQ(copy.toJson(), assigned.toJson());
    }
}

// Columns run from 0: index, register type, address with extensions, type with modifiers, scale
// factor, name, tag, coeffA, coeffB, unit, action. Each row is read as modbusTCP and compared
// field by field, including rows that are rejected.
TEST(DefVariable2, ModbusLinesGiveTheirFields) {
    struct Case {
        const char* line;
        // The address column is split at underscores. The first extension goes into both size and
        // startBit, the second into numberOfBits: "40_3_4" gives address 40, size 3, startBit 3
        // and numberOfBits 4. Numbers follow C notation, so "0x10" is 16 and "010" is 8. A U8 or
        // I8 without an extension gets startBit 0 while its size stays NOT_GIVEN.
        int64_t address, size, startBit, numberOfBits;
        // Without a type column the new record's type 0 remains, which is UINT8; that is why the
        // short line "0;3;100" also ends with startBit 0.
        Common::VariableType2 type;
        bool swapBytes, swapWords;
        // Only the leading number counts, so "7_x" gives 7. An empty column and the values 3 and
        // 10 all become 4, while a column that is missing altogether leaves 0.
        int action;
        // Valid addresses lie in 0 to 65535. A STRING needs a size, a byte location is 0 or 1, and
        // a bit field must fit in 16 bits: "40_14_4" ends at 18 and is rejected, "40_0_16" just
        // fits. Register type 1 takes a bit field only from bit 0 and refuses U16.
        bool valid;
    } cases[] = {
        {"0;3;100;U16;;P;p;1;0;W;4", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;0x10;U16;;P;p;1;0;W;4", 16, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;010;U16;;P;p;1;0;W;4", 8, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;65535;u32_bw;;P;p;1;0;W;7_x", 65535, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT32, true, true, 7,
         true},
        {"0;3;100_10;STRING;;P;p;1;0;W;4", 100, 10, 10, NOT_GIVEN, Common::VAR2_STRING, false, false, 4, true},
        {"0;3;40_3_4;BITS;;P;p;1;0;W;4", 40, 3, 3, 4, Common::VAR2_BITFIELD, false, false, 4, true},
        {"0;3;40_0_16;BITS;;P;p;1;0;W;4", 40, 0, 0, 16, Common::VAR2_BITFIELD, false, false, 4, true},
        {"0;1;5_0_1;BITS;;P;p;1;0;W;4", 5, 0, 0, 1, Common::VAR2_BITFIELD, false, false, 4, true},
        {"0;3;7;U8;;P;p;1;0;W;4", 7, NOT_GIVEN, 0, NOT_GIVEN, Common::VAR2_UINT8, false, false, 4, true},
        {"0;3;7_1;I8;;P;p;1;0;W;4", 7, 1, 1, NOT_GIVEN, Common::VAR2_INT8, false, false, 4, true},
        {"0;1;7;U8;;P;p;1;0;W;4", 7, NOT_GIVEN, 0, NOT_GIVEN, Common::VAR2_UINT8, false, false, 4, true},
        {"0;3;100;U16;;P;p;1;0;W;", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;100;U16;;P;p;1;0;W;3", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;100;U16;;P;p;1;0;W;10", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, true},
        {"0;3;100;U16;;P;p;1;0;W;8;extra;columns", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false,
         false, 8, true},
        // Missing trailing columns keep the new record's values: no action means ignored.
        {"0;3;100;U16;;P;p;1;0;W", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 0, true},
        {"0;3;100", 100, NOT_GIVEN, 0, NOT_GIVEN, Common::VAR2_UINT8, false, false, 0, true},
        // Rejected lines keep what was read.
        {"0;3;70000;U16;;P;p;1;0;W;4", 70000, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4,
         false},
        {"0;3;-1;U16;;P;p;1;0;W;4", -1, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, false},
        // An address that is no number is not taken for register 0.
        {"0;3;abc;U16;;P;p;1;0;W;4", NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4,
         false},
        {"0;3;_5;U16;;P;p;1;0;W;4", NOT_GIVEN, 5, 5, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, false},
        {"0;3;100;STRING;;P;p;1;0;W;4", 100, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_STRING, false, false, 4,
         false},
        {"0;3;7_2;U8;;P;p;1;0;W;4", 7, 2, 2, NOT_GIVEN, Common::VAR2_UINT8, false, false, 4, false},
        {"0;3;40_14_4;BITS;;P;p;1;0;W;4", 40, 14, 14, 4, Common::VAR2_BITFIELD, false, false, 4, false},
        {"0;3;40;BITS;;P;p;1;0;W;4", 40, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_BITFIELD, false, false, 4,
         false},
        {"0;3;40_16_0;BITS;;P;p;1;0;W;4", 40, 16, 16, 0, Common::VAR2_BITFIELD, false, false, 4, false},
        {"0;3;40_0_17;BITS;;P;p;1;0;W;4", 40, 0, 0, 17, Common::VAR2_BITFIELD, false, false, 4, false},
        {"0;1;5_2_1;BITS;;P;p;1;0;W;4", 5, 2, 2, 1, Common::VAR2_BITFIELD, false, false, 4, false},
        {"0;1;5;U16;;P;p;1;0;W;4", 5, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, Common::VAR2_UINT16, false, false, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Read r = ReadLine(c.line);
        EXPECT_EQ(c.valid, r.valid);
        EXPECT_EQ(0, r.var.m_index);
        EXPECT_EQ(c.address, r.var.m_address);
        EXPECT_EQ(c.size, r.var.m_size);
        EXPECT_EQ(c.startBit, r.var.m_startBit);
        EXPECT_EQ(c.numberOfBits, r.var.m_numberOfBits);
        EXPECT_EQ(c.type, r.var.m_variableType);
        EXPECT_EQ(c.swapBytes, r.var.m_swapBytes);
        EXPECT_EQ(c.swapWords, r.var.m_swapWords);
        EXPECT_EQ(c.action, r.var.m_action);
    }

    // A blank before the index is accepted, unlike one after it, which throws. Columns 1 to 4 are
    // kept twice: as raw texts in info1 to info4 and, interpreted, in their own fields.
    Read r = ReadLine(" 12;4;100;F32;W_SF;Power;P;0.1;-5;W;2");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(12, r.var.m_index);
    EXPECT_EQ(Modbus::REGISTER_TYPE_INPUT, r.var.m_registerType);
    EXPECT_EQ("4", r.var.m_info1);
    EXPECT_EQ("100", r.var.m_info2);
    EXPECT_EQ("F32", r.var.m_info3);
    EXPECT_EQ("W_SF", r.var.m_info4);
    EXPECT_EQ("W_SF", r.var.m_scaleFactor);
    EXPECT_EQ("Power", r.var.m_name);
    EXPECT_EQ("P", r.var.m_tag);
    EXPECT_DOUBLE_EQ(0.1, r.var.m_coeffA);
    EXPECT_DOUBLE_EQ(-5, r.var.m_coeffB);
    EXPECT_EQ("W", r.var.m_unit);
    EXPECT_TRUE(r.status->lines().empty());

    // Empty coefficients mean factor 1 and offset 0, so the value passes unscaled; other texts
    // that are no number throw.
    Read empty = ReadLine("0;3;100;U16;;P;p;;;W;4");
    EXPECT_DOUBLE_EQ(1.0, empty.var.m_coeffA);
    EXPECT_DOUBLE_EQ(0.0, empty.var.m_coeffB);
}

// The connection's log receives the reports. Each names the offending value, and all but the one
// on modifiers also name the index, which is 5 in every row so that it stands apart from the other
// numbers.
TEST(DefVariable2, ChecksReportOnTheConnectionAtNoticeLevel) {
    // An address that is no number is quoted as it was written, as with the letter O in "1O0". A
    // bit field without extensions is reported with -1, the NOT_GIVEN value. For the two largest
    // starts and lengths the sum is held at 9223372036854775807; if it wrapped round it would be
    // negative and slip under the limit of 16.
    struct Case {
        const char* line;
        const char* report; // "" for none
    } cases[] = {
        {"5;3;100;U16;;P;p;1;0;W;4", ""},
        {"5;3;70000;U16;;P;p;1;0;W;4", "Invalid value (70000) for register address, index: 5"},
        {"5;3;1O0;U16;;P;p;1;0;W;4", "Invalid value (1O0) for register address, index: 5"},
        {"5;3;100;U16_bwx;;P;p;1;0;W;4", "Ignore invalid modifier(s) x"},
        {"5;3;100;U32_BX;;P;p;1;0;W;4", "Ignore invalid modifier(s) x"},
        {"5;3;7;U8;;P;p;1;0;W;4", "No value for byte location, use default value 0 at index 5"},
        {"5;3;7_2;U8;;P;p;1;0;W;4", "Invalid value for byte location (2), ignoring. Index: 5"},
        {"5;3;100;STRING;;P;p;1;0;W;4", "No size specified for type string, ignoring. Index: 5"},
        {"5;3;100_2;U16;;P;p;1;0;W;4",
         "Invalid address value for the provided type, ignore address extension 1 value 2, index: 5"},
        {"5;3;100_8_3;STRING;;P;p;1;0;W;4",
         "Invalid address value for the provided type, ignore address extension 2 value 3, index: 5"},
        {"5;3;40_16_1;BITS;;P;p;1;0;W;4", "Bit field: start bit out of range 16 ignore index 5"},
        {"5;3;40_0_17;BITS;;P;p;1;0;W;4", "Bit field: number of bits out of range 17 ignore index 5"},
        {"5;3;40;BITS;;P;p;1;0;W;4", "Bit field: number of bits out of range -1 ignore index 5"},
        {"5;3;40_14_4;BITS;;P;p;1;0;W;4", "Bit field: out of range start + number > 16, value: 18 ignore index 5"},
        {"5;3;40_9223372036854775807_9223372036854775807;BITS;;P;p;1;0;W;4",
         "Bit field: out of range start + number > 16, value: 9223372036854775807 ignore index 5"},
        {"5;2;5_2_1;BITS;;P;p;1;0;W;4", "The start bit should be zero for register type 2, ignore index 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Read r = ReadLine(c.line);
        // An accepted line must leave the log entirely empty, not merely lack one particular text.
        if (*c.report == '\0') {
            EXPECT_TRUE(r.status->lines().empty());
            continue;
        }
        // Other reports may accompany the expected one, as when a start bit of 16 also pushes the
        // sum over 16, so only this text is counted.
        EXPECT_EQ(1u, r.status->count(c.report)) << ::testing::PrintToString(r.status->texts());
        // The level is checked on every report of the line, not just on the expected one.
        for (const auto& line : r.status->lines())
            EXPECT_EQ(5, line.level);
    }
    // A downward overflow of start plus number is far below 16: only the two ranges are reported.
    Read r = ReadLine("5;3;40_-9223372036854775807_-9223372036854775807;BITS;;P;p;1;0;W;4");
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(2u, r.status->lines().size());
}

TEST(DefVariable2, WithoutConnectionReportsGoToTheSystemLog) {
    tolmtest::LogCapture log(0);
    DefVariable2 var;
    // A null connection is allowed and only moves the report elsewhere; the line is still
    // rejected.
    EXPECT_FALSE(var.fromV1Fields(Fields("5;3;70000;U16;;P;p;1;0;W;4"), nullptr, "modbusRTU"));
    ASSERT_EQ(1u, log.lines().size());
    // The level is 4 here, against 5 on a connection, and the captured text ends with a newline.
    EXPECT_EQ(4, log.lines()[0].level);
    EXPECT_EQ("Invalid value (70000) for register address, index: 5\n", log.lines()[0].text);
}

// A field that cannot be read throws, while a readable value outside its range only makes the
// result false. The address is the exception: "abc" there is reported and rejected without a
// throw. The register type is compared as text, so "03" fails although it equals 3, and the type
// name is quoted in capitals without its modifiers, "u12" as "U12" and "_b" as nothing.
TEST(DefVariable2, UnreadableFieldsThrowAndNameTheField) {
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {";3;100;U16;;P;p;1;0;W;4", "Invalid value for index ()."},
        {"x;3;100;U16;;P;p;1;0;W;4", "Invalid value for index (x)."},
        {"12 ;3;100;U16;;P;p;1;0;W;4", "Invalid value for index (12 )."},
        {"0x;3;100;U16;;P;p;1;0;W;4", "Invalid value for index (0x)."},
        {"0;;100;U16;;P;p;1;0;W;4", "Invalid value for info1 ()."},
        {"0;5;100;U16;;P;p;1;0;W;4", "Invalid value for info1 (5)."},
        {"0;03;100;U16;;P;p;1;0;W;4", "Invalid value for info1 (03)."},
        {"0;3;100;FLOAT;;P;p;1;0;W;4", "Invalid value for type (FLOAT)."},
        {"0;3;100;u12;;P;p;1;0;W;4", "Invalid value for type (U12)."},
        {"0;3;100;_b;;P;p;1;0;W;4", "Invalid value for type ()."},
        {"0;3;100_a;STRING;;P;p;1;0;W;4", "Invalid value for size (a)."},
        {"0;3;100_;STRING;;P;p;1;0;W;4", "Invalid value for size ()."},
        {"0;3;40_3_y;BITS;;P;p;1;0;W;4", "Invalid value for numberOfBits (y)."},
        {"0;3;100;U16;;P;p;1,5;0;W;4", "Invalid value for coeffA (1,5)."},
        {"0;3;100;U16;;P;p;1;zero;W;4", "Invalid value for coeffB (zero)."},
        {"0;3;100;U16;;P;p;1 ;0;W;4", "Invalid value for coeffA (1 )."},
        // Not finite: a template holding it could not be stored as JSON and read again.
        {"0;3;100;U16;;P;p;nan;0;W;4", "Invalid value for coeffA (nan)."},
        {"0;3;100;U16;;P;p;1;-inf;W;4", "Invalid value for coeffB (-inf)."},
        {"0;3;100;U16;;P;p;1e999;0;W;4", "Invalid value for coeffA (1e999)."},
    };
    // The whole message is compared, so both the name of the field and the quoted text must be
    // right.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.text, ThrownText(c.line));
    }
    // A NUL inside the type's name is no name, not the name before it.
    auto fields = Fields("0;3;100;U16;;P;p;1;0;W;4");
    // The length 4 is needed: built from the literal alone, the string would end at the NUL and be
    // "U8", a valid type.
    fields->m_items[3]->m_text = std::string("U8\0x", 4);
    DefVariable2 var;
    EXPECT_THROW(var.fromV1Fields(fields, nullptr, "modbusTCP"), UtilsCpp::InvalidArgumentException);
}

TEST(DefVariable2, LinesThatAreNoArrayAreRejected) {
    tolmtest::AssertCapture asserts;
    DefVariable2 var;
    // Neither a null pointer nor a text is split here; the caller must pass an array of columns.
    // Each of the two refusals raises one assertion.
    EXPECT_FALSE(var.fromV1Fields(nullptr, nullptr, "modbusTCP"));
    auto text = std::make_shared<JsonVal>();
    text->setString("0;3;100");
    EXPECT_FALSE(var.fromV1Fields(text, nullptr, "modbusTCP"));
    EXPECT_EQ(2u, asserts.count());
    // The refusal comes before anything is stored, so the record still equals a new one.
    EXPECT_TRUE(var == DefVariable2());
    // An item of another kind is read by its text; a missing one as an empty text.
    auto fields = Fields("7;3;100;U16;;P;p;1;0;W;4");
    // Item 0 now holds the number 9 in place of the text "7", and the reader must take its text
    // form. Item 5 is the name column, emptied on the next line.
    fields->m_items[0]->setNumber(9);
    fields->m_items[5].reset();
    EXPECT_TRUE(var.fromV1Fields(fields, nullptr, "modbusTCP"));
    EXPECT_EQ(9, var.m_index);
    EXPECT_EQ("", var.m_name);
}

TEST(DefVariable2, TextsKeepTheirBytes) {
    // Files from the web import and the reference library are read byte for byte; a name in
    // another character set must come out of every form exactly as it went in.
    const std::string latin1Name = "Puissance \xE9lectrique \xFF\xFE";
    // 0xC3 opens a two-byte UTF-8 sequence that is never completed, so a step that checks or
    // repairs UTF-8 would alter it.
    const std::string brokenUnit = "k\xC3";
    Read r = ReadLine("1;3;100;U16;;" + latin1Name + ";t\x80;1;0;" + brokenUnit + ";4");
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(latin1Name, r.var.m_name);
    EXPECT_EQ("t\x80", r.var.m_tag);
    EXPECT_EQ(brokenUnit, r.var.m_unit);
    // The texts are not valid UTF-8, so the JSON writer and reader must both pass such bytes on
    // unchanged for the records to be equal.
    DefVariable2 fromJson;
    ASSERT_EQ("", fromJson.fromJson(r.var.toJson()));
    EXPECT_TRUE(fromJson == r.var);
    auto v1 = Texts(r.var.toV1Fields("modbusTCP"));
    EXPECT_EQ(latin1Name, v1[5]);
    EXPECT_EQ(brokenUnit, v1[9]);
}

// In slave lines column 2 holds the address and a size, which is 2 when absent. The positive sizes
// here give a STRING whatever the type column says, while "100_-4" with U16 keeps UINT16 and the
// size -4. An empty action becomes 1, not 4 as on Modbus lines, and an empty address is 0.
TEST(DefVariable2, SlaveLines) {
    struct Case {
        const char* line;
        int64_t address, size;
        Common::VariableType2 type;
        int action;
    } cases[] = {
        {"0;9;100;U32;dev1;P;p;1;0;W;", 100, 2, Common::VAR2_STRING, 1},
        {"0;9;100_8;U16;dev1;P;p;1;0;W;4", 100, 8, Common::VAR2_STRING, 4},
        {"0;;;;;P;p;1;0;W;", 0, 2, Common::VAR2_STRING, 1},
        {"0;9;100_-4;U16;dev1;P;p;1;0;W;", 100, -4, Common::VAR2_UINT16, 1},
    };
    // Both spellings must behave the same: this protocol's name is matched without regard to case.
    for (const char* protocol : {"ModbusSlave", "modbusslave"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(protocol) + " " + c.line);
            Read r = ReadLine(c.line, protocol);
            EXPECT_EQ(Modbus::REGISTER_TYPE_NONE, r.var.m_registerType);
            EXPECT_EQ(c.address, r.var.m_address);
            EXPECT_EQ(c.size, r.var.m_size);
            EXPECT_EQ(c.type, r.var.m_variableType);
            EXPECT_EQ(c.action, r.var.m_action);
            // Column 4 is not a scale factor for a slave; its text goes to info4 only.
            EXPECT_EQ("", r.var.m_scaleFactor);
        }
    }
    Read r = ReadLine("0;9;100;U32;dev1;P;p;1;0;W;", "ModbusSlave");
    // The 9 would throw as a register type on a Modbus line; here it is merely kept as text.
    EXPECT_EQ("9", r.var.m_info1);
    EXPECT_EQ("dev1", r.var.m_info4);
}

// Of columns 1 to 4 only the type is interpreted. "Pac_x" contains the underscore that separates
// address extensions on Modbus lines, yet here it is a plain text and the address stays 0.
TEST(DefVariable2, InverterLinesKeepColumnsOneToFourAsTexts) {
    Read r = ReadLine("3;grp;Pac_x;U32_w;sf;Power;P;1;0;W;4", "FRONIUS");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(Modbus::REGISTER_TYPE_NONE, r.var.m_registerType);
    EXPECT_EQ(0, r.var.m_address);
    EXPECT_EQ(Common::VAR2_UINT32, r.var.m_variableType);
    EXPECT_TRUE(r.var.m_swapWords);
    EXPECT_EQ("", r.var.m_scaleFactor);
    EXPECT_EQ((std::vector<std::string>{"grp", "Pac_x", "U32_w", "sf"}),
              (std::vector<std::string>{r.var.m_info1, r.var.m_info2, r.var.m_info3, r.var.m_info4}));
    // Modbus protocol names are compared exactly: another spelling is read as an inverter's.
    EXPECT_NO_THROW(ReadLine("3;grp;100;U16;;P;p;1;0;W;4", "MODBUSTCP"));

    // The size becomes 1 without being given in the line. The next case shows the same for a
    // STRING, which a Modbus line would reject for want of a size.
    EXPECT_EQ(1, ReadLine("0;x;y;U16;;P;p;1;0;W;4", "KACO").var.m_size);
    Read delta = ReadLine("0;x;y;STRING;;P;p;1;0;W;4", "DELTA");
    EXPECT_TRUE(delta.valid);
    EXPECT_EQ(1, delta.var.m_size);
    EXPECT_EQ(0, delta.var.m_startBit);
}

TEST(DefVariable2, WrittenLines) {
    // Size 6, start bit 3 and bit count 4 differ, as do the info texts, so a value written to the
    // wrong column or taken from the wrong field is visible.
    DefVariable2 var;
    var.m_index = 12;
    var.m_registerType = Modbus::REGISTER_TYPE_HOLDING;
    var.m_address = 40;
    var.m_size = 6;
    var.m_startBit = 3;
    var.m_numberOfBits = 4;
    var.m_variableType = Common::VAR2_BITFIELD;
    var.m_info1 = "i1";
    var.m_info2 = "i2";
    var.m_info3 = "i3";
    var.m_info4 = "i4";
    var.m_scaleFactor = "SF";
    var.m_name = "N";
    var.m_tag = "T";
    var.m_unit = "U";
    var.m_action = 9;
    using Lines = std::vector<std::string>;
    // A bit field writes address, start bit and number of bits, and leaves the size out. For
    // Modbus the columns come from the interpreted fields, so "i1" to "i4" do not appear.
    EXPECT_EQ((Lines{"12", "3", "40_3_4", "BITS", "SF", "N", "T", "1.000000", "0.000000", "U", "9"}),
              Texts(var.toV1Fields("modbusRTU")));
    // A STRING takes its address extension from the size instead: address 40 and size 6 give
    // "40_6".
    var.m_variableType = Common::VAR2_STRING;
    var.m_swapBytes = true;
    EXPECT_EQ("40_6", Texts(var.toV1Fields("modbusTCP"))[2]);
    EXPECT_EQ("STRING_B", Texts(var.toV1Fields("modbusTCP"))[3]);
    var.m_variableType = Common::VAR2_UINT8;
    // Start bit 0 is the default byte and gets no extension, so the address is written as "40",
    // although size still holds 6.
    var.m_startBit = 0;
    var.m_swapBytes = false;
    var.m_swapWords = true;
    // Coefficients go out with six decimals, so 0.1 is written as "0.100000".
    var.m_coeffA = 0.1;
    EXPECT_EQ((Lines{"12", "3", "40", "U8_W", "SF", "N", "T", "0.100000", "0.000000", "U", "9"}),
              Texts(var.toV1Fields("modbusTCP")));
    // The upper byte of a U8 or I8 keeps its place; the lower one is the default.
    for (auto type : {Common::VAR2_UINT8, Common::VAR2_INT8}) {
        var.m_variableType = type;
        var.m_startBit = 1;
        EXPECT_EQ("40_1", Texts(var.toV1Fields("modbusTCP"))[2]);
    }
    var.m_variableType = Common::VAR2_UINT8;
    // Here columns 1, 2 and 4 come from the info texts, but the type column is built from the type
    // and its modifiers: "U8_W", not "i3".
    EXPECT_EQ((Lines{"12", "i1", "i2", "U8_W", "i4", "N", "T", "0.100000", "0.000000", "U", "9"}),
              Texts(var.toV1Fields("SMANET")));
    // The slave's reader takes the address and the size in bytes from column 2.
    EXPECT_EQ((Lines{"12", "i1", "40_6", "i3", "i4", "N", "T", "0.100000", "0.000000", "U", "9"}),
              Texts(var.toV1Fields("ModbusSlave")));
    // For this protocol all four middle columns are the stored texts, so later changes to the type
    // or the swap flags do not show in the line.
    EXPECT_EQ((Lines{"12", "i1", "i2", "i3", "i4", "N", "T", "0.100000", "0.000000", "U", "9"}),
              Texts(var.toV1Fields("FRONIUS")));
}

TEST(DefVariable2, WrittenModbusLinesReadBackTheSame) {
    // Equality includes the size, which is filled from the first extension even for bytes and bit
    // fields. "40_12_4" therefore has to come back with size 12. "8" must be written without "_0",
    // since reading "8_0" would turn the size from NOT_GIVEN into 0.
    const char* lines[] = {
        "1;3;100;U16_bw;SF;Power;P;0.5;-1;W;4",
        "2;4;65535;F64;;E;e;1;0;Wh;2",
        "3;3;200_12;STRING;;S;s;1;0;;1",
        "4;1;7_0_1;BITS;;C;c;1;0;;8",
        "5;3;40_12_4;BITS;;B;b;1;0;;9",
        "6;3;8;I8;;L;l;1;0;;0",
        "7;3;7_1;U8;;H;h;1;0;;4",
        "8;3;9_1;I8;;G;g;1;0;;4",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Read first = ReadLine(line);
        ASSERT_TRUE(first.valid);
        // Joins the written columns into a line again, so the second reading takes the same path
        // as the first.
        Read second = ReadLine(UtilsCpp::ToString(Texts(first.var.toV1Fields("modbusTCP")), ";"));
        ASSERT_TRUE(second.valid);
        // The raw column texts are those written; every interpreted field is the same.
        second.var.m_info1 = first.var.m_info1;
        second.var.m_info2 = first.var.m_info2;
        second.var.m_info3 = first.var.m_info3;
        second.var.m_info4 = first.var.m_info4;
        EXPECT_TRUE(second.var == first.var) << second.var.toJson() << "\n" << first.var.toJson();
    }
}

// The lists need not be sorted: equal entries are found when others stand between them. A repeated
// index of -1 counts as well, but an empty tag never does, so several variables may go without
// one. Tags are compared exactly, with case and trailing blanks.
TEST(DefVariable2, DuplicatedIndexesAndTags) {
    using List = DefVariable2::List;
    EXPECT_FALSE(DefVariable2::hasDuplicatedIndex(List{}));
    EXPECT_FALSE(DefVariable2::hasDuplicatedIndex(List{Var(3), Var(1), Var(2)}));
    EXPECT_TRUE(DefVariable2::hasDuplicatedIndex(List{Var(3), Var(1), Var(3)}));
    EXPECT_TRUE(DefVariable2::hasDuplicatedIndex(List{Var(-1), Var(-1)}));

    EXPECT_FALSE(DefVariable2::hasDuplicatedTag(List{Var(1, "P"), Var(2, "p"), Var(3, "Q")}));
    EXPECT_FALSE(DefVariable2::hasDuplicatedTag(List{Var(1), Var(2), Var(3, "P")}));
    EXPECT_TRUE(DefVariable2::hasDuplicatedTag(List{Var(1, "P"), Var(2), Var(3, "P")}));
    EXPECT_FALSE(DefVariable2::hasDuplicatedTag(List{Var(1, "P"), Var(2, "P ")}));

    tolmtest::AssertCapture asserts;
    // Null entries are asserted on and skipped, so two of them are not duplicates of each other.
    // Together with the one in the next list they make the three assertions counted below.
    EXPECT_FALSE(DefVariable2::hasDuplicatedIndex(List{Var(1), nullptr, nullptr}));
    EXPECT_TRUE(DefVariable2::hasDuplicatedTag(List{Var(1, "P"), nullptr, Var(1, "P")}));
    EXPECT_EQ(3u, asserts.count());
}

// One variable tagged exactly "cmdPwrWatt" or "cmdPwrPercent" is enough; another letter case or a
// trailing blank does not match.
TEST(DefVariable2, RegulationCapabilityIsByTag) {
    using List = DefVariable2::List;
    EXPECT_FALSE(DefVariable2::hasRegCapability(List{}));
    EXPECT_TRUE(DefVariable2::hasRegCapability(List{Var(1, "P"), Var(2, "cmdPwrWatt")}));
    EXPECT_TRUE(DefVariable2::hasRegCapability(List{Var(1, "cmdPwrPercent")}));
    EXPECT_FALSE(DefVariable2::hasRegCapability(List{Var(1, "cmdpwrwatt"), Var(2, "cmdPwrWatt ")}));
    // Carries the right word as its name but another tag, which must not count.
    auto named = Var(1, "other");
    named->m_name = "cmdPwrWatt";
    EXPECT_FALSE(DefVariable2::hasRegCapability(List{named}));
}

// The order is by register type, then address, then start bit. An address may repeat only for two
// bytes or two bit fields with a rising start bit; a word shares its address with nothing, even if
// the start bits differ. The answer is the later variable of the first bad pair: addresses 0, 5, 4
// give the one at position 2.
TEST(DefVariable2, FirstUnorderedVariable) {
    using Common::VAR2_BITFIELD;
    using Common::VAR2_UINT16;
    using Common::VAR2_UINT8;
    struct Case {
        const char* what;
        DefVariable2::List list;
        int unordered; // position of the answer in the list, -1 for none
    } cases[] = {
        {"empty", {}, -1},
        {"one", {At(3, 5)}, -1},
        {"by address", {At(3, 0), At(3, 1), At(3, 3)}, -1},
        {"by register type first", {At(1, 9), At(2, 0), At(3, 0), At(4, 0)}, -1},
        {"discrete input after holding register", {At(3, 9), At(2, 0)}, 1},
        {"address going back", {At(3, 0), At(3, 5), At(3, 4)}, 2},
        {"bytes of one register", {At(3, 5, VAR2_UINT8, 0), At(3, 5, VAR2_UINT8, 1)}, -1},
        {"bytes in reverse", {At(3, 5, VAR2_UINT8, 1), At(3, 5, VAR2_UINT8, 0)}, 1},
        {"same byte twice", {At(3, 5, VAR2_UINT8, 0), At(3, 5, VAR2_UINT8, 0)}, 1},
        {"bit fields", {At(3, 5, VAR2_BITFIELD, 0), At(3, 5, VAR2_BITFIELD, 4)}, -1},
        {"byte and word at one address", {At(3, 5, VAR2_UINT16, 0), At(3, 5, VAR2_UINT8, 1)}, 1},
        {"two words at one address", {At(3, 5, VAR2_UINT16, 0), At(3, 5, VAR2_UINT16, 1)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = DefVariable2::getFirstUnorderedVariable(c.list);
        // No answer is a null pointer. Otherwise the very object from the list is expected, not an
        // equal copy.
        if (c.unordered < 0)
            EXPECT_FALSE(found);
        else
            EXPECT_EQ(c.list[c.unordered], found);
    }
    tolmtest::AssertCapture asserts;
    // One null entry causes two assertions, in keeping with the two neighbouring pairs it belongs
    // to, and is itself not reported as out of order.
    EXPECT_FALSE(DefVariable2::getFirstUnorderedVariable({At(3, 5), nullptr, At(3, 6)}));
    EXPECT_EQ(2u, asserts.count());
}

} // namespace

} // namespace def_variable2_test
