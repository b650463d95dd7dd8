/*
 * Runs a settings file through complete exchanges with a local FTP server and checks which side
 * wins, what gets recorded and what the status log says. The fixture leaves one saved but unsent
 * local change, and its run() helper takes the file through synchronise, apply and finalise in
 * that order. The outcome rests on state kept in the file's header: a change counter, the counter
 * last sent to each of two servers, and the time stamp of the server's copy. The last test feeds
 * combinations of that state straight to checkRemoteChange, with no server involved.
 */
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigFile.h"

#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/TestConfigFile.h"
#include "support/FtpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace config_sync_test {

namespace {

using platform::ConfigCheckResult;
using settingstest::TestConfigFile;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
namespace fs = std::filesystem;

const std::string kName = "ZVN9_test.ini";

// A configuration file and the FTP server it is kept in step with, over connections of either
// server number.
class Sync : public testing::Test {
protected:
    // The order matters: the sandbox folders and the FTP library must be ready before a client
    // connects, and the client needs the server's URL. The closing saveConfig(true) counts as a
    // local change, so each test starts with m_cptModified at 1 and both sent counters at 0.
    void SetUp() override {
        sandbox.layOutFileExchange();
        id = std::make_unique<tolmtest::ScopedConcentratorId>("ZVN9");
        ASSERT_EQ(0, U_FtpClientLibInit());
        server = std::make_unique<tolmtest::FtpServer>();
        // The exchange keeps its copy under CONFIG, the folder remote() looks in.
        fs::create_directories(server->file("CONFIG"));
        client = std::make_unique<UtilsCpp::FtpClient>(server->url(), "u", "p", 0);
        // Bounds the wait on a server that doesn't answer, which PausedServerRecordsNothing relies
        // on.
        client->SetOpTimeout(2);
        client->Connect();
        file = std::make_unique<TestConfigFile>(local.file("config.json"));
        testing::internal::CaptureStdout();
        file->load();
        (void)testing::internal::GetCapturedStdout(); // the fresh file's "readConfig failed"
        file->record->level = "3";
        file->saveConfig(true);
    }
    // The client goes before the server it is connected to, and both go before the library is shut
    // down. Left to the member destructors, they would outlive U_FtpClientLibUnInit, because those
    // run only after TearDown.
    void TearDown() override {
        client->Disconnect();
        client.reset();
        server.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        id.reset();
    }

    // The int parameter hides the fixture's server member here. The connection gets a raw pointer
    // to the fixture's client, so it must not be used after TearDown. Every call builds a new
    // connection with an empty result map, so whatever carries over between exchanges is held by
    // the file.
    std::shared_ptr<platform::FtpConnection> connection(int server, UtilsCpp::Event* cancel = nullptr) {
        auto config = std::make_shared<rsi::ServerConfig>(server);
        return std::make_shared<platform::ConcreteFtpConnection>(server, status, client.get(), cancel, config);
    }
    // One exchange as the remote link runs it: synchronise, apply, finalise.
    std::shared_ptr<ConfigCheckResult> run(int serverNumber, bool reportMissing = false) {
        // Drops the lines of the previous exchange, so that a test can compare the whole log of
        // this one.
        status->clear();
        auto c = connection(serverNumber);
        auto result = file->ftpSynchroV1(c, reportMissing);
        // Compares pointers: the connection must hold the very result that was returned, filed
        // under the file's name. A missing entry would be created as null by operator[] and fail
        // the comparison.
        EXPECT_EQ(result, c->m_configCheckResults[kName]);
        file->applyFuture();
        file->finalizeFtpSynchroV1(c, result);
        return result;
    }
    platform::ConfigHeader& header() { return *file->header(); }
    std::string remote() const { return server->file("CONFIG/" + kName); }
    // Gives -1 when there is no server copy, so a missing file can't pass for one whose stamp was
    // recorded as 0.
    int64_t remoteTime() const {
        struct stat st {};
        return stat(remote().c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    void touchRemote(const std::string& content, time_t when) {
        // The temporary stream closes at the end of this statement, before utime runs. A stream
        // still open could write its buffer later and replace the chosen stamp with the current
        // time.
        std::ofstream(remote(), std::ios::trunc) << content;
        utimbuf times{when, when};
        ASSERT_EQ(0, utime(remote().c_str(), &times));
    }

    // Members are destroyed in reverse order, so the file goes before the temporary folder that
    // holds it.
    tolmtest::SandboxRoot sandbox;
    std::unique_ptr<tolmtest::ScopedConcentratorId> id;
    TempDir local;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    std::unique_ptr<tolmtest::FtpServer> server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
    std::unique_ptr<TestConfigFile> file;
};

TEST_F(Sync, FreshFileIsSentThenNothingChangesThenTheServerCopyIsTaken) {
    auto sent = run(0);
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, sent->action);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ((std::vector<std::string>{"Checking " + kName, "Sending local changes", "Local changes sent " + kName}),
              status->texts());
    EXPECT_EQ("LOG_Level=3\n", TempDir::read(remote()));
    // The one change comes from SetUp. Sending doesn't raise the counter; it only brings the
    // counter of the server concerned level with it, so server 2 still counts as not served.
    EXPECT_EQ(1, header().m_cptModified);
    EXPECT_EQ(header().m_cptModified, header().m_cptSentServer1);
    EXPECT_EQ(0, header().m_cptSentServer2);
    EXPECT_EQ(remoteTime(), header().m_remoteTimeStamp);
    EXPECT_FALSE(fs::exists(sent->outFile->m_dir + "/" + kName)) << "the out file is removed";

    // The counters are level and the stamp matches the recorded one, so neither side has anything
    // new.
    auto unchanged = run(0);
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, unchanged->action);
    EXPECT_EQ((std::vector<std::string>{"Checking " + kName, "No change"}), status->texts());

