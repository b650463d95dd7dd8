// The mounted files of the database: mounting, the backup thread's saves a quiet period after a
// change, the xmllint check that keeps the previous file when it fails, and the saves at the
// database's destruction.
#include "legacy/MountPointEx2.h"
#include "legacy/ZXB.h"
#include "legacy/ZXB_MountPoint.h"
#include "legacy/ZXB_MountPoints.h"

#include "LegacyFiles.h"
#include "support/LegacyDatabaseBoard.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zxb_backup_test {

namespace {

using legacytest::kBaseFile;
using legacytest::kModemFile;
using legacytest::Message;
using ZXBMod::ZXB;
using ZXBMod::ZXB_MountPoint;
using ZXBMod::ZXBUser;
using Clock = std::chrono::steady_clock;

// Ceiling for the waits on the backup thread, which saves at a moment the tests do not control; a
// wait ends as soon as its condition holds.
constexpr int kLongWaitMs = 30000;

// The whole file expected once apn is set to a"b&c'd<e>f: the five special characters become
// entities and each level adds one tab. The ancestors VM, config and com are written as bare tags
// around the mounted node, while modem keeps its own backup attribute. The modem's note element is
// absent because it is marked backup="0".
const std::string kSavedModem = "<?xml version=\"1.0\"?>\n"
                                "<VM>\n"
                                "\t<config>\n"
                                "\t\t<com>\n"
                                "\t\t\t<modem backup=\"1\">\n"
                                "\t\t\t\t<apn>a&quot;b&amp;c&apos;d&lt;e&gt;f</apn>\n"
                                "\t\t\t\t<pin>\n"
                                "\t\t\t\t\t<mode>on</mode>\n"
                                "\t\t\t\t\t<code>1234</code>\n"
                                "\t\t\t\t</pin>\n"
                                "\t\t\t</modem>\n"
                                "\t\t</com>\n"
                                "\t</config>\n"
                                "</VM>\n";

// Writes the base file and the modem's file before anything reaches the database, which is created
// on the first Db() call and loads them then. The board is a member, so it outlives the mount
// handles that are local to a test's body.
class ZXBBackupTest : public testing::Test {
protected:
    // The default argument gives plain tests the fast timing; a derived fixture passes its own,
    // which has to be known before the board is built.
    explicit ZXBBackupTest(const ZXBMod::ZXB_Timing& timing = tolmtest::LegacyDatabaseBoard::FastTiming())
        : board(timing) {
        board.write("init/VM.xml", kBaseFile);
        board.write("init/modem_config.xml", kModemFile);
    }
    // Asks for the instance at each call instead of keeping a reference, because tests destroy the
    // instance and the next call then creates a new one.
    ZXB& Db() { return *ZXB::getConcreteInstance(); }
    // Returned by pointer so that a test picks the moment of the unmount with reset(). The last
    // argument is the file's name without extension: it leads to init/modem_config.xml for the
    // shipped values and data/backup/modem_config.xml for the saved ones.
    std::unique_ptr<ZXB_MountPoint> MountModem() {
        return std::make_unique<ZXB_MountPoint>("/VM/config/com", "modem", "modem_config");
    }
    bool WaitForFile(const std::string& relative) {
        return tolmtest::WaitFor([&] { return board.exists(relative); }, kLongWaitMs);
    }

    tolmtest::LegacyDatabaseBoard board;
};

TEST_F(ZXBBackupTest, TheDefaultWaitsAreFiveSecondsAMinuteAndOneSecond) {
    // Built directly, since the fixture's board runs with the fast timing and would hide the
    // defaults.
    const ZXBMod::ZXB_Timing timing;
    EXPECT_EQ(timing.quietPeriod, std::chrono::milliseconds(5000));
    EXPECT_EQ(timing.savePeriod, std::chrono::milliseconds(60000));
    EXPECT_EQ(timing.inUseWait, std::chrono::milliseconds(1000));
}

TEST_F(ZXBBackupTest, MountingMergesTheShippedFileAndRegistersTheNode) {
    auto modem = MountModem();
    EXPECT_EQ(modem->Path(), "/VM/config/com/modem");
    EXPECT_EQ(Db().GetValue("VM/config/com/modem/pin/code", ZXBUser()), "1234");
    EXPECT_TRUE(Db().IsMountedWith(modem->User().xmlNode, "modem_config.xml"));
    EXPECT_EQ(board.traceCount("No backup file"), 2); // the base file's and the modem's
    // Failures register nothing.
    EXPECT_EQ(Message<ZXBMod::ZXB_PathNotFound>([] { ZXB_MountPoint("/VM/config", "nothing", "x"); }),
              "Path not found : /VM/config/nothing");
    // The rsi2 node exists but has no shipped file, so this mount fails after its node was found;
    // the next check shows that no registration is left behind.
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([] { ZXB_MountPoint("/VM/config", "rsi2", "rsi2_config"); }),
              "File not found : init/rsi2_config.xml");
    EXPECT_FALSE(Db().IsMountedWith(Db().GetXmlNodePtr("VM/config/rsi2", nullptr, false), "rsi2_config.xml"));
    // With true the path is evaluated as an XPath, and two twin elements match it.
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([] { ZXB_MountPoint("/VM/config/twin", true); }),
              "Several matching nodes found");
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([] { ZXB_MountPoint("/VM/config/list", "item", "item_config"); }),
              "Cannot mount a file inside a list : /VM/config/list/item");
    // Unmounting removes only the registration: the node itself is still found by its path.
    modem.reset();
    EXPECT_FALSE(Db().IsMountedWith(Db().GetXmlNodePtr("VM/config/com/modem", nullptr, false), "modem_config.xml"));
}

