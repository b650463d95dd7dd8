/*
 * Checks the conversions between UTF-8 and single-byte text, into a caller's buffer and into newly
 * allocated text. Tables pair an input and an output size with the expected bytes and status, so
 * that unmappable characters, malformed sequences and short buffers are told apart. Characters
 * without a single byte become '?', while text that does not fit or ends inside a sequence is
 * reported as EWBUF2SHORT. A final round trip ties both directions together.
 */
#include "foundation/base/Charset.h"

#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace charset_test {

namespace {

// Serves both directions. outSz counts the terminator, so "hello" needs 6 and is cut to "hell" at
// 5.
struct Case {
    const char* in;
    size_t outSz;
    const char* out;
    int status;
};

std::string ToIso(const char* in, size_t outSz, int* status) {
    // Filled with 'x' so that a missing terminator shows up as extra characters in the returned
    // text.
    std::string buf(outSz, 'x');
    *status = U_CharsetUtf8ToIso8859(in, buf.data(), outSz);
    return std::string(buf.c_str());
}

TEST(Charset, Utf8ToIso8859) {
    // Some literals are split because a hex escape swallows all hex digits that follow: "\xAC" and
    // "b" written together would be one escape. A broken sequence inside the text gives '?', but
    // one at the very end gives EWBUF2SHORT and keeps what came before.
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA9", 16, "\xE9t\xE9", 0}, // e acute, two bytes each
        {"\xC2\xA4", 16, "\xA4", 0},               // U+00A4 keeps its byte
        {"\xC3\xBF", 16, "\xFF", 0},               // U+00FF, the last single byte
        {"a\xE2\x82\xAC"
         "b",
         16, "a?b", 0}, // euro sign has no byte
        {"\xC5\x81"
         "1\xC4\xB1",
         16, "?1?", 0},                       // L with stroke, dotless i: not other letters
        {"x\xF0\x9F\x98\x80y", 16, "x?y", 0}, // four bytes, one character
        {"a\x80"
         "b",
         16, "ab", 0}, // stray continuation byte dropped
        {"a\xF8\xFF"
         "b",
         16, "ab", 0}, // bytes that start nothing
        {"\xC3"
         "A",
         16, "?A", 0}, // lead without continuation keeps the A
        {"\xE2\x82"
         "A",
         16, "?A", 0}, // cut three-byte sequence inside the text
        {"\xC0\x80"
         "a",
         16, "?a", 0},                     // overlong NUL never ends the text early
        {"\xC1\xBF", 16, "?", 0},          // overlong U+007F
        {"\xE0\x81\x81", 16, "?", 0},      // overlong 'A'
        {"ab\xC3", 16, "ab", EWBUF2SHORT}, // text ends inside a sequence
        {"ab\xF0\x9F\x98", 16, "ab", EWBUF2SHORT},
        {"hello", 5, "hell", EWBUF2SHORT},
        {"hello", 6, "hello", 0},
        {"\xC3\xA9\xC3\xA9", 2, "\xE9", EWBUF2SHORT},
        {"", 1, "", 0},
        {"a", 1, "", EWBUF2SHORT},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(ToIso(c.in, c.outSz, &status), c.out) << c.in;
        EXPECT_EQ(status, c.status) << c.in;
    }
}

TEST(Charset, RefusesNullArguments) {
    char buf[4];
    EXPECT_EQ(U_CharsetUtf8ToIso8859(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_CharsetUtf8ToIso8859("a", nullptr, 4), EWINVAL);
    EXPECT_EQ(U_CharsetUtf8ToIso8859("a", buf, 0), EWINVAL);
    EXPECT_EQ(U_CharsetIsoLatin9ToUtf8(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_CharsetIsoLatin9ToUtf8("a", nullptr, 4), EWINVAL);
    EXPECT_EQ(U_CharsetIsoLatin9ToUtf8("a", buf, 0), EWINVAL);
    // A non-null start value proves that the function clears the result pointer on failure.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(U_CharsetUtf8ToIso8859_2(nullptr, &out), EWINVAL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(U_CharsetUtf8ToIso8859_2("a", nullptr), EWINVAL);
}

TEST(Charset, CodePointToSingleByte) {
    EXPECT_EQ(U_CharsetCodePointToIso8859('A'), 'A');
    EXPECT_EQ(U_CharsetCodePointToIso8859(0xE9), '\xE9');
    EXPECT_EQ(U_CharsetCodePointToIso8859(0xFF), '\xFF');
    EXPECT_EQ(U_CharsetCodePointToIso8859(0x100), '?');
    // The low byte of 0x141 is 0x41, the code of 'A', so plain truncation to a byte would give a
    // wrong letter.
    EXPECT_EQ(U_CharsetCodePointToIso8859(0x141), '?'); // not 'A'
    EXPECT_EQ(U_CharsetCodePointToIso8859(0x20AC), '?');
    EXPECT_EQ(U_CharsetCodePointToIso8859(0x1F600), '?');
}

TEST(Charset, Utf8ToIso8859IntoNewText) {
    char* out = nullptr;
    ASSERT_EQ(U_CharsetUtf8ToIso8859_2("caf\xC3\xA9 \xE2\x82\xAC", &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "caf\xE9 ?");
    // The new text belongs to the caller and is released with free, also when it is empty.
    free(out);

    ASSERT_EQ(U_CharsetUtf8ToIso8859_2("", &out), 0);
    EXPECT_STREQ(out, "");
    free(out);

    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(U_CharsetUtf8ToIso8859_2("ab\xC3", &out), EWBUF2SHORT);
    EXPECT_EQ(out, nullptr);
}

TEST(Charset, Iso8859ToUtf8) {
    // An accented letter grows to two bytes: "caf\xE9" needs 3 + 2 + 1 = 6. With 5 only one byte
    // is left beside the terminator, so the letter is dropped whole.
    const Case cases[] = {
        {"\xE9", 3, "\xC3\xA9", 0},
        {"\xE9", 2, "", EWBUF2SHORT}, // both bytes or none
        {"\xA4", 3, "\xC2\xA4", 0},   // read as ISO-8859-1, not the euro sign
        {"\xFF\x80", 5, "\xC3\xBF\xC2\x80", 0},
        {"caf\xE9", 6, "caf\xC3\xA9", 0},
        {"caf\xE9", 5, "caf", EWBUF2SHORT},
        {"abc", 1, "", EWBUF2SHORT},
        {"", 1, "", 0},
    };
    for (const Case& c : cases) {
        std::string buf(c.outSz, 'x');
        EXPECT_EQ(U_CharsetIsoLatin9ToUtf8(c.in, buf.data(), c.outSz), c.status) << c.in;
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
}

TEST(Charset, EveryByteRoundTrips) {
    std::string all;
    // Starts at 1 because a zero byte would end the text.
    for (int b = 1; b <= 255; b++)
        all.push_back(static_cast<char>(b));
    // Bytes 1 to 127 take one byte and 128 to 255 take two: 127 + 256 + 1 for the terminator is
    // 384, which fits in 600.
    char utf8[600];
    ASSERT_EQ(U_CharsetIsoLatin9ToUtf8(all.c_str(), utf8, sizeof utf8), 0);
    char back[300];
    ASSERT_EQ(U_CharsetUtf8ToIso8859(utf8, back, sizeof back), 0);
    EXPECT_EQ(std::string(back), all);
}

} // namespace

} // namespace charset_test
