#include "protocols/inverter/InvDefinitions.h"
#include "protocols/inverter/drivers/Delta.h"

#include "devices/model/SiVariableHeaderModbus.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace inv_definitions_test {

namespace {

using Modbus::DefVariable2;
using Modbus::SiVariableHeaderModbus;

constexpr unsigned kLog = 19;

// The scripted type function of a fake driver: remembers the texts of the last record and
// answers the code set by the test.
struct TypeScript {
    uint8_t answer = 5;
    int calls = 0;
    std::string info1, info2, info3;
};
TypeScript g_type;

uint8_t scriptedGetType(ts_DefVariable2* record) {
    ++g_type.calls;
    g_type.info1 = record->info1 ? record->info1 : "";
    g_type.info2 = record->info2 ? record->info2 : "";
    g_type.info3 = record->info3 ? record->info3 : "";
    return g_type.answer;
}

class InvDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override { g_type = TypeScript{}; }

    DefVariable2::List parse(inv::LineForm form, const std::string& line,
                             uint8_t (*getType)(ts_DefVariable2*) = scriptedGetType) {
        DefVariable2::List list;
        inv::LineContext context{"TEST", kLog, getType};
        inv::parseTolm1Line(form, context, line, list);
        return list;
    }
};

std::shared_ptr<SiVariableHeaderModbus> headerOf(const DefVariable2& def) {
    return std::make_shared<SiVariableHeaderModbus>(std::make_shared<DefVariable2>(def));
}

TEST(InvTypeTables, BothTranslationsFollowTheDriversNumbering) {
    struct Row {
        Common::VariableType2 type;
        uint8_t code;
    };
    const Row toDriver[] = {{Common::VAR2_UINT8, 3},    {Common::VAR2_UINT16, 5},  {Common::VAR2_UINT32, 9},
                            {Common::VAR2_UINT64, 14},  {Common::VAR2_INT8, 5},    {Common::VAR2_INT16, 5},
                            {Common::VAR2_INT32, 5},    {Common::VAR2_INT64, 5},   {Common::VAR2_FLOAT32, 10},
                            {Common::VAR2_FLOAT64, 12}, {Common::VAR2_STRING, 11}, {Common::VAR2_BITFIELD, 5},
                            {Common::VAR2_IPV4, 5},     {Common::VAR2_IPV6, 5},    {Common::VAR2_EUI48, 5}};
    for (const auto& row : toDriver)
        EXPECT_EQ(inv::getTolm1Type(row.type), row.code) << row.type;

    const Row fromDriver[] = {{Common::VAR2_INT8, 2},    {Common::VAR2_UINT8, 3},    {Common::VAR2_INT16, 4},
                              {Common::VAR2_UINT16, 5},  {Common::VAR2_UINT32, 6},   {Common::VAR2_UINT32, 7},
                              {Common::VAR2_INT32, 8},   {Common::VAR2_UINT32, 9},   {Common::VAR2_FLOAT32, 10},
                              {Common::VAR2_STRING, 11}, {Common::VAR2_FLOAT64, 12}, {Common::VAR2_INT64, 13},
                              {Common::VAR2_UINT64, 14}, {Common::VAR2_UINT16, 0},   {Common::VAR2_UINT16, 1},
                              {Common::VAR2_UINT16, 15}, {Common::VAR2_UINT16, 255}};
    for (const auto& row : fromDriver)
        EXPECT_EQ(inv::getModbusType(row.code), row.type) << int(row.code);

    const Row delta[] = {{Common::VAR2_UINT8, 3},   {Common::VAR2_UINT32, 9},   {Common::VAR2_FLOAT32, 10},
                         {Common::VAR2_STRING, 11}, {Common::VAR2_FLOAT64, 12}, {Common::VAR2_UINT64, 14},
                         {Common::VAR2_INT16, 4},   {Common::VAR2_UINT16, 8},   {Common::VAR2_UINT16, 13},
                         {Common::VAR2_UINT16, 0}};
    for (const auto& row : delta)
        EXPECT_EQ(inv::getDeltaModbusType(row.code), row.type) << int(row.code);
}

