/*
 * Checks the container helpers: sorting without duplicates, joining to text, transforming,
 * comparing through pointers, and merging sequences, maps and sets. The normalizing and inserting
 * functions return how many elements were dropped or refused, not how many remain. Move-only
 * elements are used where a helper must move and not copy. For refused elements the tests also
 * look at the source, which must keep them whole.
 */
#include "foundation/utils/Containers.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace containers_test {

namespace {

using namespace UtilsCpp;

TEST(NormalizeTest, SortsAndRemovesDuplicates) {
    std::vector<int> empty;
    EXPECT_EQ(Normalize(empty), 0u);

    std::vector<std::string> same{"x", "x", "x"};
    // The result is the number removed: three equal strings leave one, so 2.
    EXPECT_EQ(Normalize(same), 2u);
    EXPECT_EQ(same, std::vector<std::string>{"x"});

    std::vector<int> v{5, 1, 3, 1, 5, 2};
    // Six numbers with 1 and 5 twice leave four.
    EXPECT_EQ(Normalize(v), 2u);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 5}));

    // With order and equality objects of the caller: case does not count.
    std::vector<std::string> words{"b", "A", "a", "B"};
    // The order and the equality must agree, since duplicates can be found as neighbours only if
    // the sort puts equal words side by side.
    auto lessNoCase = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    auto equalNoCase = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; };
    EXPECT_EQ(Normalize(words, lessNoCase, equalNoCase), 2u);
    ASSERT_EQ(words.size(), 2u);
    // Whether "A" or "a" survives is left open, so the comparison ignores case.
    EXPECT_EQ(strcasecmp(words[0].c_str(), "a"), 0);
    EXPECT_EQ(strcasecmp(words[1].c_str(), "b"), 0);
}

TEST(ToStringTest, SeparatorOnlyBetweenElements) {
    struct Case {
        std::vector<std::string> items;
        const char* separator;
        std::string expected;
    } cases[] = {
        {{}, ",", ""},
        {{"a"}, ",", "a"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", ""}, "|", "|"},
    };
    // Two empty items still give one separator: it depends on the position, not on whether text
    // was written before.
    for (const Case& c : cases)
        EXPECT_EQ(ToString(c.items, c.separator), c.expected);

    std::set<int> numbers{3, 1, 2};
    // A set is walked in its own order, so 3, 1, 2 comes out sorted.
    EXPECT_EQ(ToString(numbers, "-"), "1-2-3");
    // The caller's function writes the element itself; the separators are still added around it.
    EXPECT_EQ(ToString(
                  numbers, [](std::ostream& out, int n) { out << '<' << n * 10 << '>'; }, " "),
              "<10> <20> <30>");

    std::vector<int> one{1};
    EXPECT_THROW(ToString(one, ""), InvalidArgumentException);
    EXPECT_THROW(ToString(one, nullptr), InvalidArgumentException);
    try {
        // The separator is checked even when there is nothing to join, so a bad call does not pass
        // unseen with an empty container.
        ToString(std::vector<int>{}, "");
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("<ToString()|"), std::string::npos) << e.what();
    }
}

TEST(TransformTest, AppendsResultsInOrder) {
    std::map<int, std::string> m{{2, "two"}, {1, "one"}, {3, "three"}};
    std::vector<std::string> values{"zero"};
    // GetMapElements picks the mapped values, and the map yields them by key. The "zero" already
    // there stays in front.
    Transform(m, values, GetMapElements());
    EXPECT_EQ(values, (std::vector<std::string>{"zero", "one", "two", "three"}));

    std::vector<int> lengths;
    Transform(values, lengths, [](const std::string& s) { return static_cast<int>(s.size()); });
    EXPECT_EQ(lengths, (std::vector<int>{4, 3, 3, 5}));
}

TEST(EqualForSharedPtrsTest, ComparesThePointedObjects) {
    // Each call makes a new object, so equal results cannot come from equal pointers.
    auto p = [](int v) { return std::make_shared<int>(v); };
    std::vector<std::shared_ptr<int>> a{p(1), p(2)}, b{p(1), p(2)}, c{p(1), p(3)}, d{p(1)};
    EXPECT_TRUE(EqualForSharedPtrs(a, b));
    EXPECT_FALSE(EqualForSharedPtrs(a, c));
    // A shorter sequence is unequal even though its elements match the beginning of the other.
    EXPECT_FALSE(EqualForSharedPtrs(a, d));
    EXPECT_TRUE(EqualForSharedPtrs(std::vector<std::shared_ptr<int>>{}, std::vector<std::shared_ptr<int>>{}));

    tolmtest::AssertCapture asserts;
    // The first pair is equal, so the comparison gets as far as the null pointer; that is asserted
    // and counts as unequal.
    std::vector<std::shared_ptr<int>> withNull{p(1), nullptr};
    EXPECT_FALSE(EqualForSharedPtrs(a, withNull));
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("item1 && item2"), std::string::npos);
}

