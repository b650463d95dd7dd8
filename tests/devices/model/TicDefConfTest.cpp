#include "devices/model/TicDefConf.h"

#include "foundation/json/JsonVal.h"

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

// An index or action column that is not a JSON integer is refused; the other fields are assigned
// all the same.
TEST(TicDefConf, V1LineWithAColumnThatIsNotANumberIsRefused) {
    struct Case {
        const char* row;
        long long index;
        long long coefA;
        long long coefB;
        int action;
    } cases[] = {
        {R"(["5","L","","","","n","t",2,3,"u",4])", -1, 2, 3, 4},        // digits in a string
        {R"([5,"L","","","","n","t",2,3,"u",-1])", 5, 2, 3, -1},         // the line says -1 itself
        {R"([5,"L","","","","n","t",2,3,"u",1.5])", 5, 2, 3, -1},        // a real
        {R"([5,"L","","","","n","t",2,3,"u",4294967300])", 5, 2, 3, -1}, // outside 32 bits
        {R"([-1,"L","","","","n","t",2,3,"u",4])", -1, 2, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        TicDefConf record;
        FillNonDefault(record);
        EXPECT_FALSE(record.loadV1Config(nullptr, Json(c.row)));
        EXPECT_EQ(c.index, record.m_index);
        EXPECT_EQ("L", record.m_label);
        EXPECT_EQ("n", record.m_name);
        EXPECT_EQ("t", record.m_tag);
        EXPECT_EQ(c.coefA, record.m_coefA);
        EXPECT_EQ(c.coefB, record.m_coefB);
        EXPECT_EQ("u", record.m_unit);
        EXPECT_EQ(c.action, record.m_ticAction);
    }
}

// The coefficients are only stored and exchanged: one that is not a JSON integer takes its
// default (1 and 0) and the line stands.
TEST(TicDefConf, V1CoefficientThatIsNotANumberTakesItsDefault) {
    struct Case {
        const char* row;
        long long coefA;
        long long coefB;
    } cases[] = {
        {R"([5,"L","","","","n","t","2",3,"u",4])", 1, 3},        // digits in a string
        {R"([5,"L","","","","n","t","",3,"u",4])", 1, 3},         // empty
        {R"([5,"L","","","","n","t",2,null,"u",4])", 2, 0},       // null
        {R"([5,"L","","","","n","t",2,1.5,"u",4])", 2, 0},        // a real
        {R"([5,"L","","","","n","t","0x10","1.0","u",4])", 1, 0}, // both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        TicDefConf record;
        FillNonDefault(record);
        EXPECT_TRUE(record.loadV1Config(nullptr, Json(c.row)));
        EXPECT_EQ(5, record.m_index);
        EXPECT_EQ("L", record.m_label);
        EXPECT_EQ(c.coefA, record.m_coefA);
        EXPECT_EQ(c.coefB, record.m_coefB);
        EXPECT_EQ("u", record.m_unit);
        EXPECT_EQ(4, record.m_ticAction);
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
