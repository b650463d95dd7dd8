#include "foundation/json/CompactKey.h"
#include "foundation/json/JsonVal.h"
#include "support/CompactTextChecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace compact_key_test {

using tolmtest::CompactTextBytes;
using UtilsCpp::CompactKey;
using UtilsCpp::JsonVal;

namespace {

// The lengths around the inline limit and a few long ones.
const std::vector<size_t> kLengths = {0, 1, 6, 7, 8, 9, 15, 16, 100, 1000};

void ExpectHolds(const CompactKey& key, const std::string& expected) {
    ASSERT_EQ(key.size(), expected.size());
    EXPECT_EQ(key.view(), expected);
    EXPECT_EQ(std::string(key.data(), key.size()), expected);
    EXPECT_EQ(key.onHeap(), expected.size() > CompactKey::kInline);
}

// The key of the member of `object` stored under `name`.
const CompactKey& KeyOf(const JsonVal& object, std::string_view name) {
    return object.m_attribs.find(name)->first;
}

// Copies of a long key hold its one block; each holder dropped in any order leaves the others
// intact, which the sanitizers check.
TEST(CompactKeyTest, HoldsEveryByteAndSharesItsBlockWithCopies) {
    EXPECT_EQ(sizeof(CompactKey), 8u);
    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        const std::string expected = CompactTextBytes(n);
        auto key = std::make_unique<CompactKey>(expected);
        ExpectHolds(*key, expected);

        CompactKey copy(*key);
        ExpectHolds(copy, expected);
        EXPECT_EQ(copy.sharesBlockWith(*key), n > CompactKey::kInline);
        CompactKey assigned(std::string(n + 3, 'x'));
        assigned = copy;
        EXPECT_EQ(assigned.sharesBlockWith(*key), n > CompactKey::kInline);
        key.reset(); // the first holder goes first
        ExpectHolds(copy, expected);
        ExpectHolds(assigned, expected);

        tolmtest::ExpectMovesAndConverts(copy, expected, ExpectHolds);
        EXPECT_EQ("[" + assigned + "]", "[" + expected + "]");
    }
}

TEST(CompactKeyTest, AssignmentBetweenEveryPairOfLengths) {
    tolmtest::ExpectAssignmentsBetweenLengths<CompactKey>(
        kLengths, ExpectHolds, [](const std::string& source, size_t, CompactKey& target, CompactKey& copied) {
            copied.swap(target);
            ExpectHolds(copied, source);
            ExpectHolds(target, source);
        });
}

// The order of the members: unsigned bytes, a prefix first, a NUL an ordinary byte, on both sides
// of the inline limit.
TEST(CompactKeyTest, ComparesInUnsignedByteOrder) {
    using namespace std::string_literals;
    struct Case {
        std::string a, b;
        int order; // -1: a first, 0: equal, 1: b first
    };
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "ab", -1},
        {"Z", "a", -1},
        {"\x7F", "\x80", -1},
        {"z", "\xC3\xA9", -1},
        {"a\0b"s, "a\0c"s, -1},
        {"a", "a\0"s, -1},
        {"a\0"s, "a\x01"s, -1},
        {"", "\0"s, -1},
        {"\xFF", "\x01\x01", 1},
        {"abcdefg", "abcdefh", -1},
        {"abcdef\xFF", "abcdefg", 1},
        {"\x80zzzzzz", "\x7F", 1},
        {"abcdefg", "abcdefg", 0},
        {std::string(7, 'k'), std::string(8, 'k'), -1},
        {std::string(8, 'k'), std::string(7, 'k') + "l", -1},
        {std::string(20, 'k'), std::string(20, 'k'), 0},
        {std::string(20, 'k') + "\x90", std::string(20, 'k') + "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        const CompactKey a(c.a), b(c.b);
        const auto expected = c.order < 0   ? std::strong_ordering::less
                              : c.order > 0 ? std::strong_ordering::greater
                                            : std::strong_ordering::equal;
        EXPECT_EQ(a <=> b, expected);
        EXPECT_EQ(b <=> a, 0 <=> (a <=> b)); // and the other way round
        EXPECT_EQ(a <=> std::string_view(c.b), expected);
        EXPECT_EQ(b == a, c.order == 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a == c.b, c.order == 0);
    }
    EXPECT_FALSE(CompactKey(std::string_view("key\0x", 5)) == "key");
    EXPECT_EQ(std::hash<CompactKey>()(CompactKey("thresholds")), std::hash<std::string_view>()("thresholds"));
}