TEST_F(ZXBBackupTest, AChangeIsSavedAQuietPeriodLaterAsCheckedIndentedXml) {
    auto modem = MountModem();
    // Taken before the change, so the measured span can only be longer than the real wait, and a
    // slow machine cannot break the lower bound checked below.
    const auto changed = Clock::now();
    // The last argument is the silent flag: false makes this a change that starts the quiet
    // period.
    Db().SetValue("apn", "a\"b&c'd<e>f", modem->User(), false);
    ASSERT_TRUE(WaitForFile("data/backup/modem_config.xml"));
    EXPECT_GE(Clock::now() - changed, ZXB::GetTiming().quietPeriod);
    // Compared as soon as the file exists, so it has to appear under its final name already
    // complete.
    EXPECT_EQ(board.read("data/backup/modem_config.xml"), kSavedModem);
    EXPECT_TRUE(ZXBMod::ZXB_CheckWithXmllint(board.file("data/backup/modem_config.xml")));
    // Only the mounted sub-tree's file: the root's is not written for a change below a mount.
    EXPECT_FALSE(board.exists("data/backup/VM.xml"));
    EXPECT_TRUE(tolmtest::TempDir::tmpFiles(board.file("data/backup")).empty());

    // The next start reads the saved value back.
    modem.reset();
    // The handle is released first because it holds a pointer to a node of the instance destroyed
    // here.
    ZXB::DestroyInstance();
    modem = MountModem();
    EXPECT_EQ(Db().GetValue("VM/config/com/modem/apn", ZXBUser()), "a\"b&c'd<e>f");
    // The note was never written to the saved file, so its value comes from the shipped file
    // again.
    EXPECT_EQ(Db().GetValue("VM/config/com/modem/note", ZXBUser()), "not saved");
}

TEST_F(ZXBBackupTest, AFailingCheckKeepsThePreviousFileAndTheChangeIsSavedLater) {
    auto modem = MountModem();
    // Written after the mount, whose merge has already run, so this text never reaches the tree
    // and only serves to show whether the file is replaced.
    board.write("data/backup/modem_config.xml", "previous");
    tolmtest::ToolStub xmllint(board.root(), "/usr/bin/xmllint", 1);
    Db().SetValue("apn", "second", modem->User(), false);
    // Both waits come before the file is read: without them "previous" could be found simply
    // because no save had been tried yet.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !xmllint.Calls().empty(); }, kLongWaitMs));
    ASSERT_TRUE(
        tolmtest::WaitFor([&] { return board.traceCount("Backup file rejected by xmllint") > 0; }, kLongWaitMs));
    EXPECT_EQ(board.read("data/backup/modem_config.xml"), "previous");
    EXPECT_EQ(xmllint.Calls().front().front(), "--noout");
    EXPECT_TRUE(tolmtest::TempDir::tmpFiles(board.file("data/backup")).empty());

    // The node stayed pending: the next change (of another file's node) saves it too.
    board.UseRealXmllint();
    Db().SetValue("VM/config/name", "other", ZXBUser(), false);
    ASSERT_TRUE(WaitForFile("data/backup/VM.xml"));
    // Waits for the content and not for the file, which exists all along; VM.xml appearing does
    // not prove that the modem's file was already rewritten.
    ASSERT_TRUE(
        tolmtest::WaitFor([&] { return board.read("data/backup/modem_config.xml") != "previous"; }, kLongWaitMs));
    EXPECT_NE(board.read("data/backup/modem_config.xml").find("<apn>second</apn>"), std::string::npos);
}

TEST_F(ZXBBackupTest, SilentChangesAreSavedWithTheNextSaveOfTheirFile) {
    auto modem = MountModem();
    // Silent, so this change alone does not ask for a save; it is written below only because
    // ForceBackup saves the file.
    Db().SetValue("pin/code", "4321", modem->User(), true);
    UtilsZXB::MountPointEx2 view(*modem, 11);
    view.ForceBackup();
    // Read without waiting, as ForceBackup has written the files by the time it returns.
    EXPECT_NE(board.read("data/backup/modem_config.xml").find("<code>4321</code>"), std::string::npos);
    // The root's file too: every mounted file.
    EXPECT_TRUE(board.exists("data/backup/VM.xml"));
}

