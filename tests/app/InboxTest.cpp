/*
 * Drives the intake of update packages on a sandboxed board tree and checks its effects: what
 * stands in /UPDATE, what is left in the inbox and in /tmp, which upgrade hooks ran and what was
 * logged. The fixture finishes a package out of the intake's sight, renames it into the inbox and
 * then calls the intake on the test's own thread. The tree and the recorded hook calls last for a
 * whole test, so tests that go through a table clear the calls before each round. An installed
 * package also arms an alarm for the whole process, which has to be cancelled between intakes and
 * at the end.
 */
#include "app/Inbox.h"

#include "app/FwBase.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "gateway/I18nTexts.h"
#include "gateway/TraceSandbox.h"
#include "support/FakeWebLogRegistry.h"
#include "support/PackageFiles.h"
#include "support/ToolStub.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace inbox_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::kHostTar;
using tolmtest::ReadFile;
using tolmtest::TraceSandbox;
using tolmtest::Tree;
using tolmtest::WriteFile;

constexpr const char* kInbox = "/INBOX";
// Handed to the intake, which puts it in front of its stop messages: the trace is searched for
// "tolmd stop asked".
constexpr const char* kAppName = "tolmd";
constexpr const char* kExtractFailed = "Update failed : Cannot extract update files";

// Whether a file of that name exists anywhere under the folder.
bool FoundUnder(const fs::path& dir, const std::string& name) {
    // With the error code form a missing or unreadable folder does not throw: the iteration ends
    // and the answer is false.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == name)
            return true;
    return false;
}

// The context's upgrade hooks, in the order they were called.
class RecordingContext : public UtilsZXB::FwBaseContext {
public:
    // The module steps and the last gasp do nothing, so the recorded calls hold the two upgrade
    // hooks alone.
    void DoInitModules() override {}
    void DoStartModules() override {}
    void DoStopModules() override {}
    void DoUnInitModules() override {}
    void OnStartUpgrade() override { calls.push_back("start"); }
    void OnStopUpgrade() override { calls.push_back("stop"); }
    void LastGasp() override {}

    // Grows with every intake of the fixture; a test that compares a single round has to clear it
    // first.
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;
// One start and no stop: the intake of an installed package returns with the upgrade still shown
// as running.
const Calls kInstalled = {"start"};
// A refused file closes the upgrade it opened, a pair for each file: two bad files in one call
// give start, stop, start, stop.
const Calls kRefused = {"start", "stop"};

// A sandbox board with the real tar (which runs the real bzip2), an inbox, "/tmp" and "/UPDATE"
// holding an older package. Packages are built with the real tar beside the inbox and renamed in,
// as the board's writers do.
class InboxBoard : public ::testing::Test {
protected:
    InboxBoard() {
        tolmtest::LinkIntoSandbox(root(), "/bin/tar", kHostTar);
        fs::create_directories(Host(kInbox));
        fs::create_directories(Host("/tmp"));
        // Gives a refusal something to lose and an install something to replace: this file must
        // survive the first and be gone after the second.
        WriteFile(Host("/UPDATE/old/stale.bin"), "older package");
    }
    // An alarm belongs to the process and not to the fixture, so one left pending would send its
    // SIGALRM into a later test.
    ~InboxBoard() override {
        // The stop request of an installed package armed the stop alarm of the process.
        alarm(0);
    }

    const tolmtest::SandboxRoot& root() const { return m_trace.root(); }
    std::string Host(const std::string& boardPath) const { return root().host(boardPath); }
    std::string InboxFile(const std::string& name) const { return Host(std::string(kInbox) + "/" + name); }

    // Packs `members` of the host folder `content` into a host file with the real tar and bzip2.
    void Pack(const fs::path& content, const std::string& hostFile, const std::vector<std::string>& members = {"."},
              const std::vector<std::string>& options = {}) {
        // The default member "." packs the whole folder. The options are meant for tar too: -P
        // keeps member names such as ../x or absolute paths as given, where tar would otherwise
        // strip their leading part.
        tolmtest::PackWithHostTar(content, hostFile, members, options);
    }

