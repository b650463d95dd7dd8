#include "devices/model/TicDefConf.h"

#include "foundation/json/JsonVal.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tic_def_conf_test {

namespace {

using si::TicDefConf;
using UtilsCpp::JsonVal;

std::shared_ptr<JsonVal> Json(const std::string& text) {
    auto value = std::make_shared<JsonVal>();
    value->parse(text);
    return value;
}

// A record whose every field differs from the defaults, to see what a read changes.
void FillNonDefault(TicDefConf& record) {
    record.m_index = 77;
    record.m_label = "OLD";
    record.m_ticAction = 9;
    record.m_tag = "oldTag";
    record.m_name = "oldName";
    record.m_coefA = 5;
    record.m_coefB = 6;
    record.m_unit = "oldUnit";
}

std::vector<std::string> Strings(const JsonVal& line) {
    std::vector<std::string> texts;
    for (const auto& item : line.m_items) {
        EXPECT_EQ(JsonVal::TYPE_STRING, item->m_type);
        texts.push_back(item->m_text);
    }
    return texts;
}

TEST(TicDefConf, V1LineFillsEveryFieldAndUnusedColumnsAreNotRead) {
    TicDefConf record;
    EXPECT_TRUE(record.loadV1Config(nullptr, Json(R"([3,"PAPP","x","y","z","Power","P",2,-7,"VA",4,"extra"])")));
    EXPECT_EQ(3, record.m_index);
    EXPECT_EQ("PAPP", record.m_label);
    EXPECT_EQ("Power", record.m_name);
    EXPECT_EQ("P", record.m_tag);
    EXPECT_EQ(2, record.m_coefA);
    EXPECT_EQ(-7, record.m_coefB);
    EXPECT_EQ("VA", record.m_unit);
    EXPECT_EQ(4, record.m_ticAction);
}

TEST(TicDefConf, ShortV1LineIsRefusedAndChangesNothing) {
    TicDefConf record;
    FillNonDefault(record);
    TicDefConf before;
    FillNonDefault(before);
    EXPECT_FALSE(record.loadV1Config(nullptr, Json(R"([0,"PAPP","","","","","",1,0,""])")));
    EXPECT_TRUE(record == before);
    EXPECT_FALSE(record.loadV1Config(nullptr, Json(R"({"0":1})"))) << "not an array";
    EXPECT_FALSE(record.loadV1Config(nullptr, nullptr));
    EXPECT_TRUE(record == before);
}

// A number column that is not a JSON integer (the file's reader makes a whole decimal number
// one), an index or action of -1 and an action beyond 32 bits are refused: each costs its own
// field alone, kept as it was, and the rest of the line is taken. Read over a label in force,
// and as a new label, which a refused index leaves out.
TEST(TicDefConf, V1NumberCellRefusedKeepsItsFieldAndTheLineStands) {
    struct Case {
        const char* row;
        const char* refused; // the column named
        long long index;
        long long coefA;
        long long coefB;
        int action;
    } cases[] = {
        {R"(["5","L","","","","n","t",2,3,"u",4])", "Index", 77, 2, 3, 4}, // digits in a string
        {R"([-1,"L","","","","n","t",2,3,"u",4])", "Index", 77, 2, 3, 4},
        {R"([5,"L","","","","n","t","2",3,"u",4])", "CoefA", 5, 5, 3, 4},
        {R"([5,"L","","","","n","t","",3,"u",4])", "CoefA", 5, 5, 3, 4}, // empty
        {R"([5,"L","","","","n","t",2,null,"u",4])", "CoefB", 5, 2, 6, 4},
        {R"([5,"L","","","","n","t",2,1.5,"u",4])", "CoefB", 5, 2, 6, 4}, // a real
        {R"([5,"L","","","","n","t",2,3,"u",-1])", "Action", 5, 2, 3, 9}, // the line says -1 itself
        {R"([5,"L","","","","n","t",2,3,"u",1.5])", "Action", 5, 2, 3, 9},
        {R"([5,"L","","","","n","t",2,3,"u",4294967300])", "Action", 5, 2, 3, 9}, // outside 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto status = std::make_shared<tolmtest::RecordingStatusLog>();
        TicDefConf record;
        FillNonDefault(record);
        EXPECT_TRUE(record.readV1Row(std::make_shared<tolmtest::OfflineConnection>(status), Json(c.row), true));
        EXPECT_EQ(c.index, record.m_index);
        EXPECT_EQ("L", record.m_label);
        EXPECT_EQ("n", record.m_name);
        EXPECT_EQ("t", record.m_tag);
        EXPECT_EQ(c.coefA, record.m_coefA);
        EXPECT_EQ(c.coefB, record.m_coefB);
        EXPECT_EQ("u", record.m_unit);
        EXPECT_EQ(c.action, record.m_ticAction);
        ASSERT_EQ(1u, status->texts().size());
        EXPECT_EQ(0u, status->texts()[0].find("Invalid value for TIC_" + std::string(c.refused) + " ("))
            << status->texts()[0];
        EXPECT_NE(std::string::npos, status->texts()[0].find("an integer expected; the value in force is kept"));

        TicDefConf fresh;
        EXPECT_EQ(std::string(c.refused) != "Index", fresh.loadV1Config(nullptr, Json(c.row)))
            << "a new label has no index in force";
    }
}

// A line of a label in force that stops short keeps the fields of the columns it does not reach.
TEST(TicDefConf, V1LineCutShortKeepsTheColumnsItDoesNotReach) {
    const std::vector<std::string> full = {"5", "L", "", "", "", "n", "t", "2", "3", "u", "4"};
    for (const auto& column : TicDefConf::v1Columns()) {
        SCOPED_TRACE(column.key);
        TicDefConf record;
        FillNonDefault(record);
        TicDefConf before;
        FillNonDefault(before);
        auto line = std::make_shared<JsonVal>();
        line->resize(0);
        for (size_t place = 0; place < column.place; ++place)
            if (place == 0 || place == 7 || place == 8 || place == 10)
                line->addItemNumber(std::stoll(full[place]));
            else
                line->addItemString(full[place]);
        const bool read = record.readV1Row(nullptr, line, true);
        if (column.place < 2) {
            EXPECT_FALSE(read) << "the label is needed to find the label in force";
            continue;
        }
        ASSERT_TRUE(read);
        auto written = std::make_shared<JsonVal>();
        record.saveV1Config(nullptr, written);
        auto kept = std::make_shared<JsonVal>();
        before.saveV1Config(nullptr, kept);
        const std::vector<std::string> cells = Strings(*written->m_items[0]);
        const std::vector<std::string> inForce = Strings(*kept->m_items[0]);
        for (const auto& other : TicDefConf::v1Columns())
            EXPECT_EQ(other.place < column.place ? full[other.place] : inForce[other.place], cells[other.place])
                << other.key;
    }
}

TEST(TicDefConf, V1FormOfADefaultRecordAndBack) {
    TicDefConf record;
    auto rows = std::make_shared<JsonVal>();
    record.saveV1Config(nullptr, rows);
    ASSERT_EQ(1u, rows->m_items.size());
    EXPECT_EQ((std::vector<std::string>{"0", "", "", "", "", "", "", "1", "0", "", "0"}), Strings(*rows->m_items[0]));

    TicDefConf full;
    FillNonDefault(full);
    full.m_index = -9223372036854775807LL - 1;
    full.saveV1Config(nullptr, rows);
    ASSERT_EQ(2u, rows->m_items.size()) << "each save appends one line";
    EXPECT_EQ((std::vector<std::string>{"-9223372036854775808", "OLD", "", "", "", "oldName", "oldTag", "5", "6",
                                        "oldUnit", "9"}),
              Strings(*rows->m_items[1]));
}

TEST(TicDefConf, JsonFormKeepsDefaultsForMissingKeysAndReportsABadNumber) {
    TicDefConf record;
    EXPECT_EQ("", record.fromJson(R"({"index":12,"label":"BASE","other":true})"));
    EXPECT_EQ(12, record.m_index);
    EXPECT_EQ("BASE", record.m_label);
    EXPECT_EQ(0, record.m_ticAction);
    EXPECT_EQ(1, record.m_coefA);
    EXPECT_EQ(0, record.m_coefB);
    EXPECT_EQ("", record.m_tag);
    EXPECT_EQ("", record.m_name);
    EXPECT_EQ("", record.m_unit);

    EXPECT_EQ("ticAction non numérique", record.fromJson(R"({"ticAction":"4"})"));
    EXPECT_EQ(0, record.m_ticAction);

    TicDefConf copy;
    FillNonDefault(record);
    EXPECT_EQ("", copy.fromJsonVal(record.toJsonVal()));
    EXPECT_TRUE(copy == record);
    EXPECT_EQ("ticonf", record.getConfigName());
}

} // namespace

} // namespace tic_def_conf_test