    const int64_t stamp = header().m_remoteTimeStamp;
    // The stamp is set explicitly because a rewrite within the same second as the upload would
    // leave the modification time unchanged and go unnoticed.
    touchRemote("LOG_Level=7\n", static_cast<time_t>(stamp + 100));
    auto fetched = run(0);
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, fetched->action);
    EXPECT_EQ((std::vector<std::string>{"Checking " + kName, "Getting remote changes"}), status->texts());
    EXPECT_EQ("7", file->record->level);
    // Taking the server's copy is itself a change, 1 to 2. The sent counter for server 1 follows
    // to 2, otherwise the next exchange would send the same content straight back.
    EXPECT_EQ(2, header().m_cptModified);
    EXPECT_EQ(2, header().m_cptSentServer1);
    EXPECT_EQ(stamp + 100, header().m_remoteTimeStamp);
    EXPECT_FALSE(fs::exists(connection(0)->getTmpInDir() + "/" + kName));

    // A second object reading the same path shows that the level and the counters reached the
    // disk, not just memory.
    TestConfigFile stored(file->getPath());
    stored.load();
    EXPECT_EQ("7", stored.record->level);
    EXPECT_EQ(2, stored.header()->m_cptSentServer1);

    // The change received from server 1 is pending for server 2, which never takes the copy.
    touchRemote("LOG_Level=8\n", static_cast<time_t>(stamp + 200));
    // For server 2 the counters are 2 against 0, so the local level 7 overwrites the 8 just placed
    // on the server.
    auto second = run(1);
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, second->action);
    EXPECT_EQ("LOG_Level=7\n", TempDir::read(remote()));
    EXPECT_EQ(2, header().m_cptSentServer2);
    EXPECT_EQ(stamp + 100, header().m_remoteTimeStamp) << "only the first server's connection writes it";
}

// A local change not sent yet is kept over a server copy that changed too, whatever the
// copy's stamp says (the server's clock may be ahead or behind the board's) and when the stamp
// was never kept (an older board's state): it is sent, and the web log says why. A copy the
// server writes after that send is taken. Before the file's first exchange the server's copy
// is taken: the board's own writes at start count as changes too.
TEST_F(Sync, ALocalChangeNotSentYetIsKeptOverAChangedServerCopyAndSent) {
    // The counters already differ here, 1 against 0, yet the server's copy wins because nothing
    // has been exchanged so far.
    touchRemote("LOG_Level=8\n", time(nullptr) - 60);
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, run(0)->action) << testing::PrintToString(status->texts());
    EXPECT_EQ("8", file->record->level);
    EXPECT_FALSE(status->contains("changed here and on the server"));

    const time_t now = time(nullptr);
    // Each case puts a local edit against a server edit, varying only the stamp on the server's
    // copy and whether an earlier stamp is on record.
    struct Case {
        const char* what;
        time_t serverStamp;
        bool stampNeverKept;
    } cases[] = {
        {"an older board's state: no stamp kept", now - 60, true},
        {"the server's clock five minutes ahead", now + 300, false},
        {"the server's edit nine seconds before the local one", now - 9, false},
    };
    const std::string kept = kName + " changed here and on the server since the last exchange: the local "
                                     "changes are kept and sent";
    // The cases use levels 4, 5 and 6, so none matches the server's 9 or the value left by the
    // case before it.
    int level = 4;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Only the stamp is wiped. The sent counter keeps its value from the earlier exchange, so
        // this state still differs from that of a file never exchanged.
        if (k.stampNeverKept)
            header().m_remoteTimeStamp = 0;
        const std::string local = std::to_string(level++);
        file->record->level = local;
        file->saveConfig(true);
        touchRemote("LOG_Level=9\n", k.serverStamp);
        auto result = run(0);
        EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, result->action) << testing::PrintToString(status->texts());
        EXPECT_TRUE(status->contains(kept)) << testing::PrintToString(status->texts());
        EXPECT_EQ(local, file->record->level);
        EXPECT_EQ("LOG_Level=" + local + "\n", TempDir::read(remote()));
        EXPECT_EQ(header().m_cptModified, header().m_cptSentServer1);
        EXPECT_EQ(remoteTime(), header().m_remoteTimeStamp);
        // A second exchange finds nothing to do, which proves that the recorded stamp is that of
        // the uploaded copy. With the old stamp on record, the board's own upload would look like
        // a server edit.
        EXPECT_EQ(ConfigCheckResult::NO_ACTION, run(0)->action);
    }
    // One second past the recorded stamp is enough to count as a new copy, and with no local
    // change pending it is taken.
    touchRemote("LOG_Level=9\n", static_cast<time_t>(header().m_remoteTimeStamp + 1));
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, run(0)->action);
    EXPECT_FALSE(status->contains("changed here and on the server"));
    EXPECT_EQ("9", file->record->level);
}

