/*
 * Drives a StatusManager over a status file on disk and compares two views of it: what the manager
 * answers from memory and what the file holds after a save. The file side is read without the
 * manager under test, either parsed as raw JSON or loaded by a second manager, as a restart would
 * do. The counter cptModified in the file tells how many saves took place, so a test can tell a
 * refused or unsaved change from a stored one. A manager has to load before its accessors are
 * used, even when there is no file yet.
 */
#include "settings/StatusManager.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusSetter.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace status_manager_test {

namespace {

namespace fs = std::filesystem;
using platform::NB_CONNECTIONS;
using platform::StatusManager;
using tolmtest::TempDir;

// Relative on purpose: it resolves against the working directory the fixture sets up, so each test
// has its own file.
constexpr const char* kPath = "data/config/status.json";

// A working directory of its own, with the status file's folder.
class StatusFile : public testing::Test {
protected:
    // The folder is created in the constructor body, after work is built, so that the relative
    // path lands inside the temporary directory.
    StatusFile() : work(dir.path()) { fs::create_directories("data/config"); }

    // The stream is a temporary, so it is flushed and closed at the end of the statement and a
    // load on the next line sees the whole text.
    static void write(const std::string& text) { std::ofstream(kPath, std::ios::trunc) << text; }
    // The file as written, parsed.
    static std::shared_ptr<UtilsCpp::JsonVal> file() {
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        value->parse(TempDir::read(kPath));
        return value;
    }
    // What a start would read for the connection: the file read afresh.
    static int64_t StoredCode(unsigned index) {
        // A separate manager is used so that a status held only in the memory of the fixture's
        // manager cannot show up here.
        StatusManager restarted;
        restarted.loadConfig();
        return restarted.getConnectionStatus(index)->m_code;
    }
    static std::unique_ptr<rsi::ConnectionStatus> outcome(int64_t datetime, int64_t code, const std::string& message) {
        auto status = std::make_unique<rsi::ConnectionStatus>();
        status->m_datetime = datetime;
        status->m_code = code;
        status->m_message = message;
        return status;
    }

