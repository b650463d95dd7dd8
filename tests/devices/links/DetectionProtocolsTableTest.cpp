/*
 * Checks that building the table of detection protocols publishes its 24 fixed rows in index
 * order, each under a path that ends in its index text.
 */
#include "devices/links/DetectionProtocolsTable.h"

#include "support/RecordingWebValuePublisher.h"

#include <gtest/gtest.h>

namespace detection_protocols_table_test {

namespace {

std::string indexText(uint64_t id) {
    UtilsCpp::JsonIndex index;
    index.setId(id);
    return index.getIndex();
}

TEST(DetectionProtocolsTable, PublishesTheFixedRowsInOrder) {
    // Has to exist before the table, which publishes its rows while it is being constructed.
    tolmtest::ScopedWebValuePublisher web;
    Device::DeviceDetectionProtocolsArray table;

    auto live = web->live();
    ASSERT_EQ(live.size(), 24u);
    // With 24 live values and 24 publications, each row went out exactly once.
    auto publications = web->publications();
    ASSERT_EQ(publications.size(), 24u);
    for (size_t i = 0; i < publications.size(); ++i)
        EXPECT_EQ(publications[i].path, "status.detectionProtocols." + indexText(i));

    // Rows 0 and 1 share alias and name and differ in protocol alone, so an alias does not
    // identify a row.
    struct Case {
        int id;
        const char* alias;
        const char* name;
        const char* protocol;
    };
    for (const Case& c :
         {Case{0, "ABB-Sunspec", "SunSpec", "modbusRTU"}, Case{1, "ABB-Sunspec", "SunSpec", "modbusTCP"},
          Case{2, "Delta-Solivia", "DELTA", "DELTA"}, Case{3, "Delta-Sunspec", "SunSpec", "modbusTCP"},
          Case{19, "Solarmax", "SOLARMAX", "SOLARMAX"}, Case{23, "SunSpec", "SunSpec", "modbusRTU"}}) {
        const auto& fields = table.rows().at(c.id)->m_fields;
        EXPECT_EQ(fields.m_index.getIndex(), indexText(c.id));
        EXPECT_EQ(fields.m_alias, c.alias);
        EXPECT_EQ(fields.m_name, c.name);
        EXPECT_EQ(fields.m_protocol, c.protocol);
    }
    // Looking for single key and value pairs keeps the check independent of the other fields in
    // the row.
    const std::string row2 = web->latest("status.detectionProtocols." + indexText(2));
    EXPECT_NE(row2.find("\"alias\":\"Delta-Solivia\""), std::string::npos) << row2;
    EXPECT_NE(row2.find("\"index\":\"" + indexText(2) + "\""), std::string::npos) << row2;
}

} // namespace

} // namespace detection_protocols_table_test