TEST_F(Sync, PausedServerRecordsNothing) {
    run(0);
    const int64_t modified = header().m_cptModified;
    const int64_t sentCounter = header().m_cptSentServer1;
    const int64_t stamp = header().m_remoteTimeStamp;
    file->record->level = "5";
    file->saveConfig(true);
    server->pause();
    // The failure comes back as a result with success false, not as an exception. The server is
    // resumed before the checks, so that TearDown disconnects from one that answers.
    auto result = run(0);
    server->resume();
    EXPECT_FALSE(result->success);
    // The extra count comes from saveConfig(true) above. Since the sent counter stays behind, the
    // change is still pending for a later exchange.
    EXPECT_EQ(modified + 1, header().m_cptModified);
    EXPECT_EQ(sentCounter, header().m_cptSentServer1);
    EXPECT_EQ(stamp, header().m_remoteTimeStamp);
    EXPECT_TRUE(status->contains("failed")) << testing::PrintToString(status->texts());
}

TEST_F(Sync, UnusableServerCopyKeepsTheLocalConfiguration) {
    run(0);
    const int64_t stamp = header().m_remoteTimeStamp;
    // The copy has no LOG_Level line, which makes it unusable for this file. The action is still
    // GET_REMOTE, as it tells what was decided; success tells that it failed.
    touchRemote("LOG_Other=1\n", static_cast<time_t>(stamp + 50));
    auto result = run(0);
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, result->action);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(status->contains("Errors in remote file, keep local"));
    EXPECT_EQ("3", file->record->level);
    EXPECT_EQ(stamp, header().m_remoteTimeStamp) << "fetched again next time";
    EXPECT_EQ(2, header().m_cptModified) << "raised in memory only";
    // The file on disk still has counter 1 while memory has 2, so the refused copy caused no save.
    TestConfigFile stored(file->getPath());
    stored.load();
    EXPECT_EQ(1, stored.header()->m_cptModified);

    // The counter raised for the refused copy is no local change that would keep the server's
    // next copy out.
    touchRemote("LOG_Level=6\n", static_cast<time_t>(stamp + 60));
    // The counters in memory now read 2 against 1, just as after a real local edit. The exchange
    // must tell the two apart and still fetch.
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, run(0)->action) << testing::PrintToString(status->texts());
    EXPECT_EQ("6", file->record->level);
}

TEST_F(Sync, NothingToSendGivesNoChangeOrRemoteFileNotFound) {
    // With no server copy and nothing valid to send, reportMissing only selects the message; the
    // action is the same for both values. The sent counter stays at 0, so the change from SetUp
    // remains pending.
    file->validToSend = false;
    auto result = run(0, true);
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, result->action);
    EXPECT_TRUE(status->contains("Remote file not found"));
    run(0, false);
    EXPECT_TRUE(status->contains("No change"));
    EXPECT_EQ(0, header().m_cptSentServer1);

    file->validToSend = true;
    // A file may be valid to send and still write no out file. That too ends in NO_ACTION, with
    // nothing created on the server.
    file->writeOutFile = false;
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, run(0)->action);
    EXPECT_FALSE(fs::exists(remote()));
}

TEST_F(Sync, FileThatNeverGetsRemoteIsOnlySent) {
    run(0);
    file->neverRemote = true;
    // The newer stamp would normally cause a fetch; here it is ignored, and the server's 9 stays
    // until the next local change overwrites it.
    touchRemote("LOG_Level=9\n", static_cast<time_t>(header().m_remoteTimeStamp + 10));
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, run(0)->action);
    file->record->level = "4";
    file->saveConfig(true);
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, run(0)->action);
    EXPECT_EQ("LOG_Level=4\n", TempDir::read(remote()));
}

