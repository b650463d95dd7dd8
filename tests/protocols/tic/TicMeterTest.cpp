/*
 * Tests the base meter, which has no table of its own and learns labels as they arrive. Learn
 * returns true when it stored or replaced a value and false when it refused the label, in which
 * case the table stays as it was.
 */
#include "protocols/tic/TicMeter.h"

#include <gtest/gtest.h>

#include <string>

namespace tic_meter_test {

namespace {

using tic::TicData;
using tic::TicMeter;

TEST(TicMeter, TheLearningMeterHasNoTypeNoSerialNumberAndASpaceSeparator) {
    TicMeter meter;
    EXPECT_TRUE(meter.m_typeName.empty());
    EXPECT_TRUE(meter.m_description.empty());
    EXPECT_TRUE(meter.m_labels.empty());
    EXPECT_EQ(meter.m_baudrate, 0);
    EXPECT_EQ(meter.GetFieldSeparator(), ' ');
    ASSERT_TRUE(meter.Learn("ADCO", "031762120010"));
    EXPECT_EQ(meter.GetSerialNumber(), ""); // only a typed meter knows its serial-number label
}

TEST(TicMeter, LearningStoresOrReplacesEachLabelWithRoomFor200Characters) {
    TicMeter meter;
    EXPECT_TRUE(meter.Learn("PAPP", "00750"));
    EXPECT_TRUE(meter.Learn("ADCO", "1"));
    // Replaces the first PAPP value, so three calls leave two entries.
    EXPECT_TRUE(meter.Learn("PAPP", "00800"));
    ASSERT_EQ(meter.m_labels.size(), 2u);
    EXPECT_EQ(meter.m_labels.begin()->first, "ADCO"); // byte order, not arrival
    EXPECT_EQ(meter.m_labels["PAPP"].m_value, "00800");
    EXPECT_EQ(meter.m_labels["PAPP"].m_maxLength, 200);
    TicData entry;
    // The 200 comes from Learn; an entry created on its own has no room at all.
    EXPECT_EQ(entry.m_maxLength, 0);
    EXPECT_EQ(entry.m_value, "");
}

TEST(TicMeter, LearningRefusesLabelsThatAreNotPrintableTicText) {
    TicMeter meter;
    // The literal after \x02 is split because A, D and C would be read as further hex digits. The
    // explicit length 5 keeps the embedded zero byte; without it the string would end at "AD", a
    // valid label.
    for (const std::string& label : {std::string(), std::string("A B"), std::string("A\tB"), std::string("AD\rCO"),
                                     std::string("\x02"
                                                 "ADCO"),
                                     std::string("\x7f"), std::string("\xc3\xa9t\xc3\xa9"), std::string("AD\0CO", 5)})
        EXPECT_FALSE(meter.Learn(label, "1")) << label;
    EXPECT_TRUE(meter.m_labels.empty());
    EXPECT_TRUE(meter.Learn("!~PA1Min.+-_", "1")); // every printable byte is fine
}

TEST(TicMeter, TheLearningMeterStopsGrowingAt512Labels) {
    TicMeter meter;
    // Fills the table with L0 to L511, so L7 below is a label it already holds.
    for (size_t i = 0; i < TicMeter::kMaxLearnedLabels; ++i)
        ASSERT_TRUE(meter.Learn("L" + std::to_string(i), "v"));
    EXPECT_FALSE(meter.Learn("ONEMORE", "v"));
    EXPECT_TRUE(meter.Learn("L7", "new")); // a label it holds is still updated
    EXPECT_EQ(meter.m_labels.size(), 512u);
    EXPECT_EQ(meter.m_labels["L7"].m_value, "new");
    EXPECT_EQ(meter.m_labels.count("ONEMORE"), 0u);
}

} // namespace

} // namespace tic_meter_test
