#include "foundation/json/CompactString.h"
#include "foundation/json/JsonVal.h"
#include "support/CompactTextChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace compact_string_test {

using tolmtest::CompactTextBytes;
using UtilsCpp::CompactString;
using UtilsCpp::JsonVal;

namespace {

// The lengths around the inline limit and the heap block classes.
const std::vector<size_t> kLengths = {0, 1, 7, 8, 15, 16, 17, 18, 19, 23, 24, 25, 255, 256, 257, 1000, 5000};

void ExpectHolds(const CompactString& s, const std::string& expected) {
    ASSERT_EQ(s.size(), expected.size());
    EXPECT_EQ(s.view(), expected);
    EXPECT_EQ(s.c_str()[s.size()], '\0'); // always terminated for C readers
    EXPECT_EQ(s.onHeap(), expected.size() > CompactString::kInline);
}

TEST(CompactStringTest, HoldsEveryByteAcrossTheInlineLimit) {
    EXPECT_EQ(sizeof(CompactString), 19u);
    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        const std::string expected = CompactTextBytes(n);
        CompactString s(expected);
        ExpectHolds(s, expected);

        CompactString copy(s);
        ExpectHolds(copy, expected);
        tolmtest::ExpectMovesAndConverts(copy, expected, ExpectHolds);
        ExpectHolds(s, expected);
    }
}

TEST(CompactStringTest, AssignmentBetweenEveryPairOfLengths) {
    tolmtest::ExpectAssignmentsBetweenLengths<CompactString>(
        kLengths, ExpectHolds, [](const std::string& source, size_t to, CompactString&, CompactString&) {
            CompactString viewed(std::string(to, 'z'));
            viewed = std::string_view(source);
            ExpectHolds(viewed, source);
        });
}

// Growing byte by byte, by runs and from its own bytes, checked against std::string doing the
// same; a source inside the string being freed by the growth shows to the sanitizers.
TEST(CompactStringTest, AppendingMatchesStdString) {
    CompactString s;
    std::string expected;
    for (size_t i = 0; i < 600; ++i) {
        const char c = static_cast<char>(i % 251);
        s.push_back(c);
        expected.push_back(c);
        if (i % 97 == 0) {
            s += CompactTextBytes(i % 20);
            expected += CompactTextBytes(i % 20);
        }
    }
    ExpectHolds(s, expected);

    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        CompactString own(CompactTextBytes(n));
        std::string ownExpected = CompactTextBytes(n);
        own.append(own.view()); // its own bytes, while the block may move
        ownExpected.append(ownExpected);
        ExpectHolds(own, ownExpected);
        own.assign(own.view().substr(own.size() / 3)); // a tail of itself
        ownExpected.assign(ownExpected.substr(ownExpected.size() / 3));
        ExpectHolds(own, ownExpected);
        own.append(3, '\0');
        ownExpected.append(3, '\0');
        ExpectHolds(own, ownExpected);
    }

    CompactString cut(CompactTextBytes(300));
    cut.resize(16);
    EXPECT_EQ(cut.view(), CompactTextBytes(16));
    EXPECT_EQ(cut.c_str()[16], '\0');
    cut.resize(40, '!');
    EXPECT_EQ(cut.view(), CompactTextBytes(16) + std::string(24, '!'));
    cut.pop_back();
    EXPECT_EQ(cut.size(), 39u);
    cut.clear();
    ExpectHolds(cut, "");
    cut.assign(5, 'q');
    ExpectHolds(cut, "qqqqq");
}