TEST_F(Sync, CancelledUploadThrowsAndRecordsNothing) {
    // Nothing sets the event later on, so it is already signalled when the exchange begins. Unlike
    // a failed upload, a cancelled one leaves by exception and files no result in the connection.
    UtilsCpp::Event cancel(true);
    auto c = connection(0, &cancel);
    EXPECT_THROW(file->ftpSynchroV1(c, false), UtilsCpp::CanceledException);
    EXPECT_TRUE(c->m_configCheckResults.empty());
    EXPECT_EQ(0, header().m_cptSentServer1);
}

TEST_F(Sync, FailedRecordingSaveReleasesTheMutexAndKeepsTheCounters) {
    auto c = connection(0);
    auto result = file->ftpSynchroV1(c, false);
    ASSERT_EQ(ConfigCheckResult::SEND_LOCAL, result->action);
    // Putting a folder at the file's path makes the save in finalizeFtpSynchroV1 fail after the
    // upload has succeeded.
    fs::remove(file->getPath());
    fs::create_directories(file->getPath()); // nothing can be saved there now
    EXPECT_THROW(file->finalizeFtpSynchroV1(c, result), UtilsCpp::FileSystemException);
    // Trylock shows that the exception did not leave the mutex held, and the Unlock gives back the
    // lock it took.
    EXPECT_TRUE(file->mutex().Trylock());
    file->mutex().Unlock();
    EXPECT_EQ(0, header().m_cptSentServer1);
    EXPECT_EQ(0, header().m_remoteTimeStamp);
}

// The decision alone, without a server: the out file is written into the sandbox.
TEST(SyncDecision, TableOfCases) {
    tolmtest::SandboxRoot sandbox;
    sandbox.layOutFileExchange();
    // For server 0 a remoteDate other than the stored 1000 means a changed copy, and a pending
    // local change outranks it even when it can't be sent: the result is then NO_ACTION, not a
    // fetch. For server 1 a changed copy is never taken. A remoteDate of 0 leads to a send even
    // without a local change, provided the file is valid to send.
    struct Case {
        int server;
        unsigned remoteDate; // the stored time stamp is 1000
        bool neverRemote;
        bool localChange;
        bool validToSend;
        int action;
    } cases[] = {
        {0, 2000, false, false, true, ConfigCheckResult::GET_REMOTE},
        {0, 2000, false, true, true, ConfigCheckResult::SEND_LOCAL},
        {0, 2000, false, true, false, ConfigCheckResult::NO_ACTION},
        {0, 2000, true, true, true, ConfigCheckResult::SEND_LOCAL},
        {0, 2000, true, true, false, ConfigCheckResult::NO_ACTION},
        {0, 2000, true, false, true, ConfigCheckResult::NO_ACTION},
        {0, 1000, false, true, true, ConfigCheckResult::SEND_LOCAL},
        {0, 1000, false, false, true, ConfigCheckResult::NO_ACTION},
        {1, 2000, false, false, true, ConfigCheckResult::NO_ACTION},
        {1, 2000, false, true, true, ConfigCheckResult::SEND_LOCAL},
        {0, 0, false, false, true, ConfigCheckResult::SEND_LOCAL},
        {1, 0, true, false, true, ConfigCheckResult::SEND_LOCAL},
        {0, 0, false, true, false, ConfigCheckResult::NO_ACTION},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "server " << k.server << " date " << k.remoteDate << " never "
                                        << k.neverRemote << " change " << k.localChange << " valid " << k.validToSend);
        TempDir dir;
        TestConfigFile file(dir.file("c.json"));
        file.header()->m_cptModified = 5;
        // A pending change is 4 sent against 5 modified, and 5 against 5 means none. Both servers
        // get the same value, so a row works for either number.
        file.header()->m_cptSentServer1 = file.header()->m_cptSentServer2 = k.localChange ? 4 : 5;
        file.header()->m_remoteTimeStamp = 1000;
        file.neverRemote = k.neverRemote;
        file.validToSend = k.validToSend;
        // The null status log, client and cancel event show that the decision needs none of them.
        auto c = std::make_shared<platform::ConcreteFtpConnection>(k.server, nullptr, nullptr, nullptr,
                                                                   std::make_shared<rsi::ServerConfig>(k.server));
        auto result = file.checkRemoteChange(c, k.remoteDate);
        EXPECT_EQ(k.action, result->action);
        EXPECT_EQ(k.remoteDate, result->remoteDate);
        // An out file exists exactly when something is to be sent, and it carries the change
        // counter it was written at.
        EXPECT_EQ(k.action == ConfigCheckResult::SEND_LOCAL, result->outFile != nullptr);
        if (result->outFile) {
            EXPECT_EQ(5, result->outFile->cptModified);
        }
    }
}

} // namespace

} // namespace config_sync_test