// The members of one document under the same long key share one block, and keep it when the
// document that made them is gone; keys that fall on the same slot of the parser, or repeat
// in one object (the last one wins), are read as written all the same.
TEST(CompactKeyTest, ParsedDocumentSharesItsLongKeys) {
    std::string text = "[";
    for (int i = 0; i < 3; ++i)
        text += std::string(i ? "," : "") + R"({"thresholds":[1],"register":)" + std::to_string(i) + R"(,"name":"x"})";
    text += R"(,{)";
    for (int i = 0; i < 300; ++i)
        text += (i ? "," : "") + std::string("\"variable_number_") + std::to_string(i) + "\":" + std::to_string(i);
    text += R"(,"variable_number_7":"last","esc\u00e9aped key":1}])";

    auto doc = std::make_shared<JsonVal>();
    doc->parse(text);
    ASSERT_EQ(doc->m_items.size(), 4u);
    const JsonVal& first = *doc->m_items[0];
    for (size_t i = 1; i < 3; ++i) {
        const JsonVal& other = *doc->m_items[i];
        EXPECT_TRUE(KeyOf(other, "thresholds").sharesBlockWith(KeyOf(first, "thresholds")));
        EXPECT_TRUE(KeyOf(other, "register").sharesBlockWith(KeyOf(first, "register")));
        EXPECT_FALSE(KeyOf(other, "name").onHeap());
        EXPECT_EQ(other.getNumber("register", -1), static_cast<int64_t>(i));
    }
    const JsonVal& many = *doc->m_items[3];
    ASSERT_EQ(many.m_attribs.size(), 301u);
    for (int i = 0; i < 300; ++i) {
        if (i != 7) {
            EXPECT_EQ(many.getNumber("variable_number_" + std::to_string(i), -1), i);
        }
    }
    EXPECT_EQ(many.getString("variable_number_7"), "last");
    EXPECT_EQ(many.getNumber("esc\xC3\xA9"
                             "aped key",
                             -1),
              1);

    JsonVal copy;
    copy.copyFrom(doc);
    EXPECT_TRUE(KeyOf(*copy.m_items[1], "thresholds").sharesBlockWith(KeyOf(first, "thresholds")));
    const std::string written = doc->toJson(0);
    doc.reset();
    EXPECT_EQ(copy.toJson(0), written);
    JsonVal again;
    again.parse(written);
    EXPECT_EQ(again.toJson(0), written);
}

// A real written with all its digits stays in the value's own bytes up to 18 of them.
TEST(CompactKeyTest, NumberTokensUpTo18BytesStayInTheValue) {
    JsonVal doc;
    doc.parse("[3.1234567890123457,-0.12345678901234567,123.45678901234568]");
    ASSERT_EQ(doc.m_items.size(), 3u);
    EXPECT_EQ(doc.m_items[0]->m_text, "3.1234567890123457");
    EXPECT_FALSE(doc.m_items[0]->m_text.onHeap());
    EXPECT_EQ(doc.m_items[1]->m_text, "-0.12345678901234567");
    EXPECT_TRUE(doc.m_items[1]->m_text.onHeap());
    EXPECT_EQ(doc.m_items[2]->m_text, "123.45678901234568");
    EXPECT_DOUBLE_EQ(doc.m_items[2]->m_double, 123.45678901234568);
}

// Trees that share key blocks, copied and dropped on several threads at once: the count of
// holders is atomic (ThreadSanitizer checks the handover).
TEST(CompactKeyTest, SharedKeysAreCopiedAndDroppedOnSeveralThreads) {
    auto doc = std::make_shared<JsonVal>();
    doc->parse(R"([{"thresholds":1,"register_long":2},{"thresholds":3,"register_long":4}])");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([source = doc->m_items[static_cast<size_t>(t % 2)]] {
            for (int i = 0; i < 200; ++i) {
                JsonVal copy;
                copy.copyFrom(source);
                CompactKey key = copy.m_attribs.begin()->first;
                if (key.view() != "register_long")
                    std::abort();
            }
        });
    }
    doc.reset(); // the threads' items hold the last references
    for (auto& thread : threads)
        thread.join();
}

} // namespace

} // namespace compact_key_test