TEST_F(InvDefinitionsTest, LayerLineReadsNineFieldsAndAsksTheDriverForTheType) {
    g_type.answer = 8;
    auto list = parse(inv::LineForm::Layer, "1;35;2;96-1;Voltage;V;0.1;0;4");
    ASSERT_EQ(list.size(), 1u);
    const auto& v = *list[0];
    EXPECT_EQ(v.m_index, 1);
    EXPECT_EQ(v.m_info1, "35");
    EXPECT_EQ(v.m_info2, "2");
    EXPECT_EQ(v.m_info3, "96-1");
    EXPECT_EQ(v.m_name, "Voltage");
    EXPECT_EQ(v.m_unit, "V");
    EXPECT_DOUBLE_EQ(v.m_coeffA, 0.1);
    EXPECT_DOUBLE_EQ(v.m_coeffB, 0.0);
    EXPECT_EQ(v.m_action, 4);
    EXPECT_EQ(v.m_variableType, Common::VAR2_INT32);
    EXPECT_TRUE(v.m_tag.empty());
    EXPECT_EQ(g_type.info1, "35");
    EXPECT_EQ(g_type.info2, "2");
    EXPECT_EQ(g_type.info3, "96-1");
}

TEST_F(InvDefinitionsTest, LayerLineTable) {
    struct Case {
        const char* line;
        bool added;
        int64_t index;
        int action;
        const char* name;
    };
    const Case cases[] = {
        {"1;35;2;96-1;Voltage;V;0.1;0", false, 0, 0, ""},               // eight fields
        {"1;35;2;96-1;Voltage;V;0.1;0;", false, 0, 0, ""},              // empty ninth at the end
        {"1;35;2;96-1;Voltage;V;0.1;0;4;extra", true, 1, 4, "Voltage"}, // tenth ignored
        {"1;35;2;96-1;Voltage;V;0.1;0;x", true, 1, 0, "Voltage"},       // letter: never polled
        {"abc;35;2;3;N;;1;0;4", true, 0, 4, "N"},                       // index no number
        {"-7;35;2;3;N;;1;0;4", true, -7, 4, "N"},
        {"2147483647;1;2;3;N;;1;0;4", true, 2147483647LL, 4, "N"},
        {"-2147483648;1;2;3;N;;1;0;4", true, -2147483648LL, 4, "N"},
        {"2147483648;1;2;3;N;;1;0;4", false, 0, 0, ""}, // the driver entry holds 32 bits
        {"-2147483649;1;2;3;N;;1;0;4", false, 0, 0, ""},
        {"99999999999;1;2;3;N;;1;0;4", false, 0, 0, ""},
        {"99999999999999999999999;1;2;3;N;;1;0;4", false, 0, 0, ""},
        {"", false, 0, 0, ""},
        {";;;;;;;;", false, 0, 0, ""},
        {";;;;;;;;1", true, 0, 1, ""},
    };
    for (const auto& c : cases) {
        tolmtest::LogCapture log(kLog);
        auto list = parse(inv::LineForm::Layer, c.line);
        ASSERT_EQ(list.size(), c.added ? 1u : 0u) << c.line;
        if (!c.added) {
            EXPECT_TRUE(log.contains("\xC2\xA0[TEST] Failed to read line " + std::string(c.line) + ", ignore it"))
                << c.line;
            continue;
        }
        EXPECT_EQ(list[0]->m_index, c.index) << c.line;
        EXPECT_EQ(list[0]->m_action, c.action) << c.line;
        EXPECT_EQ(list[0]->m_name, c.name) << c.line;
        EXPECT_TRUE(log.contains("Add variable name=" + std::string(c.name) + ", info1=")) << c.line;
    }
    // The families' forms read the index the same way.
    for (inv::LineForm form : {inv::LineForm::Kaco, inv::LineForm::Delta, inv::LineForm::Solarmax}) {
        tolmtest::LogCapture log(kLog);
        EXPECT_TRUE(parse(form, "4294967301;1;2;3;N;;1;0;4;").empty()) << int(form);
        EXPECT_TRUE(log.contains("Failed to read line 4294967301;1;2;3;N;;1;0;4;, ignore it")) << int(form);
        EXPECT_EQ(parse(form, "2147483647;1;2;3;N;;1;0;4;").size(), 1u) << int(form);
    }
}

