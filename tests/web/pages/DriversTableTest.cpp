// The driver table: five rows published in their order, read-only.
#include "web/pages/DriversTable.h"

#include "PagesBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace drivers_table_test {

namespace {

class DriverTable : public tolmtest::PagesBoard {};

TEST_F(DriverTable, FiveReadOnlyRowsInOrder) {
    auto table = std::make_shared<Drivers::DriversTable>(17);
    const char* codes[] = {"modbusRTU", "SMANET", "DELTA", "KACO", "SOLARMAX"};
    long long previous = 0;
    for (const char* code : codes) {
        const std::string path = std::string("config.drivers.") + code;
        EXPECT_EQ(member(path, "index"), code);
        EXPECT_EQ(member(path, "name"), std::string(code) == "modbusRTU" ? "Modbus" : code);
        const long long count = changeCountOf(path);
        EXPECT_GT(count, previous) << code;
        previous = count;
    }
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    (void)model()->sendDataSet(out);
    int rows = 0;
    auto status = out->getValue("status");
    for (size_t i = 0; status && i < status->m_items.size(); ++i)
        rows += status->getItem(i)->getString("path").rfind("config.drivers.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(rows, 5);
    startServer();
    for (const char* code : codes)
        EXPECT_EQ(run(std::string("config.drivers.") + code, "", "{}").body, "Source not found") << code;
}

} // namespace

} // namespace drivers_table_test
