/*
 * Checks that a Modbus variable header answers from the definition it was made with, both for
 * plain values and for flags worked out from the action code. The header shares the definition and
 * does not copy it, so a later change to the definition shows in its answers. Without a definition
 * it reports an assertion and gives neutral answers.
 */
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/DefVariable2.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace si_variable_header_modbus_test {

TEST(SiVariableHeaderModbus, AnswersFromItsDefinition) {
    auto def = std::make_shared<Modbus::DefVariable2>();
    def->m_name = "Active power";
    def->m_tag = "pac";
    def->m_index = 12;
    def->m_variableType = Common::VAR2_INT32;
    def->m_unit = "W";
    // Action 7 is the code that answers yes to two flags at once, aggregated and variable 67.
    def->m_action = 7;
    Modbus::SiVariableHeaderModbus header(def);
    EXPECT_EQ(header.getName(), "Active power");
    EXPECT_EQ(header.getTag(), "pac");
    EXPECT_EQ(header.getDataIndex(), 12);
    EXPECT_EQ(header.getType(), Common::VAR2_INT32);
    EXPECT_EQ(header.getUnit(), "W");
    EXPECT_TRUE(header.isAggregated());
    EXPECT_TRUE(header.isVariable67());
    EXPECT_FALSE(header.isIgnored());
    EXPECT_FALSE(header.isParameter());
    EXPECT_FALSE(header.isOnChangeAlarmImmediate());
    EXPECT_FALSE(header.isOnChangeAlarmDelayed());
}

// The action is a code and not a set of bits. Code 2 is aggregated, yet 6, which contains bit 2,
// is not; code 1 is a parameter, yet 7 is not. Code 4 sets none of the flags and is still not
// ignored.
TEST(SiVariableHeaderModbus, FlagsFollowTheActionCode) {
    // ignored, parameter, aggregated, variable 67, alarm at once, alarm delayed
    const struct {
        int action;
        bool flags[6];
    } cases[] = {
        {0, {true, false, false, false, false, false}}, {1, {false, true, false, false, false, false}},
        {2, {false, false, true, false, false, false}}, {4, {false, false, false, false, false, false}},
        {6, {false, false, false, true, false, false}}, {7, {false, false, true, true, false, false}},
        {8, {false, false, false, false, true, false}}, {9, {false, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        auto def = std::make_shared<Modbus::DefVariable2>();
        def->m_action = c.action;
        Modbus::SiVariableHeaderModbus header(def);
        EXPECT_EQ(header.isIgnored(), c.flags[0]) << c.action;
        EXPECT_EQ(header.isParameter(), c.flags[1]) << c.action;
        EXPECT_EQ(header.isAggregated(), c.flags[2]) << c.action;
        EXPECT_EQ(header.isVariable67(), c.flags[3]) << c.action;
        EXPECT_EQ(header.isOnChangeAlarmImmediate(), c.flags[4]) << c.action;
        EXPECT_EQ(header.isOnChangeAlarmDelayed(), c.flags[5]) << c.action;
    }
}

TEST(SiVariableHeaderModbus, AnEmptyDefinitionIsReportedAndAnswersNeutrally) {
    // Has to stand before the header, because the assertion is raised while the header is being
    // constructed.
    tolmtest::AssertCapture asserts;
    Modbus::SiVariableHeaderModbus header(nullptr);
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(header.getName(), "");
    EXPECT_EQ(header.getDataIndex(), 0);
    EXPECT_TRUE(header.isIgnored());
}

TEST(SiVariableHeaderModbus, GivesTheGeometryAndDecodingSettingsOfItsDefinition) {
    auto def = std::make_shared<Modbus::DefVariable2>();
    def->m_address = 40001;
    def->m_size = 12;
    def->m_startBit = 3;
    def->m_numberOfBits = 5;
    def->m_action = 9;
    def->m_scaleFactor = "sf";
    def->m_coeffA = 0.1;
    def->m_coeffB = -4;
    def->m_swapWords = true;
    Modbus::SiVariableHeaderModbus header(def);
    EXPECT_EQ(header.getAddress(), 40001);
    EXPECT_EQ(header.getSize(), 12);
    EXPECT_EQ(header.getStartBit(), 3);
    EXPECT_EQ(header.getNumberOfBits(), 5);
    EXPECT_EQ(header.getAction(), 9);
    EXPECT_EQ(header.getScaleFactor(), "sf");
    EXPECT_DOUBLE_EQ(header.getCoefA(), 0.1);
    EXPECT_DOUBLE_EQ(header.getCoefB(), -4);
    // Only the word swap was set, so this shows that the two swap settings are not mixed up.
    EXPECT_FALSE(header.needSwapBytes());
    EXPECT_TRUE(header.needSwapWords());

    // Runs through the types up to the end marker, changing the definition under the same header.
    // The range test relies on the signed integer types standing side by side in the enumeration,
    // from VAR2_INT8 to VAR2_INT64.
    for (int type = Common::VAR2_UINT8; type < Common::VAR2_EOL; ++type) {
        def->m_variableType = static_cast<Common::VariableType2>(type);
        EXPECT_EQ(header.isSignedInteger(), type >= Common::VAR2_INT8 && type <= Common::VAR2_INT64) << type;
    }

    // Started only here, so the count covers just the address below: 65536 is 0x10000, whose low
    // 16 bits are 0.
    tolmtest::AssertCapture asserts;
    def->m_address = 65536; // out of range: reported, and its low 16 bits kept
    EXPECT_EQ(header.getAddress(), 0);
    EXPECT_EQ(asserts.count(), 1u);
}

} // namespace si_variable_header_modbus_test
