/*
 * Checks a single data variable: the forms its value is kept in, and how each way of setting it
 * keeps those forms in step. A variable holds a raw and a converted text, a raw and a converted
 * number, and the bytes served to a Modbus master, and the tests compare these after every kind of
 * input. Values arrive by setValue, from a device reading, by copying from another variable or
 * from a JSON record. A refused input has to leave the earlier value whole, which the tests prove
 * by taking a ValuePart before and after. Incoherent forms are reported through an assertion, not
 * refused, so an AssertCapture has to be in place before the value is set.
 */
#include "data/DataVariable.h"

#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace data_variable_test {

namespace {

using Bytes = std::vector<uint8_t>;
using Common::VariableType2;
using sidata::DataVariable;
using sidata::JsonDataVariable;
using tolmtest::AssertCapture;
using tolmtest::FakeReading;
using tolmtest::FakeVariableHeader;

// The tag is derived from the name, so "Power" gets "tagPower" and a look at either tells which
// header was used.
std::shared_ptr<FakeVariableHeader> Header(VariableType2 type, const std::string& name = "P") {
    return std::make_shared<FakeVariableHeader>(name, type, "tag" + name);
}

std::shared_ptr<UtilsCpp::JsonVal> Parsed(std::string_view text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// Copies the variable out of its shared pointer, so each test changes an object of its own.
DataVariable Fresh(VariableType2 type) {
    return *DataVariable::makeFromStructure(Header(type));
}

// The value part that a refused setValue must leave as it was.
struct ValuePart {
    bool null;
    std::string text;
    std::string raw;
    double number;
    Bytes bytes;
    // The number is compared as a double, so a part holding NaN would differ even from itself. The
    // tests compare parts with finite numbers. The texts tell 0.0 from -0.0, which the doubles
    // don't.
    bool operator==(const ValuePart&) const = default;
};
// The values are listed in the order of the struct's fields, since the braces fill them by
// position.
ValuePart PartOf(const DataVariable& v) {
    return {v.isNull(), v.getStringValue(), v.getRawValue(), v.getDoubleValue(), v.getRawValueAsBinBuffer()};
}

// An average is written at the precision of its readings: single-precision readings carry the
// shortest text of their float and so does their mean, that of the float nearest it, within the
// lowest and highest reading; doubles and counters keep every digit.
TEST(DataVariableTest, AMeanHasThePrecisionOfItsReadings) {
    // The first readings sum to 691, and a third of that is 230.33333 as the shortest text of a
    // float but 230.33333333333334 as a double. The same readings appear under both types to show
    // the difference. The counter's mean 4294967294.5 needs more digits than a float holds.
    const struct {
        VariableType2 type;
        std::vector<double> readings;
        double mean;
    } cases[] = {
        {Common::VAR2_FLOAT32, {230.0, 230.5, 230.5}, 230.33333},
        {Common::VAR2_FLOAT32, {229.1, 229.1}, 229.1},
        {Common::VAR2_FLOAT32, {0.1, 0.2, 0.2}, 0.16666667},
        {Common::VAR2_FLOAT32, {123456.7, 123456.7, 123456.7}, 123456.7},
        {Common::VAR2_FLOAT32, {1234.567, 1234.567}, 1234.567},
        // A double no float holds (a script's value): its float's text would lie beyond it.
        {Common::VAR2_FLOAT32, {0.123456789, 0.123456789}, 0.123456789},
        {Common::VAR2_FLOAT64, {230.0, 230.5, 230.5}, 230.33333333333334},
        {Common::VAR2_UINT32, {4294967295.0, 4294967294.0}, 4294967294.5},
    };
    for (const auto& c : cases) {
        // A new variable per case starts with empty statistics, so no mean carries readings of the
        // case before.
        DataVariable v = Fresh(c.type);
        for (double x : c.readings)
            v.addToStatistics(x);
        // Compared exactly, without a tolerance, because the digits themselves are what is tested.
        EXPECT_EQ(v.getStatMean(), c.mean) << c.type << " " << c.readings.front();
    }
}

TEST(DataVariableTest, FreshVariablesAreNullWithTheNotValidPatternAndCoherent) {
    struct Case {
        VariableType2 type;
        // The bytes served while there is no value. They depend on the type: 0x8000 for INT16, a
        // quiet NaN for FLOAT32, nothing for a string. UINT8 takes two bytes like a 16-bit number.
        Bytes pattern;
    };
    const Case cases[] = {
        {Common::VAR2_INT16, {0x80, 0x00}},
        {Common::VAR2_UINT8, {0xFF, 0xFF}},
        {Common::VAR2_FLOAT32, {0x7F, 0xC0, 0x00, 0x00}},
        {Common::VAR2_STRING, {}},
        {Common::VAR2_IPV4, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::toStringV1(c.type));
        AssertCapture capture;
        auto header = Header(c.type);
        // Set before the variable is made, because the checks below expect it to take index and
        // unit from its header.
        header->dataIndex = 42;
        header->unit = "W";
        auto variable = DataVariable::makeFromStructure(header);
        EXPECT_TRUE(variable->isNull());
        // Null and invalid are separate states: a variable that has had no value yet is null but
        // still counts as valid.
        EXPECT_TRUE(variable->isValidValue());
        EXPECT_FALSE(variable->isNotWrittenInDataset());
        EXPECT_EQ(variable->getRawValueAsBinBuffer(), c.pattern);
        EXPECT_EQ(variable->getDataIndex(), 42);
        EXPECT_EQ(variable->getUnit(), "W");
        EXPECT_EQ(variable->getStatCount(), 0);
        // The extremes start at the opposite ends of the range, so the first reading replaces
        // both: 3.0 is above the lowest double and below the largest.
        EXPECT_EQ(variable->getStatMax(), std::numeric_limits<double>::lowest());
        EXPECT_EQ(variable->getStatMin(), std::numeric_limits<double>::max());
        // The message is evaluated just when the expectation fails, so front() isn't called on an
        // empty list.
        EXPECT_EQ(capture.count(), 0u) << capture.messages().front();
    }
    // Without a header the type is VAR2_EOL, and the variable is null as well.
    DataVariable none;
    EXPECT_EQ(none.getVariableType(), Common::VAR2_EOL);
    EXPECT_TRUE(none.isNull());
}

TEST(DataVariableTest, SetValueFillsEveryFormOrRefusesWithoutChange) {
    using Input = std::variant<double, std::string, Bytes>;
    struct Case {
        const char* what;
        // The type decides which inputs are accepted: numeric types refuse text, while strings,
        // addresses and MACs refuse numbers or text as listed.
        VariableType2 type;
        Input input;
        std::string text;   // both texts, when accepted
        Bytes bytes;        // the slave bytes, when accepted
        std::string error;  // the refusal's message, empty when accepted
        std::string report; // an assertion report expected, empty for none
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Texts and number keep what was set even where the bytes can't. 12.5 on UINT16 stays
    // "12.500000" but is served as 0x000C, and 40000 on INT16 stays 40000 while the bytes become
    // the not-valid pattern 0x8000. A number that isn't whole, NaN and infinity included, is also
    // reported on integer types; one merely out of range isn't.
    const Case cases[] = {
        {"integral I16", Common::VAR2_INT16, 12.0, "12.000000", {0x00, 0x0C}, "", ""},
        {"negative I16", Common::VAR2_INT16, -2.0, "-2.000000", {0xFF, 0xFE}, "", ""},
        {"fraction on U16", Common::VAR2_UINT16, 12.5, "12.500000", {0x00, 0x0C}, "", "IsInteger(d)"},
        {"U8 takes two bytes", Common::VAR2_UINT8, 200.0, "200.000000", {0x00, 0xC8}, "", ""},
        {"BITS", Common::VAR2_BITFIELD, 5.0, "5.000000", {0x00, 0x05}, "", ""},
        {"out of I16 range", Common::VAR2_INT16, 40000.0, "40000.000000", {0x80, 0x00}, "", ""},
        {"NaN on I16", Common::VAR2_INT16, nan, "nan", {0x80, 0x00}, "", "IsInteger(d)"},
        {"infinity on U32", Common::VAR2_UINT32, inf, "inf", {0xFF, 0xFF, 0xFF, 0xFF}, "", "IsInteger(d)"},
        {"infinity on F32", Common::VAR2_FLOAT32, inf, "inf", {0x7F, 0x80, 0x00, 0x00}, "", ""},
        {"text", Common::VAR2_STRING, std::string("abc"), "abc", {'a', 'b', 'c'}, "", ""},
        {"empty text", Common::VAR2_STRING, std::string(""), "", {}, "", ""},
        {"I16 bytes", Common::VAR2_INT16, Bytes{0x00, 0x0C}, "12.000000", {0x00, 0x0C}, "", ""},
        {"text bytes", Common::VAR2_STRING, Bytes{'h', 'i'}, "hi", {'h', 'i'}, "", ""},
        {"number on STRING",
         Common::VAR2_STRING,
         1.5,
         "",
         {},
         "Cannot set numeric value to variable of type STRING",
         ""},
        {"text on F32",
         Common::VAR2_FLOAT32,
         std::string("abc"),
         "",
         {},
         "Cannot set string value to variable of type F32",
         ""},
        {"text on MAC",
         Common::VAR2_EUI48,
         std::string("aa"),
         "",
         {},
         "Cannot set string value to variable of type MAC",
         ""},
        {"number on IP", Common::VAR2_IPV4, 3.0, "", {}, "Cannot set numeric value to variable of type IP", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AssertCapture capture;
        DataVariable variable = Fresh(c.type);
        const ValuePart before = PartOf(variable);
        // Picks the overload by the kind of value the variant holds. Being a lambda, the same call
        // serves the refused and the accepted cases.
        auto set = [&] {
            if (const double* d = std::get_if<double>(&c.input))
                variable.setValue(*d);
            else if (const std::string* s = std::get_if<std::string>(&c.input))
                variable.setValue(std::string_view(*s));
            else
                variable.setValue(std::get<Bytes>(c.input).data(), std::get<Bytes>(c.input).size());
        };
        if (!c.error.empty()) {
            auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>(set);
            EXPECT_EQ(std::string(e.GetMessage()), c.error);
            EXPECT_EQ(e.GetCode(), 30020);
            // The refusal has to come before any form is changed, or the variable would be left
            // with parts of two values.
            EXPECT_TRUE(PartOf(variable) == before);
            // The checks below hold for accepted values, and a refused one has none.
            continue;
        }
        set();
        EXPECT_FALSE(variable.isNull());
        EXPECT_EQ(variable.getStringValue(), c.text);
        EXPECT_EQ(variable.getRawValue(), c.text);
        EXPECT_EQ(variable.getRawValueAsBinBuffer(), c.bytes);
        if (const double* d = std::get_if<double>(&c.input)) {
            // NaN doesn't equal itself, so it needs a test of its own instead of the comparison
            // below.
            if (std::isnan(*d)) {
                EXPECT_TRUE(std::isnan(variable.getDoubleValue()));
            } else {
                EXPECT_EQ(variable.getDoubleValue(), *d);
                EXPECT_EQ(variable.getRawDoubleValue(), *d);
            }
        }
        if (c.report.empty())
            EXPECT_EQ(capture.count(), 0u) << capture.messages().front();
        else
            EXPECT_TRUE(capture.contains(c.report));
    }
}

TEST(DataVariableTest, BadBytesAreRefusedAndChangeNothing) {
    {
        // Four bytes are the right length for this address, and they are still refused: the type
        // takes no bytes at all, so this isn't a size error.
        DataVariable ip = Fresh(Common::VAR2_IPV4);
        const Bytes address{192, 168, 0, 1};
        auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>(
            [&] { ip.setValue(address.data(), static_cast<unsigned>(address.size())); });
        EXPECT_EQ(e.GetCode(), 30020);
        // No message after the location: the text ends with the location's closing mark.
        const std::string text = e.what();
        EXPECT_NE(text.find("setValue()"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "> ") << text;
        EXPECT_TRUE(ip.isNull());
    }
    struct Case {
        VariableType2 type;
        Bytes bytes;
    };
    // Three bytes for a two-byte type, two and four where four and eight are needed, and one for
    // UINT8, which takes two. Too long is refused just like too short.
    const Case wrongSizes[] = {
        {Common::VAR2_INT16, {0x00, 0x0C, 0x00}},
        {Common::VAR2_UINT32, {0x00, 0x0C}},
        {Common::VAR2_FLOAT64, {0x00, 0x00, 0x00, 0x00}},
        {Common::VAR2_UINT8, {0x0C}},
    };
    {
        AssertCapture capture;
        DataVariable variable = Fresh(Common::VAR2_UINT16);
        // A null pointer is both reported and thrown, with a different exception than a wrong size
        // gives.
        EXPECT_THROW(variable.setValue(nullptr, 2), UtilsCpp::InvalidArgumentException);
        EXPECT_TRUE(variable.isNull());
        EXPECT_TRUE(capture.contains("data != nullptr && dataSz > 0"));
    }
    for (const auto& c : wrongSizes) {
        SCOPED_TRACE(Common::toStringV1(c.type));
        DataVariable variable = Fresh(c.type);
        // A real value is set first. On a fresh variable, a failed write that cleared the value
        // would look the same as one that changed nothing.
        variable.setValue(7.0);
        const ValuePart before = PartOf(variable);
        EXPECT_THROW(variable.setValue(c.bytes.data(), static_cast<unsigned>(c.bytes.size())),
                     si::UnexpectedDataSizeException);
        EXPECT_TRUE(PartOf(variable) == before);
    }
}

// One entry point takes a number, a text or a pair of pointer and size, and each ends in the same
// forms as the matching setValue.
TEST(DataVariableTest, VirtualDeviceWritesDispatchOnTheValueKind) {
    DataVariable number = Fresh(Common::VAR2_UINT16);
    number.setValueForVirtualDevice(7.0);
    EXPECT_EQ(number.getStringValue(), "7.000000");

    DataVariable text = Fresh(Common::VAR2_STRING);
    text.setValueForVirtualDevice(std::string_view("on"));
    EXPECT_EQ(text.getRawValue(), "on");

    // The high byte comes first: 0x01, 0x00 is 1 * 256 + 0 = 256.
    const uint8_t bytes[] = {0x01, 0x00};
    DataVariable fromBytes = Fresh(Common::VAR2_UINT16);
    fromBytes.setValueForVirtualDevice(DataVariable::Pair(bytes, 2));
    EXPECT_EQ(fromBytes.getDoubleValue(), 256.0);

    // The flags of a configured variable are reported, and the value set all the same.
    AssertCapture capture;
    auto header = Header(Common::VAR2_UINT16);
    // The flag goes on the header first, since the variable is made from it on the next line.
    header->alarmImmediate = true;
    DataVariable alarmed = *DataVariable::makeFromStructure(header);
    alarmed.setValueForVirtualDevice(3.0);
    EXPECT_EQ(alarmed.getDoubleValue(), 3.0);
    EXPECT_TRUE(capture.contains("!isOnChangeAlarmImmediate()"));
}

// A reading brings all its forms ready made. The variable takes them unchanged and then checks
// that they agree, so a mismatch leads to a report and not to a corrected value.
TEST(DataVariableTest, ReadingsAreTakenAsDeliveredAndCheckedForCoherence) {
    struct Case {
        const char* what;
        VariableType2 type;
        std::string raw;
        // The raw text and number are what the device sent, the other text and number the
        // converted value. The two pairs may differ.
        double rawDouble;
        std::string text;
        double number;
        Bytes bytes;
        bool valid;
        std::string report; // empty: coherent
    };
    // The bytes follow the raw value, not the converted one: raw 12.5 with converted 25 is served
    // as {0, 12}. A raw integer text without decimals is coherent if its nearest double is the raw
    // number. Doubles of this size lie 16 apart, so 81985529216486895 fits 81985529216486896.0,
    // but 81985529216487000 is 104 away and is reported. An invalid reading has to carry the
    // type's not-valid bytes, so zeros are reported.
    const Case cases[] = {
        {"integral raw text without decimals", Common::VAR2_UINT16, "12", 12.0, "12.000000", 12.0, {0, 12}, true, ""},
        {"fixed raw text", Common::VAR2_UINT16, "12.500000", 12.5, "25.000000", 25.0, {0, 12}, true, ""},
        // A 64-bit counter keeps the integer its device sent; only its nearest double is carried.
        {"exact integer beyond 2^53",
         Common::VAR2_UINT64,
         "81985529216486895",
         81985529216486896.0,
         "81985529216486896.000000",
         81985529216486896.0,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         true,
         ""},
        {"negative exact integer",
         Common::VAR2_INT64,
         "-9007199254740993",
         -9007199254740992.0,
         "-9007199254740992.000000",
         -9007199254740992.0,
         {0xFF, 0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         true,
         ""},
        {"integer whose nearest double is another",
         Common::VAR2_UINT64,
         "81985529216487000",
         81985529216486896.0,
         "81985529216486896.000000",
         81985529216486896.0,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         true,
         "m_rawValue"},
        {"fractional raw text not fixed",
         Common::VAR2_UINT16,
         "12.5",
         12.5,
         "12.500000",
         12.5,
         {0, 12},
         true,
         "m_rawValue"},
        {"converted text not fixed",
         Common::VAR2_INT32,
         "3",
         3.0,
         "3",
         3.0,
         {0, 0, 0, 3},
         true,
         "m_stringValue == to_string(m_doubleValue)"},
        {"converted text not fixed beside its raw number",
         Common::VAR2_UINT16,
         "12",
         12.0,
         "25",
         25.0,
         {0, 12},
         true,
         "m_stringValue == to_string(m_doubleValue)"},
        // -0.0 equals 0.0 yet has its own text.
        {"negative zero converted from zero",
         Common::VAR2_UINT16,
         "0",
         0.0,
         "0.000000",
         -0.0,
         {0, 0},
         true,
         "m_stringValue == to_string(m_doubleValue)"},
        {"invalid reading serves the pattern", Common::VAR2_INT16, "0", 0.0, "0.000000", 0.0, {0x80, 0x00}, false, ""},
        {"invalid reading with bytes",
         Common::VAR2_INT16,
         "0",
         0.0,
         "0.000000",
         0.0,
         {0x00, 0x00},
         false,
         "getInvalidValueForModbusSlave"},
        {"text", Common::VAR2_STRING, "abc", 0.0, "abc", 0.0, {'a', 'b', 'c'}, true, ""},
        {"text with other bytes", Common::VAR2_STRING, "abc", 0.0, "abc", 0.0, {'a'}, true, "vector<uint8_t>"},
        {"address", Common::VAR2_IPV4, "10.0.0.1", 0.0, "10.0.0.1", 0.0, {10, 0, 0, 1}, true, ""},
        {"address without bytes",
         Common::VAR2_IPV4,
         "10.0.0.1",
         0.0,
         "10.0.0.1",
         0.0,
         {},
         true,
         "!m_rawValueAsBinBuffer.empty()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reading = std::make_shared<FakeReading>(Header(c.type));
        reading->timestamp = 1700000000123;
        reading->rawValue = c.raw;
        reading->rawDouble = c.rawDouble;
        reading->stringValue = c.text;
        reading->doubleValue = c.number;
        reading->bytes = c.bytes;
        reading->setValid(c.valid);
        // In place before the variable is made, because the coherence check runs while it is being
        // made.
        AssertCapture capture;
        auto variable = DataVariable::makeFromValue(reading);
        // Even an invalid reading is a value: the variable isn't null, just not valid.
        EXPECT_FALSE(variable->isNull());
        EXPECT_EQ(variable->isValidValue(), c.valid);
        // A variable made from a reading is marked as not yet written, unlike one made from its
        // structure.
        EXPECT_TRUE(variable->isNotWrittenInDataset());
        EXPECT_EQ(variable->getTimestamp(), 1700000000123);
        // Checked for the incoherent cases too: the delivered texts stand as they came.
        EXPECT_EQ(variable->getRawValue(), c.raw);
        EXPECT_EQ(variable->getStringValue(), c.text);
        if (c.report.empty())
            EXPECT_EQ(capture.count(), 0u) << capture.messages().front();
        else
            EXPECT_TRUE(capture.contains(c.report)) << (capture.count() ? capture.messages().front() : "none");
    }
}

TEST(DataVariableTest, CopyValueFromTakesTheValuePartOnly) {
    // Source and target get different names, so the end of the test can tell whose identity the
    // target kept.
    auto sourceHeader = Header(Common::VAR2_STRING, "S");
    auto reading = std::make_shared<FakeReading>(sourceHeader);
    reading->rawValue = reading->stringValue = "run";
    reading->bytes = {'r', 'u', 'n'};
    reading->timestamp = 55;
    DataVariable source(reading);
    // Set to distinct numbers because the alarm time and the error count travel with the value.
    source.setLastAlarmTimestamp(44);
    source.setErrorCount(2);

    auto targetHeader = Header(Common::VAR2_STRING, "T");
    targetHeader->unit = "state";
    DataVariable withBytes = Fresh(Common::VAR2_STRING);
    DataVariable target = *DataVariable::makeFromStructure(targetHeader);
    // One reading in the target's own statistics, which the copy must leave alone.
    target.addToStatistics(3.0);
    withBytes.copyValueFrom(source, true);
    // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(withBytes.getRawValueAsBinBuffer(), (Bytes{'r', 'u', 'n'}));

    // Without the bytes the slave serves the value as absent: the coherence check says so and
    // the value stands.
    AssertCapture capture;
    target.copyValueFrom(source, false);
    EXPECT_EQ(target.getStringValue(), "run");
    EXPECT_EQ(target.getTimestamp(), 55);
    EXPECT_EQ(target.getLastAlarmTimestamp(), 44);
    EXPECT_EQ(target.getErrorCount(), 2);
    // The target was made from its structure and so started with this unset; the mark came over
    // with the value.
    EXPECT_TRUE(target.isNotWrittenInDataset());
    EXPECT_TRUE(target.getRawValueAsBinBuffer().empty());
    EXPECT_TRUE(capture.contains("vector<uint8_t>"));
    // Name, unit and statistics describe the target itself and stay, while text, time stamps and
    // error count came from the source.
    EXPECT_EQ(target.getName(), "T");
    EXPECT_EQ(target.getUnit(), "state");
    EXPECT_EQ(target.getStatCount(), 1);
}

TEST(DataVariableTest, JsonRecordRoundTripsAndComparesForTheLastValuesStore) {
    auto header = Header(Common::VAR2_INT16, "Power");
    header->unit = "W";
    header->dataIndex = 9;
    // This flag makes setValue report, which is why the calls on this variable and its copies are
    // wrapped in a capture.
    header->alarmDelayed = true;
    DataVariable variable = *DataVariable::makeFromStructure(header);
    {
        AssertCapture quiet; // the alarm flag is reported by setValue
        variable.setValue(12.0);
    }
    variable.setTimestamp(1000);
    variable.setLastAlarmTimestamp(900);

    // The whole text is compared, so a key added, renamed or moved shows up here. The keys come in
    // alphabetical order.
    const std::string text = variable.toJsonVal()->toJson(0);
    // Doubles are written by the JSON model in its own shortest form.
    EXPECT_EQ(text, "{\"doubleValue\":12,\"index\":9,\"isAddress\":false,\"isIgnored\":false,\"isNull\":false,"
                    "\"isNumeric\":true,\"lastAlarmTimeStamp\":900,\"name\":\"Power\",\"rawDoubleValue\":12,"
                    "\"rawValue\":\"12.000000\",\"stringValue\":\"12.000000\",\"tag\":\"tagPower\",\"timeStamp\":1000,"
                    "\"unit\":\"W\",\"variableType\":5}");

    // The record is the stored form. Turning it back has to restore name, type, number, alarm time
    // and index.
    JsonDataVariable record(variable);
    auto back = record.toDataVariable();
    EXPECT_EQ(back->getName(), "Power");
    EXPECT_EQ(back->getVariableType(), Common::VAR2_INT16);
    EXPECT_EQ(back->getDoubleValue(), 12.0);
    EXPECT_EQ(back->getLastAlarmTimestamp(), 900);
    EXPECT_EQ(back->getDataIndex(), 9);
    EXPECT_FALSE(back->isNull());

    // The time stamp moves from 1000 to 2000 and the records still count as equal, so a value that
    // merely was read again needs no saving.
    DataVariable later = variable;
    later.setTimestamp(2000);
    EXPECT_TRUE(record.equalsForDataColdStorage(JsonDataVariable(later)));
    DataVariable changed = variable;
    {
        AssertCapture quiet;
        changed.setValue(13.0);
    }
    EXPECT_FALSE(record.equalsForDataColdStorage(JsonDataVariable(changed)));
    // The alarm time does take part in the comparison: 901 against 900 is a change, though the
    // value is the same.
    DataVariable realarmed = variable;
    realarmed.setLastAlarmTimestamp(901);
    EXPECT_FALSE(record.equalsForDataColdStorage(JsonDataVariable(realarmed)));

    DataVariable notANumber = Fresh(Common::VAR2_FLOAT64);
    notANumber.setValue(std::numeric_limits<double>::quiet_NaN());
    JsonDataVariable nanRecord(notANumber);
    // Both are written null: an unchanged NaN is no change to save.
    EXPECT_TRUE(nanRecord.equalsForDataColdStorage(nanRecord));
    EXPECT_TRUE(nanRecord.equalsForDataColdStorage(JsonDataVariable(notANumber)));
    EXPECT_FALSE(nanRecord.equalsForDataColdStorage(JsonDataVariable(changed)));

    // Compared through the records, not the variables, since it is the text form that makes the
    // two differ.
    DataVariable zero = Fresh(Common::VAR2_FLOAT64);
    zero.setValue(0.0);
    DataVariable minusZero = Fresh(Common::VAR2_FLOAT64);
    minusZero.setValue(-0.0);
    // The texts differ ("-0.000000"), so the records do although the doubles compare equal.
    EXPECT_FALSE(JsonDataVariable(zero).equalsForDataColdStorage(JsonDataVariable(minusZero)));
}

TEST(DataVariableTest, JsonOfTheWrongKindLeavesTheVariableAsItWas) {
    DataVariable variable = Fresh(Common::VAR2_UINT16);
    variable.setValue(5.0);
    const ValuePart before = PartOf(variable);
    // Each text is valid JSON with one field of the wrong kind: text for a number, text for a
    // type, an array for a unit, text for a time.
    const char* faulty[] = {
        R"({"name":"P","doubleValue":"five"})",
        R"({"name":"P","variableType":"U16"})",
        R"({"name":"P","unit":[]})",
        R"({"name":"P","timeStamp":"soon"})",
    };
    for (const char* text : faulty) {
        SCOPED_TRACE(text);
        // Problems come back as text and not as an exception. An empty text means the record was
        // taken.
        const std::string problem = variable.fromJsonVal(Parsed(text));
        EXPECT_FALSE(problem.empty());
        EXPECT_TRUE(PartOf(variable) == before);
        EXPECT_EQ(variable.getName(), "P");
    }
    // Tag, unit and time stamp are left out here, and the record is still accepted: a missing
    // field is no problem, one of the wrong kind is.
    const std::string problem = variable.fromJsonVal(Parsed(
        R"({"name":"Q","rawValue":"6","stringValue":"6.000000","doubleValue":6,"rawDoubleValue":6,"isNull":false,"variableType":1})"));
    EXPECT_EQ(problem, "");
    EXPECT_EQ(variable.getName(), "Q");
    EXPECT_EQ(variable.getDoubleValue(), 6.0);
    // The record carries no slave bytes: those of the previous value stay.
    EXPECT_EQ(variable.getRawValueAsBinBuffer(), (Bytes{0x00, 0x05}));
}

} // namespace

namespace {

// Every state a variable made from a reading shows.
auto Observed(const DataVariable& v) {
    // The tuple holds copies, and comparing two of them goes element by element, the value part by
    // its own operator. A new state of the variable has to be added here to be covered by the
    // reuse test.
    return std::make_tuple(v.getName(), v.getTag(), v.getVariableType(), v.getUnit(), v.getTimestamp(), PartOf(v),
                           v.isValidValue(), v.isNotWrittenInDataset(), v.getLastAlarmTimestamp(), v.getDataIndex(),
                           v.getErrorCount(), v.isIgnored(), v.isOnChangeAlarmImmediate(), v.isAggregated(),
                           v.isParameter(), v.isVariable67(), v.getStatMax(), v.getStatMin(), v.getStatCount(),
                           v.getStatMean());
}

// Assigning a reading to a used variable has to give the same state as making a new one from it.
// Anything left over from the earlier reading would show as a difference.
TEST(DataVariableTest, AReusedVariableTakesEachReadingAsANewOneWould) {
    auto reading = [](VariableType2 type, const std::string& name, const std::string& text, double number, Bytes bytes,
                      bool valid = true) {
        auto header = Header(type, name);
        header->unit = name + " unit";
        // One reading carries an alarm flag, so the flag has to be set for it and cleared again by
        // the next.
        header->alarmImmediate = name == "alarmed";
        auto r = std::make_shared<FakeReading>(header);
        // The length of the text goes into the time stamp, so "12.000000" gives 1700000000009, and
        // a stamp left from the reading before is noticed.
        r->timestamp = 1700000000000 + static_cast<int64_t>(text.size());
        r->rawValue = r->stringValue = text;
        r->rawDouble = r->doubleValue = number;
        r->bytes = std::move(bytes);
        r->setValid(valid);
        return r;
    };
    // Long enough to need storage outside the string object, so the shorter texts after it are
    // written over a larger buffer.
    const std::string kLongText = "a text longer than the small buffer of a string";
    // In turn into the same variable: longer and shorter texts, other kinds, an invalid one.
    const std::vector<std::shared_ptr<FakeReading>> readings = {
        reading(Common::VAR2_UINT16, "P", "12.000000", 12, {0, 12}),
        reading(Common::VAR2_STRING, "a rather long variable name", kLongText, 0,
                Bytes(kLongText.begin(), kLongText.end())),
        reading(Common::VAR2_INT16, "alarmed", "0.000000", 0, {0x80, 0x00}, false),
        reading(Common::VAR2_UINT32, "Q", "123456789.000000", 123456789, {0x07, 0x5B, 0xCD, 0x15}),
        reading(Common::VAR2_UINT16, "P", "12.000000", 12, {0, 12}),
    };
    // Covers the whole loop. Taking readings must raise no report here, not even for the one with
    // the alarm flag, unlike setting a value on such a variable.
    AssertCapture capture;
    // Made from the first reading, which the loop then assigns again, so taking the same reading
    // twice is covered too.
    auto reused = DataVariable::makeFromValue(readings.front());
    for (const auto& r : readings) {
        SCOPED_TRACE(r->getName());
        // What the recording does to a candidate between two data sets.
        reused->setLastAlarmTimestamp(42);
        reused->setErrorCount(3);
        // The alarm time, the error count and this statistic are leftovers the assignment has to
        // reset, since a new variable has none of them.
        reused->addToStatistics(7.0);
        reused->assignFromValue(r);
        EXPECT_EQ(Observed(*reused), Observed(DataVariable(r)));
    }
    EXPECT_EQ(capture.count(), 0u) << (capture.count() ? capture.messages().front() : "");
}

// The stored text has to match printf's "%f" character for character, so the C library's own
// output serves as the expected value.
TEST(DataVariableTest, NumbersAreStoredInThePrintfFixedText) {
    // The small numbers lie around half of the sixth decimal, where rounding decides the last
    // digit. The sign survives rounding to zero: -0.0000004 gives "-0.000000". The large ones are
    // written out in full, without an exponent.
    const double numbers[] = {
        0.0, -0.0, 12.5, -12.5, 0.0000005, 0.0000015, 0.0000025, -0.0000004, 2.675, 123456789.123456789, 4294967295.0,
        -2147483648.0, 1e22, 1.7976931348623157e308, 4.9e-324, static_cast<double>(std::numeric_limits<float>::max()),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        // Whole numbers on both sides of 2^53, where each double is still
        // exactly one integer, and just beyond it.
        1.0, -1.0, 65535.0, -32768.0, 1e15, 9007199254740991.0, -9007199254740991.0, 9007199254740992.0,
        -9007199254740992.0, 9007199254740994.0, 9223372036854775807.0, -9223372036854775808.0, 1e19};
    for (double number : numbers) {
        // The longest text is that of the largest double: 309 digits, a point, six decimals and
        // the closing zero make 317 characters, and a sign one more, so 400 is enough.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", number);
        SCOPED_TRACE(expected);
        auto variable = Fresh(Common::VAR2_FLOAT64);
        AssertCapture capture; // a value that is not finite has nothing to encode cleanly
        variable.setValue(number);
        EXPECT_EQ(variable.getStringValue(), expected);
        // Set directly, the value has no conversion between raw and converted, so both texts are
        // the same.
        EXPECT_EQ(variable.getRawValue(), expected);
    }
}

} // namespace

} // namespace data_variable_test
