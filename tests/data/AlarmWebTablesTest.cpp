#include "data/AlarmsManager.h"

#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/RecordingWebAlarmListener.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include "foundation/json/JsonVal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace alarm_web_tables_test {

namespace {

using sidata::AlarmListElement;
using sidata::AlarmsManager;
using UtilsCpp::JsonVal;

namespace fs = std::filesystem;

// 2026-12-15 10:20:30.789 UTC, 11:20:30 in Paris (winter time).
constexpr long long ALARM_TIME_MS = 1797330030789LL;

class AlarmWebTablesTest : public ::testing::Test {
protected:
    AlarmWebTablesTest() : m_cwd(m_dir.path()) { fs::create_directories("data"); }

    // Files `count` variable alarms: device "D<n>", variable "V<n>", value "<n>.000000", one
    // second apart, n counting from 0 in filing order.
    static void fileAlarms(AlarmsManager& manager, int count) {
        for (int i = 0; i < count; ++i) {
            auto alarm = std::make_shared<AlarmListElement>();
            alarm->m_index.setId(manager.getNextId());
            alarm->m_dateTime = ALARM_TIME_MS + i * 1000LL;
            alarm->m_deviceIndex = i % 3;
            alarm->m_deviceName = "D" + std::to_string(i);
            alarm->m_variableName = "V" + std::to_string(i);
            alarm->m_value = std::to_string(i) + ".000000";
            manager.addAlarm(alarm);
        }
    }

    tolmtest::ScopedTz m_tz{"CET-1CEST,M3.5.0,M10.5.0/3"};
    tolmtest::TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
    tolmtest::ScopedRemoteLink m_link;
    tolmtest::LogCapture m_log{AlarmsManager::LOG_MODULE};
};

TEST_F(AlarmWebTablesTest, TheRestTableHoldsTheFiftyNewestVariableAlarmsOldestFirst) {
    struct Case {
        int alarms;
        int first; // filing position of the first row
        int rows;
    } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {30, 0, 30}, {50, 0, 50}, {51, 1, 50}, {120, 70, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alarms);
        AlarmsManager manager;
        fileAlarms(manager, c.alarms);
        // System alarms are in neither web table.
        manager.addSystemAlarm("GATEWAY", "Power ON", false);
        std::shared_ptr<JsonVal> table = manager.getRestAlarmTable();
        ASSERT_TRUE(table);
        ASSERT_EQ(JsonVal::TYPE_ARRAY, table->m_type);
        ASSERT_EQ(static_cast<size_t>(c.rows), table->m_items.size());
        for (int row = 0; row < c.rows; ++row) {
            const int n = c.first + row;
            EXPECT_EQ("D" + std::to_string(n), table->getItem(row)->getString("deviceName"));
            EXPECT_EQ("V" + std::to_string(n), table->getItem(row)->getString("variableName"));
            EXPECT_EQ(std::to_string(n) + ".000000", table->getItem(row)->getString("value"));
        }
    }

    // With no variable alarm the dashboard gets an empty array, never null.
    AlarmsManager empty;
    empty.addSystemAlarm("GATEWAY", "Power OFF", true);
    EXPECT_EQ("[]", empty.getRestAlarmTable()->toJson());

    // One row whole: members in key order, the time as local date text without milliseconds.
    AlarmsManager one;
    fileAlarms(one, 1);
    one.getAlarms()[0]->m_value = "a;b";
    EXPECT_EQ(R"([{"deviceName":"D0","startTime":"26/12/15-11:20:30","value":"a;b","variableName":"V0"}])",
              one.getRestAlarmTable()->toJson());
}

TEST_F(AlarmWebTablesTest, TheWebTableIsFilledWithTheSameWindowAndItsRowsCarryTheTimeInMilliseconds) {
    AlarmsManager manager;
    // Before a listener is set the filling changes nothing.
    fileAlarms(manager, 120);
    manager.fillCurrentAlarmsTable();
    manager.addSystemAlarm("GATEWAY", "Power ON", false);

    auto table = std::make_shared<tolmtest::RecordingWebAlarmListener>();
    manager.setWebAlarmListener(table);
    EXPECT_TRUE(table->added().empty());
    manager.fillCurrentAlarmsTable();

    std::vector<std::shared_ptr<sidata::CurrentAlarmsRowFields>> rows = table->added();
    ASSERT_EQ(50u, rows.size());
    EXPECT_EQ(50u, table->m_count.load());
    std::shared_ptr<JsonVal> rest = manager.getRestAlarmTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        const long long n = 70 + static_cast<long long>(i);
        EXPECT_EQ(JsonVal::getIndexFromId(n), rows[i]->m_index.getIndex());
        EXPECT_EQ("D" + std::to_string(n), rows[i]->m_deviceName);
        EXPECT_EQ("V" + std::to_string(n), rows[i]->m_variableName);
        EXPECT_EQ(std::to_string(n) + ".000000", rows[i]->m_value);
        // The same alarm: a millisecond number in the web row, date text in the REST row.
        EXPECT_EQ(ALARM_TIME_MS + n * 1000, rows[i]->m_startTime);
        EXPECT_EQ(rest->getItem(i)->getString("deviceName"), rows[i]->m_deviceName);
    }
    EXPECT_EQ("26/12/15-11:21:40", rest->getItem(0)->getString("startTime"));
    EXPECT_EQ(R"({"deviceName":"D70","index":"_00000000000000000070","startTime":1797330100789,)"
              R"("value":"70.000000","variableName":"V70"})",
              rows[0]->toJson());

    // With only system alarms the web table stays empty.
    AlarmsManager systemOnly;
    auto emptyTable = std::make_shared<tolmtest::RecordingWebAlarmListener>();
    systemOnly.setWebAlarmListener(emptyTable);
    systemOnly.addSystemAlarm("GATEWAY", "Power OFF", false);
    systemOnly.fillCurrentAlarmsTable();
    EXPECT_TRUE(emptyTable->added().empty());
    EXPECT_EQ(0u, emptyTable->m_count.load());
}

TEST_F(AlarmWebTablesTest, TablesReadWhileAlarmsAreFiledAreAlwaysAWholeWindow) {
    AlarmsManager manager;
    auto table = std::make_shared<tolmtest::RecordingWebAlarmListener>();
    manager.setWebAlarmListener(table);
    std::atomic<bool> done{false};
    std::thread filer([&] {
        fileAlarms(manager, 300);
        done = true;
    });
    // REST requests on their own thread, and the start-up filling meanwhile.
    std::thread reader([&] {
        while (!done) {
            std::shared_ptr<JsonVal> rest = manager.getRestAlarmTable();
            const size_t rows = rest->m_items.size();
            EXPECT_LE(rows, 50u);
            // Rows follow each other in filing order: D<n>, D<n+1>, ...
            for (size_t i = 1; i < rows; ++i)
                EXPECT_EQ(std::stoi(rest->getItem(i - 1)->getString("deviceName").substr(1)) + 1,
                          std::stoi(rest->getItem(i)->getString("deviceName").substr(1)));
        }
    });
    manager.fillCurrentAlarmsTable();
    filer.join();
    reader.join();
    std::shared_ptr<JsonVal> rest = manager.getRestAlarmTable();
    ASSERT_EQ(50u, rest->m_items.size());
    EXPECT_EQ("D250", rest->getItem(0)->getString("deviceName"));
    EXPECT_EQ("D299", rest->getItem(49)->getString("deviceName"));
}

} // namespace

} // namespace alarm_web_tables_test
