/*
 * Exercises File, several of whose operations exist both as static calls on C paths and as methods
 * of an object that holds a path, and its directory listings. The file operations run in a
 * SandboxRoot, which also takes the temporary files meant for /tmp; the listings use a plain
 * TempDir. Failures are gathered in tables of lambdas, so one loop runs each operation, catches
 * the exception and compares its code and whole text. FsText builds that expected text from the
 * code, the path and the name of the operation.
 */
#include "foundation/utils/File.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace file_test {

namespace {

using tolmtest::SandboxRoot;
using tolmtest::TempDir;
using UtilsCpp::File;

namespace fs = std::filesystem;

// The text of a failure of one operation on a path.
std::string FsText(int code, const std::string& path, const char* operation) {
    // For example FsText(2, "/x", "Remove") gives "[FileSystemException] <2> Thrown for file /x in
    // Remove()". It has no part for source file or line, so an operation that added them would
    // fail the comparison.
    return "[FileSystemException] <" + std::to_string(code) + "> Thrown for file " + path + " in " + operation + "()";
}

// gtest builds a new fixture object for each test, so every test starts with its own root. Path
// only makes a name, which is how the tests get paths that do not exist, while Write creates the
// file.
class FileObjectTest : public ::testing::Test {
protected:
    // Has to exist before a temporary file is made without a directory, because those files are
    // placed there.
    void SetUp() override { fs::create_directories(m_root.host("/tmp")); }
    std::string Path(const std::string& name) const { return m_root.dir().file(name); }
    std::string Write(const std::string& name, const std::string& content) const {
        return m_root.dir().write(name, content);
    }

    SandboxRoot m_root;
};

TEST_F(FileObjectTest, AnEmptyPathIsRefused) {
    try {
        // The refusal comes from the constructor, before any operation is called on the object.
        File f("");
        FAIL() << "no exception";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("Thrown in File()"), std::string::npos) << e.what();
    }
}

TEST_F(FileObjectTest, SizesAndDates) {
    std::string path = Write("f.txt", "12345");
    File f(path);
    EXPECT_EQ(f.GetPath(), path);
    EXPECT_EQ(f.GetSize(), 5u);
    EXPECT_EQ(File::GetSize(path.c_str()), 5u);
    // The file was written just before, so its date has to lie within 60 seconds of the present
    // time.
    EXPECT_NEAR(static_cast<double>(File::GetModificationDate(path.c_str())), static_cast<double>(time(nullptr)), 60);

    std::string dir = m_root.path();
    std::string missing = Path("missing");
    struct Case {
        std::function<void()> op;
        int code;
        std::string text;
    } cases[] = {
        {[&] { File::GetSize(dir.c_str()); }, EWISDIR, FsText(EWISDIR, dir, "GetSize")},
        {[&] { File(missing).GetSize(); }, ENOENT, FsText(ENOENT, missing, "GetSize")},
        {[&] { File::GetModificationDate(missing.c_str()); }, ENOENT, FsText(ENOENT, missing, "GetModificationDate")},
    };
    // Only FileSystemException is caught. An operation that throws another class escapes the loop
    // and fails the test, leaving the later rows unchecked.
    for (const Case& c : cases) {
        try {
            c.op();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const UtilsCpp::FileSystemException& e) {
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_STREQ(e.what(), c.text.c_str());
        }
    }
}