    // Order matters: work is built from dir's path, so dir must be constructed first and destroyed
    // last.
    TempDir dir;
    tolmtest::WorkingDirectory work;
    StatusManager manager;
};

TEST_F(StatusFile, WithNoFileTheDefaultsHoldAndTheFirstSaveWritesItWhole) {
    manager.loadConfig();
    EXPECT_EQ(0u, manager.getStartupNb());
    for (unsigned i = 0; i < NB_CONNECTIONS; ++i) {
        auto status = manager.getConnectionStatus(i);
        EXPECT_EQ(0, status->m_datetime);
        EXPECT_EQ(0, status->m_code);
        EXPECT_EQ("", status->m_message);
    }
    // Loading without a file must not create one; only the setter below does.
    EXPECT_FALSE(fs::exists(kPath));

    manager.setStartupNb(1);
    auto saved = file();
    EXPECT_EQ(1, saved->getXPathValue("configs.status.startupNb")->getNumber(-1));
    // Only startupNb was set, yet all four connection records are written, since a save covers the
    // whole file.
    EXPECT_EQ(4u, saved->getXPathValue("configs.status.connections")->m_items.size());
    EXPECT_EQ(1, saved->getValue("cptModified")->getNumber(-1));
}

TEST_F(StatusFile, EverySetterSaveRaisesTheCounterAndReloads) {
    manager.loadConfig();
    manager.setConnectionStatus(1, outcome(1700000000, 9, "success"));
    manager.setStartupNb(12);
    manager.setConnectionStatus(3, outcome(1700000100, 5, "failed"));
    // Three setter calls, starting from no file, give a counter of 3.
    EXPECT_EQ(3, file()->getValue("cptModified")->getNumber(-1));

    StatusManager reloaded;
    reloaded.loadConfig();
    EXPECT_EQ(12u, reloaded.getStartupNb());
    EXPECT_EQ(1700000000, reloaded.getConnectionStatus(1)->m_datetime);
    EXPECT_EQ("success", reloaded.getConnectionStatus(1)->m_message);
    EXPECT_EQ(5, reloaded.getConnectionStatus(3)->m_code);
    EXPECT_EQ(0, reloaded.getConnectionStatus(0)->m_code);
}

// Every status the remote link has, from the first to the last: the steps a run passes through
// (the route opening, open, the exchange running) are shown until the next status and never
// saved, so that the file and a start after it keep the outcome before them; any other status
// is saved and ends the step shown.
TEST_F(StatusFile, AStepOfARunIsShownAndOnlyAnOutcomeIsSaved) {
    manager.loadConfig();
    // Puts a saved outcome in the file first, so that the loop can read the counter and has
    // something to keep if a step comes first.
    manager.setConnectionStatus(1, outcome(100, RSI2Mod::FAILED, "failed"));
    for (int64_t code = RSI2Mod::IDLE; code <= RSI2Mod::SUCCESS; ++code) {
        SCOPED_TRACE(code);
        const bool step = code == RSI2Mod::ROUTE_OPENING || code == RSI2Mod::ROUTE_OPEN || code == RSI2Mod::CONNECTED;
        // Both values are read before the setter runs, because the checks below compare the file
        // with its state just before this status.
        const int64_t savedBefore = file()->getValue("cptModified")->getNumber(-1);
        const int64_t storedBefore = StoredCode(1);
        manager.setConnectionStatus(1, outcome(200 + code, code, ""));
        EXPECT_EQ(code, manager.getConnectionStatus(1)->m_code);
        EXPECT_EQ(200 + code, manager.getConnectionStatus(1)->m_datetime);
        // A step leaves the counter as it was; any other status adds exactly one. With a counter
        // of 4, a step leaves 4 and an outcome gives 5.
        EXPECT_EQ(savedBefore + (step ? 0 : 1), file()->getValue("cptModified")->getNumber(-1));
        EXPECT_EQ(step ? storedBefore : code, StoredCode(1));
        // Another connection's record and the start counter are not touched.
        EXPECT_EQ(0, manager.getConnectionStatus(0)->m_code);
    }

    // A step shown, then a save for something else: the file keeps the outcome, not the step.
    manager.setConnectionStatus(1, outcome(300, RSI2Mod::CONNECTED, ""));
    manager.setStartupNb(5);
    // SUCCESS was the last status of the loop and so the last one saved. The save for the start
    // counter writes the connections too, and must write that outcome while memory still shows
    // CONNECTED.
    EXPECT_EQ(RSI2Mod::SUCCESS, StoredCode(1));
    EXPECT_EQ(RSI2Mod::CONNECTED, manager.getConnectionStatus(1)->m_code);
}

TEST_F(StatusFile, AHeldRecordIsASnapshot) {
    manager.loadConfig();
    manager.setConnectionStatus(1, outcome(1, 4, "aborted"));
    // The setter has to put a new record in place of the old one; writing into the existing record
    // would change the text under whoever still holds it.
    auto held = manager.getConnectionStatus(1);
    manager.setConnectionStatus(1, outcome(2, 9, "success"));
    EXPECT_EQ("aborted", held->m_message);
    EXPECT_EQ("success", manager.getConnectionStatus(1)->m_message);
}

TEST_F(StatusFile, IndexesOutOfRangeAndEmptyRecordsAreRefusedAndNothingIsSaved) {
    manager.loadConfig();
    // With four connections the valid indexes are 0 to 3, so 4 is the first one refused.
    EXPECT_THROW(manager.getConnectionStatus(4), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(manager.setConnectionStatus(4, outcome(1, 9, "success")), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(manager.setConnectionStatus(0, nullptr), UtilsCpp::InvalidArgumentException);
    // Looks at the exception's code and at the method name in its text. If nothing were thrown
    // this block would pass silently; the EXPECT_THROW above covers that case.
    try {
        manager.getConnectionStatus(4);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(30003, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("getConnectionStatus")) << e.what();
    }
    EXPECT_FALSE(fs::exists(kPath));
}

TEST_F(StatusFile, AccessorsBeforeTheLoadAreRefused) {
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(manager.getStartupNb(), UtilsCpp::InvalidStateException);
    EXPECT_THROW(manager.setStartupNb(1), UtilsCpp::InvalidStateException);
    EXPECT_THROW(manager.getConnectionStatus(0), UtilsCpp::InvalidStateException);
    // The refused setter must not have written the defaults over a file that was never read.
    EXPECT_FALSE(fs::exists(kPath));
}

TEST_F(StatusFile, ShortAndLongConnectionListsAreCompletedOrKept) {
    // Two records out of four: the load keeps both and fills indexes 2 and 3 with defaults. The
    // counter continues from the file's 3, so the next save writes 4, with the list completed to
    // four records.
    write(R"({"configs":{"status":{"startupNb":7,"connections":[{"code":9},{"code":5}]}},"cptModified":3})");
    manager.loadConfig();
    EXPECT_EQ(7u, manager.getStartupNb());
    EXPECT_EQ(9, manager.getConnectionStatus(0)->m_code);
    EXPECT_EQ(5, manager.getConnectionStatus(1)->m_code);
    EXPECT_EQ(0, manager.getConnectionStatus(3)->m_code);
    manager.setStartupNb(8);
    EXPECT_EQ(4, file()->getValue("cptModified")->getNumber(-1));
    EXPECT_EQ(4u, file()->getXPathValue("configs.status.connections")->m_items.size());

    // Five records: the extra one is kept and index 4 becomes readable, though the load raises an
    // assert about it. The capture is in place before the load for that reason.
    write(R"({"configs":{"status":{"connections":[{},{},{},{},{"code":4}]}}})");
    tolmtest::AssertCapture asserts;
    StatusManager more;
    more.loadConfig();
    EXPECT_GE(asserts.count(), 1u);
    EXPECT_EQ(4, more.getConnectionStatus(4)->m_code);
}

TEST_F(StatusFile, ATruncatedFileGivesTheDefaultsAndIsKeptAsideOnTheNextSave) {
    // The text stops inside a key, so nothing of it is used: startupNb reads as 0 even though 41
    // stands complete in the file.
    write(R"({"configs":{"status":{"startupNb":41,"connect)");
    manager.loadConfig();
    EXPECT_EQ(0u, manager.getStartupNb());
    EXPECT_EQ(0, manager.getConnectionStatus(2)->m_code);
    manager.setStartupNb(1);
    EXPECT_EQ(1, file()->getXPathValue("configs.status.startupNb")->getNumber(-1));
    // The save replaced the damaged file, and its former text must still be found beside it under
    // the added suffix .bad.
    EXPECT_NE(std::string::npos, TempDir::read(std::string(kPath) + ".bad").find("startupNb\":41"));
}

TEST_F(StatusFile, ConcurrentSettersLeaveOneConsistentFile) {
    manager.loadConfig();
    // The two threads change different fields but save the same file, so each save must carry the
    // other's latest value.
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            manager.setConnectionStatus(0, outcome(i, 9, "success"));
    });
    for (int i = 0; i < 20; ++i)
        manager.setStartupNb(static_cast<unsigned long long>(i));
    other.join();
    // 20 saves from each thread make 40; an update lost between two threads would leave the
    // counter lower.
    EXPECT_EQ(40, file()->getValue("cptModified")->getNumber(-1));
    StatusManager reloaded;
    reloaded.loadConfig();
    // Each thread writes its own field in rising order, so whatever the interleaving both end at
    // 19.
    EXPECT_EQ(19u, reloaded.getStartupNb());
    EXPECT_EQ(19, reloaded.getConnectionStatus(0)->m_datetime);
}

} // namespace

} // namespace status_manager_test
