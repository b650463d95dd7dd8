/*
 * Checks a row key held in two forms at once: a 64-bit id, and a text made of an underscore and a
 * number, where UINT64_MAX pairs with "_new" for a new row. Setting the id rewrites the text in
 * one fixed form, while setting the text reads the id out of it and keeps the text as given. A
 * text of the wrong shape throws, but one whose number can't be read only trips an assertion,
 * which AssertCapture records. Ordering and equality follow the id.
 */
#include "foundation/json/JsonIndex.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace json_index_test {

namespace {

using UtilsCpp::JsonIndex;

TEST(JsonIndexTest, DefaultIsANewRow) {
    JsonIndex index;
    EXPECT_EQ(index.getId(), UINT64_MAX);
    EXPECT_EQ(index.getIndex(), "_new");
}

TEST(JsonIndexTest, SetIdWritesTheCanonicalText) {
    // Padding to 20 digits, the length of the largest uint64_t, makes texts sort as their ids do.
    // The last ordinary id is 18446744073709551614, since the value above it is taken by the new
    // row.
    const struct {
        uint64_t id;
        const char* text;
    } cases[] = {
        {0, "_00000000000000000000"},  {5, "_00000000000000000005"},
        {42, "_00000000000000000042"}, {18446744073709551614ULL, "_18446744073709551614"},
        {UINT64_MAX, "_new"},
    };
    for (const auto& c : cases) {
        JsonIndex index;
        index.setId(c.id);
        EXPECT_EQ(index.getId(), c.id);
        EXPECT_EQ(index.getIndex(), c.text);
    }
    JsonIndex index;
    index.setId(3);
    index.setNew();
    EXPECT_EQ(index.getId(), UINT64_MAX);
    EXPECT_EQ(index.getIndex(), "_new");
}

TEST(JsonIndexTest, SetIndexKeepsTheTextAsGiven) {
    const struct {
        const char* text;
        uint64_t id;
    } cases[] = {
        {"_7", 7},
        {"_00000000000000000007", 7},
        {"_new", UINT64_MAX},
        {"_ 12", 12}, // leading blanks are skipped
        {"_18446744073709551614", 18446744073709551614ULL},
    };
    tolmtest::AssertCapture asserts;
    for (const auto& c : cases) {
        JsonIndex index;
        index.setIndex(c.text);
        EXPECT_EQ(index.getId(), c.id) << c.text;
        EXPECT_EQ(index.getIndex(), c.text);
    }
    EXPECT_EQ(asserts.count(), 0u);

    // Copying through the id canonicalises the text.
    JsonIndex from, to;
    from.setIndex("_7");
    to.setId(from.getId());
    EXPECT_EQ(to.getIndex(), "_00000000000000000007");
}

TEST(JsonIndexTest, RefusedTextsThrowAndChangeNothing) {
    // Length is checked before the prefix, so "7" gets the length message although it lacks the
    // underscore too.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "au moins 2 caracteres"},    {"_", "au moins 2 caracteres"},   {"7", "au moins 2 caracteres"},
        {"77", "doit commencer par '_'"}, {"x1", "doit commencer par '_'"},
    };
    for (const auto& c : cases) {
        JsonIndex index;
        // A non-default start makes a partial write or a reset to "_new" visible after the throw.
        index.setId(9);
        try {
            index.setIndex(c.text);
            ADD_FAILURE() << "no exception for '" << c.text << "'";
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_EQ(e.GetCode(), 30003);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(index.getId(), 9u);
        EXPECT_EQ(index.getIndex(), "_00000000000000000009");
    }
}

TEST(JsonIndexTest, ANonNumberAfterTheUnderscoreIsReportedAndGivesANewRow) {
    // The whole rest must be a number in range: "_12a" does not give 12, and the last text is
    // 2^64, one past the largest uint64_t.
    for (const char* text : {"_-5", "_12a", "_x", "_18446744073709551616"}) {
        tolmtest::AssertCapture asserts;
        JsonIndex index;
        index.setId(4);
        index.setIndex(text);
        EXPECT_EQ(index.getId(), UINT64_MAX) << text;
        EXPECT_EQ(index.getIndex(), text);
        ASSERT_EQ(asserts.count(), 1u) << text;
        EXPECT_NE(asserts.messages()[0].find("err == 0"), std::string::npos) << asserts.messages()[0];
        EXPECT_NE(asserts.messages()[0].find("getIdFromIndex"), std::string::npos) << asserts.messages()[0];
    }
}

TEST(JsonIndexTest, RowsSortByIdWithTheNewRowLast) {
    std::map<JsonIndex, int> rows;
    JsonIndex a, b, c, d;
    a.setIndex("_new");
    b.setIndex("_00000000000000000010");
    c.setIndex("_9");
    d.setId(0);
    rows[a] = 1;
    rows[b] = 2;
    rows[c] = 3;
    rows[d] = 4;
    std::string order;
    for (const auto& [key, value] : rows)
        order += std::to_string(value);
    // The ids 0, 9, 10 and UINT64_MAX carry 4, 3, 2 and 1; sorting by text would put
    // "_00000000000000000010" before "_9" and give "4231".
    EXPECT_EQ(order, "4321");

    JsonIndex five, fiveCanonical;
    five.setIndex("_5");
    fiveCanonical.setId(5);
    EXPECT_EQ(five, fiveCanonical); // the text plays no part
}

} // namespace

} // namespace json_index_test