TEST_F(FileObjectTest, FailuresThrowTheBaseStatusWithThePath) {
    std::string a = Write("a.txt", "a");
    // Exists so that moving or copying a onto it without overwriting fails with EWEXISTS. The text
    // then names the source a, not the target that was in the way.
    std::string b = Write("b.txt", "b");
    std::string missing = Path("missing");
    std::string dir = Path("dir");
    // The directory is really there, so the rows that move or copy a missing file into it fail
    // because of the source alone, and the DirCreate rows fail because it exists.
    fs::create_directories(dir);
    struct Case {
        // The lambdas capture by reference and run only in the loop below, so the path strings
        // have to outlive the table.
        std::function<void()> op;
        // Either an errno value or one of the library's own EW codes, depending on the operation:
        // a missing file gives EWNOFILE from Move and Copy but ENOENT from Remove and SetMode.
        int code;
        std::string text;
    } cases[] = {
        {[&] { File::Move(missing.c_str(), Path("new").c_str(), false); }, EWNOFILE, FsText(EWNOFILE, missing, "Move")},
        {[&] { File(a).Move(b.c_str(), false); }, EWEXISTS, FsText(EWEXISTS, a, "Move")},
        {[&] { File::MoveToDir(missing.c_str(), dir.c_str(), false); }, EWNOFILE,
         FsText(EWNOFILE, missing, "MoveToDir")},
        {[&] { File(missing).MoveToDir(File(dir), false); }, EWNOFILE, FsText(EWNOFILE, missing, "MoveToDir")},
        {[&] { File::Copy(a.c_str(), b.c_str(), false); }, EWEXISTS, FsText(EWEXISTS, a, "Copy")},
        {[&] { File::CopyToDir(missing.c_str(), dir.c_str(), false); }, EWNOFILE,
         FsText(EWNOFILE, missing, "CopyToDir")},
        {[&] { File::FileCreate(a.c_str()); }, EEXIST, FsText(EEXIST, a, "FileCreate")},
        {[&] { File::Remove(missing.c_str(), false); }, ENOENT, FsText(ENOENT, missing, "Remove")},
        {[&] { File(missing).Remove(true); }, ENOENT, FsText(ENOENT, missing, "Remove")},
        {[&] { File::DirCreate(dir.c_str()); }, EWEXISTS, FsText(EWEXISTS, dir, "DirCreate")},
        {[&] { File(dir).DirCreate(); }, EWEXISTS, FsText(EWEXISTS, dir, "DirCreate")},
        {[&] { File(dir).DirCreate(0700u); }, EWEXISTS, FsText(EWEXISTS, dir, "DirCreate")},
        {[&] { File::DirCleanAll(missing.c_str()); }, ENOENT, FsText(ENOENT, missing, "DirCleanAll")},
        {[&] { File(missing).DirCleanAll(); }, ENOENT, FsText(ENOENT, missing, "DirCleanAll")},
        {[&] { File::SetMode(missing.c_str(), 0600); }, ENOENT, FsText(ENOENT, missing, "SetMode")},
        {[&] { File(missing).SetMode(0600); }, ENOENT, FsText(ENOENT, missing, "SetMode")},
        // Temporary entities show no path.
        {[&] { File::FileTmpCreate("a/b"); }, EWINVAL, FsText(EWINVAL, "", "FileTmpCreate")},
        {[&] { File::FileTmpCreateInDir(missing.c_str(), "tmp"); }, ENOENT, FsText(ENOENT, "", "FileTmpCreateInDir")},
        {[&] { File::FileTmpCreateWithContent("a/b", "x", 1); }, EWINVAL,
         FsText(EWINVAL, "", "FileTmpCreateWithContent")},
        {[&] { File::FileTmpCreateWithContent("tmp", static_cast<FILE*>(nullptr)); }, EWINVAL,
         FsText(EWINVAL, "", "FileTmpCreateWithContent")},
        {[&] { File::PipeTmpCreate("a/b"); }, EWINVAL, FsText(EWINVAL, "", "PipeTmpCreate")},
    };
    for (const Case& c : cases) {
        try {
            c.op();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const UtilsCpp::FileSystemException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
            EXPECT_STREQ(e.what(), c.text.c_str());
        }
    }
    EXPECT_EQ(TempDir::read(a), "a"); // nothing replaced
    EXPECT_EQ(TempDir::read(b), "b");
}

