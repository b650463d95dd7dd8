#include "gateway/Update.h"

#include "TraceSandbox.h"
#include "support/ClientProgram.h"
#include "support/NetNamespace.h"
#include "support/PackageFiles.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace update_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::kHostTar;
using tolmtest::ReadFile;
using tolmtest::Tree;
using tolmtest::WriteFile;
using UtilsMod::InvalideFile;
using UtilsMod::Update;

// A package name a shell would split, quote and run in pieces.
constexpr const char* kPackage = "/tmp/fw 1 'q' \"dq\";echo x.tar.bz2";
constexpr const char* kWorkDir = "/tmp/update";

// A sandbox board with a recording tar that hands its work to the real one, stubs of the
// programs a shell-built command would run, "/UPDATE" holding an older package, and the work
// directory.
class UpdateBoard : public ::testing::Test {
protected:
    UpdateBoard()
        : m_tar(root(), "/bin/tar"), m_sh(root(), "/bin/sh", 1), m_rm(root(), "/bin/rm", 1), m_mv(root(), "/bin/mv", 1),
          m_cp(root(), "/bin/cp", 1) {
        m_tar.PassTo(kHostTar);
        trivial_logger::tri_logger().set_log_level(trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
        fs::create_directories(root().host(kWorkDir));
        WriteFile(root().host("/UPDATE/old/stale.bin"), "older package");
    }

    const tolmtest::SandboxRoot& root() const { return m_trace.root(); }

    // Packs the folder's content (host path) into a board path with the real tar and bzip2.
    void Pack(const fs::path& content, const std::string& boardPath, const std::vector<std::string>& members = {"."},
              const std::vector<std::string>& options = {}) {
        tolmtest::PackWithHostTar(content, root().host(boardPath), members, options);
    }

    // A package of a firmware file, a folder, a link inside and a version file.
    void PackFirmware(const std::string& boardPath) {
        fs::path content = root().host("/content");
        tolmtest::WriteFirmwareContent(content, "firmware image");
        fs::create_directory_symlink("bin", content / "current");
        Pack(content, boardPath);
    }

    void ExpectOnlyTarRan() {
        for (const tolmtest::ToolStub* stub : {&m_sh, &m_rm, &m_mv, &m_cp})
            EXPECT_TRUE(stub->Calls().empty());
        for (const auto& call : m_tar.Calls()) {
            // The package is one argument, exactly as named.
            EXPECT_EQ(1, std::count(call.begin(), call.end(), root().host(kPackage)));
        }
    }

    tolmtest::TraceSandbox m_trace;
    tolmtest::ToolStub m_tar;
    tolmtest::ToolStub m_sh;
    tolmtest::ToolStub m_rm;
    tolmtest::ToolStub m_mv;
    tolmtest::ToolStub m_cp;
};

TEST_F(UpdateBoard, APackageWithShellCharactersInItsNameIsUnpackedAppliedAndRemovedUnderItsExactName) {
    PackFirmware(kPackage);
    struct stat before = {};
    ASSERT_EQ(0, stat(root().host("/UPDATE").c_str(), &before));
    {
        Update update(kPackage, kWorkDir);
        EXPECT_EQ((std::set<std::string>{"bin", "bin/app", "current -> bin", "update", "update/version.txt"}),
                  Tree(root().host(kWorkDir)));
        update.CheckVersion();
        update.Apply();
        EXPECT_EQ((std::set<std::string>{"bin", "bin/app", "current -> bin", "update", "update/version.txt"}),
                  Tree(root().host("/UPDATE")));
        EXPECT_EQ("firmware image", ReadFile(root().host("/UPDATE/bin/app")));
        EXPECT_TRUE(fs::exists(root().host(kPackage)));
    }
    // "/UPDATE" is the same folder, emptied and refilled; no staging folder stays beside it.
    struct stat st = {};
    ASSERT_EQ(0, stat(root().host("/UPDATE").c_str(), &st));
    EXPECT_EQ(before.st_ino, st.st_ino);
    for (const auto& entry : fs::directory_iterator(root().path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".UPDATE")) << entry.path();
    EXPECT_FALSE(fs::exists(root().host(kWorkDir)));
    EXPECT_FALSE(fs::exists(root().host(kPackage)));

    // One listing, one extraction without the archive's owners and permission bits, nothing else.
    std::vector<std::vector<std::string>> calls = m_tar.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("-t", calls[0][0]);
    EXPECT_EQ("-x", calls[1][0]);
    EXPECT_EQ(1, std::count(calls[1].begin(), calls[1].end(), "--no-same-owner"));
    EXPECT_EQ(1, std::count(calls[1].begin(), calls[1].end(), "--no-same-permissions"));
    ExpectOnlyTarRan();
}

TEST_F(UpdateBoard, AFileThatIsNoBzip2ArchiveIsRefusedAndStays) {
    WriteFile(root().host(kPackage), "plain text, not an archive\n");
    try {
        Update update(kPackage, kWorkDir);
        FAIL() << "unpacked a text file";
    } catch (const InvalideFile& e) {
        EXPECT_STREQ("Cannot extract update files", e.what());
    }
    EXPECT_EQ("plain text, not an archive\n", ReadFile(root().host(kPackage)));
    EXPECT_TRUE(fs::is_directory(root().host(kWorkDir)));
    EXPECT_EQ(1u, m_tar.Calls().size()); // the listing failed: no extraction
    EXPECT_NE(std::string::npos, m_trace.current().find("[1][Update  ] Cannot extract update files 0 and 2"))
        << m_trace.current();
    ExpectOnlyTarRan();
}

TEST_F(UpdateBoard, APackageWithAMemberThatLeavesTheWorkDirectoryIsRefusedBeforeAnythingIsWritten) {
    fs::path content = root().host("/tmp/content/inner");
    WriteFile(root().host("/tmp/content/x"), "outside");
    WriteFile(content / "ok.bin", "fine");
    fs::create_symlink("/etc/passwd", content / "abs");
    ASSERT_EQ(0, mkfifo((content / "pipe").c_str(), 0600));
    struct Case {
        const char* what;
        std::vector<std::string> members;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"a member ../x", {"ok.bin", "../x"}, {"-P"}},
        {"an absolute name", {"ok.bin", root().host("/tmp/content/x")}, {"-P"}},
        {"an absolute link", {"ok.bin", "abs"}, {}},
        {"a FIFO", {"ok.bin", "pipe"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_tar.Clear();
        fs::remove(root().host(kPackage));
        Pack(content, kPackage, c.members, c.options);
        EXPECT_THROW(Update(kPackage, kWorkDir), InvalideFile);
        EXPECT_TRUE(fs::is_empty(root().host(kWorkDir)));
        // Nothing was written anywhere under "/tmp" (the package aside).
        std::set<std::string> tmp = Tree(root().host("/tmp"));
        tmp.erase(fs::path(kPackage).filename().string());
        EXPECT_EQ((std::set<std::string>{"content", "content/inner", "content/inner/abs -> /etc/passwd",
                                         "content/inner/ok.bin", "content/inner/pipe", "content/x", "update"}),
                  tmp);
        EXPECT_EQ("outside", ReadFile(root().host("/tmp/content/x")));
        EXPECT_EQ(1u, m_tar.Calls().size());
        EXPECT_TRUE(fs::exists(root().host(kPackage)));
    }
    EXPECT_NE(std::string::npos, m_trace.current().find("member refused: ../x")) << m_trace.current();
}

TEST_F(UpdateBoard, ApplyWithNothingToInstallOrWithoutTheStagingFolderFailsAndKeepsWhatIsThere) {
    PackFirmware(kPackage);
    Update update(kPackage, kWorkDir);
    fs::path work = root().host(kWorkDir);
    fs::path hidden = root().host("/tmp/unpacked");
    fs::rename(work, hidden);
    fs::create_directory(work);
    try {
        update.Apply();
        FAIL() << "applied an empty work directory";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Cannot apply update", e.what());
    }
    EXPECT_EQ((std::set<std::string>{"old", "old/stale.bin"}), Tree(root().host("/UPDATE")));

    fs::remove_all(work);
    fs::rename(hidden, work);
    fs::remove_all(root().host("/UPDATE"));
    EXPECT_THROW(update.Apply(), std::runtime_error);
    EXPECT_FALSE(fs::exists(root().host("/UPDATE")));
    EXPECT_NE(std::string::npos, m_trace.current().find("[6][Update  ] ")) << m_trace.current();
}

// Packages that unpack past the cap: a member of 2 GiB of holes in a package of a few hundred
// bytes, and a bzip2 stream of real zeros (four members of 256 MiB) whose listing would take the
// whole stream to show their sizes. Both are refused with nothing written into the work directory
// or "/UPDATE", the second cut while tar reads it.
TEST_F(UpdateBoard, APackageThatUnpacksPastTheCapIsRefusedWithNothingWritten) {
    const fs::path content = root().host("/tmp/content");
    WriteFile(content / "bin" / "app", "firmware image");
    fs::resize_file(content / "bin" / "app", 2ull << 30);
    Pack(content, kPackage, {"."}, {"--sparse"});
    fs::remove_all(content);
    ASSERT_LT(fs::file_size(root().host(kPackage)), 4096u);
    const std::string bomb = "/tmp/zeros.tar.bz2";
    // Concatenated bzip2 streams of one compressed MiB of zeros: what tar reads is a valid archive
    // of real zeros, made without compressing a GiB.
    const std::string script = "import bz2, sys, tarfile\n"
                               "zeros = bz2.compress(bytes(1 << 20))\n"
                               "with open(sys.argv[1], 'wb') as out:\n"
                               "    for n in range(4):\n"
                               "        info = tarfile.TarInfo('update/zeros%d' % n)\n"
                               "        info.size = 256 << 20\n"
                               "        out.write(bz2.compress(info.tobuf(format=tarfile.GNU_FORMAT)))\n"
                               "        out.write(zeros * 256)\n"
                               "    out.write(bz2.compress(bytes(10240)))\n";
    tolmtest::ClientRun made =
        tolmtest::RunClientProgram("/usr/bin/python3", {"-c", script, root().host(bomb)}, "python3", 60000);
    ASSERT_EQ(0, made.exitStatus) << made.output;
    ASSERT_LT(fs::file_size(root().host(bomb)), 1u << 20);
    struct Case {
        const char* what;
        const char* package;
        const char* logged;
    } cases[] = {
        {"sparse member", kPackage, "refused: it unpacks to 2147483648 bytes, over the cap of 536870912"},
        {"zeros", "/tmp/zeros.tar.bz2", "refused: it unpacks past 671088640 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_tar.Clear();
        EXPECT_THROW(Update(c.package, kWorkDir), InvalideFile);
        EXPECT_TRUE(fs::exists(root().host(kWorkDir)) && fs::is_empty(root().host(kWorkDir)));
        EXPECT_EQ((std::set<std::string>{"old", "old/stale.bin"}), Tree(root().host("/UPDATE")));
        EXPECT_EQ(1u, m_tar.Calls().size()); // no extraction
        EXPECT_NE(std::string::npos, m_trace.current().find(c.logged)) << m_trace.current();
    }
}

// "/UPDATE" on a file system of its own (a tmpfs mounted in a mount namespace of the test's):
// the package is staged inside it, and installed.
TEST_F(UpdateBoard, APackageIsInstalledIntoAnUpdateFolderOnAFileSystemOfItsOwn) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no namespaces here";
    PackFirmware(kPackage);
    Update update(kPackage, kWorkDir);
    tolmtest::RunInNetNamespace(
        [&](const std::string&) {
            const std::string target = root().host("/UPDATE");
            ASSERT_EQ(0, mount("tmpfs", target.c_str(), "tmpfs", 0, "size=16m")) << strerror(errno);
            WriteFile(target + "/old/stale.bin", "older package");
            EXPECT_NO_THROW(update.Apply());
            EXPECT_EQ((std::set<std::string>{"bin", "bin/app", "current -> bin", "update", "update/version.txt"}),
                      Tree(target));
            EXPECT_EQ("firmware image", ReadFile(target + "/bin/app"));
            (void)umount(target.c_str());
        },
        true);
}

TEST_F(UpdateBoard, VersionFileIsComparedKeyByKeyAsText) {
    PackFirmware(kPackage);
    Update update(kPackage, kWorkDir);
    const fs::path version = root().host(std::string(kWorkDir) + "/update/version.txt");
    const std::pair<const char*, const char*> cases[] = {
        {"base_major=4\nbase_minor=6\nbase_micro=5\n", nullptr},
        {"  base_major \t=  4 \r\n\tbase_minor=6\n base_micro = 5\r\n", nullptr},
        {"# base_major=9\n; base_minor=9\n\n   \n", nullptr},
        {"other=1\nbase_minor=\nbase_micro\n", nullptr},
        {"base_major=4\nbase_minor=7\n", "minor version ko (expected 6, found 7)"},
        {"base_major=04\n", "major version ko (expected 4, found 04)"},
        {"base_micro=6\nbase_micro=5\n", nullptr},
        {"base_micro=5\nbase_micro=6\n", "micro version ko (expected 5, found 6)"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        WriteFile(version, text);
        try {
            update.CheckVersion();
            EXPECT_EQ(nullptr, error);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(nullptr, error) << e.what();
            EXPECT_STREQ(error, e.what());
        }
    }
    EXPECT_NE(std::string::npos, m_trace.current().find("minor version ko 7 6\n")) << m_trace.current();
    // A package made without the file is taken as it stands; the log says so.
    fs::remove(version);
    EXPECT_NO_THROW(update.CheckVersion());
    EXPECT_NE(std::string::npos, m_trace.current().find("Update version file not found: version not checked"))
        << m_trace.current();
}

TEST(UpdateListing, MembersAreCheckedBeforeAnythingIsUnpacked) {
    const std::string kHead = " 0/0 0 2024-01-01 00:00 ";
    auto file = [&](const std::string& name) { return "-rw-r--r--" + kHead + "\"" + name + "\""; };
    auto dir = [&](const std::string& name) { return "drwxr-xr-x" + kHead + "\"" + name + "\""; };
    auto link = [&](const std::string& name, const std::string& target) {
        return "lrwxrwxrwx" + kHead + "\"" + name + "\" -> \"" + target + "\"";
    };
    auto hard = [&](const std::string& name, const std::string& target) {
        return "hrw-r--r--" + kHead + "\"" + name + "\" link to \"" + target + "\"";
    };
    struct Case {
        std::vector<std::string> lines;
        const char* refused; // null: accepted
    };
    const Case cases[] = {
        {{dir("./"), file("./a b\\\"c;d"), dir("./d/"), link("./d/l", "../a"), hard("./h", "./a b\\\"c;d")}, nullptr},
        {{link("./d/sub/l", "../../x"), file("./x")}, nullptr},
        {{file("./\\303\\251t\\303\\251")}, nullptr},
        {{file("./ok"), file("../x")}, "../x"},
        {{file("./a/../../x")}, "./a/../../x"},
        {{file("/etc/passwd")}, "/etc/passwd"},
        {{link("./abs", "/etc/passwd")}, "./abs"},
        {{link("./d/l", "../../x")}, "./d/l"},
        {{link("./l", "d"), file("./l/f")}, "./l/f"},
        {{link("./d/up", ".."), link("./esc", "d/up/..")}, "./esc"},
        {{hard("./h", "../x")}, "./h"},
        {{link(".", "d")}, "."},
        {{file("./")}, "./"},
        {{"crw-r--r-- 0/0 1,3 2024-01-01 00:00 \"./null\""}, "./null"},
        {{"brw-r--r-- 0/0 8,0 2024-01-01 00:00 \"./sda\""}, "./sda"},
        {{"prw-r--r--" + kHead + "\"./fifo\""}, "./fifo"},
        {{"garbage without a name"}, "garbage without a name"},
        {{file("./unterminated") + " trailing"}, "-rw-r--r-- 0/0 0 2024-01-01 00:00 \"./unterminated\" trailing"},
    };
    for (const Case& c : cases) {
        std::string listing;
        for (const auto& line : c.lines)
            listing += line + "\n";
        SCOPED_TRACE(listing);
        std::string refused;
        EXPECT_EQ(c.refused == nullptr, UtilsMod::UpdateListingIsSafe(listing, refused));
        if (c.refused != nullptr) {
            EXPECT_EQ(c.refused, refused);
        }
    }
}

// What a listing takes once unpacked and copied into "/UPDATE": its files' sizes, a hard link
// at its target's (the copy writes it again), never wrapped round by absurd sizes.
TEST(UpdateListing, SizesAreSummedWithHardLinksAtTheirTargets) {
    auto member = [](const char* mode, const std::string& size, const std::string& rest) {
        return std::string(mode) + " 0/0 " + size + " 2024-01-01 00:00 " + rest + "\n";
    };
    struct Case {
        const char* what;
        std::string listing;
        uint64_t bytes;
        uint64_t members;
    } cases[] = {
        {"files and a folder",
         member("drwxr-xr-x", "0", "\"./\"") + member("-rw-r--r--", "5", "\"./a\"") +
             member("-rw-r--r--", "2147483648", "\"./big\""),
         2147483653u, 3},
        {"a hard link and a symbolic link",
         member("-rw-r--r--", "300", "\"./a\"") + member("hrw-r--r--", "0", "\"./h\" link to \"./a\"") +
             member("lrwxrwxrwx", "0", "\"./l\" -> \"a\""),
         600, 3},
        {"absurd sizes", member("-rw-r--r--", "18446744073709551615", "\"./a\"") + member("-rw-r--r--", "9", "\"./b\""),
         UINT64_MAX, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string refused;
        UtilsMod::UpdateListingSize size;
        ASSERT_TRUE(UtilsMod::UpdateListingIsSafe(c.listing, refused, &size)) << refused;
        EXPECT_EQ(c.bytes, size.bytes);
        EXPECT_EQ(c.members, size.members);
    }
}

} // namespace

} // namespace update_test
