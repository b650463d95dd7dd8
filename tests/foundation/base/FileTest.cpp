/*
 * Checks the U_File*, U_Dir*, U_Pipe* and mount functions on real entries: queries, creation,
 * temporary names, removal, copy, move, comparison and atomic replacement. A test builds files,
 * links, pipes or trees in its own temporary directory, calls the function, and then looks at the
 * disk through helpers that do not follow links. Trees are compared as snapshots taken before and
 * after. Tests that create files in the board's temporary folder remove them themselves, and those
 * that change the process-wide creation mask put it back. Mounting and the death of a writing
 * process take place in forked children, which report through their exit status or the signal that
 * ended them.
 */
#include "foundation/base/File.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace file_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::AssertCapture;
using tolmtest::TempDir;

// Uses lstat, so a link reports its own type and not that of its target. The result holds type and
// permission bits together, as in S_IFREG | 0644. A failure gives 0, which no existing entry has
// because its type bits are set.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode;
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length. An entry
    // that is missing or is not a link gives an empty string.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Every entry below the root (links not followed) with its type, permission bits and content or
// link target, so that two trees compare in one expectation.
std::map<std::string, std::string> Describe(const std::string& root) {
    // Sorted by relative path, so the order in which the directory is read does not matter. The
    // root itself is not an entry: tests that care about its mode check it separately.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string path = e.path().string();
        std::string rel = path.substr(root.size());
        mode_t mode = ModeOf(path);
        char perm[8];
        // Masking with 07777 leaves at most four octal digits, which fit the buffer with their
        // terminator.
        snprintf(perm, sizeof perm, "%04o", static_cast<unsigned>(mode & 07777));
        if (S_ISLNK(mode))
            out[rel] = "link:" + LinkTarget(path);
        else if (S_ISDIR(mode))
            out[rel] = std::string("dir:") + perm;
        else if (S_ISREG(mode))
            out[rel] = std::string("file:") + perm + ":" + TempDir::read(path);
        else
            out[rel] = "other";
    }
    return out;
}

// A small tree: files of several sizes and modes, an empty and a nested directory, a hidden
// file, links inside and out of the tree and a dangling link.
void BuildTree(const std::string& root) {
    fs::create_directories(root + "/sub/deeper");
    fs::create_directories(root + "/empty");
    // Large enough that a copy working in small blocks needs several of them, and filled with all
    // byte values, zero included.
    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13);
    // Sets the mode with chmod after writing, since the mode given by fopen depends on the
    // creation mask. The ASSERT leaves just this lambda when it fails, not the test that builds
    // the tree.
    auto write = [](const std::string& p, const std::string& c, mode_t mode) {
        FILE* f = fopen(p.c_str(), "wbe");
        ASSERT_NE(f, nullptr) << p;
        fwrite(c.data(), 1, c.size(), f);
        fclose(f);
        chmod(p.c_str(), mode);
    };
    write(root + "/a.txt", "alpha", 0644);
    write(root + "/.hidden", "", 0600);
    write(root + "/sub/big.bin", big, 0640);
    write(root + "/sub/deeper/x", "x\n", 0755);
    symlink("a.txt", (root + "/rel-link").c_str());
    symlink("/nonexistent/target", (root + "/sub/dangling").c_str());
    // An uncommon directory mode: a copy that creates directories with a default mode and forgets
    // to carry this one over shows up in the snapshot.
    chmod((root + "/sub").c_str(), 0750);
}

bool HasHiddenLeftovers(const std::string& dir) {
    // Looks at the direct entries of one directory and does not descend, so a subdirectory needs a
    // call of its own.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".tmp", 0) == 0)
            return true;
    return false;
}