TEST_F(InvDefinitionsTest, MissingTypeFunctionIsAssertedAndTheLineStillAdded) {
    tolmtest::AssertCapture asserts;
    auto list = parse(inv::LineForm::Layer, "1;35;2;3;N;;1;0;4", nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(asserts.contains("[TEST] No getType() function declared"));
    EXPECT_EQ(list[0]->m_variableType, Common::VAR2_UINT16);
}

TEST_F(InvDefinitionsTest, DeltaLineForm) {
    auto list = parse(inv::LineForm::Delta, "7;0;2;96-64;Software version;;1;0;1", DELTA_GetType);
    ASSERT_EQ(list.size(), 1u);
    const auto& v = *list[0];
    EXPECT_EQ(v.m_index, 7);
    EXPECT_EQ(v.m_info2, "0");
    EXPECT_EQ(v.m_info4, "2");
    EXPECT_EQ(v.m_info1, "96-64");
    EXPECT_EQ(v.m_name, "Software version");
    EXPECT_TRUE(v.m_unit.empty());
    EXPECT_EQ(v.m_action, 1);
    EXPECT_TRUE(v.m_tag.empty());
    EXPECT_EQ(v.m_variableType, Common::VAR2_UINT16);

    auto power =
        parse(inv::LineForm::Delta, "9;0;1;13-136;Maximum power in percentage;;1;0;0;cmdPwrWatt", DELTA_GetType);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_EQ(power[0]->m_tag, "cmdPwrWatt");
    EXPECT_EQ(power[0]->m_info1, "13-136");
    EXPECT_EQ(power[0]->m_variableType, Common::VAR2_UINT8);

    // Delta's own table: a signed word stays signed (temperatures below zero); the wider sizes
    // are unsigned where the general table would give signed.
    struct Case {
        const char* info4;
        Common::VariableType2 type;
    };
    for (const Case& c :
         {Case{"-2", Common::VAR2_INT16}, Case{"4", Common::VAR2_UINT32}, Case{"8", Common::VAR2_UINT64}}) {
        auto l = parse(inv::LineForm::Delta, std::string("1;0;") + c.info4 + ";1-2;N;;1;0;1", DELTA_GetType);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0]->m_variableType, c.type) << c.info4;
    }

    tolmtest::LogCapture log(kLog);
    EXPECT_TRUE(parse(inv::LineForm::Delta, "1;0;2;96-64;N;;1;0", DELTA_GetType).empty());
    EXPECT_TRUE(log.contains("DeltaHal::parseTolm1Line: 1;0;2;96-64;N;;1;0"));
    EXPECT_TRUE(log.contains("Failed to read line"));
}

TEST_F(InvDefinitionsTest, DeltaTypeFunctionReadsInfo4InPlaceOfInfo2) {
    parse(inv::LineForm::Delta, "7;0;2;96-64;Software version;;1;0;1");
    EXPECT_EQ(g_type.info2, "2");
    EXPECT_EQ(g_type.info1, "96-64");
}