TEST_F(ZXBBackupTest, ChangesOutsideTheBackupMarkWriteNothing) {
    auto modem = MountModem();
    // Not marked: /VM/status, and the modem's note (backup="0").
    Db().SetValue("VM/status/uptime", "2", ZXBUser(), false);
    Db().SetValue("note", "changed", modem->User(), false);
    Db().SetValue("pin/mode", "off", modem->User(), false); // marked: the signal that something was saved
    // Nothing can be awaited for a file that must not appear, so the marked change is made last:
    // once its file is there, the unmarked changes have had their chance to cause a save.
    ASSERT_TRUE(WaitForFile("data/backup/modem_config.xml"));
    EXPECT_FALSE(board.exists("data/backup/VM.xml"));
    EXPECT_EQ(board.read("data/backup/modem_config.xml").find("changed"), std::string::npos);
}

TEST_F(ZXBBackupTest, AChangedNodeDeletedBeforeTheSaveIsNotSaved) {
    // Items changed, then the list emptied before the quiet period ends: the save meets only the
    // list node (the sanitizers would see a freed item).
    ZXBUser root;
    Db().SetValue("VM/config/list/item", "changed", root, false);
    // Not silent either, so the new item is pending for a save just like the changed one when the
    // list is emptied.
    Db().DoAddLeaf("item", "added", ZXBUser{"", Db().GetXmlNodePtr("VM/config/list", nullptr, false)}, false, true);
    Db().DeleteList("VM/config/list", root);
    EXPECT_TRUE(tolmtest::WaitFor(
        [&] {
            // The list is expected as an empty element that kept its attributes, since emptying it
            // removes the items only.
            return board.read("data/backup/VM.xml").find("<list type=\"list\" iname=\"item\" mark=\"base\" />") !=
                   std::string::npos;
        },
        kLongWaitMs));
}

TEST_F(ZXBBackupTest, ASteadyStreamOfChangesIsSavedEverySavePeriod) {
    ZXBMod::ZXB_Timing timing = tolmtest::LegacyDatabaseBoard::FastTiming();
    // With a change about every 20 ms, a quiet period of 2000 ms never ends, while the save period
    // of 300 ms runs out after some fifteen changes.
    timing.quietPeriod = std::chrono::milliseconds(2000);
    timing.savePeriod = std::chrono::milliseconds(300);
    ZXB::SetTiming(timing);
    // Changes closer together than the quiet period: only the save period can bring a save.
    int i = 0;
    const bool saved = tolmtest::WaitFor(
        [&] {
            // The counter gives v1, v2 and so on, so no call writes the value that is already
            // there.
            Db().SetValue("VM/config/name", "v" + std::to_string(++i), ZXBUser(), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return board.exists("data/backup/VM.xml");
        },
        kLongWaitMs);
    EXPECT_TRUE(saved);
}

// A database whose backup thread would wait a minute: only its destruction saves.
class ZXBBackupAtDestructionTest : public ZXBBackupTest {
protected:
    // Static because it is called in the constructor's initialiser list, before the base fixture
    // exists. Its quiet period of 60000 ms is far longer than the test runs.
    static ZXBMod::ZXB_Timing Slow() {
        ZXBMod::ZXB_Timing timing = tolmtest::LegacyDatabaseBoard::FastTiming();
        timing.quietPeriod = std::chrono::milliseconds(60000);
        return timing;
    }
    ZXBBackupAtDestructionTest() : ZXBBackupTest(Slow()) {}
};

TEST_F(ZXBBackupAtDestructionTest, TheUnmountAndTheDestructionWriteThePendingChanges) {
    auto modem = MountModem();
    Db().SetValue("apn", "at unmount", modem->User(), false);
    Db().SetValue("VM/config/name", "at exit", ZXBUser(), false);
    // Shows that the thread has not saved in the meantime, so the file read next can only come
    // from the unmount.
    EXPECT_FALSE(board.exists("data/backup/modem_config.xml"));
    modem.reset();
    EXPECT_NE(board.read("data/backup/modem_config.xml").find("<apn>at unmount</apn>"), std::string::npos);
    // The unmount writes its own file alone; the change of the root's file stays pending until the
    // instance is destroyed.
    EXPECT_FALSE(board.exists("data/backup/VM.xml"));
    ZXB::DestroyInstance();
    EXPECT_NE(board.read("data/backup/VM.xml").find("<name>at exit</name>"), std::string::npos);
    for (const char* file : {"data/backup/modem_config.xml", "data/backup/VM.xml"})
        EXPECT_TRUE(ZXBMod::ZXB_CheckWithXmllint(board.file(file))) << file;
}

} // namespace

} // namespace zxb_backup_test
