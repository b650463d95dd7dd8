// The current alarms table: one row per alarm the real alarm manager files, rows counted, kept
// once made, removed (and published as deleted) when the manager drops them, and every request on
// a row refused.
#include "web/pages/CurrentAlarmsTable.h"

#include "PagesBoard.h"
#include "data/AlarmListElement.h"
#include "data/AlarmsManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace current_alarms_table_test {

namespace {

// The index text of an alarm number, as the manager writes it.
std::string Index(long long number) {
    return UtilsCpp::JsonVal::getIndexFromId(static_cast<uint64_t>(number));
}
std::string PathOf(long long number) {
    return "status.alarms." + Index(number);
}

std::shared_ptr<sidata::CurrentAlarmsRowFields> Row(long long number, const std::string& value) {
    auto row = std::make_shared<sidata::CurrentAlarmsRowFields>();
    row->m_index.setId(static_cast<uint64_t>(number));
    row->m_value = value;
    row->m_startTime = 1700000000000LL + number;
    row->m_deviceName = "meter";
    row->m_variableName = "voltage";
    return row;
}

class AlarmsTable : public tolmtest::PagesBoard {
protected:
    std::shared_ptr<Alarms::CurrentAlarmsTable> table = std::make_shared<Alarms::CurrentAlarmsTable>(17);
};

TEST_F(AlarmsTable, ARowIsMadeOnceAndCounted) {
    table->onNewAlarm(Row(3, "231"));
    table->onNewAlarm(Row(3, "999"));
    table->onNewAlarm(Row(10, "232"));
    EXPECT_EQ(table->m_count.load(), 2u);
    auto row = tolmtest::JsonOf(published(PathOf(3)));
    EXPECT_EQ(row->getString("value"), "231") << "the first row stays";
    EXPECT_EQ(row->getString("deviceName"), "meter");
    EXPECT_EQ(row->getNumber("startTime", 0), 1700000000003LL);
    EXPECT_EQ(row->getString("index"), Index(3));
    EXPECT_FALSE(published(PathOf(10)).empty());
}

TEST_F(AlarmsTable, ADroppedRowReadsDeletedAndMayComeBack) {
    table->onNewAlarm(Row(4, "1"));
    table->onDeletedAlarm(Index(9));
    EXPECT_EQ(table->m_count.load(), 1u);
    table->onDeletedAlarm(Index(4));
    EXPECT_EQ(table->m_count.load(), 0u);
    EXPECT_EQ(published(PathOf(4)), "##deleted##");
    EXPECT_EQ(table->row(Index(4)), nullptr);
    table->onNewAlarm(Row(4, "2"));
    EXPECT_EQ(member(PathOf(4), "value"), "2");
}

TEST_F(AlarmsTable, EveryRequestOnARowIsRefused) {
    table->onNewAlarm(Row(3, "231"));
    auto row = table->row(Index(3));
    ASSERT_TRUE(row);
    auto owner = row->getOwner();
    EXPECT_EQ(owner->setRequest(row, tolmtest::JsonOf(R"({"value":"0"})")), "error:not implemented (rowSetRequest)");
    EXPECT_EQ(owner->setRequest(row, tolmtest::JsonOf(R"({"startTime":"soon"})")), "startTime non numérique");
    EXPECT_EQ(owner->eraseRequest(row), "error:not implemented (rowEraseRequest)");
    EXPECT_EQ(owner->actionRequest(nullptr, "x", row, nullptr), "error:not implemented (rowActionRequest)");
    EXPECT_EQ(member(PathOf(3), "value"), "231");
    EXPECT_EQ(table->m_count.load(), 1u);
}

TEST_F(AlarmsTable, TheRealManagerFillsAndTrimsIt) {
    sidata::AlarmsManager::releaseInstance();
    auto* alarms = sidata::AlarmsManager::getConcreteInstance();
    auto add = [alarms](int i) {
        auto element = std::make_shared<sidata::AlarmListElement>();
        element->m_index.setId(static_cast<uint64_t>(100 + i));
        element->m_deviceName = "inverter";
        element->m_variableName = "state";
        element->m_value = std::to_string(i);
        element->m_dateTime = 1000 + i;
        alarms->addAlarm(element);
    };
    for (int i = 0; i < 3; ++i)
        add(i);
    alarms->setWebAlarmListener(table);
    alarms->fillCurrentAlarmsTable();
    EXPECT_EQ(table->m_count.load(), 3u);
    EXPECT_EQ(member(PathOf(100), "value"), "0");
    add(3);
    EXPECT_EQ(table->m_count.load(), 4u);
    EXPECT_EQ(member(PathOf(103), "value"), "3");
    alarms->setWebAlarmListener(nullptr);
    sidata::AlarmsManager::releaseInstance();
}

} // namespace

} // namespace current_alarms_table_test