TEST_F(InvDefinitionsTest, KacoLineForm) {
    g_type.answer = 10;
    auto list = parse(inv::LineForm::Kaco, "3;5;0;10;Type;-;1;0;1");
    ASSERT_EQ(list.size(), 1u);
    const auto& v = *list[0];
    EXPECT_EQ(v.m_index, 3);
    EXPECT_EQ(v.m_info2, "5");
    EXPECT_EQ(v.m_info1, "0");
    EXPECT_EQ(v.m_info3, "10");
    EXPECT_EQ(v.m_variableType, Common::VAR2_FLOAT32);

    ts_VarList2 entry{};
    inv::fillTolm1Var(inv::EntryForm::Kaco, &entry, headerOf(v));
    EXPECT_EQ(+entry.VarDescription.Champ2, 5);
    EXPECT_STREQ(entry.text1, "0");
    EXPECT_STREQ(entry.text2, "10");
    EXPECT_TRUE(parse(inv::LineForm::Kaco, "3;5;0;10;Type;-;1;0").empty());
}

TEST_F(InvDefinitionsTest, SolarmaxLineTakesTheLastFieldAsTag) {
    auto empty = parse(inv::LineForm::Solarmax, "1;2;ABC;U16;Power;W;1;0;4;");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0]->m_tag.empty());

    auto power = parse(inv::LineForm::Solarmax, "2;2;PLR;U16;Limit;%;1;0;4;cmdPwrPercent");
    ASSERT_EQ(power.size(), 1u);
    EXPECT_EQ(power[0]->m_tag, "cmdPwrPercent");

    tolmtest::AssertCapture asserts;
    auto nine = parse(inv::LineForm::Solarmax, "3;2;ABC;U16;Power;W;1;0;4");
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0]->m_tag, "4");
    EXPECT_EQ(asserts.count(), 1u);

    EXPECT_TRUE(parse(inv::LineForm::Solarmax, "3;2;ABC;U16;Power;W;1;0").empty());
}

TEST_F(InvDefinitionsTest, LayerEntryBoundsTextsAndName) {
    DefVariable2 def;
    def.m_index = 12;
    def.m_info1 = "35";
    def.m_info2 = "2";
    def.m_info3 = "123456789012";
    def.m_name = std::string(40, 'n');
    def.m_action = 4;
    def.m_variableType = Common::VAR2_UINT32;
    ts_VarList2 entry{};
    EXPECT_EQ(inv::fillTolm1Var(inv::EntryForm::Layer, &entry, headerOf(def)), 9);
    EXPECT_EQ(+entry.VarDescription.Champ1, 12);
    EXPECT_EQ(+entry.VarDescription.Champ2, 35);
    EXPECT_STREQ(entry.text1, "123456789");
    EXPECT_STREQ(entry.text2, "2");
    EXPECT_EQ(+entry.action, 4);
    EXPECT_EQ(std::string(entry.name), std::string(30, 'n'));
    EXPECT_EQ(+entry.type, 9);
    for (uint8_t b : entry.reserved1)
        EXPECT_EQ(b, 0);
}

TEST_F(InvDefinitionsTest, EntryNumberMustBeADecimalInteger) {
    struct Case {
        const char* text;
        int expect; // 0 ok, 1 invalid, 2 range
        int32_t value;
    };
    const Case cases[] = {{"35", 0, 35},
                          {"-4", 0, -4},
                          {"+4", 0, 4},
                          {"abc", 1, 0},
                          {"", 1, 0},
                          {"12abc", 1, 0},
                          {" 12", 1, 0},
                          {"-", 1, 0},
                          {"2147483647", 0, 2147483647},
                          {"2147483648", 2, 0},
                          {"99999999999999999999999", 2, 0}};
    for (const auto& c : cases) {
        if (c.expect == 0) {
            EXPECT_EQ(inv::entryNumber(c.text), c.value) << c.text;
        } else if (c.expect == 1) {
            EXPECT_THROW(inv::entryNumber(c.text), std::invalid_argument) << c.text;
        } else {
            EXPECT_THROW(inv::entryNumber(c.text), std::out_of_range) << c.text;
        }
    }
    DefVariable2 def;
    def.m_info1 = "abc";
    ts_VarList2 entry{};
    EXPECT_THROW(inv::fillTolm1Var(inv::EntryForm::Layer, &entry, headerOf(def)), std::invalid_argument);
}

