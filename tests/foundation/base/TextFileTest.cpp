/*
 * Exercises three text file helpers on real files in temporary folders: replacing a text, reading
 * the first word, and converting to UTF-8 through a shell script. The replace tests compare whole
 * file contents and also count folder entries, which shows that no temporary file stays behind
 * after success or failure. The conversion tests put a stub script into the sandbox and read back
 * the log of its calls. AssertCapture counts the assertions that bad arguments raise.
 */
#include "foundation/base/TextFile.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace text_file_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;

// Counts one level only: a subfolder is one entry whatever it holds, and "." and ".." are not
// included.
size_t EntryCount(const std::string& dir) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(TextFileReplaceTest, ReplacesEveryOccurrenceWithoutOverlap) {
    TempDir tmp;
    struct Case {
        std::string content;
        std::string searched;
        std::string replacement;
        std::string expected;
    } cases[] = {
        {"aab", "ab", "X", "aX"},
        {"aaba", "ab", "X", "aXa"}, // a last byte equal to the first searched one stays
        {"ba", "ab", "X", "ba"},
        {"a", "abc", "X", "a"},
        {"abcab", "abc", "X", "Xab"}, // a partial match at the end is copied
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"abab", "ab", "", ""},
        {"ab", "ab", "abab", "abab"}, // inserted text is not searched again
        {"a.b.c.", ".", "--", "a--b--c--"},
        {"x", "x", "", ""},
        {"", "ab", "X", ""},
        {std::string("\0ab\0ab", 6), "ab", "Z", std::string("\0Z\0Z", 4)},
        {std::string("\xff\xfe", 2) + "port=502\r\nport=503\r\n", "port=", "p:", "\xff\xfep:502\r\np:503\r\n"},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same f.txt, so a single entry in the folder after the loop
        // means that none of the runs left anything behind.
        std::string path = tmp.write("f.txt", c.content);
        ASSERT_EQ(U_TextFileReplace(path.c_str(), c.searched.c_str(), c.replacement.c_str()), 0) << c.content;
        EXPECT_EQ(TempDir::read(path), c.expected) << c.content << " / " << c.searched;
    }
    // Only the file is left in its directory.
    EXPECT_EQ(EntryCount(tmp.path()), 1u);
}

TEST(TextFileReplaceTest, LongTextsAndLargeFiles) {
    TempDir tmp;
    // One 'e' and 65534 's' make 65535 characters, the longest searched text used here that is
    // accepted; 65536 are refused in the failure test below.
    std::string searched = "e" + std::string(65534, 's');
    std::string partial = searched.substr(0, 1000);
    // The first partial match is broken off by '<' and the second by the end of the file. Both
    // times the 1000 characters already matched must come out unchanged.
    std::string path = tmp.write("long.txt", "<" + searched + ">" + partial + "<" + searched + partial);
    ASSERT_EQ(U_TextFileReplace(path.c_str(), searched.c_str(), "R"), 0);
    EXPECT_EQ(TempDir::read(path), "<R>" + partial + "<R" + partial);

    // The numbers grow from one to five digits, so the matches fall at shifting offsets over
    // 588890 bytes, and a match cut by a read boundary would show up as a difference.
    std::string big;
    for (int i = 0; i < 50000; ++i) {
        big += "value=" + std::to_string(i) + ";";
    }
    path = tmp.write("big.txt", big);
    ASSERT_EQ(U_TextFileReplace(path.c_str(), "value=", "v"), 0);
    std::string expected;
    for (int i = 0; i < 50000; ++i) {
        expected += "v" + std::to_string(i) + ";";
    }
    EXPECT_EQ(TempDir::read(path), expected);
}

TEST(TextFileReplaceTest, ReplacesTheFileInPlaceKeepingModeAndLinks) {
    TempDir tmp;
    std::string target = tmp.write("data/conf.txt", "host=old\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::string link = tmp.file("link.txt");
    std::filesystem::create_symlink(target, link);

    // The call goes through the link, yet the target's content must change and the link must stay
    // a link, not become a regular file.
    ASSERT_EQ(U_TextFileReplace(link.c_str(), "old", "new"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "host=new\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The temporary file was made beside the target, and is gone.
    EXPECT_EQ(EntryCount(tmp.file("data")), 1u);
    // The two entries are the folder "data" and the link itself.
    EXPECT_EQ(EntryCount(tmp.path()), 2u);
}

TEST(TextFileReplaceTest, FailuresLeaveTheFileAndNoTemporaryFile) {
    TempDir tmp;
    SandboxRoot root; // the board's own temporary folder must stay empty too
    std::string path = tmp.write("f.txt", "abc");
    {
        AssertCapture asserts;
        std::string tooLong(65536, 'a');
        EXPECT_EQ(U_TextFileReplace(nullptr, "a", "b"), EWINVAL);
        EXPECT_EQ(U_TextFileReplace("", "a", "b"), EWINVAL);
        EXPECT_EQ(U_TextFileReplace(path.c_str(), nullptr, "b"), EWINVAL);
        EXPECT_EQ(U_TextFileReplace(path.c_str(), "", "b"), EWINVAL);
        EXPECT_EQ(U_TextFileReplace(path.c_str(), tooLong.c_str(), "b"), EWINVAL);
        EXPECT_EQ(U_TextFileReplace(path.c_str(), "a", nullptr), EWINVAL);
        // Each of the six refused calls asserts exactly once. The block ends the capture before
        // the file errors below, which are not part of this count.
        EXPECT_EQ(asserts.count(), 6u);
    }
    EXPECT_EQ(U_TextFileReplace(tmp.file("missing.txt").c_str(), "a", "b"), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("missing.txt")));

    // A directory reads as an error.
    std::filesystem::create_directory(tmp.file("dir"));
    EXPECT_EQ(U_TextFileReplace(tmp.file("dir").c_str(), "a", "b"), EWIO);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("dir")));

    EXPECT_EQ(TempDir::read(path), "abc");
    // f.txt and the folder "dir" are all that may remain.
    EXPECT_EQ(EntryCount(tmp.path()), 2u);
    EXPECT_TRUE(!std::filesystem::exists(root.host("/tmp")) || EntryCount(root.host("/tmp")) == 0);
}

