/*
 * Exercises two containers, a vector of strings the width of one pointer and a map of unique keys,
 * and checks their contents after each change. Each test drives one container through a single
 * sequence, so every expectation rests on the steps before it. Two helpers flatten the contents
 * into a value that one comparison can check, order included.
 */
#include "foundation/json/JsonChildren.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace json_children_test {

using UtilsCpp::CompactVector;
using UtilsCpp::SortedMemberMap;

namespace {

std::vector<std::string> Contents(const CompactVector<std::string>& v) {
    return std::vector<std::string>(v.begin(), v.end());
}

std::string Keys(const SortedMemberMap<int>& map) {
    std::string keys;
    for (const auto& [key, value] : map)
        keys += key + "=" + std::to_string(value) + " ";
    return keys;
}

// Strings longer than the short-string buffer show a lost or doubly freed element to the
// sanitizers.
TEST(JsonChildrenTest, VectorGrowsInsertsAndErasesInPlace) {
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    CompactVector<std::string> v;
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.begin(), v.end());
    EXPECT_EQ(sizeof v, sizeof(void*));
    for (int i = 0; i < 100; ++i)
        v.push_back(std::to_string(i) + a);
    ASSERT_EQ(v.size(), 100u);
    EXPECT_EQ(v[99], "99" + a);
    v.push_back(v[0]); // an element of the vector itself, while the block grows
    EXPECT_EQ(v.back(), "0" + a);

    // The vector holds 101 elements here, so this range removes 1 to 99 and leaves the first and
    // its pushed copy, two equal strings.
    v.erase(v.begin() + 1, v.end() - 1);
    EXPECT_EQ(Contents(v), (std::vector<std::string>{"0" + a, "0" + a}));
    v.insert(v.begin() + 1, b);
    v.emplace(v.end(), c);
    // The argument refers to the vector's own last element, which the insertion shifts; the value
    // inserted must still be c.
    v.insert(v.begin(), v[3]);
    EXPECT_EQ(Contents(v), (std::vector<std::string>{c, "0" + a, b, "0" + a, c}));

    CompactVector<std::string> copy = v;
    v.erase(v.begin());
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(v.size(), 4u);
    CompactVector<std::string> moved = std::move(copy);
    EXPECT_TRUE(copy.empty()); // NOLINT: a moved-from vector is empty
    EXPECT_EQ(moved.front(), c);
    moved = v;
    EXPECT_TRUE(moved == v);

    v.resize(6);
    EXPECT_EQ(v[5], "");
    v.resize(1);
    EXPECT_EQ(Contents(v), (std::vector<std::string>{"0" + a}));
    EXPECT_THROW(v.at(1), std::out_of_range);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 1u);
    v.reserve(10);
    EXPECT_EQ(v.capacity(), 10u);
    v.clear();
    EXPECT_TRUE(v.empty());
    v.push_back(b);
    EXPECT_EQ(v.size(), 1u);
}

TEST(JsonChildrenTest, MapKeepsKeysUniqueInByteOrder) {
    SortedMemberMap<int> map;
    // The value is the size before the insertion, so it records arrival order: b gets 0 and the
    // empty key, last in, gets 5.
    for (const char* key : {"b", "a", "aa", "\xC3\xA9", "B", ""})
        map.emplace(std::string(key), static_cast<int>(map.size()));
    EXPECT_EQ(Keys(map), "=5 B=4 a=1 aa=2 b=0 \xC3\xA9=3 ");

    EXPECT_FALSE(map.emplace(std::string("a"), 9).second); // an existing member stays
    EXPECT_FALSE(map.insert_or_assign(std::string("aa"), 7).second);
    EXPECT_TRUE(map.insert_or_assign(std::string("c"), 8).second);
    map["d"] = 6;
    EXPECT_EQ(Keys(map), "=5 B=4 a=1 aa=7 b=0 c=8 d=6 \xC3\xA9=3 ");

    EXPECT_EQ(map.count("aa"), 1u);
    // A key is compared over its full length, so the two bytes 'a' and NUL are not the key "a".
    EXPECT_EQ(map.count(std::string_view("a\0", 2)), 0u);
    EXPECT_EQ(map.find("zz"), map.end());
    EXPECT_EQ(map.at("b"), 0);
    EXPECT_THROW(map.at("x"), std::out_of_range);
    // "ab" is absent and falls between "aa" and "b", so the first key not below it is "b".
    EXPECT_EQ(map.lower_bound("ab")->first, "b");
    EXPECT_EQ(map.upper_bound("b")->first, "c");

    EXPECT_EQ(map.erase("B"), 1u);
    EXPECT_EQ(map.erase("B"), 0u);
    map.erase(map.find("c"));
    EXPECT_EQ(Keys(map), "=5 a=1 aa=7 b=0 d=6 \xC3\xA9=3 ");

    SortedMemberMap<int> copy = map;
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(copy.size(), 6u);
}

} // namespace

} // namespace json_children_test