TEST_F(InvDefinitionsTest, HugeIndexIsAssertedAndCutToItsLowBits) {
    tolmtest::AssertCapture asserts;
    DefVariable2 def;
    def.m_index = (int64_t(1) << 32) + 5;
    def.m_info1 = "1";
    ts_VarList2 entry{};
    inv::fillTolm1Var(inv::EntryForm::Layer, &entry, headerOf(def));
    EXPECT_EQ(+entry.VarDescription.Champ1, 5);
    EXPECT_GE(asserts.count(), 1u);

    asserts.clear();
    inv::fillTolm1Var(inv::EntryForm::Delta, &entry, headerOf([&] {
                          DefVariable2 d = def;
                          d.m_info2 = "1";
                          return d;
                      }()));
    EXPECT_EQ(asserts.count(), 0u); // Delta takes the low bits without a check
}

TEST_F(InvDefinitionsTest, BrandEntryForms) {
    DefVariable2 def;
    def.m_info1 = "13-136";
    def.m_info2 = "7";
    def.m_info3 = "U16";
    def.m_info4 = "2";
    def.m_variableType = Common::VAR2_INT32;

    ts_VarList2 delta{};
    inv::fillTolm1Var(inv::EntryForm::Delta, &delta, headerOf(def));
    EXPECT_EQ(+delta.VarDescription.Champ2, 7);
    EXPECT_STREQ(delta.text1, "13-136");
    EXPECT_STREQ(delta.text2, "2");

    DefVariable2 sm = def;
    sm.m_info1 = "4";
    sm.m_info2 = "ABC";
    ts_VarList2 solarmax{};
    inv::fillTolm1Var(inv::EntryForm::Solarmax, &solarmax, headerOf(sm));
    EXPECT_STREQ(solarmax.text1, "ABC");
    EXPECT_STREQ(solarmax.text2, "U16");
    ts_VarList2 layer{};
    inv::fillTolm1Var(inv::EntryForm::Layer, &layer, headerOf(sm));
    EXPECT_STREQ(layer.text1, "U16");
    EXPECT_STREQ(layer.text2, "ABC");

    struct Case {
        Common::VariableType2 type;
        const char* text;
    };
    for (const Case& c :
         {Case{Common::VAR2_UINT8, "100"}, Case{Common::VAR2_UINT16, "101"}, Case{Common::VAR2_INT32, "102"},
          Case{Common::VAR2_FLOAT32, "104"}, Case{Common::VAR2_FLOAT64, "105"}, Case{Common::VAR2_STRING, "200"},
          Case{Common::VAR2_UINT64, "102"}}) {
        DefVariable2 s = sm;
        s.m_variableType = c.type;
        ts_VarList2 sma{};
        inv::fillTolm1Var(inv::EntryForm::Sma, &sma, headerOf(s));
        EXPECT_STREQ(sma.text1, c.text) << c.type;
        EXPECT_STREQ(sma.text2, "ABC");
        EXPECT_EQ(+sma.VarDescription.Champ2, 4);
    }
}

TEST_F(InvDefinitionsTest, AnSmaEntryCarriesTheDevicesFormat) {
    // The format the device gave, text formats with their length; the variable's type only
    // when there is none.
    for (const auto& [info3, text] : {std::pair{"0A00", "0A00"}, std::pair{"0104", "0104"}, std::pair{"", "101"}}) {
        DefVariable2 d;
        d.m_info1 = "4";
        d.m_info2 = "0901";
        d.m_info3 = info3;
        d.m_variableType = Common::VAR2_UINT16;
        ts_VarList2 sma{};
        inv::fillTolm1Var(inv::EntryForm::Sma, &sma, headerOf(d));
        EXPECT_STREQ(sma.text1, text) << info3;
        EXPECT_STREQ(sma.text2, "0901");
    }
}