    // Drops a firmware package under a dot-name and renames it in; the version text marks it.
    void DropFirmware(const std::string& name, const std::string& version) {
        // The version text names the build folder as well as marking the content: "4.6.5" is built
        // in /build/4.6.5 and its bin/app reads "firmware 4.6.5". A text with a slash would
        // therefore make nested folders.
        fs::path content = Host("/build/" + version);
        tolmtest::WriteFirmwareContent(content, "firmware " + version);
        // The intake passes over dot-names, so a half-written archive cannot be taken. Both names
        // lie in the same folder, which lets the rename show the finished file in one step.
        std::string dotName = InboxFile(".writing");
        Pack(content, dotName);
        fs::rename(dotName, InboxFile(name));
    }

    // Writes straight under the final name, which is enough here because the intake runs later on
    // the same thread and cannot meet a half-written file.
    void DropText(const std::string& name, const std::string& text) { WriteFile(InboxFile(name), text); }

    // Runs one intake. False means that a package was installed and the process is to stop; true
    // means that the process goes on, whether the inbox held nothing or only files that were
    // refused.
    bool Process() { return UtilsZXB::ProcessInboxFile(kInbox, kAppName, m_context); }

    std::set<std::string> Inbox() const { return Tree(Host(kInbox)); }
    std::set<std::string> Tmp() const { return Tree(Host("/tmp")); }
    std::set<std::string> Installed() const { return Tree(Host("/UPDATE")); }
    // Folders are listed as well as files, so "old" is an entry of its own. Whole sets are
    // compared, which also catches files that should not be there.
    const std::set<std::string> kOld = {"old", "old/stale.bin"};
    // Equality with this set shows that the older package has gone, not merely that the new one
    // was unpacked over it.
    const std::set<std::string> kFirmware = {"bin", "bin/app", "update", "update/version.txt"};

    std::string Trace() const { return m_trace.current(); }
    bool Logged(const std::string& text) const { return Trace().find(text) != std::string::npos; }

