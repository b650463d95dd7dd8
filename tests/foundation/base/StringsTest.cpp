#include "foundation/base/Strings.h"

#include "foundation/base/Status.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace strings_test {

namespace {

using tolmtest::AssertCapture;

// A buffer with a canary byte behind the size the function under test is told, so that a
// write past the size shows.
struct Guarded {
    explicit Guarded(size_t size) : size(size), bytes(size + 1, '#') {}
    char* data() { return bytes.data(); }
    bool canaryIntact() const { return bytes[size] == '#'; }
    size_t size;
    std::vector<char> bytes;
};

bool AssertedWith(const AssertCapture& capture, const std::string& expression, const std::string& function) {
    for (const auto& m : capture.messages())
        if (m.find("***** [ASSERT] " + expression + " failed in " + function + " (") == 0)
            return true;
    return false;
}

int VPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, ...) U_PRINTF_LIKE(4, 5);
int VPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVPrintf2(buf, bufSz, written, format, args);
    va_end(args);
    return ret;
}

int VEllipsis2(char* buf, size_t bufSz, size_t* written, const char* format, ...) U_PRINTF_LIKE(4, 5);
int VEllipsis2(char* buf, size_t bufSz, size_t* written, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVPrintfWithEllipsis2(buf, bufSz, written, format, args);
    va_end(args);
    return ret;
}

// ---- formatting -----------------------------------------------------------------------------

TEST(StringsPrintf, FitsOrIsCutAndStaysTerminated) {
    struct Case {
        size_t size;
        const char* arg;
        const char* expected;
        int status;
        size_t written;
    } cases[] = {
        {16, "abcdef", "<abcdef>", 0, 8},         {9, "abcdef", "<abcdef>", 0, 8},
        {8, "abcdef", "<abcdef", EWBUF2SHORT, 7}, {4, "abcdef", "<ab", EWBUF2SHORT, 3},
        {1, "abcdef", "", EWBUF2SHORT, 0},        {4, "", "<>", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " arg " << c.arg);
        Guarded g(c.size);
        size_t written = 99;
        EXPECT_EQ(U_StrPrintf2(g.data(), c.size, &written, "<%s>", c.arg), c.status);
        EXPECT_STREQ(g.data(), c.expected);
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(g.canaryIntact());

        Guarded g2(c.size);
        EXPECT_EQ(U_StrPrintf(g2.data(), c.size, "<%s>", c.arg), c.status);
        EXPECT_STREQ(g2.data(), c.expected);

        Guarded g3(c.size);
        written = 99;
        EXPECT_EQ(VPrintf2(g3.data(), c.size, &written, "<%s>", c.arg), c.status);
        EXPECT_STREQ(g3.data(), c.expected);
        EXPECT_EQ(written, c.written);
    }
}

