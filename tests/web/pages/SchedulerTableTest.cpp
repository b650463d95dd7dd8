// The connection schedule table: its rows follow the stored list whoever stores it, and each
// change stores a whole list; a change naming an entry the list does not hold stores nothing.
#include "web/pages/SchedulerTable.h"

#include "PagesBoard.h"
#include "devices/config/SchedulerManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace scheduler_table_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

const std::string kRows = "config.schedulers.server1.scheduler.";

// The row index of entry k, as the store numbers its entries.
std::string Index(uint64_t k) {
    return UtilsCpp::JsonVal::getIndexFromId(k);
}

// The table with its rows at hand, as a request that raced a change would hold them.
class HeldTable : public server::SchedulerTable {
public:
    using server::SchedulerTable::SchedulerTable;
    std::shared_ptr<server::SchedulerRow> rowAt(const std::string& index) {
        LockScope lock(m_mutex);
        auto found = m_rows.find(index);
        return found == m_rows.end() ? nullptr : found->second;
    }
};

class ScheduleTable : public tolmtest::PagesBoard {
protected:
    ScheduleTable() {
        platform::SchedulerManager::releaseInstance();
        store()->loadConfig();
        // One entry stored: once a day at midnight.
        store()->setRemoteSchedulerConfig(0, std::make_shared<platform::SchedulerConfig>(0, true));
        table = std::make_shared<HeldTable>(17, "server1", 1);
        store()->registerSchedulerConfigListener(0, table);
    }
    ~ScheduleTable() override {
        table.reset();
        platform::SchedulerManager::releaseInstance();
    }
    static platform::SchedulerManager* store() { return platform::SchedulerManager::getConcreteInstance(); }
    // A request on the row's path, as the browser sends it.
    static std::string request(const std::string& index, const std::string& action, const std::string& data) {
        auto in = JsonOf(R"({"path":")" + kRows + index + R"(","action":")" + action + R"(","data":)" + data + "}");
        return model()->run(in, std::make_shared<UtilsCpp::JsonVal>());
    }
    static bool row(const std::string& index) { return request(index, "##probe##", "{}") != "Source not found"; }
    std::string setRow(const std::string& index, const std::string& json) { return request(index, "", json); }
    std::string eraseRow(const std::string& index) { return request(index, "##deleted##", "{}"); }
    static size_t entries() { return store()->getSchedulerConfig(0)->m_schedules.size(); }

    std::shared_ptr<HeldTable> table;
};

TEST_F(ScheduleTable, RowsFollowTheStoredList) {
    EXPECT_EQ(published(kRows + "_new"),
              R"({"count":0,"index":"_new","interval":0,"start_time":"00:00:00","type":"everyday"})");
    EXPECT_EQ(member(kRows + Index(1), "interval"), "1440");
    ASSERT_EQ(setRow("_new", R"({"type":"monday","start_time":"08:00:00","interval":60,"count":3})"), "");
    ASSERT_EQ(setRow("_new", R"({"type":"friday"})"), "");
    EXPECT_EQ(entries(), 3u);
    EXPECT_EQ(member(kRows + Index(2), "type"), "monday");
    EXPECT_EQ(member(kRows + Index(3), "type"), "friday");
    EXPECT_EQ(member(kRows + "_new", "type"), "everyday") << "the creation row never changes";

    ASSERT_EQ(setRow(Index(2), R"({"count":5})"), "");
    EXPECT_EQ(member(kRows + Index(2), "count"), "5");
    EXPECT_EQ(member(kRows + Index(2), "type"), "monday");

    // Erasing the first entry moves the others up; the last row goes.
    ASSERT_EQ(eraseRow(Index(1)), "");
    EXPECT_EQ(member(kRows + Index(1), "type"), "monday");
    EXPECT_EQ(member(kRows + Index(2), "type"), "friday");
    EXPECT_EQ(published(kRows + Index(3)), "##deleted##");
    EXPECT_FALSE(row(Index(3)));
    EXPECT_NE(ReadWhole("data/config/schedules.json").find("friday"), std::string::npos);

    // A list stored by another writer shows without any request to the table.
    auto list = std::make_shared<platform::SchedulerConfig>(0, true);
    store()->setRemoteSchedulerConfig(0, list);
    EXPECT_EQ(member(kRows + Index(1), "type"), "everyday");
    EXPECT_FALSE(row(Index(2)));
}

TEST_F(ScheduleTable, ChangesThatNameNoEntryOrDoNotReadStoreNothing) {
    const std::string before = ReadWhole("data/config/schedules.json");
    // A set naming an index that no entry carries, and the row of an entry another writer removed.
    EXPECT_EQ(setRow(Index(1), R"({"index":")" + Index(7) + R"("})"), server::SchedulerTable::kNoSuchEntry);
    auto stale = table->rowAt(Index(1));
    ASSERT_TRUE(stale);
    store()->setRemoteSchedulerConfig(0, std::make_shared<platform::SchedulerConfig>(0, false));
    const std::string emptied = ReadWhole("data/config/schedules.json");
    EXPECT_EQ(table->eraseRequest(stale), server::SchedulerTable::kNoSuchEntry);
    EXPECT_EQ(table->setRequest(stale, JsonOf(R"({"count":2})")), server::SchedulerTable::kNoSuchEntry);
    EXPECT_EQ(ReadWhole("data/config/schedules.json"), emptied);
    EXPECT_NE(before, emptied);
    // A start time that is no time of day is refused by the entry's reader.
    EXPECT_NE(setRow("_new", R"({"start_time":"25:99:00"})"), "");
    EXPECT_NE(setRow("_new", R"({"interval":"often"})"), "");
    // So are the numbers outside the entry's bounds, with them.
    for (const auto& [data, said] : {std::pair{R"({"interval":1441})", "interval out of range (0 to 1440)"},
                                     {R"({"interval":-1})", "interval out of range (0 to 1440)"},
                                     {R"({"count":1441})", "count out of range (0 to 1440)"},
                                     {R"({"count":-3})", "count out of range (0 to 1440)"}})
        EXPECT_EQ(setRow("_new", data), said) << data;
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(eraseRow("_new"), "");
    EXPECT_EQ(request("_new", "##go##", "{}"), "error:not implemented (rowActionRequest)");
}

} // namespace

} // namespace scheduler_table_test