    // Owns the sandbox root. As a member it exists before the constructor body fills the tree, and
    // it is destroyed only after the destructor body has cancelled the alarm.
    TraceSandbox m_trace;
    RecordingContext m_context;
};

// The file name doubles as the version text, so bin/app tells which round's package was installed.
// A name that reached a shell unquoted would leave a file PWNED behind through one of its touch or
// redirection parts.
TEST_F(InboxBoard, APackageIsInstalledWhateverItsNameAndNoPartOfTheNameRuns) {
    // The names can be misread in different ways: split at blanks and quotes, run as a command
    // substitution, cut at a line break, or taken for options because of a leading dash.
    const std::string names[] = {
        "fw.vrn",
        "a b'$(touch PWNED)'.vrn",
        "`touch PWNED`;touch PWNED\"x\" & | > PWNED",
        "line\nbreak $(touch PWNED)",
        "-rf --checkpoint-action=exec=touch PWNED",
        "update", // the name of the work directory
        "inbox.x",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        m_context.calls.clear();
        // Starts the round with no alarm pending, so the seconds read back further down can only
        // come from this intake.
        alarm(0);
        DropFirmware(name, name);

        EXPECT_FALSE(Process());

        EXPECT_EQ(kInstalled, m_context.calls); // the LEDs keep the upgrade while the process stops
        EXPECT_EQ(kFirmware, Installed());
        EXPECT_EQ("firmware " + name, ReadFile(Host("/UPDATE/bin/app")));
        EXPECT_TRUE(Inbox().empty());
        EXPECT_TRUE(Tmp().empty()); // neither the moved package nor the work directory stays
        EXPECT_TRUE(Logged("[3][App     ] File detected in /INBOX : " + name)) << Trace();
        EXPECT_TRUE(Logged("[3][App     ] mkdir(/tmp/update)=>0")) << Trace();
        EXPECT_TRUE(Logged("tolmd stop asked")) << Trace();
        EXPECT_TRUE(Logged("tolmd termination in progress...")) << Trace();
        // alarm(0) returns the seconds left on the pending alarm and cancels it, so the check also
        // cleans up for the next round.
        EXPECT_GT(alarm(0), 0u) << "the stop alarm is armed";
        EXPECT_FALSE(FoundUnder(root().path(), "PWNED"));
        // A relative touch lands in the working directory of the process that ran it, which need
        // not lie in the sandbox, hence this second look.
        EXPECT_FALSE(fs::exists("PWNED"));
    }
}

// The web upload's way in: the firmware page writes the package in slices of 1000 Base64
// characters, delivers it under its name, and the intake takes it whole.
TEST_F(InboxBoard, APackageUploadedInSlicesFromTheWebIsTaken) {
    fs::path content = Host("/build/web");
    tolmtest::WriteFirmwareContent(content, "firmware from the web");
    const std::string packed = Host("/build/web.tar.bz2");
    Pack(content, packed);
    // The package is encoded as a whole and the text is cut afterwards. 1000 characters are 250
    // groups of four, so each slice can be decoded by itself, a full one without padding to 750
    // bytes.
    const std::string text = UtilsCpp::base64_encode(ReadFile(packed));
    Update::FirmwareUpdateContext page(17, nullptr, kInbox);
    // An empty answer is the page's success. ASSERT ends the test at the first refusal, since the
    // later slices would only fail in its wake.
    ASSERT_EQ(page.action(nullptr, "##start##", nullptr), "");
    for (size_t at = 0; at < text.size(); at += 1000) {
        auto data = std::make_shared<UtilsCpp::JsonVal>();
        data->setAttribString("fileName", "gateway.vrn");
        data->setAttribString("fileContents", text.substr(at, 1000));
        data->setAttribBool("isFirst", at == 0);
        // With 2500 characters the offsets are 0, 1000 and 2000, and the last flag is set at 2000
        // because 3000 >= 2500. A text of exactly 2000 characters ends with the slice at 1000, and
        // no empty slice follows.
        data->setAttribBool("isLast", at + 1000 >= text.size());
        ASSERT_EQ(page.action(nullptr, "##slice##", data), "") << at;
    }
    // Has to be compared before the intake runs, because the intake removes the file from the
    // inbox.
    EXPECT_EQ(ReadFile(InboxFile("gateway.vrn")), ReadFile(packed));

    EXPECT_FALSE(Process());

    EXPECT_EQ(kInstalled, m_context.calls);
    EXPECT_EQ("firmware from the web", ReadFile(Host("/UPDATE/bin/app")));
    EXPECT_TRUE(Inbox().empty());
    EXPECT_EQ(std::set<std::string>{"firmwareUpload"}, Tmp()) << "the staging directory stays, empty";
}

TEST_F(InboxBoard, WhatIsNoSafePackageIsRefusedRemovedAloneAndChangesNothingElse) {
    fs::path content = Host("/build/bad/inner");
    // Lies one level above the packed folder, so ../x and the absolute path both name a real file
    // that tar can pack. Its text is read again after each refusal to show that nothing was
    // written over it.
    WriteFile(Host("/build/bad/x"), "outside");
    WriteFile(content / "ok.bin", "fine");
    // Tar stores links as links. The member names abs and up are plain ones; only their targets
    // lead out of the folder, so checking names alone would not catch them.
    fs::create_symlink("/etc/passwd", content / "abs");
    fs::create_symlink("..", content / "up");
    struct Case {
        const char* what;
        std::vector<std::string> members; // empty: the file is the text below
        std::vector<std::string> options;
        // Null selects a packed archive; an empty text is still a file, of length zero.
        const char* text;
    };
    // Each archive begins with ok.bin, which is a good member, so a refusal must also leave
    // nothing of a member that could have been unpacked before the bad one.
    const Case cases[] = {
        {"a text file", {}, {}, "plain text, not an archive\n"},
        {"an empty file", {}, {}, ""},
        {"a member ../x", {"ok.bin", "../x"}, {"-P"}, nullptr},
        {"an absolute member", {"ok.bin", Host("/build/bad/x")}, {"-P"}, nullptr},
        {"a link to an absolute path", {"ok.bin", "abs"}, {}, nullptr},
        {"a link out of the work directory", {"ok.bin", "up"}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_context.calls.clear();
        if (c.text != nullptr) {
            DropText("package.vrn", c.text);
        } else {
            Pack(content, Host("/build/.pkg"), c.members, c.options);
            fs::rename(Host("/build/.pkg"), InboxFile("package.vrn"));
        }

        EXPECT_TRUE(Process());

        EXPECT_EQ(kRefused, m_context.calls);
        EXPECT_TRUE(Logged("[6][App     ] ")) << Trace();
        EXPECT_TRUE(Logged(kExtractFailed)) << Trace();
        EXPECT_TRUE(Inbox().empty());
        EXPECT_TRUE(Tmp().empty()) << "nothing written under /tmp, nothing left there";
        EXPECT_EQ(kOld, Installed());
        EXPECT_EQ("outside", ReadFile(Host("/build/bad/x")));
        EXPECT_FALSE(fs::exists(Host("/x")));
        // Unpacked from the work directory /tmp/update, the member ../x would land here.
        EXPECT_FALSE(fs::exists(Host("/tmp/x")));
        // Agrees with the true returned above: a refusal must not bring the process down.
        EXPECT_FALSE(Logged("stop asked"));
    }
}

// A package is checked against the board's version before anything of it is installed: one of
// another version is refused; every refusal, and a package that
// cannot be unpacked, ends the firmware web log with its reason, where the upload left "Please
// wait for the gateway to restart".
TEST_F(InboxBoard, APackageOfAnotherVersionIsRefusedBeforeInstallAndTheWebLogEndsWithTheReason) {
    tolmtest::ScopedWebLogRegistry registry;
    // Looked up under the upload page's own log name, because the intake has to write its closing
    // entry into the log that the page shows.
    const auto log = registry->log(Update::FirmwareUpdateContext::LOG_NAME);
    struct Case {
        const char* what;
        const char* version; // "": no archive
        const char* reason;
    };
    // The first package differs in more than its major number, yet the reason names only that one.
    // The second gets past major 4 and minor 6 and is stopped at the micro number, 6 where 5 is
    // expected.
    const Case cases[] = {
        {"another major version", "base_major=5\nbase_minor=0\nbase_micro=0\n",
         "major version ko (expected 4, found 5)"},
        {"another micro version", "base_major=4\nbase_minor=6\nbase_micro=6\n",
         "micro version ko (expected 5, found 6)"},
        {"not an archive", "", "Cannot extract update files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_context.calls.clear();
        log->clear();
        if (c.version != nullptr && *c.version == '\0') {
            DropText("package.vrn", "plain text, not an archive\n");
        } else {
            const fs::path content = Host("/build/other");
            tolmtest::WriteFirmwareContent(content, "firmware");
            // Replaces the version file written just before, so the version is all that sets this
            // package apart from one the board takes.
            WriteFile(content / "update" / "version.txt", c.version);
            Pack(content, Host("/build/.pkg"));
            fs::rename(Host("/build/.pkg"), InboxFile("package.vrn"));
        }

        EXPECT_TRUE(Process());

        EXPECT_EQ(kRefused, m_context.calls);
        EXPECT_EQ(kOld, Installed()) << "nothing of it installed";
        EXPECT_TRUE(Tmp().empty());
        EXPECT_TRUE(Logged(std::string("Update failed : ") + c.reason)) << Trace();
        const auto entries = log->entries();
        // back() on an empty vector is undefined, so the test has to end here if nothing was
        // logged.
        ASSERT_FALSE(entries.empty());
        // The web text has no blank before the colon, unlike the trace line above. Only the last
        // entry counts, as that is what the log ends with.
        EXPECT_EQ(entries.back(), (tolmtest::RecordingWebService::Entry{i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR,
                                                                       std::string("Update failed: ") + c.reason, 0}));
    }
    // The board's own version is installed: only then does the log announce the restart.
    log->clear();
    // The text only marks the content; the version that is checked is the one in the version.txt
    // left by WriteFirmwareContent.
    DropFirmware("fw.vrn", "4.6.5");
    EXPECT_FALSE(Process());
    EXPECT_EQ(kFirmware, Installed());
    // The whole log is compared, so an additional entry, such as an error beside the announcement,
    // would fail the test.
    EXPECT_EQ(log->entries(),
              (std::vector<tolmtest::RecordingWebService::Entry>{{i18n::ZX_UPDATE_MSG_FINALIZING_UPDATE, "", 1}}));
}

// A package made without a version file has nothing to check: it is installed, and the log says
// that its version was not checked.
TEST_F(InboxBoard, APackageWithoutAVersionFileIsInstalled) {
    const fs::path content = Host("/build/none");
    tolmtest::WriteFirmwareContent(content, "firmware");
    fs::remove(content / "update" / "version.txt");
    Pack(content, Host("/build/.pkg"));
    fs::rename(Host("/build/.pkg"), InboxFile("package.vrn"));
    EXPECT_FALSE(Process());
    // The update folder was emptied but still packed, so it is installed without its version.txt.
    EXPECT_EQ((std::set<std::string>{"bin", "bin/app", "update"}), Installed());
    EXPECT_TRUE(Logged("Update version file not found: version not checked")) << Trace();
}

TEST_F(InboxBoard, OnlyARegularFileIsTakenAndTheOthersAreRefusedWithoutBeingRead) {
    // Target of the link case. Refusing the link has to remove the link itself and leave this file
    // as it is.
    WriteFile(Host("/APP/data/keep.bin"), "not a package");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing, and the void
        // result is what allows ASSERT_EQ inside one.
        void (*make)(const std::string& path, const std::string& target);
    };
    const Case cases[] = {
        {"a link to a file",
         [](const std::string& path, const std::string& target) { fs::create_symlink(target, path); }},
        {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_context.calls.clear();
        c.make(InboxFile("package.vrn"), Host("/APP/data/keep.bin"));

        EXPECT_TRUE(Process()); // a FIFO handed to tar would hold the frame for ever

        EXPECT_EQ(kRefused, m_context.calls);
        EXPECT_TRUE(Logged(kExtractFailed)) << Trace();
        EXPECT_TRUE(Inbox().empty());
        EXPECT_EQ("not a package", ReadFile(Host("/APP/data/keep.bin")));
        EXPECT_EQ(kOld, Installed());
    }
}

TEST_F(InboxBoard, DotNamesAndDirectoriesAreLeftAndAFileBesideThemIsTaken) {
    DropText(".partial.vrn", "still being written");
    fs::create_directories(InboxFile("sub/inner"));
    WriteFile(InboxFile("sub/inner/fw.vrn"), "inside a folder");

    EXPECT_TRUE(Process());
    // With nothing to take, the hooks stay silent: an upgrade is announced only once there is a
    // candidate file.
    EXPECT_TRUE(m_context.calls.empty());
    EXPECT_TRUE(Logged("[5][App     ] No file found in /INBOX")) << Trace();
    EXPECT_EQ((std::set<std::string>{".partial.vrn", "sub", "sub/inner", "sub/inner/fw.vrn"}), Inbox());

    DropFirmware("fw.vrn", "beside");
    EXPECT_FALSE(Process());
    EXPECT_EQ(kInstalled, m_context.calls);
    EXPECT_EQ("firmware beside", ReadFile(Host("/UPDATE/bin/app")));
    // Same set as before the package came: its dot-name was renamed away and the intake removed
    // only fw.vrn.
    EXPECT_EQ((std::set<std::string>{".partial.vrn", "sub", "sub/inner", "sub/inner/fw.vrn"}), Inbox());
    EXPECT_EQ("still being written", ReadFile(InboxFile(".partial.vrn")));
}

TEST_F(InboxBoard, AfterABadFileTheInboxIsScannedAgainAndTheNextPackageIsTaken) {
    // Two bad files: both are handled in one call, the inbox is empty and the process goes on.
    DropText("bad1.vrn", "not an archive");
    DropText("bad2.vrn", "neither");
    EXPECT_TRUE(Process());
    EXPECT_EQ((Calls{"start", "stop", "start", "stop"}), m_context.calls);
    EXPECT_TRUE(Inbox().empty());
    EXPECT_EQ(kOld, Installed());

    // A bad file and a good one, in whatever directory order: the good one is installed.
    m_context.calls.clear();
    DropText("bad.vrn", "not an archive");
    DropFirmware("good.vrn", "good");
    EXPECT_FALSE(Process());
    EXPECT_EQ("firmware good", ReadFile(Host("/UPDATE/bin/app")));
    // Directory order is not defined. With the good file first the calls are start alone, with the
    // bad one first they are start, stop, start; both end in start and have three entries at most.
    // The inbox is not compared, since the bad file may still be in it.
    EXPECT_EQ(kInstalled, Calls(m_context.calls.end() - 1, m_context.calls.end()));
    EXPECT_LE(m_context.calls.size(), 3u);
    EXPECT_TRUE(Tmp().empty());
}

TEST_F(InboxBoard, APackageRenamedInUnderTheSameNameDuringAnIntakeStaysForTheNextOne) {
    // The second package waits beside the inbox; tar's extraction of the first one renames it in.
    DropFirmware("fw.vrn", "second");
    // DropFirmware finishes its package inside the inbox, so this one is taken out again to wait.
    fs::rename(InboxFile("fw.vrn"), Host("/build/second.vrn"));
    const std::string tar = Host("/bin/tar");
    // Removed before the script is written, because opening a link for writing would change the
    // file it points to.
    fs::remove(tar);
    // A call with -x among its arguments first moves the waiting package in; exec then passes all
    // arguments on unchanged. The blanks around $* let the pattern match -x in first or last place
    // too. On the second intake the package has already gone, so mv fails and the real tar still
    // runs.
    std::ofstream(tar) << "#!/bin/sh\n"
                       << "case \" $* \" in *' -x '*) mv '" << Host("/build/second.vrn") << "' '" << InboxFile("fw.vrn")
                       << "' ;; esac\n"
                       << "exec " << kHostTar << " \"$@\"\n";
    fs::permissions(tar, fs::perms::owner_all);
    DropFirmware("fw.vrn", "first");

    EXPECT_FALSE(Process());
    EXPECT_EQ("firmware first", ReadFile(Host("/UPDATE/bin/app")));
    // The name is back, but it now belongs to the second package. An intake that deleted the file
    // by its name once it was done would have lost it.
    EXPECT_EQ((std::set<std::string>{"fw.vrn"}), Inbox());

    alarm(0);
    EXPECT_FALSE(Process());
    EXPECT_EQ("firmware second", ReadFile(Host("/UPDATE/bin/app")));
    EXPECT_TRUE(Inbox().empty());
}

TEST_F(InboxBoard, WhatAnEarlierIntakeLeftInTheWorkDirectoryIsNeverInstalled) {
    WriteFile(Host("/APP/data/settings.json"), "{}");
    struct Case {
        const char* what;
        void (*make)(const tolmtest::SandboxRoot& root);
    };
    const Case cases[] = {
        {"files of an unpacking that stopped half-way",
         [](const tolmtest::SandboxRoot& root) { WriteFile(root.host("/tmp/update/leftover.bin"), "half"); }},
        {"a link in place of the work directory",
         [](const tolmtest::SandboxRoot& root) {
             // If the intake followed this link when clearing or filling its work directory, it
             // would do so in /APP/data, where the settings lie.
             fs::create_directory_symlink(root.host("/APP/data"), root.host("/tmp/update"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alarm(0);
        c.make(root());
        DropFirmware("fw.vrn", c.what);

        EXPECT_FALSE(Process());

        EXPECT_EQ(kFirmware, Installed());
        // The trace log lives in the same folder and so belongs to the set; nothing of the package
        // may appear beside it, and the settings must still be there.
        EXPECT_EQ((std::set<std::string>{"log", "log/trace.log", "settings.json"}), Tree(Host("/APP/data")));
        EXPECT_TRUE(Tmp().empty());
    }
}

TEST_F(InboxBoard, AnInboxThatCannotBeOpenedIsReportedAndNothingHappens) {
    fs::remove_all(Host(kInbox));
    EXPECT_TRUE(Process());
    EXPECT_TRUE(m_context.calls.empty());
    EXPECT_TRUE(Logged("[6][App     ] ")) << Trace();
    // Error 2 is ENOENT, as the folder was removed. Apart from the report the call ends as it does
    // for an empty inbox: true, and no hook called.
    EXPECT_TRUE(Logged("Error(2) opening /INBOX")) << Trace();
    EXPECT_TRUE(Logged("No file found in /INBOX")) << Trace();
}

TEST(EmptyInbox, RemovesEveryEntryButDotNamesAndDirectories) {
    tolmtest::SandboxRoot root;
    fs::path inbox = root.host(kInbox);
    WriteFile(inbox / "fw.vrn", "package");
    WriteFile(inbox / "a b'$(touch PWNED)'", "package");
    WriteFile(inbox / ".hidden", "kept");
    WriteFile(inbox / "sub" / "inner.vrn", "kept");
    WriteFile(root.host("/APP/data/target"), "kept");
    fs::create_symlink(root.host("/APP/data/target"), inbox / "link");
    // A link to a folder counts as an entry to remove, not as a directory to leave, and the folder
    // behind it has to stay.
    fs::create_directory_symlink(root.host("/APP/data"), inbox / "dirlink");
    // Has to be removed without being opened for reading, which would block for want of a writer.
    ASSERT_EQ(0, mkfifo((inbox / "fifo").c_str(), 0600));

    UtilsZXB::EmptyInbox(kInbox);

    EXPECT_EQ((std::set<std::string>{".hidden", "sub", "sub/inner.vrn"}), Tree(inbox));
    EXPECT_EQ("kept", ReadFile(root.host("/APP/data/target")));
    EXPECT_FALSE(FoundUnder(root.path(), "PWNED"));

    fs::remove_all(inbox);
    UtilsZXB::EmptyInbox(kInbox); // a missing inbox is no failure
}

} // namespace

} // namespace inbox_test