TEST_F(InvDefinitionsTest, AGainThatIsEmptyOrNoNumberIsOne) {
    struct Case {
        const char* coeffA;
        double gain;
    };
    for (const Case& c : {Case{"0.1", 0.1}, Case{"0", 0.0}, Case{"-2.5", -2.5}, Case{"1.000000", 1.0}, Case{"", 1.0},
                          Case{"Off", 1.0}, Case{"On", 1.0}, Case{"2x", 1.0}, Case{"nan", 1.0}}) {
        auto list = parse(inv::LineForm::Layer, std::string("2;2;0902;0101;Relay;On;") + c.coeffA + ";;4");
        ASSERT_EQ(list.size(), 1u) << c.coeffA;
        EXPECT_DOUBLE_EQ(list[0]->m_coeffA, c.gain) << c.coeffA;
        EXPECT_DOUBLE_EQ(list[0]->m_coeffB, 0.0) << c.coeffA;
    }
}

TEST_F(InvDefinitionsTest, FillEntriesSkipsVariablesWithoutANumberAndPollsTheOthers) {
    std::vector<std::shared_ptr<SiVariableHeaderModbus>> headers;
    for (const char* info1 : {"1", "abc", "3", "99999999999"}) {
        DefVariable2 d;
        d.m_info1 = info1;
        d.m_name = std::string("v") + info1;
        headers.push_back(headerOf(d));
    }
    tolmtest::LogCapture log(kLog);
    std::vector<ts_VarList2> entries;
    auto kept = inv::fillEntries(inv::EntryForm::Layer, headers, entries, "TEST", kLog);
    ASSERT_EQ(kept, (std::vector<size_t>{0, 2}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(+entries[0].VarDescription.Champ2, 1);
    EXPECT_EQ(+entries[1].VarDescription.Champ2, 3);
    EXPECT_STREQ(entries[1].name, "v3");
    EXPECT_TRUE(log.contains("[TEST] Variable vabc skipped"));
    EXPECT_TRUE(log.contains("[TEST] Variable v99999999999 skipped"));
}

TEST_F(InvDefinitionsTest, DefinitionRecordPointsIntoTheDefinition) {
    tolmtest::AssertCapture asserts;
    DefVariable2 def;
    def.m_index = -3;
    def.m_registerType = Modbus::REGISTER_TYPE_INPUT;
    def.m_info1 = "a";
    def.m_info2 = "b";
    def.m_info3 = "c";
    def.m_address = (int64_t(1) << 33) + 9;
    def.m_size = 4;
    def.m_startBit = 2;
    def.m_numberOfBits = 3;
    def.m_variableType = Common::VAR2_STRING;
    def.m_swapBytes = true;
    ts_DefVariable2 rec;
    memset(&rec, 0xff, sizeof(rec));
    inv::CopyDefVariableToStruct(def, &rec);
    EXPECT_EQ(+rec.index, -3);
    EXPECT_EQ(+rec.registerType, 4u);
    EXPECT_EQ(+rec.info1, def.m_info1.c_str());
    EXPECT_EQ(+rec.info2, def.m_info2.c_str());
    EXPECT_EQ(+rec.info3, def.m_info3.c_str());
    EXPECT_EQ(+rec.address, 9u);
    EXPECT_EQ(+rec.size, 4u);
    EXPECT_EQ(+rec.startBit, 2u);
    EXPECT_EQ(+rec.numberOfBits, 3u);
    EXPECT_EQ(+rec.variableType, uint32_t(Common::VAR2_STRING));
    EXPECT_EQ(+rec.swapBytes, 1);
    EXPECT_EQ(+rec.zero, 0);
    EXPECT_EQ(asserts.count(), 1u);
}

} // namespace

} // namespace inv_definitions_test
