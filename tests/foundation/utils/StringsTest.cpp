/*
 * Checks the string helpers, largely with tables of inputs and expected results. Where a helper
 * has both an in-place and a returning form, or a string and a view form, the tests often run the
 * two on the same data, so their results must stay alike. Broken preconditions are counted with
 * AssertCapture, and the helper goes on after the assertion, so several tests also check what it
 * then returns. Missing fields and failed formatting are reported by exceptions.
 */
#include "foundation/utils/Strings.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace strings_test {

namespace {

using namespace UtilsCpp;
using Fields = std::vector<std::string>;
// The "not found" result; FindNth is also given it as a starting position.
constexpr size_t npos = std::string_view::npos;

TEST(StringsTest, IsNullTerminated) {
    std::string text = "abc";
    EXPECT_TRUE(IsNullTerminated(text));
    EXPECT_TRUE(IsNullTerminated(""));
    // The view stops before 'c', so the byte that follows it is not a NUL.
    EXPECT_FALSE(IsNullTerminated(std::string_view(text).substr(0, 2)));
    // A default view has a null data pointer, so there is no terminator to find.
    EXPECT_FALSE(IsNullTerminated(std::string_view()));
}

// Space and '~' are the outermost printable characters; a tab, the two UTF-8 bytes of an accented
// letter, NUL and DEL (0x7F) are refused. An empty text has no offending byte and passes.
TEST(StringsTest, PrintableBytes) {
    EXPECT_TRUE(IsPrintable(""));
    EXPECT_TRUE(IsPrintable("Hello, world ~!"));
    EXPECT_FALSE(IsPrintable("a\tb"));
    EXPECT_FALSE(IsPrintable("caf\xC3\xA9"));
    EXPECT_FALSE(IsPrintable(std::string("a\0b", 3)));
    EXPECT_FALSE(IsPrintable("\x7F"));

    // The explicit length and the appended NUL give eight bytes, of which only 'a' and 'b' are
    // printable, so six are replaced.
    std::string text = std::string("a\tb\r\n\xC3\xA9", 7) + '\0';
    ReplaceNonPrintable(text, '?');
    EXPECT_EQ(text, "a?b?????"); // one replacement per byte, the length unchanged
    EXPECT_EQ(ReplaceNonPrintable(std::string("x\x01y"), '.'), "x.y");
}

TEST(StringsTest, EqualsNoCase) {
    EXPECT_TRUE(EqualsNoCase("Hello", "hELLO"));
    EXPECT_TRUE(EqualsNoCase("", ""));
    EXPECT_FALSE(EqualsNoCase("Hello", "Hell"));
    EXPECT_FALSE(EqualsNoCase("Hello", "Hellp"));
    // Views that are not NUL-terminated, and NUL bytes inside them, compare by their bytes.
    std::string_view text = "rebootX";
    EXPECT_TRUE(EqualsNoCase(text.substr(0, 6), "REBOOT"));
    // The bytes after the NUL count: a comparison of C strings would stop there and call the two
    // equal.
    EXPECT_FALSE(EqualsNoCase(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(StringsTest, CompareNoCase) {
    EXPECT_EQ(CompareNoCase("Hello", "hELLO"), 0);
    EXPECT_EQ(CompareNoCase("", ""), 0);
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(CompareNoCase("abd", "ABC"), 0);
    EXPECT_LT(CompareNoCase("ab", "ABC"), 0); // a prefix sorts first
    EXPECT_GT(CompareNoCase("abc", "AB"), 0);
    // Letters fold to lower case before comparing, as strcasecmp does: '_' (0x5F) sorts before 'a'.
    EXPECT_LT(CompareNoCase("_", "A"), 0);
    // Only ASCII letters fold.
    EXPECT_NE(CompareNoCase("\xC3\xA9", "\xC3\x89"), 0);
}

TEST(StringsTest, CompareNoCaseAssertsViewsThatAreNotTerminated) {
    std::string text = "abcdef";
    tolmtest::AssertCapture asserts;
    // The comparison stays within the views.
    EXPECT_EQ(CompareNoCase(std::string_view(text).substr(0, 3), "ABC"), 0);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(str1)"), std::string::npos);
    // The second argument is checked as well, and the message names the one at fault. "AB" is a
    // prefix of "abc", hence the negative result.
    EXPECT_LT(CompareNoCase("AB", std::string_view(text).substr(0, 3)), 0);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("IsNullTerminated(str2)"), std::string::npos);
}

TEST(StringsTest, FindNth) {
    // nth counts from 0 and starts at pos inclusive, while the result is a position in the whole
    // text. The commas of "a,b,c,d" are at 1, 3 and 5: from pos 1 the comma at 1 is number 0, so
    // nth 1 gives 3. A pos at or past the end finds nothing.
    struct Case {
        std::string_view text;
        char searched;
        uint16_t nth;
        size_t pos;
        size_t found;
    } cases[] = {
        {"a,b,c,d", ',', 0, 0, 1},    {"a,b,c,d", ',', 2, 0, 5},       {"a,b,c,d", ',', 2, 6, npos},
        {"a,b,c,d", ',', 0, 2, 3},    {"a,b,c,d", ',', 1, 1, 3},       {"a,b,c,d", ',', 3, 0, npos},
        {"a,b,c,d", ',', 0, 7, npos}, {"a,b,c,d", ',', 0, npos, npos}, {"", ',', 0, 0, npos},
        {",,,", ',', 2, 0, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindNth(c.text, c.searched, c.nth, c.pos), c.found)
            << c.text << " nth " << c.nth << " from " << c.pos;

    tolmtest::AssertCapture asserts;
    FindNth("abc", '\0', 0, 0);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("searched != '\\0'"), std::string::npos);
}

TEST(StringsTest, FindNthToken) {
    // Field n lies after the n-th separator, so "a,b," has an empty field 2 behind its last comma,
    // and an empty text still has one empty field 0.
    struct Case {
        std::string_view text;
        uint16_t n;
        std::string field;
    } cases[] = {
        {"abc", 0, "abc"}, {"", 0, ""},   {"a,,b", 0, "a"}, {"a,,b", 1, ""},          {"a,,b", 2, "b"},
        {"a,b,", 2, ""},   {",x", 0, ""}, {",x", 1, "x"},   {"+CSQ: 21,99", 1, "99"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNthToken(c.text, ',', c.n), c.field) << c.text << " field " << c.n;
        EXPECT_EQ(FindNthTokenAsStringView(c.text, ',', c.n), c.field) << c.text << " field " << c.n;
    }
    // The view points into the text.
    std::string_view text = "k=v";
    // No copy is made: the view starts at the 'v' inside the text and is valid only as long as
    // that text is.
    EXPECT_EQ(FindNthTokenAsStringView(text, '=', 1).data(), text.data() + 2);
}

TEST(StringsTest, FindNthTokenThrowsWhenSeparatorsAreMissing) {
    // Each n is one more than the number of separators, the first field that does not exist:
    // "a,b," has fields 0 to 2, so 3 throws.
    for (auto [text, n] : {std::pair<std::string_view, uint16_t>{"abc", 1}, {"", 1}, {"a,b", 2}, {"a,b,", 3}}) {
        try {
            FindNthToken(text, ',', n);
            ADD_FAILURE() << "nothing thrown for " << text << " field " << n;
        } catch (const DataNotFoundException& e) {
            EXPECT_EQ(e.GetCode(), EWNODATA);
            std::string what = e.what();
            // The message names the view form although FindNthToken was called: the string form
            // gets its result, and its exception, from there.
            EXPECT_NE(what.find("FindNthTokenAsStringView"), std::string::npos) << what;
            EXPECT_NE(what.find("Data not found"), std::string::npos) << what;
        }
    }
}

// Without a separator the whole text is the last token; after a trailing separator the last token
// is empty.
TEST(StringsTest, FindLastToken) {
    EXPECT_EQ(FindLastToken("a/b/c", '/'), "c");
    EXPECT_EQ(FindLastToken("a/b/", '/'), "");
    EXPECT_EQ(FindLastToken("abc", '/'), "abc");
    EXPECT_EQ(FindLastToken("", '/'), "");
    EXPECT_EQ(FindLastTokenAsStringView("/x", '/'), "x");
}

TEST(StringsTest, Tokenize) {
    // n separators give n + 1 fields and empty ones are kept, so ",,," gives four. The exception
    // is an empty text, which gives no field at all, whereas FindNthToken finds an empty field 0
    // in it.
    struct Case {
        std::string_view text;
        Fields fields;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {",", {"", ""}},           {"", {}}, {"abc", {"abc"}}, {"a,b,", {"a", "b", ""}},
        {",a", {"", "a"}},        {",,,", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tokenize(c.text, ','), c.fields) << c.text;
        Fields out;
        Tokenize(c.text, ',', &out);
        EXPECT_EQ(out, c.fields) << c.text;
    }
}

TEST(StringsTest, TokenizeAssertsItsPreconditionsAndGoesOn) {
    tolmtest::AssertCapture asserts;
    // The old content is asserted but not cleared, so the new fields are appended behind it.
    Fields out{"old"};
    Tokenize("a:b", ':', &out);
    EXPECT_EQ(out, (Fields{"old", "a", "b"}));
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("output->empty()"), std::string::npos);

    // The call returns after the assertion and does not write through the null pointer.
    Tokenize("a:b", ':', nullptr);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("output != nullptr"), std::string::npos);

    Tokenize("a:b", '\0');
    ASSERT_EQ(asserts.count(), 3u);
    EXPECT_NE(asserts.messages()[2].find("separator != '\\0'"), std::string::npos);
}

TEST(StringsTest, Trim) {
    // Blank means space, tab, CR, LF, VT and FF. Each function works on its own end only, and
    // blanks inside the text stay.
    struct Case {
        std::string text;
        std::string left;
        std::string right;
    } cases[] = {
        {"  \t\r\n\v\f ", "", ""}, {"", "", ""},
        {" a b ", "a b ", " a b"}, {"\r\nOK\r\n", "OK\r\n", "\r\nOK"},
        {"x", "x", "x"},           {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, // a byte above 0x7F is not blank
    };
    for (const auto& c : cases) {
        std::string left = c.text;
        TrimLeft(left);
        EXPECT_EQ(left, c.left);
        std::string right = c.text;
        TrimRight(right);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(TrimLeft(std::string(c.text)), c.left);
        EXPECT_EQ(TrimRight(std::string(c.text)), c.right);
    }

    // With a character given, that one is trimmed in place of the blanks. The five zeros go and
    // the '5' stops the trimming; a text made of that character alone becomes empty.
    std::string text = "1.500000";
    TrimRight(text, '0');
    EXPECT_EQ(text, "1.5");
    EXPECT_EQ(TrimRight(std::string("/a/b///"), '/'), "/a/b");
    EXPECT_EQ(TrimRight(std::string("0000"), '0'), "");
    EXPECT_EQ(TrimRight(std::string("a0 "), '0'), "a0 "); // only that character, only at the end
}

TEST(StringsTest, UnQuote) {
    // The opening mark is looked for only at the start and the closing one only at the end,
    // independently, so a text with just one of them loses that one. At most one mark goes from
    // each end: three quotes leave one, and a lone quote leaves an empty text.
    struct Case {
        std::string text;
        char open;
        char close;
        std::string result;
    } cases[] = {
        {"\"", '"', '"', ""},         {"\"\"", '"', '"', ""},     {"", '"', '"', ""},
        {"\"abc\"", '"', '"', "abc"}, {"\"abc", '"', '"', "abc"}, {"abc\"", '"', '"', "abc"},
        {"[x]", '[', ']', "x"},       {"]x[", '[', ']', "]x["},   {"\"\"\"", '"', '"', "\""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        UnQuote(text, c.open, c.close);
        EXPECT_EQ(text, c.result) << c.text;
        EXPECT_EQ(UnQuote(std::string(c.text), c.open, c.close), c.result) << c.text;
    }
}

TEST(StringsTest, CaseChanges) {
    // Only ASCII letters change, so the bytes of a UTF-8 character stay intact.
    EXPECT_EQ(Upper(std::string("caf\xC3\xA9 ok")), "CAF\xC3\xA9 OK");
    EXPECT_EQ(Lower(std::string("CAF\xC3\x89 OK")), "caf\xC3\x89 ok");
    EXPECT_EQ(Upper(std::string("ab\0cd", 5)), "AB"); // the text ends at its first NUL
    EXPECT_EQ(Lower(std::string()), "");

    std::string text = "MiXeD 123";
    Lower(text);
    EXPECT_EQ(text, "mixed 123");
    Upper(text);
    EXPECT_EQ(text, "MIXED 123");

    EXPECT_EQ(UpperFirstChar(std::string("eth0")), "Eth0");
    EXPECT_EQ(UpperFirstChar(std::string("")), "");
    // The first byte, 0xC3, is not an ASCII letter, so nothing changes.
    EXPECT_EQ(UpperFirstChar(std::string("\xC3\xA9t\xC3\xA9")), "\xC3\xA9t\xC3\xA9");
}

TEST(StringsTest, Replace) {
    // The search goes on behind the inserted text; otherwise replacing "a" by "aa" would never
    // end. An empty searched text would match everywhere, so it leaves the text as it is.
    struct Case {
        std::string text;
        std::string searched;
        std::string replacement;
        std::string result;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, // inserted text is not searched again
        {"aaaa", "aa", "a", "aa"},    // occurrences do not overlap
        {"a.b.c", ".", "", "abc"},    {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},           {"%ip%:%port%", "%ip%", "127.0.0.1", "127.0.0.1:%port%"},
        {"abc", "", "z", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Replace(c.text, c.searched, c.replacement), c.result) << c.text;
}

TEST(StringsTest, ToHexStringIsLowerCaseWithoutPrefixAndPadsToEightDigits) {
    using internal::ToHexString_t;
    // The second argument asks for the padding: 0x1234 has four digits and gets four zeros in
    // front, while without padding zero still gives one digit.
    EXPECT_EQ(ToHexString_t<int>(0x2B, false), "2b");
    EXPECT_EQ(ToHexString_t<int>(0, false), "0");
    EXPECT_EQ(ToHexString_t<int>(0x1234, true), "00001234");
    EXPECT_EQ(ToHexString_t<int>(-1, false), "ffffffff"); // the bits of the value, not a sign
    EXPECT_EQ(ToHexString_t<int>(0x7fffffff, true), "7fffffff");
}

TEST(StringsTest, StringFormatGivesTheExactTextOrThrows) {
    EXPECT_EQ(UtilsCpp::string_format("Serial %d - ", 1), "Serial 1 - ");
    EXPECT_EQ(UtilsCpp::string_format("%s", ""), "");
    // Long enough that the result, 5002 characters with the brackets, would show any cut at a
    // smaller buffer size.
    const std::string longText(5000, 'x');
    EXPECT_EQ(UtilsCpp::string_format("<%s>", longText.c_str()), "<" + longText + ">");
    // A wide character that has no multibyte form in the "C" locale: the conversion fails.
    const wchar_t unpaired[] = {static_cast<wchar_t>(0xD800), 0};
    const char* format = "%ls";
    try {
        (void)UtilsCpp::string_format(format, unpaired);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error during formatting.");
    }
}

} // namespace

} // namespace strings_test