// The steps build on one another: files made or moved in one are read or removed in the next, so a
// failure early on tends to bring more after it.
TEST_F(FileObjectTest, OperationsThatSucceed) {
    std::string dir = Path("dir");
    File d(dir);
    d.DirCreate(0750u);
    EXPECT_TRUE(fs::is_directory(dir));
    std::string a = Write("a.txt", "content");
    // The copy keeps its name inside the directory and the source stays, which the move below
    // needs.
    File::CopyToDir(a.c_str(), dir.c_str(), false);
    EXPECT_EQ(TempDir::read(dir + "/a.txt"), "content");
    File f(a);
    f.Move(Path("moved.txt").c_str(), false);
    EXPECT_EQ(f.GetPath(), a); // the object does not follow the file
    EXPECT_FALSE(fs::exists(a));
    // A new object is needed here, since f still holds the old path, where there is no file any
    // more.
    File(Path("moved.txt")).MoveToDir(d, false);
    EXPECT_EQ(TempDir::read(dir + "/moved.txt"), "content");
    File::Copy((dir + "/moved.txt").c_str(), Path("copy.txt").c_str(), false);
    EXPECT_EQ(TempDir::read(Path("copy.txt")), "content");
    File::FileCreate(Path("new.txt").c_str());
    EXPECT_EQ(File(Path("new.txt")).GetSize(), 0u);
    d.SetMode(0700);
    // Takes out a.txt and moved.txt but leaves the directory itself, which Remove then deletes.
    d.DirCleanAll();
    EXPECT_TRUE(fs::is_empty(dir));
    d.Remove(false);
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(FileObjectTest, TemporaryFilesAndComparing) {
    std::string empty = File::FileTmpCreate(".tmp");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
    // 0 when the path begins with the sandbox's /tmp/.
    EXPECT_EQ(empty.rfind(m_root.host("/tmp/"), 0), 0u) << empty;
    EXPECT_EQ(TempDir::read(empty), "");
    std::string inDir = File::FileTmpCreateInDir(m_root.path().c_str(), "tmp");
    // With a directory given, the file goes there and not to the sandbox's /tmp.
    EXPECT_EQ(fs::path(inDir).parent_path(), fs::path(m_root.path()));
    std::string withData = File::FileTmpCreateWithContent(".x", "abcd", 4);
    EXPECT_EQ(TempDir::read(withData), "abcd");
    FILE* src = fopen(Write("src.txt", "0123456789").c_str(), "re");
    ASSERT_NE(src, nullptr);
    // Content is taken from the stream's current position, not from its start: after a seek to 4,
    // "0123456789" yields "456789".
    fseek(src, 4, SEEK_SET);
    std::string fromStream = File::FileTmpCreateWithContent(".y", src);
    fclose(src);
    EXPECT_EQ(TempDir::read(fromStream), "456789");
    std::string pipe = File::PipeTmpCreate("p");
    struct stat st {};
    // The pipe is examined by stat and not opened, because opening a FIFO for reading blocks until
    // a writer comes.
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    File::SetMode(withData.c_str(), 0640);
    ASSERT_EQ(stat(withData.c_str(), &st), 0);
    // The mode also holds the file type, so the mask leaves just the nine permission bits to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::string same = Write("same.txt", "abcd");
    std::string other = Write("other.txt", "abXd");
    // Compare returns -1 for equal contents and otherwise the offset of the first difference:
    // "abcd" and "abXd" part at 2, and an empty file differs at 0. A result of 0 therefore does
    // not mean equal.
    EXPECT_EQ(File::Compare(withData.c_str(), same.c_str()), -1);
    EXPECT_EQ(File::Compare(withData.c_str(), other.c_str()), 2);
    EXPECT_EQ(File::Compare(withData.c_str(), empty.c_str()), 0);
    try {
        File::Compare(withData.c_str(), Path("missing").c_str());
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::FileSystemException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
        // Compare reports the place in the source instead of the path, unlike the operations
        // checked with FsText. The match stops before the line number, so edits to that source do
        // not break it.
        EXPECT_NE(std::string(e.what()).find("Thrown in Compare() / file File.cpp / line "), std::string::npos)
            << e.what();
    }
    for (const std::string& p : {empty, withData, fromStream, pipe}) {
        File::Remove(p.c_str(), false);
        EXPECT_FALSE(fs::exists(p));
    }
    // inDir was not in the loop above, so the root still holds at least that file when it is
    // cleaned.
    File::DirCleanAll(m_root.path().c_str());
    EXPECT_TRUE(fs::is_empty(m_root.path()));
}

// Gives each listing test an empty directory of its own, so the expected names are exactly those
// the test writes.
class DirListTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(DirListTest, PatternsMatchWholeNames) {
    for (const char* name : {"x_ACK_1.json", "ACK", "b.json", "c.txt", "d.json"}) {
        m_dir.write(name, "");
    }
    const char* dir = m_dir.path().c_str();
    struct Case {
        // Has to match the whole name: "ACK" finds only ACK, and ".*ACK.*" also finds
        // x_ACK_1.json. Null and the empty string both mean no filter, although an empty regular
        // expression would match none of these names.
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"ACK", {"ACK"}},
        {".*ACK.*", {"ACK", "x_ACK_1.json"}},
        {".*\\.json", {"x_ACK_1.json", "b.json", "d.json"}},
        {nullptr, {"x_ACK_1.json", "ACK", "b.json", "c.txt", "d.json"}},
        {"", {"x_ACK_1.json", "ACK", "b.json", "c.txt", "d.json"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(File::DirList(dir, c.pattern, 0), c.names) << (c.pattern ? c.pattern : "null");
        std::vector<std::string> v = File::DirListAsVector(dir, c.pattern, 0);
        // The vector's order is not fixed, so it is compared as a set. The size check after it
        // catches a name listed twice, which the set would hide.
        EXPECT_EQ(std::set<std::string>(v.begin(), v.end()), c.names);
        EXPECT_EQ(v.size(), c.names.size());
    }
    EXPECT_EQ(File::DirListAsVector(dir, nullptr, 2).size(), 2u);
    // The last argument limits the number of results, and 0 means no limit. Three names match this
    // pattern and two come back.
    EXPECT_EQ(File::DirList(dir, ".*\\.json", 2).size(), 2u);
    // A malformed pattern is not turned into one of the library's exceptions; the standard one
    // reaches the caller.
    EXPECT_THROW(File::DirList(dir, "(", 0), std::regex_error);
}

// Tells four cases apart: a missing directory, a path that is a plain file, a null or empty path,
// and an empty directory, which is no failure and gives an empty list.
TEST_F(DirListTest, MissingEmptyAndBadDirectories) {
    std::string missing = m_dir.file("missing");
    try {
        File::DirList(missing.c_str(), nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::FileNotFoundException& e) {
        EXPECT_EQ(e.GetCode(), EWNOFILE);
        EXPECT_EQ(std::string(e.GetMessage()), "File not found " + missing);
    }
    std::string file = m_dir.write("file", "x");
    try {
        File::DirListAsVector(file.c_str(), nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), ENOTDIR);
    }
    EXPECT_THROW(File::DirListAsVector(nullptr, nullptr, 0), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(File::DirList("", nullptr, 0), UtilsCpp::InvalidArgumentException);
    fs::create_directories(m_dir.file("empty"));
    EXPECT_TRUE(File::DirListAsVector(m_dir.file("empty").c_str(), nullptr, 0).empty());
    EXPECT_TRUE(File::DirListThroughSubdirs(m_dir.file("empty").c_str(), 1).empty());
}

TEST_F(DirListTest, OneLevelIntoSubdirectories) {
    m_dir.write("a", "");
    m_dir.write("d/b", "");
    // Lies two levels down, so a listing of depth 1 has to stop at d/e and leave it out.
    m_dir.write("d/e/deep", "");
    const char* dir = m_dir.path().c_str();
    std::vector<std::string> top = File::DirListAsVector(dir, nullptr, 0);
    // The order of directory entries depends on the file system, so the expected list follows the
    // order just read: each name in turn, with the entries of d directly after d itself, prefixed
    // by "d/".
    std::vector<std::string> expected;
    for (const std::string& name : top) {
        expected.push_back(name);
        if (name == "d") {
            for (const std::string& sub : File::DirListAsVector(m_dir.file("d").c_str(), nullptr, 0)) {
                expected.push_back("d/" + sub);
            }
        }
    }
    std::vector<std::string> got = File::DirListThroughSubdirs(dir, 1);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"a", "d", "d/b", "d/e"}));
    // Depth 0 is the plain listing, 1 adds the entries of the subdirectories, and 2 is refused
    // with an exception instead of being cut down to 1.
    EXPECT_EQ(File::DirListThroughSubdirs(dir, 0), top);
    EXPECT_THROW(File::DirListThroughSubdirs(dir, 2), UtilsCpp::NotImplementedException);
}

} // namespace

} // namespace file_test