TEST(AppendToSequenceContentNGTest, MovesTheElementsToTheEnd) {
    // unique_ptr cannot be copied, so this compiles only if the elements are moved.
    std::vector<std::unique_ptr<int>> dst, src;
    src.push_back(std::make_unique<int>(1));
    src.push_back(std::make_unique<int>(2));
    AppendToSequenceContentNG(dst, std::move(src));
    ASSERT_EQ(dst.size(), 2u);

    std::vector<std::unique_ptr<int>> more;
    more.push_back(std::make_unique<int>(3));
    more.push_back(std::make_unique<int>(4));
    // The first call met an empty destination; this one must keep the two elements already there.
    AppendToSequenceContentNG(dst, std::move(more));
    ASSERT_EQ(dst.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*dst[i], i + 1);
}

TEST(InsertInMapTest, SequenceKeepsThePresentEntry) {
    struct Entry {
        int key;
        std::string value;
    };
    std::map<int, Entry> m{{1, {1, "old"}}};
    std::vector<Entry> seq{{1, "new"}, {2, "two"}, {2, "again"}, {3, "three"}};
    // Two are refused: key 1 is in the map already, and the second entry with key 2 comes after
    // the first. The earlier entry wins in both cases.
    EXPECT_EQ(InsertSequenceContentInMap(m, std::move(seq), [](const Entry& e) { return e.key; }), 2u);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].value, "old");
    EXPECT_EQ(m[2].value, "two");
    EXPECT_EQ(m[3].value, "three");

    // An lvalue sequence is copied, not moved from.
    std::vector<Entry> kept{{4, "four"}};
    EXPECT_EQ(InsertSequenceContentInMap(m, kept, [](const Entry& e) { return e.key; }), 0u);
    EXPECT_EQ(kept[0].value, "four");
    EXPECT_EQ(m[4].value, "four");
}

TEST(InsertInMapTest, MapContentLeavesRefusedEntriesInTheSource) {
    using Map = std::map<int, std::unique_ptr<std::string>>;
    auto s = [](const char* t) { return std::make_unique<std::string>(t); };

    Map empty, src;
    src.emplace(1, s("a"));
    src.emplace(2, s("b"));
    // Nothing was refused, so the count is 0 and the source ends up empty.
    EXPECT_EQ(InsertMapContentInMapNG(empty, std::move(src)), 0u);
    EXPECT_EQ(empty.size(), 2u);
    EXPECT_TRUE(src.empty());

    Map dst, other;
    dst.emplace(1, s("kept"));
    other.emplace(1, s("refused"));
    other.emplace(5, s("moved"));
    // Key 1 is taken and counted as refused, while key 5 moves over.
    EXPECT_EQ(InsertMapContentInMapNG(dst, std::move(other)), 1u);
    ASSERT_EQ(dst.size(), 2u);
    EXPECT_EQ(*dst[1], "kept");
    EXPECT_EQ(*dst[5], "moved");
    // If the entry had left the source, operator[] would insert a null pointer here, so the check
    // also catches a missing key.
    ASSERT_NE(other[1], nullptr) << "a refused entry must stay whole in the source";
    EXPECT_EQ(*other[1], "refused");
}

TEST(InsertInSetNGTest, CountsTheEqualElements) {
    std::set<std::string> set;
    std::vector<std::string> src{"same", "same"};
    // The first "same" is moved into the set; the second finds it there and is counted.
    EXPECT_EQ(InsertInSetNG(set, std::make_move_iterator(src.begin()), std::make_move_iterator(src.end())), 1u);
    EXPECT_EQ(set, std::set<std::string>{"same"});
    EXPECT_EQ(src[1], "same") << "the refused element is left as it was";

    std::vector<std::string> more{"other", "same"};
    // Plain iterators this time: "other" goes in, and "same" is refused because of the earlier
    // call.
    EXPECT_EQ(InsertInSetNG(set, more.begin(), more.end()), 1u);
    EXPECT_EQ(set.size(), 2u);
}

} // namespace

} // namespace containers_test