TEST(TextFileReadFirstItemTest, FirstWordOfOneValueFiles) {
    TempDir tmp;
    struct Case {
        std::string content;
        size_t size;
        int status;
        std::string word;
    } cases[] = {
        {"1\n", 16, 0, "1"},     {"  \n\t Charging now\n", 16, 0, "Charging"},
        {"4095", 16, 0, "4095"}, {"12345", 3, 0, "12"},
        {"", 16, EWEOF, ""},     {" \n\n", 16, EWEOF, ""},
    };
    for (const Case& c : cases) {
        std::string path = tmp.write("value", c.content);
        // The buffer starts full of 'z' without a terminator, so reading it as a string below
        // relies on the call writing one, even when it returns EWEOF. With size 3, "12345" gives
        // "12" and the terminator, and the cut still counts as success.
        std::vector<char> buf(c.size, 'z');
        EXPECT_EQ(U_TextFileReadFirstItem(path.c_str(), buf.data(), buf.size()), c.status) << c.content;
        EXPECT_EQ(std::string(buf.data()), c.word) << c.content;
    }
    char buf[16];
    EXPECT_EQ(U_TextFileReadFirstItem(tmp.file("missing").c_str(), buf, sizeof buf), ENOENT);

    AssertCapture asserts;
    EXPECT_EQ(U_TextFileReadFirstItem(nullptr, buf, sizeof buf), EWINVAL);
    // The file "value" still exists from the last case, so the refusal comes from the argument and
    // not from a missing file.
    EXPECT_EQ(U_TextFileReadFirstItem(tmp.file("value").c_str(), nullptr, sizeof buf), EWINVAL);
    EXPECT_EQ(U_TextFileReadFirstItem(tmp.file("value").c_str(), buf, 0), EWINVAL);
    EXPECT_EQ(asserts.count(), 3u);
}

// The board's conversion script is a stub in the sandbox that records its arguments.
class TextFileConvertTest : public ::testing::Test {
protected:
    // Writes the stub to the place where the sandboxed board looks for its conversion script. The
    // execute permission is needed for it to be started as a program.
    void Script(const std::string& body) {
        std::string host = m_root.dir().write("APP/convertFileToUtf8.sh", "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    }
    std::string Calls() const { return TempDir::read(m_calls); }

    SandboxRoot m_root;
    TempDir m_tmp;
    // The initializer uses m_tmp, so this member has to stay declared after it.
    std::string m_calls = m_tmp.file("calls");
};

TEST_F(TextFileConvertTest, RunsTheScriptWithThePathAlone) {
    // The stub logs its argument count and first argument, then exits with 3 for a path containing
    // "fail". For "ok file.txt" the count stays 1, which shows that the space doesn't split the
    // path.
    Script("echo \"$#:$1\" >> " + m_calls + "\ncase \"$1\" in *fail*) exit 3;; esac\nexit 0");
    std::string ok = m_tmp.write("ok file.txt", "x");
    std::string fail = m_tmp.write("fail.txt", "x");
    EXPECT_EQ(U_TextFileConvertToUtf8(ok.c_str()), 0);
    // A non-zero exit code is added to the base of the UTF-8 error band, so exit 3 gives
    // U_ERR_BAND_UTF8 + 3.
    EXPECT_EQ(U_TextFileConvertToUtf8(fail.c_str()), U_ERR_BAND_UTF8 + 3);
    {
        // A missing file is asserted; the script runs all the same.
        AssertCapture asserts;
        EXPECT_EQ(U_TextFileConvertToUtf8("-missing"), 0);
        ASSERT_EQ(asserts.count(), 1u);
        EXPECT_NE(asserts.messages()[0].find("U_FileExists(path)"), std::string::npos);
    }
    // "-missing" reaches the script as "./-missing", so a leading dash can't be taken for an
    // option.
    EXPECT_EQ(Calls(), "1:" + ok + "\n1:" + fail + "\n1:./-missing\n");

    AssertCapture asserts;
    EXPECT_EQ(U_TextFileConvertToUtf8(nullptr), EWINVAL);
    EXPECT_EQ(U_TextFileConvertToUtf8(""), EWINVAL);
    // The log is the same as before, so neither the null nor the empty path started the script.
    EXPECT_EQ(Calls(), "1:" + ok + "\n1:" + fail + "\n1:./-missing\n");
}

TEST_F(TextFileConvertTest, ScriptFailures) {
    std::string file = m_tmp.write("f.txt", "x");
    // No script on the board: the process layer's exit status for a missing program.
    EXPECT_EQ(U_TextFileConvertToUtf8(file.c_str()), U_ERR_BAND_UTF8 + 2);
    // The shell kills itself, so there is no exit code to add to the band and the result is EWIO.
    Script("kill -9 $$");
    EXPECT_EQ(U_TextFileConvertToUtf8(file.c_str()), EWIO);
}

} // namespace

} // namespace text_file_test
