/*
 * Runs the two URL encoders and the decoder through tables of input and expected text, then
 * through their limits. The three share one contract: the input size bounds the read, a NUL ends
 * it sooner, and output that does not fit is cut but still terminated. The round trip ties encoder
 * and decoder together, so a change to the escaping on one side shows up there.
 */
#include "foundation/base/UrlEncode.h"

#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace url_encode_test {

namespace {

struct Case {
    const char* in;
    const char* out;
};

// Escaping works byte by byte: the two UTF-8 bytes C3 A9 become two escapes, with upper-case
// digits.
TEST(UrlEncode, AllEncodesEverythingButUnreserved) {
    const Case cases[] = {
        {"a b/c", "a%20b%2Fc"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"100%+#?&=", "100%25%2B%23%3F%26%3D"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Counting the NUL gives the empty text size 1; size 0 would be refused as a missing
        // argument.
        EXPECT_EQ(0, U_UrlEncodingAll(c.in, strlen(c.in) + 1, buf, sizeof buf)) << c.in;
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// Only the slash is exempt, and leading, doubled and trailing ones survive unchanged. A percent
// sign is escaped again, so encoding an already encoded path changes it.
TEST(UrlEncode, PathElementsKeepSeparators) {
    const Case cases[] = {
        {"/data/my file.csv", "/data/my%20file.csv"},
        {"dir/", "dir/"},
        {"a//b~c/", "a//b~c/"},
        {"/", "/"},
        {"//x y//", "//x%20y//"},
        {"no slash", "no%20slash"},
        {"a/%/b", "a/%25/b"},
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_EQ(0, U_UrlEncodingPathElements(c.in, strlen(c.in) + 1, buf, sizeof buf)) << c.in;
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// A plus sign stays a plus rather than becoming a space, and a percent sign without two hex digits
// after it is copied as it is.
TEST(UrlEncode, DecodingUndoesEncoding) {
    const Case cases[] = {
        {"a%20b%2Fc", "a b/c"}, {"1+1", "1+1"}, {"%41%62", "Ab"}, {"50%", "50%"}, {"%zz", "%zz"},
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_EQ(0, U_UrlDecoding(c.in, strlen(c.in), buf, sizeof buf)) << c.in;
        EXPECT_STREQ(c.out, buf) << c.in;
    }
    // A size that counts the NUL, or more, reads the text up to its NUL only.
    char buf[16];
    EXPECT_EQ(0, U_UrlDecoding("x%20y", 100, buf, sizeof buf));
    EXPECT_STREQ("x y", buf);
}

TEST(UrlEncode, DecodedNulIsRefused) {
    // "a%00b" would otherwise come out as "a": a command would name another file.
    char buf[16] = "junk";
    // The buffer starts as "junk" to show that a refusal empties it instead of leaving old
    // content.
    EXPECT_EQ(EWINVAL, U_UrlDecoding("a%00b", 5, buf, sizeof buf));
    EXPECT_STREQ("", buf);
}

TEST(UrlEncode, ShortBufferCutsAndTerminates) {
    char buf[8];
    // Eight bytes hold seven characters and the NUL. The cut may split an escape, here leaving
    // "%2", so a text returned with EWBUF2SHORT is not fit for decoding.
    EXPECT_EQ(EWBUF2SHORT, U_UrlEncodingAll("a b c d", 7, buf, sizeof buf));
    EXPECT_STREQ("a%20b%2", buf);
    EXPECT_EQ(EWBUF2SHORT, U_UrlEncodingPathElements("/abc/def/ghi", 13, buf, sizeof buf));
    EXPECT_STREQ("/abc/de", buf);
    // Eight characters, so just the final slash lacks room.
    EXPECT_EQ(EWBUF2SHORT, U_UrlEncodingPathElements("abcdefg/", 9, buf, sizeof buf));
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_EQ(EWBUF2SHORT, U_UrlDecoding("abcdefghij", 10, buf, sizeof buf));
    EXPECT_STREQ("abcdefg", buf);
}

TEST(UrlEncode, EveryByteSurvivesTheRoundTrip) {
    // Every byte but NUL, in both cases of escape digits: decoding gives the text back.
    std::string text;
    for (int c = 1; c < 256; ++c)
        text += static_cast<char>(c);
    // At most three characters for each of 255 bytes, 765 plus the NUL, so this cannot run short.
    char encoded[1024];
    ASSERT_EQ(0, U_UrlEncodingAll(text.c_str(), text.size() + 1, encoded, sizeof encoded));
    char decoded[512];
    ASSERT_EQ(0, U_UrlDecoding(encoded, sizeof encoded, decoded, sizeof decoded));
    EXPECT_EQ(text, decoded);
    ASSERT_EQ(0, U_UrlDecoding("%c3%A9%2f%2F", 13, decoded, sizeof decoded));
    EXPECT_STREQ("\xc3\xa9//", decoded);
}

TEST(UrlEncode, SizeBoundsTheText) {
    // A text without NUL within its size is read up to the size only.
    const char unterminated[] = {'a', ' ', 'b', '/', 'c'};
    char buf[32];
    EXPECT_EQ(0, U_UrlEncodingAll(unterminated, 3, buf, sizeof buf));
    EXPECT_STREQ("a%20b", buf);
    EXPECT_EQ(0, U_UrlEncodingPathElements(unterminated, 4, buf, sizeof buf));
    EXPECT_STREQ("a%20b/", buf);
    // The size ends inside the second escape, so its two characters are copied literally.
    EXPECT_EQ(0, U_UrlDecoding("%41%4", 5, buf, sizeof buf));
    EXPECT_STREQ("A%4", buf);
}

// Each call spoils a single argument, so the refusal can be traced to it. Size 1 for "a" is valid
// even though it leaves out the NUL.
TEST(UrlEncode, MissingArgumentsAreRefused) {
    char buf[8];
    EXPECT_EQ(EWINVAL, U_UrlEncodingAll(nullptr, 1, buf, sizeof buf));
    EXPECT_EQ(EWINVAL, U_UrlEncodingAll("a", 0, buf, sizeof buf));
    EXPECT_EQ(EWINVAL, U_UrlEncodingPathElements("a", 1, nullptr, sizeof buf));
    EXPECT_EQ(EWINVAL, U_UrlEncodingPathElements("a", 1, buf, 0));
    EXPECT_EQ(EWINVAL, U_UrlDecoding("a", 0, buf, sizeof buf));
    EXPECT_EQ(EWINVAL, U_UrlDecoding(nullptr, 1, buf, sizeof buf));
}

} // namespace

} // namespace url_encode_test