TEST(StringsPrintf, BadArgumentsAreAssertedAndGiveInvalid) {
    AssertCapture capture;
    char buf[8] = "keep";
    const char* noFormat = nullptr;
    size_t written = 99;
    EXPECT_EQ(U_StrPrintf2(nullptr, 8, &written, "x"), EWINVAL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(U_StrPrintf(buf, 0, "x"), EWINVAL);
    EXPECT_EQ(U_StrPrintf(buf, sizeof buf, noFormat), EWINVAL);
    EXPECT_EQ(U_StrPrintfWithEllipsis(buf, sizeof buf, noFormat), EWINVAL);
    EXPECT_EQ(U_StrAppendf(buf, 0, "x"), EWINVAL);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(capture.count(), 5u);
    EXPECT_TRUE(AssertedWith(capture, "buf != NULL && bufSz > 0 && format != NULL", "U_StrVPrintf2"));
}

TEST(StringsPrintf, FormattingFailureGivesMinusOneAndAnEmptyText) {
    // A wide character that the "C" locale cannot represent makes the system formatting fail.
    char buf[16] = "old";
    size_t written = 99;
    EXPECT_EQ(U_StrPrintf2(buf, sizeof buf, &written, "a%lsb", L"\u00e9"), -1);
    EXPECT_EQ(written, 0u);
    EXPECT_STREQ(buf, "");
}

TEST(StringsPrintf, EllipsisMarksACutText) {
    struct Case {
        size_t size;
        const char* text;
        const char* expected;
        int status;
    } cases[] = {
        {12, "12345678", "12345678", 0},
        {12, "123456789", "12345678...", EWBUF2SHORT}, // would have fitted, still ellipsed
        {12, "1234567890", "12345678...", EWBUF2SHORT},
        {12, "123456789012345", "12345678...", EWBUF2SHORT},
        {5, "1", "1", 0},
        {5, "12", "1...", EWBUF2SHORT},
        {2048, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " text " << c.text);
        Guarded g(c.size);
        EXPECT_EQ(U_StrPrintfWithEllipsis(g.data(), c.size, "%s", c.text), c.status);
        EXPECT_STREQ(g.data(), c.expected);
        EXPECT_TRUE(g.canaryIntact());

        Guarded g2(c.size);
        size_t written = 99;
        EXPECT_EQ(VEllipsis2(g2.data(), c.size, &written, "%s", c.text), c.status);
        EXPECT_STREQ(g2.data(), c.expected);
        EXPECT_EQ(written, strlen(c.expected));
    }
}

TEST(StringsPrintf, EllipsisIntoFourBytesOrLessIsAssertedAndFormatsPlainly) {
    AssertCapture capture;
    char buf[4];
    size_t written = 99;
    EXPECT_EQ(VEllipsis2(buf, sizeof buf, &written, "%s", "abcdef"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(U_StrPrintfWithEllipsis(buf, 2, "%d", 7), 0);
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_TRUE(AssertedWith(capture, "FALSE", "U_StrVPrintfWithEllipsis2"));
}

TEST(StringsPrintf, AppendfFormatsAfterTheExistingText) {
    char buf[12] = "ab";
    EXPECT_EQ(U_StrAppendf(buf, sizeof buf, "-%d", 42), 0);
    EXPECT_STREQ(buf, "ab-42");
    EXPECT_EQ(U_StrAppendf(buf, sizeof buf, "-%s", "xyzuvw"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "ab-42-xyzuv");
    // The buffer is now full: an empty append still fits, anything else is cut.
    EXPECT_EQ(U_StrAppendf(buf, sizeof buf, "%s", ""), 0);
    EXPECT_EQ(U_StrAppendf(buf, sizeof buf, "z"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "ab-42-xyzuv");

    // No NUL within the size: no room at all, and nothing past the size is read or written.
    Guarded g(4);
    memcpy(g.data(), "abcd", 4);
    EXPECT_EQ(U_StrAppendf(g.data(), 4, "x"), EWNOROOM);
    EXPECT_EQ(std::string(g.data(), 4), "abcd");
    EXPECT_TRUE(g.canaryIntact());
}

// ---- copying and appending ------------------------------------------------------------------

TEST(StringsCopy, CopyAndCopyNCutToTheSize) {
    struct Case {
        const char* what;
        size_t size;
        size_t count; // 0: U_StrCopy
        const char* expected;
        int status;
    } cases[] = {
        {"copy into 4", 4, 0, "abc", EWBUF2SHORT},
        {"copy into 6", 6, 0, "abcde", EWBUF2SHORT},
        {"copy into 7", 7, 0, "abcdef", 0},
        {"copy into 1", 1, 0, "", EWBUF2SHORT},
        {"count 3 into 10", 10, 3, "abc", 0},
        {"count 3 into 4", 4, 3, "abc", 0},
        {"count 10 into 4", 4, 10, "abc", EWBUF2SHORT},
        {"count 10 into 10", 10, 10, "abcdef", 0},
        {"count 6 into 6", 6, 6, "abcde", EWBUF2SHORT},
        {"count 7 into 7", 7, 7, "abcdef", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded g(c.size);
        int ret =
            c.count == 0 ? U_StrCopy(g.data(), c.size, "abcdef") : U_StrCopyN(g.data(), c.size, "abcdef", c.count);
        EXPECT_EQ(ret, c.status);
        EXPECT_STREQ(g.data(), c.expected);
        EXPECT_TRUE(g.canaryIntact());
    }
}

TEST(StringsCopy, CopyNReadsNoFurtherThanItNeeds) {
    // A source that is not terminated within count characters is fine for U_StrCopyN.
    const char raw[3] = {'x', 'y', 'z'};
    char buf[8];
    EXPECT_EQ(U_StrCopyN(buf, sizeof buf, raw, 3), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(U_StrCopyN(buf, 3, raw, 3), EWBUF2SHORT);
    EXPECT_STREQ(buf, "xy");
}

TEST(StringsCopy, BadArgumentsAreAssertedAndGiveInvalid) {
    AssertCapture capture;
    char buf[8] = "keep";
    EXPECT_EQ(U_StrCopy(nullptr, 8, "x"), EWINVAL);
    EXPECT_EQ(U_StrCopy(buf, 0, "x"), EWINVAL);
    EXPECT_EQ(U_StrCopy(buf, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_StrCopyN(buf, sizeof buf, nullptr, 2), EWINVAL);
    EXPECT_EQ(U_StrAppend(buf, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_StrConvert2(buf, sizeof buf, "x", nullptr), EWINVAL);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(capture.count(), 6u);
    EXPECT_TRUE(AssertedWith(capture, "dst != NULL && dstSz > 0 && src != NULL", "U_StrCopy"));
}

TEST(StringsCopy, AppendCopiesIntoTheRemainingRoom) {
    char buf[8] = "ab";
    EXPECT_EQ(U_StrAppend(buf, sizeof buf, "cd"), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(U_StrAppend(buf, sizeof buf, "efgh"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "abcdefg");
    // Seven characters in eight bytes: nothing more fits.
    EXPECT_EQ(U_StrAppend(buf, sizeof buf, "h"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(U_StrAppend(buf, sizeof buf, ""), 0);

    Guarded g(4);
    memcpy(g.data(), "wxyz", 4);
    EXPECT_EQ(U_StrAppend(g.data(), 4, "a"), EWNOROOM);
    EXPECT_EQ(std::string(g.data(), 4), "wxyz");
    EXPECT_TRUE(g.canaryIntact());
}

TEST(StringsCopy, ConvertRunsEveryCharacterThroughTheFunction) {
    char buf[8];
    EXPECT_EQ(U_StrConvert2(buf, sizeof buf, "aBc-1\xc3\xa9", toupper), 0);
    EXPECT_STREQ(buf, "ABC-1\xc3\xa9"); // bytes above 127 pass untouched in the "C" locale
    EXPECT_EQ(U_StrConvert2(buf, 4, "abcdef", toupper), EWBUF2SHORT);
    EXPECT_STREQ(buf, "ABC");

    char inPlace[] = "MiXeD";
    EXPECT_EQ(U_StrConvert2(inPlace, sizeof inPlace, inPlace, tolower), 0);
    EXPECT_STREQ(inPlace, "mixed");
    char shorter[] = "MiXeD";
    EXPECT_EQ(U_StrConvert2(shorter, 3, shorter, tolower), EWBUF2SHORT);
    EXPECT_STREQ(shorter, "mi");
}

// ---- trimming and replacing -----------------------------------------------------------------

TEST(StringsTrim, LeftSkipsWhiteSpaceWithoutChangingTheText) {
    char text[] = " \t\r\n\v\fword ";
    EXPECT_EQ(U_StrTrimLeft(text), text + 6);
    EXPECT_STREQ(text, " \t\r\n\v\fword ");
    const char* blank = "   ";
    EXPECT_STREQ(U_StrTrimLeft(blank), "");
    EXPECT_EQ(U_StrTrimLeft(static_cast<char*>(nullptr)), nullptr);
}

TEST(StringsTrim, RightAndEndLineOverwriteTheTail) {
    struct Case {
        const char* text;
        bool endLine;
        const char* expected;
    } cases[] = {
        {"value \t\r\n", false, "value"},
        {"  in between  x ", false, "  in between  x"},
        {" \t ", false, ""},
        {"", false, ""},
        {"caf\xc3\xa9 ", false, "caf\xc3\xa9"},
        {"line\r\n\n", true, "line"},
        {"line \r\n", true, "line "},
        {"\r\n", true, ""},
        {"no newline", true, "no newline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        size_t len = s.size();
        char* ret = c.endLine ? U_StrTrimEndLine(s.data(), len) : U_StrTrimRight(s.data(), len);
        EXPECT_EQ(ret, s.data());
        EXPECT_STREQ(s.c_str(), c.expected);
        // Every trimmed byte is overwritten, not only the first one.
        for (size_t i = strlen(c.expected); i < len; ++i)
            EXPECT_EQ(s[i], '\0') << "at " << i;
    }
    EXPECT_EQ(U_StrTrimRight(nullptr, 3), nullptr);
}

TEST(StringsTrim, WrongLengthIsAssertedAndNeverReadPast) {
    AssertCapture capture;
    // A length beyond the text: trimming stays within the text.
    Guarded g(6);
    memcpy(g.data(), "ab  \0", 6);
    EXPECT_EQ(U_StrTrimRight(g.data(), 40), g.data());
    EXPECT_STREQ(g.data(), "ab");
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_TRUE(AssertedWith(capture, "n == len && text[len] == '\\0'", "U_StrTrimRight"));

    // A length short of the text: only the first `len` characters are looked at.
    char text[] = "ab cd";
    EXPECT_EQ(U_StrTrimRight(text, 3), text);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(capture.count(), 2u);
}

TEST(StringsTrim, UnQuote) {
    struct Case {
        const char* text;
        char open, close;
        const char* expected;
        size_t offset;
    } cases[] = {
        {"\"x\"", '"', '"', "x", 1},     {"\"\"", '"', '"', "", 1},   {"\"", '"', '"', "\"", 0},
        {"\"x", '"', '"', "\"x", 0},     {"x\"", '"', '"', "x\"", 0}, {"[a b]", '[', ']', "a b", 1},
        {"[a b[", '[', ']', "[a b[", 0}, {"", '"', '"', "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        char* ret = U_StrUnQuote(s.data(), s.size(), c.open, c.close);
        EXPECT_EQ(ret, s.data() + c.offset);
        EXPECT_STREQ(ret, c.expected);
    }
    EXPECT_EQ(U_StrUnQuote(nullptr, 2, '"', '"'), nullptr);
}

TEST(StringsTrim, ReplaceCharAndNonPrintable) {
    char text[] = "a b c";
    EXPECT_EQ(U_StrReplaceChar(text, ' ', '_'), 0);
    EXPECT_STREQ(text, "a_b_c");
    char ctl[] = "a\tb\x01\x7f\xc3\xa9~";
    EXPECT_EQ(U_StrReplaceNonPrintable(ctl, '?'), 0);
    EXPECT_STREQ(ctl, "a?b????~");

    AssertCapture capture;
    EXPECT_EQ(U_StrReplaceChar(nullptr, 'a', 'b'), EWINVAL);
    EXPECT_EQ(U_StrReplaceChar(text, '\0', 'b'), EWINVAL);
    EXPECT_EQ(U_StrReplaceNonPrintable(nullptr, '?'), EWINVAL);
    EXPECT_STREQ(text, "a_b_c");
    EXPECT_EQ(capture.count(), 3u);
}

// ---- searching and counting -----------------------------------------------------------------

TEST(StringsSearch, FindCharWithinTheLength) {
    const char* text = "abcabc";
    EXPECT_EQ(U_StrFindChar3(text, 6, 'c'), text + 2);
    EXPECT_EQ(U_StrFindChar3(text, 2, 'c'), nullptr);
    EXPECT_EQ(U_StrFindChar3(text, 100, 'x'), nullptr); // stops at the NUL
    EXPECT_EQ(U_StrFindChar3(text, 0, 'a'), nullptr);
    EXPECT_EQ(U_StrFindChar3(text, 6, '\0'), nullptr);
    EXPECT_EQ(U_StrFindChar3(static_cast<const char*>(nullptr), 6, 'a'), nullptr);
    const char embedded[] = "ab\0c";
    EXPECT_EQ(U_StrFindChar3(embedded, 4, 'c'), nullptr);
}

TEST(StringsSearch, RfindFirstOfSearchesBackwards) {
    const char* path = "/a/b.c/d";
    EXPECT_EQ(U_StrRfindFirstOf(path, 8, "/."), path + 6);
    EXPECT_EQ(U_StrRfindFirstOf(path, 6, "/."), path + 4);
    EXPECT_EQ(U_StrRfindFirstOf(path, 1, "/"), path);
    EXPECT_EQ(U_StrRfindFirstOf(path, 8, "xyz"), nullptr);
    EXPECT_EQ(U_StrRfindFirstOf(path, 8, ""), nullptr);
    EXPECT_EQ(U_StrRfindFirstOf(path, 0, "/"), nullptr);
    EXPECT_EQ(U_StrRfindFirstOf(static_cast<const char*>(nullptr), 3, "/"), nullptr);
    // A length beyond the text starts at the text's end.
    const char* shortText = "x/y";
    EXPECT_EQ(U_StrRfindFirstOf(shortText, 50, "/"), shortText + 1);
}

TEST(StringsSearch, CountSubstringCountsOverlappingMatches) {
    struct Case {
        const char* text;
        const char* pattern;
        size_t count;
    } cases[] = {
        {"aaa", "aa", 2}, {"abcabc", "abc", 2}, {"abc", "abcd", 0}, {"abc", "", 0},
        {"", "a", 0},     {nullptr, "a", 0},    {"a", nullptr, 0},  {"a;b;;c", ";", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U_StrCountSubstring(c.text, c.pattern), c.count)
            << (c.text ? c.text : "(null)") << " / " << (c.pattern ? c.pattern : "(null)");
}

TEST(StringsSearch, ScanSubstringCopiesTheFirstWord) {
    struct Case {
        const char* text;
        size_t size;
        const char* expected;
        int status;
    } cases[] = {
        {"  first second", 16, "first", 0}, {"word", 16, "word", 0}, {"\tlongword x", 5, "long", 0}, {"ab", 1, "", 0},
        {"   \n", 16, "", EWREAD},          {"", 16, "", EWREAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Guarded g(c.size);
        g.data()[0] = '\0';
        EXPECT_EQ(U_StrScanSubstring(c.text, g.data(), c.size), c.status);
        EXPECT_STREQ(g.data(), c.expected);
        EXPECT_TRUE(g.canaryIntact());
    }
    AssertCapture capture;
    char buf[4];
    EXPECT_EQ(U_StrScanSubstring(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_StrScanSubstring("a", buf, 0), EWINVAL);
    EXPECT_EQ(capture.count(), 2u);
}

// ---- tokenizing -----------------------------------------------------------------------------

std::vector<std::string> Tokens(const char* text, const char* delims, size_t size, std::vector<int>* statuses) {
    std::vector<std::string> tokens;
    const char* cursor = text;
    std::vector<char> buf(size);
    for (int guard = 0; guard < 100; ++guard) {
        size_t len = 999;
        int ret = U_StrGetToken(&cursor, delims, buf.data(), size, &len);
        statuses->push_back(ret);
        if (ret == EWNODATA)
            break;
        EXPECT_EQ(len, strlen(buf.data()));
        tokens.emplace_back(buf.data());
    }
    return tokens;
}

TEST(StringsToken, GetTokenSplitsAtEveryDelimiter) {
    struct Case {
        const char* text;
        const char* delims;
        size_t size;
        std::vector<std::string> tokens;
        std::vector<int> statuses;
    } cases[] = {
        {"a,,b", ",", 8, {"a", "", "b"}, {0, 0, 0, EWNODATA}},
        {"a,", ",", 8, {"a", ""}, {0, 0, EWNODATA}},
        {"", ",", 8, {""}, {0, EWNODATA}},
        {"key=val ue;x", "=;", 8, {"key", "val ue", "x"}, {0, 0, 0, EWNODATA}},
        {"toolong,ok", ",", 4, {"too", "ok"}, {EWBUF2SHORT, 0, EWNODATA}},
        {"toolong", ",", 4, {"too"}, {EWBUF2SHORT, EWNODATA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> statuses;
        EXPECT_EQ(Tokens(c.text, c.delims, c.size, &statuses), c.tokens);
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(StringsToken, CursorMovesPastTheDelimiterOrToNull) {
    char text[] = "/usr/lib";
    char* cursor = text;
    char buf[8];
    EXPECT_EQ(U_StrGetToken(&cursor, "/", buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(cursor, text + 1);
    EXPECT_EQ(U_StrSkipToken(&cursor, "/"), 0);
    EXPECT_EQ(cursor, text + 5);
    EXPECT_EQ(U_StrSkipToken(&cursor, "/"), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(U_StrSkipToken(&cursor, "/"), EWNODATA);
    EXPECT_EQ(U_StrGetToken(&cursor, "/", buf, sizeof buf, nullptr), EWNODATA);
}

TEST(StringsToken, BadArgumentsAreAssertedAndGiveInvalid) {
    AssertCapture capture;
    const char* cursor = "a,b";
    char buf[4];
    size_t len = 9;
    EXPECT_EQ(U_StrGetToken(static_cast<const char**>(nullptr), ",", buf, sizeof buf, &len), EWINVAL);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(U_StrGetToken(&cursor, "", buf, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_StrGetToken(&cursor, nullptr, buf, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_StrGetToken(&cursor, ",", nullptr, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_StrGetToken(&cursor, ",", buf, 0, nullptr), EWINVAL);
    EXPECT_EQ(U_StrSkipToken(&cursor, ""), EWINVAL);
    EXPECT_STREQ(cursor, "a,b");
    EXPECT_EQ(capture.count(), 6u);
}

// ---- memory ---------------------------------------------------------------------------------

TEST(StringsMemory, IsFilled) {
    const uint8_t ff[5] = {0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t mixed[5] = {0xff, 0xff, 0xff, 0xff, 0xfe};
    EXPECT_TRUE(U_MemIsFilled(ff, sizeof ff, 0xff));
    EXPECT_FALSE(U_MemIsFilled(ff, sizeof ff, 0x00));
    EXPECT_FALSE(U_MemIsFilled(mixed, sizeof mixed, 0xff));
    EXPECT_TRUE(U_MemIsFilled(mixed, 4, 0xff));
    EXPECT_TRUE(U_MemIsFilled(mixed + 4, 1, 0xfe));

    AssertCapture capture;
    EXPECT_TRUE(U_MemIsFilled(ff, 0, 0x00));
    EXPECT_FALSE(U_MemIsFilled(nullptr, 4, 0x00));
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_TRUE(AssertedWith(capture, "buffer != NULL && bufSz > 0", "U_MemIsFilled"));
}

TEST(StringsMemory, CompareAsUnsignedBytes) {
    struct Case {
        std::string a, b;
        size_t count;
        int result;
        size_t index;
    } cases[] = {
        {"abc", "abc", 3, 0, U_MEM_NO_DIFFERENCE},
        {"abc", "abd", 3, -1, 2},
        {"abd", "abc", 3, 1, 2},
        {"abd", "abc", 2, 0, U_MEM_NO_DIFFERENCE},
        {"\x80", "\x7f", 1, 1, 0}, // unsigned: 0x80 is the greater
        {std::string("a\0b", 3), std::string("a\0c", 3), 3, -1, 2},
        {"", "", 0, 0, U_MEM_NO_DIFFERENCE},
    };
    for (const auto& c : cases) {
        size_t index = 5;
        EXPECT_EQ(U_MemCompare(c.a.data(), c.b.data(), c.count, &index), c.result) << c.a << " / " << c.b;
        EXPECT_EQ(index, c.index) << c.a << " / " << c.b;
    }
    EXPECT_EQ(U_MemCompare("a", "b", 1, nullptr), -1);
}

TEST(StringsMemory, Compare2OrdersByContentThenLength) {
    struct Case {
        std::string a, b;
        int result;
        size_t index;
    } cases[] = {
        {"abc", "ab", 1, 2}, {"ab", "abc", -1, 2}, {"ab", "ab", 0, U_MEM_NO_DIFFERENCE},
        {"b", "abc", 1, 0},  {"", "a", -1, 0},     {"", "", 0, U_MEM_NO_DIFFERENCE},
    };
    for (const auto& c : cases) {
        size_t index = 5;
        EXPECT_EQ(U_MemCompare2(c.a.data(), c.a.size(), c.b.data(), c.b.size(), &index), c.result)
            << c.a << " / " << c.b;
        EXPECT_EQ(index, c.index) << c.a << " / " << c.b;
    }
}

} // namespace

} // namespace strings_test