// Unsigned byte order, as std::string's: bytes from 0x80 come after ASCII, a prefix comes first,
// and a NUL is an ordinary byte.
TEST(CompactStringTest, ComparesInUnsignedByteOrder) {
    using namespace std::string_literals;
    struct Case {
        std::string a, b;
        int order; // -1: a first, 0: equal, 1: b first
    };
    const std::string longPrefix(20, 'p');
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "ab", -1},
        {"ab", "b", -1},
        {"Z", "a", -1},
        {"\x7F", "\x80", -1},
        {"\x80", "\xFF", -1},
        {"z", "\xC3\xA9", -1},
        {"a\0b"s, "a\0c"s, -1},
        {"a", "a\0"s, -1},
        {"a\0"s, "a\0"s, 0},
        {longPrefix, longPrefix + "\x01", -1},
        {longPrefix + "\x90", longPrefix + "a", 1},
        {std::string(15, 'k'), std::string(16, 'k'), -1},
        {std::string(16, 'k'), std::string(15, 'k') + "l", -1},
        {std::string(18, 'k'), std::string(19, 'k'), -1},
        {std::string(19, 'k'), std::string(18, 'k') + "l", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        const CompactString a(c.a), b(c.b);
        const auto expected = c.order < 0   ? std::strong_ordering::less
                              : c.order > 0 ? std::strong_ordering::greater
                                            : std::strong_ordering::equal;
        EXPECT_EQ(a <=> b, expected);
        EXPECT_EQ(a <=> std::string_view(c.b), expected);
        EXPECT_EQ(std::string_view(c.a) <=> b, expected);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a == c.b, c.order == 0);
        EXPECT_EQ((c.a < c.b), (a < b)); // the same order as std::string's
    }
    EXPECT_TRUE(CompactString("key") == "key");
    EXPECT_FALSE(CompactString("key\0x", 5) == "key"); // a C string stops at its NUL, the text does not
}

TEST(CompactStringTest, ALengthPastTheLimitIsRefusedAndChangesNothing) {
    if (sizeof(size_t) > 4) {
        EXPECT_EQ(CompactString::max_size(), size_t{UINT32_MAX});
    }
    const size_t limit = CompactString::max_size();
    for (size_t n : {size_t{3}, size_t{40}}) {
        SCOPED_TRACE(n);
        CompactString s(CompactTextBytes(n));
        // Each is refused before any block is asked for.
        EXPECT_THROW(s.resize(limit + 1), std::length_error);
        EXPECT_THROW(s.append(limit - n + 1, 'x'), std::length_error);
        EXPECT_THROW(s.assign(limit + 1, 'x'), std::length_error);
        ExpectHolds(s, CompactTextBytes(n));
    }
}

// What the callers of the JSON model do with a text and a key.
TEST(CompactStringTest, ConvertsAndJoinsAsStdString) {
    const CompactString key("name");
    const std::string joined = key + ": " + CompactString(std::string(20, 'v'));
    EXPECT_EQ(joined, "name: " + std::string(20, 'v'));
    EXPECT_EQ("[" + key, "[name");
    const std::string_view view = key;
    EXPECT_EQ(view, "name");
    const std::string text = true ? key : std::string();
    EXPECT_EQ(text, "name");
    EXPECT_EQ(key.find('m'), 2u);
    EXPECT_EQ(key.substr(1, 2), "am");
    EXPECT_TRUE(key.starts_with("na"));
    EXPECT_EQ(std::hash<CompactString>()(key), std::hash<std::string_view>()("name"));
}

// A value's texts and keys on both sides of the inline limit, with escapes that make a text
// grow from inline to a heap block while it is read, written back byte for byte.
TEST(CompactStringTest, JsonTextsAndKeysAcrossTheLimitRoundTrip) {
    if (sizeof(void*) == 8) { // the value's weight in a large document
        EXPECT_EQ(sizeof(JsonVal), 64u);
    }
    // A text's heap block is found through an aligned pointer, as the leak checker looks for it:
    // an unaligned one made every text alive at the exit a leak.
    const JsonVal value;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&value.m_text) % alignof(char*), 0u);
    EXPECT_EQ(sizeof(JsonVal::AttribMap::value_type), 8 + sizeof(std::shared_ptr<JsonVal>));
    JsonVal doc;
    for (size_t n : kLengths) {
        std::string text(n, 'a');
        if (n > 2)
            text[n - 2] = '\n'; // escaped in the text, read back through the escape
        doc.setAttribString(std::string(n, 'k'), text);
        doc.setAttribString("e" + std::string(n, 'k') + "\t", text);
    }
    const std::string json = doc.toJson(0);
    JsonVal back;
    back.parse(json);
    EXPECT_EQ(back.toJson(0), json);
    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        std::string text(n, 'a');
        if (n > 2)
            text[n - 2] = '\n';
        EXPECT_EQ(back.getString(std::string(n, 'k')), text);
        EXPECT_EQ(back.getString("e" + std::string(n, 'k') + "\t"), text);
    }
    JsonVal unicode;
    unicode.parse("\"" + std::string(14, 'u') + "\\u00e9\\ud83d\\ude00\"");
    EXPECT_EQ(unicode.m_text, std::string(14, 'u') + "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(unicode.m_text.onHeap());
}

} // namespace

} // namespace compact_string_test
