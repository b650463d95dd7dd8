/*
 * Checks the helpers that cut, extend and join paths in a caller's buffer, find a file suffix,
 * build joined paths in new memory and judge plain file names. The tests for the buffer functions
 * copy a path into a local array and pass a size that may be smaller than the array, so cuts can
 * be provoked without overrunning it. Sizes include the terminator, and a cut result stays
 * terminated and returns EWBUF2SHORT. Null pointers and zero sizes are refused with EWINVAL.
 */
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace file_path_test {

namespace {

TEST(FilePathTest, TruncToDir) {
    // The cut is made at the last slash, so "/a/b/" loses only that slash and becomes "/a/b". "/a"
    // keeps its slash because it is the root, and a name without a slash leaves an empty text.
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/a/b", "/a"}, {"/a", "/"}, {"name", ""}, {"/", "/"}, {"a/b/c", "a/b"}, {"/a/b/", "/a/b"}, {"dir/", "dir"},
    };
    for (const auto& c : cases) {
        char buf[64];
        strcpy(buf, c.path);
        // On success the result is the buffer itself, changed in place; an empty path gives null
        // instead.
        EXPECT_EQ(U_PathTruncToDir(buf), buf) << c.path;
        EXPECT_STREQ(buf, c.dir) << c.path;
    }
    char empty[4] = "";
    EXPECT_EQ(U_PathTruncToDir(empty), nullptr);
    EXPECT_EQ(U_PathTruncToDir(nullptr), nullptr);
}

TEST(FilePathTest, GetFileSuffix) {
    // A dot that is the first character of the name starts no suffix, so ".bashrc" has none. A
    // later dot counts even directly after the first: ".." gives "." and "..conf" gives ".conf".
    // Dots in a directory, as in "/x.d/file", are ignored.
    struct Case {
        const char* path;
        const char* suffix; // null: none
    } cases[] = {
        {"/x/.profile", nullptr}, {"/x/a.tar.gz", ".gz"}, {"/x.d/file", nullptr},
        {"file.txt", ".txt"},     {".bashrc", nullptr},   {"/x/a.", "."},
        {"/x/", nullptr},         {"", nullptr},          {"..", "."},
        {"/x/..conf", ".conf"},
    };
    for (const auto& c : cases) {
        const char* got = U_PathGetFileSuffix(c.path);
        if (c.suffix == nullptr) {
            EXPECT_EQ(got, nullptr) << c.path;
        } else {
            ASSERT_NE(got, nullptr) << c.path;
            // For "/x/a.tar.gz" the expected position is 11 - 3 = 8, the last dot.
            EXPECT_STREQ(got, c.suffix) << c.path;
            // A pointer into the caller's text, not a copy.
            EXPECT_EQ(got, c.path + strlen(c.path) - strlen(c.suffix)) << c.path;
        }
    }
    EXPECT_EQ(U_PathGetFileSuffix(static_cast<const char*>(nullptr)), nullptr);
}

TEST(FilePathTest, SetFileSuffix) {
    // The suffix may come with or without its dot; an empty or null one removes the old suffix.
    // "a.log" just fits in 6 bytes, while "a.longer" is cut to the 5 characters of "a.lon". A null
    // result means that the buffer must be unchanged.
    struct Case {
        const char* path;
        const char* suffix;
        size_t size;
        int status;
        const char* result;
    } cases[] = {
        {"a.txt", "log", 32, 0, "a.log"},
        {"a.txt", ".log", 32, 0, "a.log"},
        {"a.txt", "", 32, 0, "a"},
        {"a.txt", nullptr, 32, 0, "a"},
        {"/x.d/file", "conf", 32, 0, "/x.d/file.conf"},
        {"/x/.profile", "bak", 32, 0, "/x/.profile.bak"},
        {"/x/a.tar.gz", "bz2", 32, 0, "/x/a.tar.bz2"},
        {"a.txt", "log", 6, 0, "a.log"},
        {"a.txt", "longer", 6, EWBUF2SHORT, "a.lon"},
        {"ab.txt", "log", 3, EWNOROOM, nullptr}, // not terminated within the size: left alone
    };
    for (const auto& c : cases) {
        char buf[64];
        strcpy(buf, c.path);
        EXPECT_EQ(U_PathSetFileSuffix(buf, c.size, c.suffix), c.status) << c.path << " + " << c.suffix;
        EXPECT_STREQ(buf, c.result != nullptr ? c.result : c.path) << c.path << " + " << c.suffix;
    }
    char buf[8] = "";
    EXPECT_EQ(U_PathSetFileSuffix(buf, sizeof buf, "log"), EWINVAL);
    EXPECT_EQ(U_PathSetFileSuffix(nullptr, 8, "log"), EWINVAL);
    // Makes the path valid again, so that the zero size is the only reason left to refuse the
    // call.
    strcpy(buf, "a");
    EXPECT_EQ(U_PathSetFileSuffix(buf, 0, "log"), EWINVAL);
}

TEST(FilePathTest, Concat) {
    // The join has exactly one slash, whether neither, one or both sides bring it. An empty path
    // or element adds none, so a relative name stays relative. "/tmp/x" needs 7 bytes; "/tmp/xy"
    // needs 8 and loses its last character.
    struct Case {
        const char* path;
        const char* element;
        size_t size;
        int status;
        const char* result;
    } cases[] = {
        {"/tmp/", "/x", 32, 0, "/tmp/x"},
        {"/tmp", "x", 32, 0, "/tmp/x"},
        {"", "x", 32, 0, "x"},
        {"/tmp/", "x", 32, 0, "/tmp/x"},
        {"/tmp", "/x", 32, 0, "/tmp/x"},
        {"/tmp", "", 32, 0, "/tmp"},
        {"", "/x/", 32, 0, "/x/"},
        {"/", "/", 32, 0, "/"},
        {"/tmp", "x", 7, 0, "/tmp/x"},
        {"/tmp", "xy", 7, EWBUF2SHORT, "/tmp/x"},
        {"", "abcdef", 4, EWBUF2SHORT, "abc"},
    };
    for (const auto& c : cases) {
        char buf[64];
        strcpy(buf, c.path);
        EXPECT_EQ(U_PathConcat(buf, c.size, c.element), c.status) << c.path << " + " << c.element;
        EXPECT_STREQ(buf, c.result) << c.path << " + " << c.element;
    }
}

TEST(FilePathTest, ConcatRefusesBadArguments) {
    char buf[8] = "/a";
    EXPECT_EQ(U_PathConcat(nullptr, 8, "x"), EWINVAL);
    EXPECT_EQ(U_PathConcat(buf, 0, "x"), EWINVAL);
    EXPECT_EQ(U_PathConcat(buf, sizeof buf, nullptr), EWINVAL);
    // A path that fills the whole size without a terminator is never read past.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The same lack of a terminator is EWNOROOM in U_PathSetFileSuffix, but EWINVAL here.
    EXPECT_EQ(U_PathConcat(full, sizeof full, "x"), EWINVAL);
    // Compared with memcmp because the array has no terminator for a string comparison to stop at.
    EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

TEST(FilePathTest, Concat2JoinsOntoTheBuffer) {
    char buf[32] = "";
    EXPECT_EQ(U_PathConcat2(buf, sizeof buf, "/data/", "/config"), 0);
    EXPECT_STREQ(buf, "/data/config");
    // The buffer still holds the first result, and the new elements are added behind it.
    EXPECT_EQ(U_PathConcat2(buf, sizeof buf, "a", "b"), 0);
    EXPECT_STREQ(buf, "/data/config/a/b");

    // The first failure is returned; the second element is not appended after a cut.
    char small[8] = "";
    // "/abcdefgh" has 9 characters and the buffer holds 7 plus the terminator, so "/abcdef"
    // remains.
    EXPECT_EQ(U_PathConcat2(small, sizeof small, "/abcdefgh", "x"), EWBUF2SHORT);
    EXPECT_STREQ(small, "/abcdef");
}

TEST(FilePathTest, StrCreateConcatening) {
    struct Case {
        const char* path;
        const char* element;
        const char* result;
    } cases[] = {
        {"/tmp", "x", "/tmp/x"}, {"/tmp/", "/x", "/tmp/x"}, {"", "x", "x"}, {"/tmp", "", "/tmp"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        // A junk start value shows that the function stores a result; the fatal status check keeps
        // a failed call from reaching free with it.
        char* text = reinterpret_cast<char*>(1);
        ASSERT_EQ(U_PathStrCreateConcatening(c.path, c.element, &text), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.result);
        free(text);
    }
    // The joined text has 5000 + 1 + 5000 characters, which a fixed buffer of common path length
    // could not hold.
    std::string longPath(5000, 'a');
    char* text = nullptr;
    ASSERT_EQ(U_PathStrCreateConcatening(longPath.c_str(), longPath.c_str(), &text), 0);
    EXPECT_EQ(std::string(text), longPath + "/" + longPath);
    free(text);

    EXPECT_EQ(U_PathStrCreateConcatening(nullptr, "x", &text), EWINVAL);
    EXPECT_EQ(U_PathStrCreateConcatening("/a", nullptr, &text), EWINVAL);
    EXPECT_EQ(U_PathStrCreateConcatening("/a", "x", nullptr), EWINVAL);
}

TEST(FilePathTest, FileNameIsPlain) {
    // The name is a std::string so that it can carry a zero byte: the row with length 5 keeps
    // "nul", the zero and "x", where a plain C string would end at "nul" and look valid.
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"data.csv", true},
        {"led 1", true},
        {"caf\xc3\xa9.txt", true},
        {"a-b_c.tar.gz", true},
        {std::string(255, 'x'), true},
        {"", false},
        {std::string(256, 'x'), false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"-rf", false},
        {"a/b", false},
        {"../x", false},
        {"/etc", false},
        {"a..b", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        // Blanks alone name nothing; blanks around a name are part of it.
        {" ", false},
        {"   ", false},
        {" a ", true},
    };
    for (const auto& c : cases) {
        // The limit is 255 bytes, not characters. Bytes above 0x7f are allowed, as in the UTF-8
        // name, but control characters and 0x7f are not. Two dots in a row are refused even inside
        // a name, while single dots, as in "a-b_c.tar.gz", are accepted.
        EXPECT_EQ(U_FileNameIsPlain(c.name), c.plain) << c.name;
    }
}

} // namespace

} // namespace file_path_test