TEST(FileTest, ExistenceAndType) {
    TempDir dir;
    std::string file = dir.write("file", "x");
    std::string sub = dir.file("sub");
    fs::create_directory(sub);
    std::string fileLink = dir.file("file-link");
    std::string dirLink = dir.file("dir-link");
    std::string dangling = dir.file("dangling");
    std::string fifo = dir.file("fifo");
    symlink(file.c_str(), fileLink.c_str());
    symlink(sub.c_str(), dirLink.c_str());
    symlink(dir.file("nothing").c_str(), dangling.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool exists, existsNoFollow, reg, isDir;
        // The expected type with links followed and not followed. The two differ just for the
        // links: the dangling one has no type when followed, yet exists as a link.
        mode_t typeFollow, typeNoFollow;
    } cases[] = {
        {file, true, true, true, false, S_IFREG, S_IFREG},
        {sub, true, true, false, true, S_IFDIR, S_IFDIR},
        {fileLink, true, true, true, false, S_IFREG, S_IFLNK},
        {dirLink, true, true, false, true, S_IFDIR, S_IFLNK},
        {dangling, false, true, false, false, 0, S_IFLNK},
        {fifo, true, true, false, false, S_IFIFO, S_IFIFO},
        {dir.file("missing"), false, false, false, false, 0, 0},
        {file + "/below", false, false, false, false, 0, 0},
        {"", false, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U_FileExists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(U_RegFileExists(c.path.c_str()), c.reg) << c.path;
        EXPECT_EQ(U_DirExists(c.path.c_str()), c.isDir) << c.path;
        // Preset to 0 because the failing cases expect 0: a missing entry must not leave type bits
        // behind.
        mode_t mode = 0;
        EXPECT_EQ(U_FileExistsEx(c.path.c_str(), &mode, true), c.exists) << c.path;
        EXPECT_EQ(mode & S_IFMT, c.typeFollow) << c.path;
        mode = 0;
        EXPECT_EQ(U_FileExistsEx(c.path.c_str(), &mode, false), c.existsNoFollow) << c.path;
        EXPECT_EQ(mode & S_IFMT, c.typeNoFollow) << c.path;
        // The mode pointer may be null when just the existence matters.
        EXPECT_EQ(U_FileExistsEx(c.path.c_str(), nullptr, false), c.existsNoFollow) << c.path;
    }
    mode_t mode = 0;
    chmod(file.c_str(), 0640);
    ASSERT_TRUE(U_FileExistsEx(file.c_str(), &mode, true));
    // The reported mode carries the permission bits too, not the type alone.
    EXPECT_EQ(mode & 07777, 0640u);
    EXPECT_FALSE(U_FileExists(nullptr));
    EXPECT_FALSE(U_RegFileExists(nullptr));
    EXPECT_FALSE(U_DirExists(nullptr));
    EXPECT_FALSE(U_FileExistsEx(nullptr, &mode, true));
}

TEST(FileTest, SizeAndModificationDate) {
    TempDir dir;
    std::string file = dir.write("file", std::string(1234, 'z'));
    std::string empty = dir.write("empty", "");
    std::string link = dir.file("link");
    symlink(file.c_str(), link.c_str());
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first pair is the access time and the second the modification time. They differ, so
    // returning the wrong one of them would be noticed.
    struct timeval times[2] = {{1600000000, 0}, {1600000123, 0}};
    ASSERT_EQ(utimes(file.c_str(), times), 0);

    struct Case {
        std::string path;
        int64_t size;
        time_t date;
        int status;
    } cases[] = {
        {file, 1234, 1600000123, 0},           {link, 1234, 1600000123, 0},        {empty, 0, -2, 0}, // -2: any date
        {dir.path(), -1, -1, EWISDIR},         {fifo, -1, -1, EWNOTREG},           {"/dev/null", -1, -1, EWNOTREG},
        {dir.file("missing"), -1, -1, ENOENT}, {file + "/below", -1, -1, ENOTDIR}, {"", -1, -1, EWINVAL},
    };
    for (const auto& c : cases) {
        // Starts at a value other than 0, so that success has to be stored by the call. The link
        // case expects the size and date of its target.
        int err = -5;
        EXPECT_EQ(U_FileGetSize(c.path.c_str(), &err), c.size) << c.path;
        EXPECT_EQ(err, c.status) << c.path;
        err = -5;
        time_t date = U_FileGetModificationDate(c.path.c_str(), &err);
        if (c.date != -2) {
            EXPECT_EQ(date, c.date) << c.path;
        }
        EXPECT_EQ(err, c.status) << c.path;
    }
    // The status pointer is optional in both queries; the failure then shows as -1 alone.
    EXPECT_EQ(U_FileGetSize(nullptr, nullptr), -1);
    EXPECT_EQ(U_FileGetSize(file.c_str(), nullptr), 1234);
    EXPECT_EQ(U_FileGetModificationDate(nullptr, nullptr), -1);
}

TEST(FileTest, DerefLink) {
    TempDir dir;
    std::string file = dir.write("file", "x");
    std::string link = dir.file("link");
    // The target does not exist. That makes no difference, as the function delivers the text
    // stored in the link and does not resolve it.
    ASSERT_EQ(symlink("some/relative/target", link.c_str()), 0);
    char buf[64];
    EXPECT_EQ(U_FileDerefLink(link.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "some/relative/target");
    // 20 characters: 21 bytes hold them, 20 do not.
    char small[21];
    EXPECT_EQ(U_FileDerefLink(link.c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "some/relative/target");
    EXPECT_EQ(U_FileDerefLink(link.c_str(), small, 20), EWBUF2SHORT);
    // The shortened text is still delivered and terminated: 19 characters and the terminator in 20
    // bytes. The status alone tells that something is missing.
    EXPECT_STREQ(small, "some/relative/targe");

    strcpy(buf, "stale");
    // EINVAL is the system's answer to reading a link from something that is not one, unlike
    // EWINVAL, which reports bad arguments.
    EXPECT_EQ(U_FileDerefLink(file.c_str(), buf, sizeof buf), EINVAL);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "stale");
    EXPECT_EQ(U_FileDerefLink(dir.file("missing").c_str(), buf, sizeof buf), ENOENT);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(U_FileDerefLink(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_FileDerefLink("", buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_FileDerefLink(link.c_str(), nullptr, sizeof buf), EWINVAL);
    EXPECT_EQ(U_FileDerefLink(link.c_str(), buf, 0), EWINVAL);
}

TEST(FileTest, GetRealPath) {
    TempDir dir;
    // The temporary directory may itself lie below a link, so expected paths are built from its
    // resolved form.
    std::string real = fs::canonical(dir.path()).string();
    std::string file = dir.write("d/file", "x");
    symlink((real + "/d").c_str(), dir.file("dlink").c_str());

    char buf[U_FILE_PATH_MAX];
    EXPECT_EQ(U_FileGetRealPath((dir.path() + "/d/./../d//file").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), real + "/d/file");
    EXPECT_EQ(U_FileGetRealPath((dir.path() + "/dlink/file").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), real + "/d/file");
    // A missing path is copied as it is.
    std::string missing = dir.path() + "/d/../nothing/x";
    EXPECT_EQ(U_FileGetRealPath(missing.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), missing);
    char small[8];
    EXPECT_EQ(U_FileGetRealPath(missing.c_str(), small, sizeof small), EWBUF2SHORT);
    // Both overflow cases keep the first seven characters and a terminator. For the missing path
    // they come from the input, for the existing file below from the resolved path.
    EXPECT_EQ(std::string(small), missing.substr(0, 7));
    EXPECT_EQ(U_FileGetRealPath(file.c_str(), small, sizeof small), EWBUF2SHORT);
    EXPECT_EQ(std::string(small), real.substr(0, 7));
    // Other failures leave an empty text.
    EXPECT_EQ(U_FileGetRealPath((file + "/below").c_str(), buf, sizeof buf), ENOTDIR);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(U_FileGetRealPath(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_FileGetRealPath("", buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_FileGetRealPath(file.c_str(), nullptr, 8), EWINVAL);
    EXPECT_EQ(U_FileGetRealPath(file.c_str(), buf, 0), EWINVAL);
}

TEST(FileTest, FileCreate) {
    TempDir dir;
    // Fixes the mask so that the expected modes do not depend on the environment. The checks up to
    // its restoration are EXPECTs, which go on after a failure, so a failed one cannot skip the
    // restoration.
    mode_t old = umask(022);
    std::string path = dir.file("new");
    EXPECT_EQ(U_FileCreate(path.c_str()), 0);
    EXPECT_EQ(ModeOf(path), S_IFREG | 0644);
    EXPECT_EQ(U_FileCreateEx(dir.file("private").c_str(), 0600), 0);
    EXPECT_EQ(ModeOf(dir.file("private")), S_IFREG | 0600);
    umask(old);
    EXPECT_EQ(fs::file_size(path), 0u);

    // An existing entry, even a dangling link, is never created over nor followed.
    dir.write("full", "keep");
    EXPECT_EQ(U_FileCreate(dir.file("full").c_str()), EEXIST);
    EXPECT_EQ(TempDir::read(dir.file("full")), "keep");
    symlink(dir.file("target").c_str(), dir.file("dangling").c_str());
    EXPECT_EQ(U_FileCreate(dir.file("dangling").c_str()), EEXIST);
    // Had the link been followed, its missing target would now exist as a new file.
    EXPECT_FALSE(fs::exists(dir.file("target")));
    EXPECT_EQ(U_FileCreate(dir.path().c_str()), EEXIST);
    EXPECT_EQ(U_FileCreate(dir.file("no/parent").c_str()), ENOENT);
    EXPECT_EQ(U_FileCreate(""), EWINVAL);
    EXPECT_EQ(U_FileCreate(nullptr), EWINVAL);
}

TEST(FileTest, DirCreate) {
    TempDir dir;
    dir.write("file", "x");
    mode_t old = umask(022);
    struct Case {
        std::string path;
        mode_t mode;
        int status;
        const char* made; // relative path that must be a directory afterwards
    } cases[] = {
        {dir.file("one"), 0777, 0, "one"},
        {dir.file("one"), 0777, EWEXISTS, "one"},
        {dir.file("file"), 0777, EWEXISTS, nullptr},
        {dir.file("a/b/c"), 0777, 0, "a/b/c"},
        {dir.file("one/x/y/"), 0777, 0, "one/x/y"},
        {dir.file("p//q///r"), 0777, 0, "p/q/r"},
        {dir.file("m/n"), 0700, 0, "m/n"},
        {dir.file("file/sub"), 0777, ENOTDIR, nullptr},
        {dir.file("file/sub/deeper"), 0777, ENOTDIR, nullptr},
        {"", 0777, EWINVAL, nullptr},
    };
    // The cases build on one another in this order: the second finds the directory the first made,
    // and "one/x/y/" extends it. An existing entry gives EWEXISTS whether it is a directory or a
    // file, while a file in the middle of a path gives ENOTDIR.
    for (const auto& c : cases) {
        EXPECT_EQ(U_DirCreateEx(c.path.c_str(), c.mode), c.status) << c.path;
        if (c.made != nullptr) {
            EXPECT_TRUE(fs::is_directory(dir.file(c.made))) << c.path;
        }
    }
    // Parents made on the way get the same mode as the last directory, less the mask: 0777 with
    // 022 gives 0755 for "a" as well as "a/b/c". The 0700 of "m/n" applies to "m" too, so a
    // private directory does not end up below a more open new parent.
    EXPECT_EQ(ModeOf(dir.file("a")), S_IFDIR | 0755);
    EXPECT_EQ(ModeOf(dir.file("a/b/c")), S_IFDIR | 0755);
    EXPECT_EQ(ModeOf(dir.file("m")), S_IFDIR | 0700);
    EXPECT_EQ(ModeOf(dir.file("m/n")), S_IFDIR | 0700);
    EXPECT_EQ(U_DirCreate(dir.file("d1/d2").c_str()), 0);
    EXPECT_EQ(ModeOf(dir.file("d1/d2")), S_IFDIR | 0755);
    umask(old);
    EXPECT_EQ(U_DirCreate(nullptr), EWINVAL);
}

TEST(FileTest, PipeCreateSetModeAndRemove) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    EXPECT_EQ(U_PipeCreate(fifo.c_str()), 0);
    // Without an explicit mode a pipe is open to its owner alone.
    EXPECT_EQ(ModeOf(fifo), S_IFIFO | 0600);
    EXPECT_EQ(U_PipeCreate(fifo.c_str()), EEXIST);
    EXPECT_EQ(U_PipeCreateEx(dir.file("no/parent").c_str(), 0600), ENOENT);
    EXPECT_EQ(U_PipeCreate(""), EWINVAL);

    std::string file = dir.write("file", "x");
    EXPECT_EQ(U_FileSetMode(file.c_str(), 0604), 0);
    EXPECT_EQ(ModeOf(file), S_IFREG | 0604);
    EXPECT_EQ(U_FileSetMode(dir.file("missing").c_str(), 0600), ENOENT);
    EXPECT_EQ(U_FileSetMode("", 0600), EWINVAL);

    // Without resolving, a link is removed and its target stays; with it, the target goes.
    std::string target = dir.write("target", "t");
    std::string link = dir.file("link");
    symlink(target.c_str(), link.c_str());
    EXPECT_EQ(U_FileRemoveEx(link.c_str(), false), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    // The link was removed above and is made again, so that both settings of the flag start from
    // the same link and target.
    symlink(target.c_str(), link.c_str());
    EXPECT_EQ(U_FileRemoveEx(link.c_str(), true), 0);
    // is_symlink looks at the link itself. fs::exists would follow it and answer false, now that
    // its target is gone.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(target));

    fs::create_directories(dir.file("full/inner"));
    // Removal is not recursive: a directory with an entry in it is refused and stays, while the
    // empty inner one can be removed.
    EXPECT_EQ(U_FileRemoveEx(dir.file("full").c_str(), false), ENOTEMPTY);
    EXPECT_TRUE(fs::exists(dir.file("full/inner")));
    EXPECT_EQ(U_FileRemoveEx(dir.file("full/inner").c_str(), false), 0);
    EXPECT_FALSE(fs::exists(dir.file("full/inner")));
    EXPECT_EQ(U_FileRemoveEx(file.c_str(), false), 0);
    EXPECT_EQ(U_FileRemoveEx(fifo.c_str(), true), 0);
    EXPECT_EQ(U_FileRemoveEx(file.c_str(), false), ENOENT);
    EXPECT_EQ(U_FileRemoveEx(file.c_str(), true), ENOENT);
    EXPECT_EQ(U_FileRemoveEx("", false), EWINVAL);
    EXPECT_EQ(U_FileRemoveEx(nullptr, true), EWINVAL);
}

TEST(FileTest, DirCleanAllEmptiesWithoutFollowingLinks) {
    TempDir dir;
    std::string root = dir.file("root");
    BuildTree(root);
    // A link to a directory outside: the link goes, what it points to stays.
    std::string outside = dir.write("outside/keep", "k");
    symlink(dir.file("outside").c_str(), (root + "/sub/out-link").c_str());
    // Four nested levels with a file at the bottom: a directory can be removed only once it is
    // empty, so the content has to go first at each level.
    fs::create_directories(root + "/l1/l2/l3/l4");
    dir.write("root/l1/l2/l3/l4/f", "f");

    EXPECT_EQ(U_DirCleanAll(root.c_str()), 0);
    // The content goes and the directory itself stays, which is why a second call below succeeds
    // on an empty directory.
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(TempDir::read(outside), "k");
    EXPECT_EQ(U_DirCleanAll(root.c_str()), 0);

    EXPECT_EQ(U_DirCleanAll(dir.file("missing").c_str()), ENOENT);
    EXPECT_EQ(U_DirCleanAll(outside.c_str()), ENOTDIR);
    EXPECT_EQ(U_DirCleanAll(""), EWINVAL);
    EXPECT_EQ(U_DirCleanAll(nullptr), EWINVAL);
}

// The folder in which the temporary-file functions without a directory argument are expected to
// create their entries.
std::string BoardTmp() {
    return U_BoardPath(std::string_view("/tmp"));
}

TEST(FileTest, FileTmpCreate) {
    struct Case {
        const char* suffix;
        const char* ending; // expected end of the name
    } cases[] = {{"tmp", ".tmp"}, {".log", ".log"}, {"", ""}, {nullptr, ""}, {"tar.gz", ".tar.gz"}};
    std::set<std::string> names;
    for (const auto& c : cases) {
        char path[U_FILE_PATH_MAX] = "";
        ASSERT_EQ(U_FileTmpCreate(path, sizeof path, c.suffix), 0) << c.ending;
        std::string p(path);
        EXPECT_EQ(p.rfind(BoardTmp() + "/", 0), 0u) << p;
        EXPECT_EQ(p.substr(p.size() - strlen(c.ending)), c.ending) << p;
        if (*c.ending == '\0') {
            EXPECT_EQ(fs::path(p).filename().string().find('.'), std::string::npos) << p;
        }
        // The mode is 0600 from the start, so content written later cannot be read by other users.
        EXPECT_EQ(ModeOf(p), S_IFREG | 0600) << p;
        EXPECT_EQ(fs::file_size(p), 0u);
        names.insert(p);
        // The file lies in the board's temporary folder and not in a directory of this test, so it
        // has to be removed here.
        unlink(path);
    }
    // One different name for each of the five cases. A repeated name would make the set smaller.
    EXPECT_EQ(names.size(), 5u);

    // A name that does not fit is not created; the buffer is emptied.
    char small[10] = "stale";
    EXPECT_EQ(U_FileTmpCreate(small, sizeof small, "tmp"), EWBUF2SHORT);
    EXPECT_STREQ(small, "");
    char path[U_FILE_PATH_MAX] = "stale";
    // A suffix with a slash would change the directory the file lands in, so it is refused and the
    // buffer emptied.
    EXPECT_EQ(U_FileTmpCreate(path, sizeof path, "../x"), EWINVAL);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(U_FileTmpCreate(nullptr, 10, "tmp"), EWINVAL);
    EXPECT_EQ(U_FileTmpCreate(path, 0, "tmp"), EWINVAL);
}

// The creating function is a plain function pointer that receives just the path, so the callbacks
// keep their counter, limit and list of names at namespace scope. A test must reset what it uses
// before each run.
int s_calls = 0;
int s_existsUntil = 0;
std::set<std::string> s_tried;
int CreateAfterCollisions(const char* path) {
    s_tried.insert(path);
    // Odd calls answer EEXIST and even ones EWEXISTS, so both have to count as a collision. With a
    // limit of 3 the first three calls collide and the fourth creates the file.
    if (++s_calls <= s_existsUntil)
        return s_calls % 2 ? EEXIST : EWEXISTS;
    return U_FileCreate(path);
}
int FailWithAccess(const char*) {
    ++s_calls;
    return EACCES;
}

TEST(FileTest, EntityTmpCreateDrawsNewNamesOnCollisions) {
    struct Case {
        int collisions;
        int calls;
        int status;
    } cases[] = {{0, 1, 0}, {3, 4, 0}, {4, 4, EWEXISTS}, {10, 4, EWEXISTS}};
    // Four attempts are the limit: three collisions still succeed on the fourth call, while four
    // or ten end with the status of the fourth, EWEXISTS.
    for (const auto& c : cases) {
        s_calls = 0;
        s_existsUntil = c.collisions;
        s_tried.clear();
        char path[U_FILE_PATH_MAX] = "";
        EXPECT_EQ(U_EntityTmpCreate(path, sizeof path, "x", CreateAfterCollisions), c.status) << c.collisions;
        EXPECT_EQ(s_calls, c.calls) << c.collisions;
        // The set drops repeated names, so its size equals the number of calls only when a new
        // name is drawn for each attempt.
        EXPECT_EQ(s_tried.size(), static_cast<size_t>(c.calls)) << "every attempt has a name of its own";
        if (c.status == 0) {
            EXPECT_TRUE(fs::is_regular_file(path));
            EXPECT_EQ(std::string(path).substr(strlen(path) - 2), ".x");
            unlink(path);
        } else {
            EXPECT_STREQ(path, "");
        }
    }
    // Any other failure is returned at once.
    s_calls = 0;
    char path[U_FILE_PATH_MAX];
    EXPECT_EQ(U_EntityTmpCreate(path, sizeof path, nullptr, FailWithAccess), EACCES);
    EXPECT_EQ(s_calls, 1);

    AssertCapture asserts;
    EXPECT_EQ(U_EntityTmpCreate(path, sizeof path, nullptr, nullptr), EWINVAL);
    // Asserted before the message is read, since indexing an empty list would be undefined. A
    // missing creating function counts as a programming error: it raises an assertion besides
    // returning EWINVAL.
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("CreateFunction != NULL"), std::string::npos);
}

TEST(FileTest, PipeTmpCreate) {
    char path[U_FILE_PATH_MAX];
    ASSERT_EQ(U_PipeTmpCreate(path, sizeof path, "fifo"), 0);
    // The pipe variant keeps the same rules for place, suffix and mode but creates a FIFO.
    EXPECT_EQ(ModeOf(path), S_IFIFO | 0600);
    EXPECT_EQ(std::string(path).rfind(BoardTmp() + "/", 0), 0u);
    EXPECT_EQ(std::string(path).substr(strlen(path) - 5), ".fifo");
    unlink(path);
}

TEST(FileTest, FileTmpCreateInDir) {
    TempDir dir;
    // With and without a slash at the end of the directory: the name is joined with exactly one
    // slash either way.
    for (const std::string& d : {dir.path(), dir.path() + "/"}) {
        char path[U_FILE_PATH_MAX];
        ASSERT_EQ(U_FileTmpCreateInDir(path, sizeof path, d.c_str(), "part"), 0);
        std::string p(path);
        EXPECT_EQ(fs::path(p).parent_path().string(), dir.path()) << p;
        EXPECT_EQ(p.find("//"), std::string::npos) << p;
        EXPECT_EQ(p.substr(p.size() - 5), ".part");
        EXPECT_TRUE(fs::is_regular_file(p));
    }
    char path[U_FILE_PATH_MAX] = "stale";
    // A missing directory is not created on the way; the system's ENOENT comes back and the buffer
    // is emptied.
    EXPECT_EQ(U_FileTmpCreateInDir(path, sizeof path, dir.file("missing").c_str(), nullptr), ENOENT);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(U_FileTmpCreateInDir(path, sizeof path, "", nullptr), EWINVAL);
    EXPECT_EQ(U_FileTmpCreateInDir(path, sizeof path, nullptr, nullptr), EWINVAL);
    char small[16];
    EXPECT_EQ(U_FileTmpCreateInDir(small, sizeof small, dir.path().c_str(), nullptr), EWBUF2SHORT);
    EXPECT_STREQ(small, "");
}

// Counts the entries so that a test can show that nothing was left behind. Comparing two counts
// needs nothing else to create or remove entries in that folder in between.
size_t BoardTmpEntries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(BoardTmp()))
        ++n;
    return n;
}

TEST(FileTest, FileTmpCreateWithContent) {
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 3);
    char path[U_FILE_PATH_MAX];
    ASSERT_EQ(U_FileTmpCreateWithContent(path, sizeof path, "bin", data.data(), data.size()), 0);
    EXPECT_EQ(TempDir::read(path), data);
    EXPECT_EQ(std::string(path).substr(strlen(path) - 4), ".bin");
    unlink(path);
    // A length of zero is allowed and gives an empty file. A null pointer with a length of 3 is
    // refused below.
    ASSERT_EQ(U_FileTmpCreateWithContent(path, sizeof path, nullptr, "", 0), 0);
    EXPECT_EQ(fs::file_size(path), 0u);
    unlink(path);
    EXPECT_EQ(U_FileTmpCreateWithContent(path, sizeof path, nullptr, nullptr, 3), EWINVAL);

    // The rest of a stream.
    TempDir dir;
    std::string src = dir.write("src", "skip:rest of the stream");
    FILE* in = U_fOpen(src.c_str(), U_FOPEN_READ, nullptr);
    ASSERT_NE(in, nullptr);
    // Moves past the five characters "skip:". The copy starts at the current position of the
    // stream, not at its beginning.
    fseek(in, 5, SEEK_SET);
    ASSERT_EQ(U_FileTmpCreateWithContent2(path, sizeof path, "txt", in), 0);
    // The stream still belongs to the caller after the call and is closed here.
    fclose(in);
    EXPECT_EQ(TempDir::read(path), "rest of the stream");
    unlink(path);
    EXPECT_EQ(U_FileTmpCreateWithContent2(path, sizeof path, "txt", nullptr), EWINVAL);

    // A failing source leaves no file behind.
    size_t before = BoardTmpEntries();
    // A directory opens for reading but fails on the first read, which happens after the temporary
    // file was to be created.
    FILE* bad = U_fOpen(dir.path().c_str(), U_FOPEN_READ, nullptr);
    ASSERT_NE(bad, nullptr);
    strcpy(path, "stale");
    EXPECT_EQ(U_FileTmpCreateWithContent2(path, sizeof path, "txt", bad), EWREAD);
    fclose(bad);
    // The emptied buffer keeps the caller from using the name of a file that has been removed
    // again.
    EXPECT_STREQ(path, "");
    EXPECT_EQ(BoardTmpEntries(), before);
}

TEST(FileTest, CopyFilesAndLinks) {
    TempDir dir;
    std::string file = dir.write("file", std::string(9000, 'q') + "end");
    chmod(file.c_str(), 0640);
    std::string link = dir.file("link");
    symlink("file", link.c_str());
    std::string dangling = dir.file("dangling");
    symlink("nothing", dangling.c_str());
    std::string emptyFile = dir.write("empty", "");

    EXPECT_EQ(U_FileCopyEx(file.c_str(), dir.file("copy").c_str(), false), 0);
    EXPECT_EQ(TempDir::read(dir.file("copy")), TempDir::read(file));
    // The copy takes over the permission bits of its source, set to 0640 above.
    EXPECT_EQ(ModeOf(dir.file("copy")), S_IFREG | 0640);
    EXPECT_EQ(U_FileCopyEx(emptyFile.c_str(), dir.file("empty-copy").c_str(), false), 0);
    EXPECT_EQ(fs::file_size(dir.file("empty-copy")), 0u);

    // A link is copied as a link, or with the follow flag as the file it points to.
    EXPECT_EQ(U_FileCopyEx(link.c_str(), dir.file("link-copy").c_str(), false), 0);
    EXPECT_EQ(LinkTarget(dir.file("link-copy")), "file");
    EXPECT_EQ(U_FileCopyEx(link.c_str(), dir.file("link-followed").c_str(), true), 0);
    EXPECT_TRUE(S_ISREG(ModeOf(dir.file("link-followed"))));
    EXPECT_EQ(TempDir::read(dir.file("link-followed")), TempDir::read(file));
    EXPECT_EQ(U_FileCopyEx(dangling.c_str(), dir.file("dangling-copy").c_str(), false), 0);
    EXPECT_EQ(LinkTarget(dir.file("dangling-copy")), "nothing");
    // Following a dangling link means that there is no source, reported as EWNOFILE. A missing
    // directory of the destination gives the system's ENOENT further down, so the two can be told
    // apart.
    EXPECT_EQ(U_FileCopyEx(dangling.c_str(), dir.file("dangling-followed").c_str(), true), EWNOFILE);

    // An existing destination, even a dangling link, is left as it is.
    std::string other = dir.write("other", "other");
    EXPECT_EQ(U_FileCopyEx(file.c_str(), other.c_str(), false), EWEXISTS);
    EXPECT_EQ(TempDir::read(other), "other");
    // The follow flag concerns the source alone: a dangling link as destination still counts as
    // existing and is not written through.
    EXPECT_EQ(U_FileCopyEx(file.c_str(), dangling.c_str(), true), EWEXISTS);
    EXPECT_EQ(LinkTarget(dangling), "nothing");

    EXPECT_EQ(U_FileCopyEx(dir.file("missing").c_str(), dir.file("x").c_str(), false), EWNOFILE);
    EXPECT_EQ(U_FileCopyEx(file.c_str(), dir.file("no/dir/x").c_str(), false), ENOENT);
    EXPECT_EQ(U_FileCopyEx("", dir.file("x").c_str(), false), EWINVAL);
    EXPECT_EQ(U_FileCopyEx(file.c_str(), nullptr, false), EWINVAL);
    EXPECT_FALSE(fs::exists(dir.file("x")));
    // Neither the successful copies nor the refused ones may leave an entry whose name starts with
    // ".tmp".
    EXPECT_FALSE(HasHiddenLeftovers(dir.path()));
}

TEST(FileTest, CopyTree) {
    TempDir dir;
    std::string src = dir.file("src");
    BuildTree(src);
    auto before = Describe(src);
    EXPECT_EQ(U_FileCopyEx(src.c_str(), dir.file("dst").c_str(), false), 0);
    EXPECT_EQ(Describe(dir.file("dst")), before);
    // The snapshot leaves out the root, so its mode is compared here.
    EXPECT_EQ(ModeOf(dir.file("dst")) & 07777, ModeOf(src) & 07777);
    // The source must come through the copy unchanged.
    EXPECT_EQ(Describe(src), before);
    EXPECT_FALSE(HasHiddenLeftovers(dir.file("dst/sub")));

    // A link to a directory followed at the top: its tree is copied, links inside stay links.
    symlink(src.c_str(), dir.file("src-link").c_str());
    EXPECT_EQ(U_FileCopyEx(dir.file("src-link").c_str(), dir.file("dst2").c_str(), true), 0);
    // Had the flag applied below the top as well, the relative link would have become a file in
    // the copy and the dangling one could not have been copied.
    EXPECT_EQ(Describe(dir.file("dst2")), before);
}

TEST(FileTest, CopyRefusesSpecialFiles) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    AssertCapture asserts;
    // The pipe has to be recognised by its type: opening it for reading would normally wait for a
    // writer and hang the test.
    EXPECT_EQ(U_FileCopyEx(fifo.c_str(), dir.file("copy").c_str(), false), EWSTATE);
    EXPECT_FALSE(fs::exists(dir.file("copy")));
    // Checked before the tree copy below, which meets a pipe too and may add to the count.
    EXPECT_EQ(asserts.count(), 1u);

    // Inside a tree the first failure ends the copy; what was copied stays.
    std::string src = dir.file("src");
    fs::create_directories(src);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(U_FileCopyEx(src.c_str(), dir.file("dst").c_str(), false), EWSTATE);
    // A failed copy does not clear away what it made. A failed move to another file system does,
    // as a later test checks.
    EXPECT_TRUE(fs::is_directory(dir.file("dst")));
}

TEST(FileTest, MoveWithinOneFileSystem) {
    TempDir dir;
    std::string file = dir.write("file", "content");
    EXPECT_EQ(U_FileMoveEx(file.c_str(), dir.file("moved").c_str(), false), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(TempDir::read(dir.file("moved")), "content");

    std::string src = dir.file("tree");
    BuildTree(src);
    auto before = Describe(src);
    // The tree arrives under its new name with modes, links and content unchanged, and the old
    // name is gone.
    EXPECT_EQ(U_FileMoveEx(src.c_str(), dir.file("tree2").c_str(), false), 0);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(Describe(dir.file("tree2")), before);

    // Existing destinations are never replaced: a file, an empty directory, a dangling link.
    std::string a = dir.write("a", "a");
    std::string b = dir.write("b", "b");
    fs::create_directory(dir.file("emptydir"));
    fs::create_directory(dir.file("emptydir2"));
    symlink("nothing", dir.file("dangling").c_str());
    // A plain rename would silently replace an existing file, an empty directory or a link, so the
    // destination has to be refused explicitly. The sources are checked afterwards, because a
    // refused move must leave them in place.
    EXPECT_EQ(U_FileMoveEx(a.c_str(), b.c_str(), false), EWEXISTS);
    EXPECT_EQ(U_FileMoveEx(dir.file("emptydir2").c_str(), dir.file("emptydir").c_str(), false), EWEXISTS);
    EXPECT_EQ(U_FileMoveEx(a.c_str(), dir.file("dangling").c_str(), false), EWEXISTS);
    EXPECT_EQ(TempDir::read(a), "a");
    EXPECT_EQ(TempDir::read(b), "b");
    EXPECT_TRUE(fs::exists(dir.file("emptydir2")));

    // A missing source is EWNOFILE, while a missing directory of the destination is ENOENT.
    EXPECT_EQ(U_FileMoveEx(dir.file("missing").c_str(), dir.file("x").c_str(), false), EWNOFILE);
    EXPECT_EQ(U_FileMoveEx(a.c_str(), dir.file("no/dir/x").c_str(), false), ENOENT);
    EXPECT_EQ(U_FileMoveEx(a.c_str(), "", false), EWINVAL);
    EXPECT_EQ(U_FileMoveEx(nullptr, b.c_str(), false), EWINVAL);
}

TEST(FileTest, MoveOfALink) {
    TempDir dir;
    fs::create_directories(dir.file("links"));
    dir.write("data/target", "payload");
    std::string link = dir.file("links/link");
    symlink("../data/target", link.c_str()); // relative to the link's own directory

    // Without following, the link itself moves and still points where it pointed.
    EXPECT_EQ(U_FileMoveEx(link.c_str(), dir.file("links/link2").c_str(), false), 0);
    EXPECT_EQ(LinkTarget(dir.file("links/link2")), "../data/target");
    EXPECT_EQ(TempDir::read(dir.file("links/link2")), "payload");

    // Following, the target moves and the link is left dangling.
    EXPECT_EQ(U_FileMoveEx(dir.file("links/link2").c_str(), dir.file("moved").c_str(), true), 0);
    EXPECT_EQ(TempDir::read(dir.file("moved")), "payload");
    EXPECT_FALSE(fs::exists(dir.file("data/target")));
    // Asks about the link itself, as its target has moved away. Following it once more finds no
    // source, hence EWNOFILE below.
    EXPECT_TRUE(fs::is_symlink(dir.file("links/link2")));
    EXPECT_EQ(U_FileMoveEx(dir.file("links/link2").c_str(), dir.file("again").c_str(), true), EWNOFILE);
}

// A folder on another file system than the test's temporary folder, removed at the end.
class OtherFileSystemDir {
public:
    // Makes the folder only when /dev/shm is on another device than the given path. Otherwise, or
    // when any step fails, the path stays empty, and the caller has to check for that and skip.
    explicit OtherFileSystemDir(const std::string& near) {
        struct stat a {
        }, b{};
        if (stat(near.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return;
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char tmpl[] = "/dev/shm/tolm-test-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            m_path = tmpl;
    }
    ~OtherFileSystemDir() {
        if (!m_path.empty()) {
            // Takes the error instead of letting remove_all throw, since an exception leaving a
            // destructor would end the program.
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    const std::string& path() const { return m_path; }

private:
    // Empty means that no folder was made, and then there is nothing to remove.
    std::string m_path;
};

// A rename cannot cross file systems, so here a move has to copy the source and then remove it.
// The results must look the same as those of a rename, failures included.
TEST(FileTest, MoveAcrossFileSystems) {
    TempDir dir;
    OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system (/dev/shm on another device than " << dir.path() << ")";

    // A tree, both ways.
    std::string src = dir.file("tree");
    BuildTree(src);
    // An uncommon mode for the root, which the snapshot does not cover, so that it can be checked
    // on the other side.
    chmod(src.c_str(), 0705);
    auto before = Describe(src);
    std::string there = other.path() + "/tree";
    EXPECT_EQ(U_FileMoveEx(src.c_str(), there.c_str(), false), 0);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(Describe(there), before);
    EXPECT_EQ(ModeOf(there), S_IFDIR | 0705);
    // Moves the tree back into the directory under its last path component, "tree", so it arrives
    // at the place it came from.
    EXPECT_EQ(U_FileMoveToDirEx(there.c_str(), dir.path().c_str(), false), 0);
    EXPECT_FALSE(fs::exists(there));
    EXPECT_EQ(Describe(src), before);

    // A file keeps content and mode; a link stays a link.
    std::string file = dir.write("file", std::string(70000, 'k'));
    chmod(file.c_str(), 0604);
    EXPECT_EQ(U_FileMoveEx(file.c_str(), (other.path() + "/file").c_str(), false), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(TempDir::read(other.path() + "/file"), std::string(70000, 'k'));
    EXPECT_EQ(ModeOf(other.path() + "/file"), S_IFREG | 0604);
    symlink("somewhere", dir.file("link").c_str());
    EXPECT_EQ(U_FileMoveEx(dir.file("link").c_str(), (other.path() + "/link").c_str(), false), 0);
    EXPECT_EQ(LinkTarget(other.path() + "/link"), "somewhere");
    // is_symlink is needed because the link dangles: fs::exists would answer false even if the
    // link were still there.
    EXPECT_FALSE(fs::is_symlink(dir.file("link")));
    EXPECT_FALSE(HasHiddenLeftovers(other.path()));

    // A tree that cannot be copied whole stays where it was, and nothing of it is left there.
    std::string bad = dir.file("bad");
    BuildTree(bad);
    // The pipe sits below "sub", so the copy meets it inside the tree and not at its root.
    ASSERT_EQ(mkfifo((bad + "/sub/fifo").c_str(), 0600), 0);
    auto badBefore = Describe(bad);
    // Collects the assertion raised for the pipe, as in the test for refused special files. The
    // number is not checked here.
    AssertCapture asserts;
    EXPECT_EQ(U_FileMoveEx(bad.c_str(), (other.path() + "/bad").c_str(), false), EWSTATE);
    // The source may be removed only after a complete copy, so after this failure it has to be
    // whole. The part already copied is removed again, which the next check shows.
    EXPECT_EQ(Describe(bad), badBefore);
    EXPECT_FALSE(fs::exists(other.path() + "/bad"));
}

TEST(FileTest, CopyAndMoveToDir) {
    TempDir dir;
    std::string file = dir.write("src/name.txt", "n");
    fs::create_directories(dir.file("to"));
    EXPECT_EQ(U_FileCopyToDirEx(file.c_str(), dir.file("to").c_str(), false), 0);
    EXPECT_EQ(TempDir::read(dir.file("to/name.txt")), "n");
    // The trailing slash of the destination directory does not matter: the name is still found to
    // exist.
    EXPECT_EQ(U_FileCopyToDirEx(file.c_str(), dir.file("to/").c_str(), false), EWEXISTS);
    EXPECT_EQ(U_FileMoveToDirEx(file.c_str(), (dir.file("to") + "/").c_str(), false), EWEXISTS);
    fs::create_directories(dir.file("to2"));
    EXPECT_EQ(U_FileMoveToDirEx(file.c_str(), (dir.file("to2") + "/").c_str(), false), 0);
    EXPECT_EQ(TempDir::read(dir.file("to2/name.txt")), "n");
    EXPECT_FALSE(fs::exists(file));

    // Both functions have the same signature and check their arguments alike. A source that ends
    // in a slash has no last component to serve as the new name, so it is refused.
    for (auto op : {U_FileCopyToDirEx, U_FileMoveToDirEx}) {
        EXPECT_EQ(op(dir.file("src/").c_str(), dir.file("to").c_str(), false), EWINVAL);
        EXPECT_EQ(op("", dir.file("to").c_str(), false), EWINVAL);
        // The file was moved away above, so EWINVAL instead of EWNOFILE shows that the destination
        // argument is checked before the source is looked up.
        EXPECT_EQ(op(file.c_str(), "", false), EWINVAL);
        EXPECT_EQ(op(nullptr, dir.file("to").c_str(), false), EWINVAL);
        EXPECT_EQ(op(file.c_str(), nullptr, false), EWINVAL);
    }
}

TEST(FileTest, CompareNG) {
    TempDir dir;
    std::string base(1500, '\0');
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<char>('a' + i % 26);
    std::string at600 = base;
    at600[600] = '#';
    struct Case {
        std::string a, b;
        // The index of the first byte that differs, or -1 for equal content. When one file is the
        // beginning of the other, it is the shorter length: 100 against 50 bytes gives 50,
        // whichever comes first.
        int64_t offset;
    } cases[] = {
        {base, base, -1},
        {base, at600, 600},
        {base.substr(0, 100), base.substr(0, 50), 50},
        {base.substr(0, 50), base.substr(0, 100), 50},
        {base.substr(0, 512), base.substr(0, 1024), 512},
        {base.substr(0, 1024), base.substr(0, 1024), -1},
        {"", "", -1},
        {"", "x", 0},
        {"x", "y", 0},
        {base.substr(0, 511) + "!", base.substr(0, 512), 511},
    };
    for (const auto& c : cases) {
        // Both names are written anew for each case, so shorter content must fully replace longer
        // content from the case before.
        std::string a = dir.write("a", c.a);
        std::string b = dir.write("b", c.b);
        int64_t offset = -7;
        // The status tells whether the comparison could be made, not its outcome: differing files
        // also return 0 and the answer is in the offset. The lengths 511, 512 and 1024 test
        // differences at block ends.
        EXPECT_EQ(U_FileCompareNG(a.c_str(), b.c_str(), &offset), 0);
        EXPECT_EQ(offset, c.offset) << c.a.size() << " / " << c.b.size();
    }
    std::string a = dir.write("a", "x");
    int64_t offset = 0;
    EXPECT_EQ(U_FileCompareNG(a.c_str(), dir.file("missing").c_str(), &offset), ENOENT);
    EXPECT_EQ(U_FileCompareNG(dir.file("missing").c_str(), a.c_str(), &offset), ENOENT);
    // A directory can be opened, so the failure comes from the first read and is EWREAD instead of
    // an open error.
    EXPECT_EQ(U_FileCompareNG(a.c_str(), dir.path().c_str(), &offset), EWREAD);
    EXPECT_EQ(U_FileCompareNG(a.c_str(), "", &offset), EWINVAL);
    EXPECT_EQ(U_FileCompareNG(nullptr, a.c_str(), &offset), EWINVAL);
    EXPECT_EQ(U_FileCompareNG(a.c_str(), a.c_str(), nullptr), EWINVAL);
}

TEST(FileTest, MountArguments) {
    EXPECT_EQ(U_Mount(nullptr, "/x", "tmpfs", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_Mount("tmpfs", "", "tmpfs", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_Mount("tmpfs", "/x", nullptr, 0, nullptr), EWINVAL);
    // An empty target is refused as a bad argument, just like a null one.
    EXPECT_EQ(U_UMount("", 0), EWINVAL);
    EXPECT_EQ(U_UMount(nullptr, 0), EWINVAL);
}

// Mounting changes only a mount namespace of a child process of its own, whose mounts are made
// private first, so that nothing reaches the host's mount table.
TEST(FileTest, MountAndUnmountInAPrivateNamespace) {
    TempDir dir;
    std::string target = dir.file("mnt");
    fs::create_directory(target);
    // The namespace change affects the calling process, so it is made in a child and disappears
    // with it. The test process keeps its own view of the mounts.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit status 77 stands for a system that does not permit this, and the parent turns it
        // into a skip. The mounts are made private before the first one is added, as a shared
        // mount would pass the change on.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        struct stat before {
        }, mounted{}, after{};
        stat(target.c_str(), &before);
        // An unknown file system type has to bring back the system's ENODEV unchanged.
        if (U_Mount("tmpfs", target.c_str(), "nosuchfstype", 0, nullptr) != ENODEV)
            _exit(1);
        if (U_Mount("tmpfs", target.c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0700") != 0)
            _exit(2);
        stat(target.c_str(), &mounted);
        // A new device number shows that something is mounted on the directory, and the mode 0700
        // shows that the option text reached the file system.
        if (mounted.st_dev == before.st_dev || (mounted.st_mode & 07777) != 0700)
            _exit(3);
        if (U_UMount(target.c_str(), 0) != 0)
            _exit(4);
        stat(target.c_str(), &after);
        if (after.st_dev != before.st_dev)
            _exit(5);
        // The directory is no longer a mount point, so a second unmount must fail with EINVAL.
        if (U_UMount(target.c_str(), 0) != EINVAL)
            _exit(6);
        // The child leaves through _exit each time: no destructors run, so the temporary directory
        // remains for the parent, and output buffered before the fork is not written twice. A
        // failed gtest check would stay unseen in the child, hence the numbered exits.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace available";
    // A value from 1 to 6 names the step of the child that failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// Sorted, because directory order is unspecified and the lists are compared as a whole.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileReplaceTest, ReplacesWholeAndLeavesNoTemporaryFile) {
    tolmtest::TempDir dir;
    std::string target = dir.write("config.json", "old content that is longer");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const char text[] = "{\"new\":1}";
    // The size leaves out the terminator of the array. The mode 0600 is meant for a new file: the
    // existing target keeps its 0640, as checked below.
    ASSERT_EQ(U_FileReplaceAtomic(target.c_str(), text, sizeof text - 1, 0600), 0);
    EXPECT_EQ(tolmtest::TempDir::read(target), text);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "an existing file keeps its permissions";
    // The target is the only entry, so the temporary file used on the way is gone.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.json"});

    // An empty content and a new file.
    std::string fresh = dir.file("fresh");
    // Null data is accepted with length 0 and gives an empty file. With length 3 it is refused, as
    // the failure test checks. Here the mode argument applies, since there is no old file.
    ASSERT_EQ(U_FileReplaceAtomic(fresh.c_str(), nullptr, 0, 0600), 0);
    EXPECT_EQ(tolmtest::TempDir::read(fresh), "");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Through a link: the link stays, the file it names gets the content.
    std::string real = dir.write("real.json", "old");
    std::string link = dir.file("link.json");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(U_FileReplaceAtomic(link.c_str(), "new", 3, 0644), 0);
    // Renaming onto the link itself would have replaced it with a regular file and left the old
    // content in the file it names.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(tolmtest::TempDir::read(real), "new");
}

TEST(FileReplaceTest, FailureKeepsTheOldTargetAndCleansUp) {
    tolmtest::TempDir dir;
    // A directory in the way: the rename fails, the directory and its content stay.
    dir.write("busy/inside", "keep");
    std::string busy = dir.file("busy");
    // Only a failure is expected and no particular code, because the system decides which error a
    // rename of a file onto a directory gives.
    EXPECT_NE(U_FileReplaceAtomic(busy.c_str(), "x", 1, 0644), 0);
    EXPECT_EQ(tolmtest::TempDir::read(dir.file("busy/inside")), "keep");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"busy"});

    // A missing directory: nothing is created.
    std::string lost = dir.file("missing/file");
    EXPECT_EQ(U_FileReplaceAtomic(lost.c_str(), "x", 1, 0644), ENOENT);

    EXPECT_EQ(U_FileReplaceAtomic(nullptr, "x", 1, 0644), EWINVAL);
    EXPECT_EQ(U_FileReplaceAtomic("", "x", 1, 0644), EWINVAL);
    EXPECT_EQ(U_FileReplaceAtomic(dir.file("n").c_str(), nullptr, 3, 0644), EWINVAL);
}

// Content written by a function in pieces: whole when it answers 0; when it answers a status
// part way, that status comes back and the old target stays, with no temporary file left.
TEST(FileReplaceTest, ContentWrittenInPiecesReplacesWholeOrNotAtAll) {
    // The state handed through the void pointer, together with the function that uses it. The
    // function is static so that it can be passed as a plain function pointer.
    struct Pieces {
        int count;
        int failAfter; // pieces written before the failure; -1: none
        static int write(int fd, void* context) {
            auto* pieces = static_cast<Pieces*>(context);
            for (int i = 0; i < pieces->count; ++i) {
                // Checked before a piece is written: with 500, pieces 0 to 499 go out and then the
                // failure is returned. A value of -1 never matches the index.
                if (i == pieces->failAfter)
                    return EWWRITE;
                const std::string piece = "piece " + std::to_string(i) + ";";
                // The leading :: selects the system call, as the member function of the same name
                // would hide it.
                if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                    return errno;
            }
            return 0;
        }
    };
    tolmtest::TempDir dir;
    const std::string target = dir.write("config.json", "old");
    // Half of the content is already written when the function fails, so the old target survives
    // only if the pieces went to another file.
    Pieces failing{1000, 500};
    EXPECT_EQ(U_FileReplaceAtomicWith(target.c_str(), 0600, Pieces::write, &failing), EWWRITE);
    EXPECT_EQ(tolmtest::TempDir::read(target), "old");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.json"});

    Pieces whole{1000, -1};
    ASSERT_EQ(U_FileReplaceAtomicWith(target.c_str(), 0600, Pieces::write, &whole), 0);
    const std::string text = tolmtest::TempDir::read(target);
    // The first two and the last piece show that the content begins and ends as written. "piece
    // 0;" has 8 characters, so two of them make 16, and "piece 999;" has 10.
    EXPECT_EQ(text.substr(0, 16), "piece 0;piece 1;");
    EXPECT_EQ(text.substr(text.size() - 10), "piece 999;");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.json"});

    // The writing function is required, but its context is passed on as it is and may belong to
    // any type.
    EXPECT_EQ(U_FileReplaceAtomicWith(target.c_str(), 0600, nullptr, nullptr), EWINVAL);
    EXPECT_EQ(U_FileReplaceAtomicWith("", 0600, Pieces::write, &whole), EWINVAL);
}

// A process killed while it writes the new content (here by the file-size limit's SIGXFSZ at its
// first write) leaves the temporary file behind: only its owner may read it, whatever the
// target's permissions, and its name is one the leftover check knows.
TEST(FileReplaceTest, ATemporaryFileLeftByAKillIsTheOwnersOnly) {
    tolmtest::TempDir dir;
    std::string target = dir.write("config.json", "{}");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    // Empties the output buffers before the fork. Otherwise the child would hold a copy of pending
    // text that could be written a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With a limit of 0 a file can still be created, but its first byte raises SIGXFSZ. The
        // default action is restored first, because an ignored signal would turn the kill into an
        // ordinary write error.
        rlimit none{0, 0};
        (void)signal(SIGXFSZ, SIG_DFL);
        (void)setrlimit(RLIMIT_FSIZE, &none);
        const char secret[] = "{\"password\":\"hunter2\"}";
        (void)U_FileReplaceAtomic(target.c_str(), secret, sizeof secret - 1, 0644);
        _exit(0); // only when the write was not stopped
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must have been ended by this signal. A normal exit would mean that the write went
    // through or failed with a status, and the checks below would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left;
    for (const std::string& name : Entries(dir.path()))
        if (name != "config.json")
            left.push_back(name);
    // Exactly one leftover is needed: none would mean that the target was written directly.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(U_FileIsReplaceTmpName(left[0].c_str())) << left[0];
    struct stat st {};
    ASSERT_EQ(stat(dir.file(left[0]).c_str(), &st), 0);
    // Both the target and the mode argument say 0644, yet the unfinished file has 0600. Wider
    // permissions may therefore be given only after the content is written.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(tolmtest::TempDir::read(target), "{}");
}

TEST(FileReplaceTest, TheLeftoverCheckKnowsOnlyTheTemporaryNames) {
    // The accepted names are ".tmp" followed by exactly six letters or digits. The refused ones
    // break this by a missing dot, no characters after the prefix, more text behind or a slash, so
    // that a cleanup based on this check does not take other files.
    for (const char* name : {".tmpAb12Cd", ".tmp000000"})
        EXPECT_TRUE(U_FileIsReplaceTmpName(name)) << name;
    for (const char* name : {"config.json", ".tmp", ".tmpAb12Cd.json", "tmpAb12Cd", ".tmpAb/2Cd", ""})
        EXPECT_FALSE(U_FileIsReplaceTmpName(name)) << name;
    EXPECT_FALSE(U_FileIsReplaceTmpName(nullptr));
}

TEST(FileReplaceTest, CommitPutsACompleteTemporaryFileInPlace) {
    tolmtest::TempDir dir;
    std::string target = dir.write("data.csv", "old");
    char tmp[U_FILE_PATH_MAX];
    // Created in the directory of the target, so that the commit can rename it within one file
    // system.
    ASSERT_EQ(U_FileTmpCreateInDir(tmp, sizeof tmp, dir.path().c_str(), ".part"), 0);
    {
        FILE* f = fopen(tmp, "w");
        ASSERT_NE(f, nullptr);
        fputs("new;line\n", f);
        // The file has to be closed before the commit: until then the text may still be in the
        // buffer, and an incomplete file would be put in place.
        fclose(f);
    }
    ASSERT_EQ(U_FileCommitTmp(tmp, target.c_str()), 0);
    EXPECT_EQ(tolmtest::TempDir::read(target), "new;line\n");
    // After the commit the temporary name no longer exists, and the caller has nothing to remove.
    EXPECT_FALSE(std::filesystem::exists(tmp));

    // A rename that fails removes the temporary file and keeps the target.
    ASSERT_EQ(U_FileTmpCreateInDir(tmp, sizeof tmp, dir.path().c_str(), ".part"), 0);
    dir.write("adir/x", "");
    EXPECT_NE(U_FileCommitTmp(tmp, dir.file("adir").c_str()), 0);
    // The temporary file is removed on failure too, so its content is lost and a retry has to
    // write it again.
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_EQ(U_FileCommitTmp(nullptr, target.c_str()), EWINVAL);
}

} // namespace

} // namespace file_test
