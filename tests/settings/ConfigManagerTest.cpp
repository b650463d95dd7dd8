/*
 * Drives a ConfigManager through loading, changing its records, telling the listeners, rebuilding
 * the permanent routes and exchanging the settings file with an FTP server. Each fixture test gets
 * a new manager in a temporary working directory and reads the outcome back from config.json
 * through storedHeader() and stored(). Recorder plays the listener and can refuse a record or run
 * code while it is being applied. For the exchange, ftpSynchroV1 picks the direction and may fill
 * the connection's pending group, setRemoteConfigs puts that group in force, and
 * finalizeFtpSynchroV1 closes the run.
 */
#include "settings/ConfigManager.h"

#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/AccessConfig.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigHeader.h"
#include "settings/DebugToolsConfig.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/LogConfig.h"
#include "settings/NtpConfig.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"
#include "support/AssertCapture.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingConcentratorIdFollower.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace config_manager_test {

namespace {

using platform::ConfigManager;
using tolmtest::TempDir;
namespace fs = std::filesystem;

// Records every record it receives; refuses them while `refuse` is set.
template <class T> class Recorder : public platform::ConfigListener<T> {
public:
    // The record is noted before anything can throw, so refused records count in `received` too.
    // The pointer itself is kept, which lets tests check that a listener got the very object the
    // manager holds.
    void apply(std::shared_ptr<T> config) override {
        received.push_back(config);
        if (onApply)
            onApply(config);
        if (refuse)
            throw std::runtime_error("refused by the test");
    }
    std::vector<std::shared_ptr<T>> received;
    bool refuse = false;
    // Runs inside apply, on the thread that is setting the record. A throw from it leaves apply
    // just as a refusal does.
    std::function<void(const std::shared_ptr<T>&)> onApply;
};

// Numbers start at zero: 0 is server 1 and 1 is server 2. Fields not set here keep what the
// constructor gave them.
std::shared_ptr<rsi::ServerConfig> Server(int number, const std::string& interface, const std::string& address) {
    auto server = std::make_shared<rsi::ServerConfig>(number);
    server->m_interface = interface;
    server->m_ftp.m_address = address;
    return server;
}

// An empty `ntp2` means a single NTP host.
std::shared_ptr<platform::NtpConfig> Ntp(const std::string& ntp1, const std::string& ntp2) {
    auto ntp = std::make_shared<platform::NtpConfig>();
    ntp->m_ntp1 = ntp1;
    ntp->m_ntp2 = ntp2;
    return ntp;
}

// A fresh manager working in a folder of its own ("./data/config"), with its routes recorded.
class Manager : public testing::Test {
protected:
    void SetUp() override {
        sandbox.layOutFileExchange();
        fs::create_directories(dir.file("data/config"));
        // The manager's path is relative, so the folder must exist and be current before the
        // manager is made. Otherwise it would work on the data of whatever directory the tests
        // were started from.
        cwd = std::make_unique<tolmtest::WorkingDirectory>(dir.path());
        manager = std::make_unique<ConfigManager>();
        // 23 is the log channel, which the tests later find again in the captured logs and in the
        // identifier follower. True turns crash detection off, so loading does not count a start.
        manager->init(23, true);
        manager->setPermanentRoutes(routes);
    }
    void TearDown() override {
        // The manager goes first, while its folder is still the current one; the working directory
        // is given up before the temporary folder is destroyed with the fixture.
        manager.reset();
        cwd.reset();
    }

    // Loads quietly; returns what it printed.
    std::string load() {
        // GoogleTest allows one capture of stdout at a time, so load() must not be called inside
        // another capture.
        testing::internal::CaptureStdout();
        manager->loadConfig();
        return testing::internal::GetCapturedStdout();
    }
    std::string configPath() const { return dir.file("data/config/config.json"); }
    // The header and records as the file holds them.
    std::shared_ptr<platform::ConfigHeader> storedHeader() const {
        // The file is read anew on each call, so take the header again after a save. A missing or
        // unreadable file fails the test here, which is why tests that expect no file check its
        // existence instead.
        auto header = std::make_shared<platform::ConfigHeader>();
        EXPECT_EQ(0, header->load(configPath()));
        return header;
    }
    // Built from the file alone, without asking the manager, so it shows what was really saved and
    // not just what is held in memory.
    std::shared_ptr<platform::VornaConfigGroup> stored() const {
        auto group = std::make_shared<platform::VornaConfigGroup>();
        group->loadConfig(storedHeader());
        return group;
    }

    // Members are destroyed from the last to the first, so the manager would still go before the
    // directories it uses.
    tolmtest::SandboxRoot sandbox;
    TempDir dir;
    std::unique_ptr<tolmtest::WorkingDirectory> cwd;
    std::shared_ptr<tolmtest::RecordingPermanentRoutes> routes = std::make_shared<tolmtest::RecordingPermanentRoutes>();
    std::unique_ptr<ConfigManager> manager;
};

TEST_F(Manager, WithoutAFileTheListenersGetTheDefaultsAndNothingIsWritten) {
    auto server1 = std::make_shared<Recorder<rsi::ServerConfig>>();
    auto server2 = std::make_shared<Recorder<rsi::ServerConfig>>();
    auto ntp = std::make_shared<Recorder<platform::NtpConfig>>();
    auto concentrator = std::make_shared<Recorder<platform::ConcentratorConfig>>();
    auto access = std::make_shared<Recorder<platform::AccessConfig>>();
    auto log = std::make_shared<Recorder<platform::LogConfig>>();
    auto debugTools = std::make_shared<Recorder<platform::DebugToolsConfig>>();
    manager->registerServerConfigListener(0, server1);
    manager->registerServerConfigListener(1, server2);
    manager->registerNtpConfigListener(ntp);
    manager->registerConcentratorConfigListener(concentrator);
    manager->registerAccessConfigListener(access);
    manager->registerLogConfigListener(log);
    manager->registerDebugToolsConfigListener(debugTools);

    // A missing file is no error: loading says so on stdout and goes on with the defaults.
    EXPECT_NE(std::string::npos, load().find("not written yet, defaults used"));

    ASSERT_EQ(1u, server1->received.size());
    // Same pointer, not just equal content: the listener receives the record the manager holds.
    EXPECT_EQ(manager->getServerConfig(0), server1->received[0]);
    EXPECT_EQ("modem", server1->received[0]->m_interface);
    ASSERT_EQ(1u, server2->received.size());
    EXPECT_EQ(1, server2->received[0]->m_serverNumber);
    ASSERT_EQ(1u, ntp->received.size());
    EXPECT_EQ("pool.ntp.org", ntp->received[0]->m_ntp1);
    ASSERT_EQ(1u, concentrator->received.size());
    EXPECT_EQ(platform::ConcentratorConfig::getDefaultId(), concentrator->received[0]->m_identifier);
    ASSERT_EQ(1u, access->received.size());
    EXPECT_EQ(platform::AccessConfig::getDefaultPassword(), access->received[0]->m_password);
    ASSERT_EQ(1u, log->received.size());
    ASSERT_EQ(1u, debugTools->received.size());
    EXPECT_EQ(manager->getDebugToolsConfig(), debugTools->received[0]);
    // Both servers over the modem: every permanent route goes.
    ASSERT_EQ(1u, routes->calls().size());
    EXPECT_TRUE(routes->calls()[0].destinations.empty());
    EXPECT_TRUE(routes->calls()[0].force);
    // The defaults live in memory only, until some record is set.
    EXPECT_FALSE(fs::exists(configPath()));

    // A listener registered now waits for the next change of its record.
    auto late = std::make_shared<Recorder<platform::NtpConfig>>();
    // Registering after the load does not replay the current record, so a listener that needs the
    // loaded values must be registered before it.
    manager->registerNtpConfigListener(late);
    EXPECT_TRUE(late->received.empty());
}

TEST_F(Manager, LoadingCountsTheStartUnlessCrashDetectionIsOff) {
    const std::string counter = sandbox.host("/tmp/bootSequence.tmp");
    load();
    // With detection off no start is counted, though the load still creates the backup folder.
    EXPECT_FALSE(fs::exists(counter));
    EXPECT_TRUE(fs::is_directory(dir.file("data/config.backup")));
    // The same manager is initialised again with detection on, and its next load writes the first
    // count.
    manager->init(23, false);
    load();
    EXPECT_EQ("1", TempDir::read(counter));
}

TEST_F(Manager, ServerNumbersOutsideTheTwoServersGiveNothing) {
    load();
    // Reading with a number other than 0 or 1 gives null, whereas setting with one throws.
    EXPECT_EQ(nullptr, manager->getServerConfig(2));
    EXPECT_EQ(nullptr, manager->getServerConfig(-1));
    EXPECT_EQ(1, manager->getServerConfig(1)->m_serverNumber);
    // The capture starts after the two null reads, so the count of 2 below covers just the two
    // refused writes and the listener registered for server 2. That registration raises no
    // exception.
    tolmtest::AssertCapture asserts;
    EXPECT_THROW(manager->setServerConfig(2, Server(1, "modem", "x")), UtilsCpp::InvalidArgumentException);
    // A record of the other server would land under the other server's name.
    EXPECT_THROW(manager->setServerConfig(0, Server(1, "modem", "x")), UtilsCpp::InvalidArgumentException);
    manager->registerServerConfigListener(2, std::make_shared<Recorder<rsi::ServerConfig>>());
    EXPECT_EQ(2u, asserts.count());
    // Both writes were refused before anything was saved.
    EXPECT_FALSE(fs::exists(configPath()));
}

// A server's address is listed when its interface is "ethernet". The NTP hosts are added only when
// server 1 is on ethernet: with server 2 alone there, the list is just b.example. An empty second
// NTP host adds no entry.
TEST_F(Manager, RoutesGoToTheServersReachedOverEthernetAndTheClockFollowsServer1) {
    struct Case {
        const char* name;
        const char* interface1;
        const char* interface2;
        const char* ntp2;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"server1 over ethernet", "ethernet", "modem", "ntp2.example", {"10.0.0.1", "ntp1.example", "ntp2.example"}},
        {"both over the modem", "modem", "modem", "ntp2.example", {}},
        {"server2 alone over ethernet", "modem", "ethernet", "ntp2.example", {"b.example"}},
        {"both over ethernet, one NTP host", "ethernet", "ethernet", "", {"10.0.0.1", "b.example", "ntp1.example"}},
    };
    load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case needs three records, and until the last is set the manager still holds a record
        // of the case before. The routes are therefore read only after server 1 is written.
        manager->setNtpConfig(Ntp("ntp1.example", c.ntp2));
        manager->setServerConfig(1, Server(1, c.interface2, "b.example"));
        manager->setServerConfig(0, Server(0, c.interface1, "10.0.0.1"));
        EXPECT_EQ(c.expected, routes->last());
        EXPECT_TRUE(routes->calls().back().force);
    }

    // A failure of the routes is only logged.
    tolmtest::LogCapture logs(23);
    // From here the routes throw. The NTP record must still be accepted, with a warning on the
    // manager's channel.
    routes->refuse(true);
    EXPECT_NO_THROW(manager->setNtpConfig(Ntp("ntp3.example", "")));
    EXPECT_TRUE(logs.contains("Error managing routes : ")) << "warning expected";
}

TEST_F(Manager, RefusedServerRecordLeavesThePreviousOneInTheFileWithTheCounterUpByTwo) {
    // Listeners are served in the order of registration, so `earlier` has already applied the
    // refused record when `listener` throws.
    auto earlier = std::make_shared<Recorder<rsi::ServerConfig>>();
    auto listener = std::make_shared<Recorder<rsi::ServerConfig>>();
    manager->registerServerConfigListener(0, earlier);
    manager->registerServerConfigListener(0, listener);
    load();
    manager->setServerConfig(0, Server(0, "ethernet", "first.example"));
    // Taken after a successful change, so the checks below measure the refusal alone.
    const int64_t counter = storedHeader()->m_cptModified;
    const size_t routeCalls = routes->calls().size();

    listener->refuse = true;
    auto refused = Server(0, "ethernet", "second.example");
    tolmtest::LogCapture logs(0);
    EXPECT_THROW(manager->setServerConfig(0, refused), std::runtime_error);
    EXPECT_EQ("first.example", stored()->m_serverConfigs[0]->m_ftp.m_address);
    // Two saves: with the counter at n, storing the refused record makes n+1 and putting the
    // previous one back makes n+2. The counter does not go back with the record.
    EXPECT_EQ(counter + 2, storedHeader()->m_cptModified);
    EXPECT_EQ("first.example", manager->getServerConfig(0)->m_ftp.m_address);
    EXPECT_EQ(routeCalls, routes->calls().size()) << "the routes are not rebuilt";
    // The listener served before the refusal is brought back to the previous record.
    ASSERT_EQ(4u, earlier->received.size()); // load, first, refused, first again
    EXPECT_EQ(refused, earlier->received[2]);
    EXPECT_EQ("first.example", earlier->received[3]->m_ftp.m_address);
    // Load, first and refused. The listener that refused never took the record, so it is not
    // called again with the previous one.
    EXPECT_EQ(3u, listener->received.size());
    EXPECT_TRUE(logs.contains("New configuration server1 rejected because of : refused by the test"));
}

// Two writers of server 1's record at once (the web, the "ftp" command and the MQTT client-id
// keeper write it on threads of their own): while the listeners weigh the first one's record,
// the second stores its own; the first record's refusal then takes back only itself, and the
// second record stays in the slot, in the file and with the listeners.
TEST_F(Manager, ARefusedServerRecordNeverUndoesAnotherWritersRecordStoredMeanwhile) {
    auto listener = std::make_shared<Recorder<rsi::ServerConfig>>();
    manager->registerServerConfigListener(0, listener);
    load();
    manager->setServerConfig(0, Server(0, "ethernet", "first.example"));
    auto refused = Server(0, "ethernet", "refused.example");
    std::thread second;
    listener->onApply = [&](const std::shared_ptr<rsi::ServerConfig>& config) {
        // Other records pass untouched. Without this test the second write would come back here
        // and assign a new thread over one still joinable, which ends the program.
        if (config->m_ftp.m_address != "refused.example")
            return;
        // The second write starts while the first is still inside this listener. The wait below
        // keeps the first one there until the new record can be read back, so the refusal comes
        // when the slot already holds another record.
        second = std::thread([this] { manager->setServerConfig(0, Server(0, "ethernet", "second.example")); });
        const bool stored = tolmtest::WaitFor(
            [this] { return manager->getServerConfig(0)->m_ftp.m_address == "second.example"; }, 30000);
        EXPECT_TRUE(stored);
        // Thrown only after the second record was seen in the slot: this is the order of events
        // the test is about.
        throw std::runtime_error("refused by the test");
    };
    tolmtest::LogCapture logs(0);
    EXPECT_THROW(manager->setServerConfig(0, refused), std::runtime_error);
    // Joinable only if the hook really started the second writer; otherwise the checks below would
    // prove nothing.
    ASSERT_TRUE(second.joinable());
    // The second write may still be saving or telling the listener when the first has thrown.
    // Joining it settles the file and `received` before they are read.
    second.join();
    EXPECT_EQ("second.example", manager->getServerConfig(0)->m_ftp.m_address);
    EXPECT_EQ("second.example", stored()->m_serverConfigs[0]->m_ftp.m_address);
    ASSERT_FALSE(listener->received.empty());
    // Whatever the listener saw in between, the last record it got must be the one in force.
    EXPECT_EQ("second.example", listener->received.back()->m_ftp.m_address);
}

// A refused NTP record is not rolled back as a server record is: the exception reaches the caller,
// but the new record stays in memory and in the file.
TEST_F(Manager, OtherRecordsAreSavedThenAppliedAndAKeptWhenRefused) {
    auto listener = std::make_shared<Recorder<platform::NtpConfig>>();
    manager->registerNtpConfigListener(listener);
    load();
    const size_t routeCalls = routes->calls().size();
    listener->refuse = true;
    auto ntp = Ntp("refused.example", "");
    EXPECT_THROW(manager->setNtpConfig(ntp), std::runtime_error);
    EXPECT_EQ(ntp, manager->getNtpConfig());
    EXPECT_EQ("refused.example", stored()->m_ntpConfig->m_ntp1);
    // One save and no second one to undo it: the first save without a file gives 1, and the debug
    // tools record below makes it 2.
    EXPECT_EQ(1, storedHeader()->m_cptModified);
    // The listener's throw ends the call before the routes are rebuilt.
    EXPECT_EQ(routeCalls, routes->calls().size()) << "the routes are left as they were";

    auto debugTools = std::make_shared<platform::DebugToolsConfig>();
    debugTools->m_deviceCommunicationDebugInterface = "serial2";
    manager->setDebugToolsConfig(debugTools);
    EXPECT_EQ(debugTools, manager->getDebugToolsConfig());
    EXPECT_EQ("serial2", stored()->m_debugToolsConfig->m_deviceCommunicationDebugInterface);
    EXPECT_EQ(2, storedHeader()->m_cptModified);
}

TEST_F(Manager, AccessRecordWithoutPasswordIsRefusedAndNothingStored) {
    auto listener = std::make_shared<Recorder<platform::AccessConfig>>();
    manager->registerAccessConfigListener(listener);
    load();
    auto empty = std::make_shared<platform::AccessConfig>();
    // Cleared by hand, so the test doesn't depend on what a new record starts with.
    empty->m_password.clear();
    try {
        manager->setAccessConfig(empty);
        FAIL() << "an empty password was taken";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(30003, e.GetCode());
        // The exception text names the method that refused, not just the reason.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("setAccessConfig")) << e.what();
    }
    EXPECT_FALSE(fs::exists(configPath()));
    // The one record is from the load, so the refusal came before the listeners as well as before
    // the save.
    EXPECT_EQ(1u, listener->received.size());

    auto access = std::make_shared<platform::AccessConfig>();
    access->m_password = "n3w";
    manager->setAccessConfig(access);
    EXPECT_EQ("n3w", stored()->m_accessConfig->m_password);
    EXPECT_EQ(access, listener->received.back());
}

TEST_F(Manager, ConcentratorChangeIsFollowedFromTheIdentifierInForceBefore) {
    auto listener = std::make_shared<Recorder<platform::ConcentratorConfig>>();
    std::vector<std::string> seen;
    // The listeners run under the manager's mutex: reading back must not dead-lock.
    listener->onApply = [&](const std::shared_ptr<platform::ConcentratorConfig>&) {
        // Reading the identifier back while the record is applied shows that the new one is
        // already in force when the listeners run.
        seen.push_back(manager->getConcentratorId());
    };
    manager->registerConcentratorConfigListener(listener);
    load();
    const std::string first = manager->getConcentratorId();
    tolmtest::RecordingConcentratorIdFollower follower;
    auto record = std::make_shared<platform::ConcentratorConfig>();
    record->m_identifier = "ZVN5";
    manager->setConcentratorConfig(record, follower);
    // The same record a second time: the follower is called again, now from ZVN5 to ZVN5, and the
    // listener is too.
    manager->setConcentratorConfig(record, follower);
    ASSERT_EQ(2u, follower.changes().size());
    EXPECT_EQ(first, follower.changes()[0].oldId);
    EXPECT_EQ("ZVN5", follower.changes()[0].newId);
    EXPECT_EQ(23, follower.changes()[0].logChannel);
    EXPECT_EQ("ZVN5", follower.changes()[1].oldId) << "even an unchanged identifier";
    // The first entry comes from the load, the other two from the two calls above.
    EXPECT_EQ((std::vector<std::string>{first, "ZVN5", "ZVN5"}), seen);
    // The name of the exchanged file is made from the identifier in force.
    EXPECT_EQ("ZVN5_config.ini", manager->getV1FtpFileName(nullptr));
    EXPECT_EQ("ZVN5", stored()->m_concentratorConfig->m_identifier);

    // The identifier heads file names: one that is not a plain name is refused.
    auto bad = std::make_shared<platform::ConcentratorConfig>();
    bad->m_identifier = "../x";
    EXPECT_THROW(manager->setConcentratorConfig(bad, follower), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ("ZVN5", manager->getConcentratorId());
    // Still two: the refused identifier never reached the follower.
    EXPECT_EQ(2u, follower.changes().size());
}

TEST_F(Manager, AStoredIdentifierIsKeptAsItStandsWhenItNamesAFile) {
    // Written before the load, which is when the manager reads the file. The stream is a
    // temporary, so the file is complete and closed when the statement ends.
    std::ofstream(configPath()) << R"({"cptModified":5,"configs":{"concentrator":{"identifier":"SITE.NORD"}}})";
    load();
    EXPECT_EQ("SITE.NORD", manager->getConcentratorId());
    EXPECT_EQ("SITE.NORD_config.ini", manager->getV1FtpFileName(nullptr));

    // One that cannot name a file gives way, and says so.
    manager.reset();
    std::ofstream(configPath(), std::ios::trunc)
        << R"({"cptModified":5,"configs":{"concentrator":{"identifier":"a/b"}}})";
    // A new manager set up as in SetUp, so nothing of SITE.NORD can linger in memory and hide the
    // fallback.
    manager = std::make_unique<ConfigManager>();
    manager->init(23, true);
    manager->setPermanentRoutes(routes);
    tolmtest::LogCapture log(platform::CONFIG_LOG_MODULE);
    load();
    // The bad identifier is replaced by the default at load, whereas setConcentratorConfig throws
    // for such a name.
    EXPECT_EQ(platform::ConcentratorConfig::getDefaultId(), manager->getConcentratorId());
    EXPECT_TRUE(log.contains("Concentrator identifier \"a/b\" cannot name a file"));
}

TEST_F(Manager, TruncatedFileGivesTheDefaultsAndIsKeptAsideAtTheNextSave) {
    // Cut inside the key of the log level. The identifier ZVN8 stands complete before the cut, yet
    // it is not used either: the file counts as a whole or not at all.
    const std::string truncated = R"({"cptModified":5,"configs":{"concentrator":{"identifier":"ZVN8"},"log":{"lev)";
    std::ofstream(configPath()) << truncated;
    auto log = std::make_shared<Recorder<platform::LogConfig>>();
    manager->registerLogConfigListener(log);
    load();
    EXPECT_EQ(platform::ConcentratorConfig::getDefaultId(), manager->getConcentratorId());
    ASSERT_EQ(1u, log->received.size());
    EXPECT_EQ("", log->received[0]->m_level);
    EXPECT_EQ(truncated, TempDir::read(configPath())) << "loading writes nothing";

    manager->setDebugToolsConfig(std::make_shared<platform::DebugToolsConfig>());
    // The save that would overwrite the unreadable text first keeps it under the .bad name. The
    // new file then starts at 1, not at 5 + 1 = 6.
    EXPECT_EQ(truncated, TempDir::read(configPath() + ".bad"));
    EXPECT_EQ(1, storedHeader()->m_cptModified);
}

// The V1 exchange of the settings with an FTP server on loopback.
class ManagerV1 : public Manager {
protected:
    // The base comes first because it makes the manager used below, and the FTP library is
    // initialised before a client is made.
    void SetUp() override {
        Manager::SetUp();
        ASSERT_EQ(0, U_FtpClientLibInit());
        server = std::make_unique<tolmtest::FtpServer>();
        // remote() points into this folder, so it must be there before the first file is sent.
        fs::create_directories(server->file("CONFIG"));
        client = std::make_unique<UtilsCpp::FtpClient>(server->url(), "u", "p", 0);
        client->SetOpTimeout(2);
        client->Connect();
        load();
        tolmtest::RecordingConcentratorIdFollower follower;
        // The records set from here on give the local settings known values, secrets included,
        // that no server has received yet. That is the state in which sendLocal expects
        // SEND_LOCAL.
        auto concentrator = std::make_shared<platform::ConcentratorConfig>();
        concentrator->m_identifier = "ZVN5";
        manager->setConcentratorConfig(concentrator, follower);
        auto server1 = Server(0, "ethernet", "files.example");
        server1->m_ftp.m_login = "bob";
        server1->m_ftp.m_password = "ftp-s3cret";
        manager->setServerConfig(0, server1);
        auto server2 = std::make_shared<rsi::ServerConfig>(1);
        server2->m_serverType = "mqtt";
        server2->m_mqtt.m_address = "broker.example";
        server2->m_mqtt.m_password = "mqtt-s3cret";
        manager->setServerConfig(1, server2);
        auto access = std::make_shared<platform::AccessConfig>();
        access->m_password = "web-s3cret";
        manager->setAccessConfig(access);
    }
    void TearDown() override {
        // Taken down in reverse: the client leaves while the server still runs, and the library is
        // released only when no client is left.
        client->Disconnect();
        client.reset();
        server.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        Manager::TearDown();
    }

    // Each run gets a connection of its own, so no pending group is carried over from the run
    // before. The client remains owned by the fixture, and the status log is shared, so its lines
    // add up over the runs of a test.
    std::shared_ptr<platform::FtpConnection> connection() {
        return std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                 std::make_shared<rsi::ServerConfig>(0));
    }
    std::string remote() const { return server->file("CONFIG/ZVN5_config.ini"); }
    // The server's copy replaced by `content`, dated after the one last exchanged.
    void replaceRemote(const std::string& content) {
        std::ofstream(remote(), std::ios::trunc) << content;
        // Dated 100 seconds after the stamp stored last: with 1000 in the header, the copy gets
        // 1100. Left to the clock, a copy written within the same second could look unchanged. The
        // stamp is read on each call, so a send or an earlier run should have been finalized
        // first.
        const time_t when = static_cast<time_t>(storedHeader()->m_remoteTimeStamp + 100);
        utimbuf times{when, when};
        ASSERT_EQ(0, utime(remote().c_str(), &times));
    }
    // The sent file without the lines that begin with `prefix`, and with the log level changed.
    std::string edited(const std::string& sent, const std::string& dropPrefix) const {
        std::istringstream in(sent);
        std::string line;
        std::string out;
        while (std::getline(in, line)) {
            // Comparing at position 0 matches the start of the line only, so "SERVER2_" drops a
            // group of lines and "WEB_Password" a single one. An empty prefix would match every
            // line, hence the first test.
            if (!dropPrefix.empty() && line.rfind(dropPrefix, 0) == 0)
                continue;
            // Level 7 is the mark by which the tests see that the rest of a copy was taken, since
            // the sent file has an empty level.
            out += line.rfind("LOG_Level=", 0) == 0 ? "LOG_Level=7" : line;
            // getline removes the line end. Putting one after each line also closes the last, so
            // callers can append "KEY=value\n" directly.
            out += "\n";
        }
        return out;
    }
    // Takes the server's copy `copy` as a connection run does: read into the pending group, put in
    // force and recorded. The pending group, empty when the copy was not taken.
    std::shared_ptr<platform::VornaConfigGroup> takeRemote(const std::string& copy) {
        replaceRemote(copy);
        auto run = connection();
        auto result = manager->ftpSynchroV1(run, false);
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
        EXPECT_TRUE(result->success) << testing::PrintToString(status->texts());
        // The EXPECT lines above don't stop the helper, and ASSERT can't be used in a function
        // that returns a value. Null tells the caller, which must check it before using the group.
        if (result->action != platform::ConfigCheckResult::GET_REMOTE || !result->success)
            return nullptr;
        // The pending group is put in force before the run is closed, the order the tests below
        // keep as well.
        manager->setRemoteConfigs(run->m_futureConfigGroup);
        manager->finalizeFtpSynchroV1(run, result);
        return run->m_futureConfigGroup;
    }
    // Sends the local settings and records it, as a connection run does.
    std::string sendLocal() {
        auto c = connection();
        // What the exchange prints is captured and returned, so a test can look for secrets in it.
        testing::internal::CaptureStdout();
        auto result = manager->ftpSynchroV1(c, false);
        std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, result->action);
        // Finalizing notes in the header what was sent and when; replaceRemote dates its copies
        // from that stamp.
        manager->finalizeFtpSynchroV1(c, result);
        return trace;
    }

    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    std::unique_ptr<tolmtest::FtpServer> server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
};

TEST_F(ManagerV1, OutFileHoldsEverySectionAndTheTraceNoSecret) {
    const std::string trace = sendLocal();
    const std::string sent = TempDir::read(remote());
    // The line end belongs to each expected text, so "LOG_Level=\n" is found only when the value
    // is empty, and a longer value after a right beginning doesn't pass.
    for (const char* line :
         {"Concentrator_Identifier=ZVN5\n", "SERVER_Interface=ethernet\n", "SERVER_Address=files.example\n",
          "FTP_Login=bob\n", "FTP_Password=ftp-s3cret\n", "SERVER2_Type=mqtt\n", "MQTT2_Password=mqtt-s3cret\n",
          "NTP_Server1=pool.ntp.org\n", "BIN_FileName=\n", "WEB_Password=web-s3cret\n", "LOG_Level=\n"})
        EXPECT_NE(std::string::npos, sent.find(line)) << line << " missing from\n" << sent;
    EXPECT_NE(std::string::npos, trace.find("ZVN5")) << trace;
    // The trace does show the content, with stars in place of the secrets.
    EXPECT_NE(std::string::npos, trace.find("********")) << trace;
    for (const char* secret : {"ftp-s3cret", "mqtt-s3cret", "web-s3cret"})
        EXPECT_EQ(std::string::npos, trace.find(secret)) << secret << " traced in\n" << trace;
    const auto header = storedHeader();
    // Equal counters mean that the last local change has been sent to server 1.
    EXPECT_EQ(header->m_cptModified, header->m_cptSentServer1);
}

TEST_F(ManagerV1, ServerCopyBecomesThePendingGroupAndReachesTheListeners) {
    // The comma runs the send first, drops its trace and keeps the file as the server now holds
    // it.
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    auto log = std::make_shared<Recorder<platform::LogConfig>>();
    // Registered after the load and the send, so the single record expected below can only come
    // from setRemoteConfigs.
    manager->registerLogConfigListener(log);
    // An empty prefix drops no line; the copy differs from the sent file in the log level alone.
    replaceRemote(edited(sent, ""));
    auto c = connection();
    auto result = manager->ftpSynchroV1(c, false);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
    // The copy has been read but not applied: it waits in the connection until setRemoteConfigs.
    ASSERT_TRUE(c->m_futureConfigGroup);
    EXPECT_EQ("7", c->m_futureConfigGroup->m_logConfig->m_level);
    EXPECT_EQ("ftp-s3cret", c->m_futureConfigGroup->m_serverConfigs[0]->m_ftp.m_password);

    manager->setRemoteConfigs(c->m_futureConfigGroup);
    ASSERT_EQ(1u, log->received.size());
    EXPECT_EQ("7", log->received[0]->m_level);
    // Same pointer: the manager takes over the records of the group rather than copying them.
    EXPECT_EQ(c->m_futureConfigGroup->m_serverConfigs[0], manager->getServerConfig(0));
    manager->finalizeFtpSynchroV1(c, result);
    EXPECT_EQ("7", stored()->m_logConfig->m_level);
}

// A copy that leaves server 2 out keeps server 2 as it is in force and takes the rest.
TEST_F(ManagerV1, ServerCopyWithoutServer2KeepsTheLocalSettings) {
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    // Kept as text before the exchange, so the whole record can be compared later, not just a few
    // fields.
    const std::string server2 = manager->getServerConfig(1)->toJson();
    tolmtest::AssertCapture asserts;
    // Only lines that begin with SERVER2_ go. The MQTT2_ lines stay in the copy, with the values
    // already in force.
    replaceRemote(edited(sent, "SERVER2_"));
    auto c = connection();
    auto result = manager->ftpSynchroV1(c, false);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
    EXPECT_TRUE(result->success);
    EXPECT_FALSE(status->contains("Errors in remote file, keep local")) << testing::PrintToString(status->texts());
    // The missing key is reported in the status log, but the run still succeeds.
    EXPECT_TRUE(status->contains("SERVER2_Enabled is missing")) << testing::PrintToString(status->texts());
    ASSERT_TRUE(c->m_futureConfigGroup);
    EXPECT_EQ(server2, c->m_futureConfigGroup->m_serverConfigs[1]->toJson());
    manager->setRemoteConfigs(c->m_futureConfigGroup);
    manager->finalizeFtpSynchroV1(c, result);
    EXPECT_EQ(server2, stored()->m_serverConfigs[1]->toJson());
    EXPECT_EQ("7", stored()->m_logConfig->m_level) << "the rest of the server's file is taken";
    // The message after << is evaluated only when the check fails, that is when the list has a
    // first entry.
    EXPECT_TRUE(asserts.messages().empty()) << asserts.messages()[0];
}

// A copy that says nothing at all (empty, or no line the reader knows) is refused whole.
TEST_F(ManagerV1, AServerCopyWithoutAnySectionIsRefused) {
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    for (const std::string& copy : {std::string(), std::string("# nothing\n")}) {
        SCOPED_TRACE(copy);
        replaceRemote(copy);
        auto c = connection();
        auto result = manager->ftpSynchroV1(c, false);
        // The date alone makes the server's copy the one to read; its content is judged
        // afterwards, and then `success` turns false.
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
        EXPECT_FALSE(result->success);
        EXPECT_TRUE(status->contains("Errors in remote file, keep local")) << testing::PrintToString(status->texts());
        // The refused run is closed without setRemoteConfigs, so nothing of the copy is put in
        // force. The next pass dates its copy from the stamp stored by then and is again seen as
        // newer.
        manager->finalizeFtpSynchroV1(c, result);
    }
}

TEST_F(ManagerV1, AServerFileWithoutAWebPasswordLeavesThePasswordInForce) {
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    // Makes sure there is a line to remove. Otherwise both copies would still carry the password
    // and the test would pass for the wrong reason.
    ASSERT_NE(std::string::npos, sent.find("WEB_Password=web-s3cret\n")) << sent;
    auto listener = std::make_shared<Recorder<platform::AccessConfig>>();
    manager->registerAccessConfigListener(listener);
    // Without the key (and so without the section), then with an empty one.
    for (const std::string& copy : {edited(sent, "WEB_Password"), edited(sent, "WEB_Password") + "WEB_Password=\n"}) {
        SCOPED_TRACE(copy);
        replaceRemote(copy);
        auto c = connection();
        auto result = manager->ftpSynchroV1(c, false);
        ASSERT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
        EXPECT_TRUE(result->success);
        ASSERT_TRUE(c->m_futureConfigGroup);
        // The password in force is already filled into the pending group, so applying the group
        // can't blank it.
        EXPECT_EQ("web-s3cret", c->m_futureConfigGroup->m_accessConfig->m_password);
        manager->setRemoteConfigs(c->m_futureConfigGroup);
        manager->finalizeFtpSynchroV1(c, result);
        ASSERT_FALSE(listener->received.empty());
        // The listener hears the kept password as well, not an empty one.
        EXPECT_EQ("web-s3cret", listener->received.back()->m_password);
        EXPECT_EQ("web-s3cret", stored()->m_accessConfig->m_password);
        EXPECT_EQ("7", stored()->m_logConfig->m_level) << "the rest of the server's file is taken";
    }
}

// Every secret the settings file carries: one the server's copy leaves out, or empty, keeps the
// one in force, which the links to the servers go on using.
TEST_F(ManagerV1, AServerFileWithoutASecretLeavesTheOneInForce) {
    // Server 2 a TLS broker with its client key, so that the file carries every kind of secret.
    auto broker = std::make_shared<rsi::ServerConfig>(1);
    broker->m_serverType = "mqtts";
    broker->m_mqtt.m_address = "broker.example";
    broker->m_mqtt.m_password = "mqtt-s3cret";
    broker->m_mqtt.m_keyFile = "board.key";
    manager->setServerConfig(1, broker);
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    using Secret = std::string (*)(const platform::VornaConfigGroup&);
    struct Case {
        const char* key;
        const char* inForce;
        Secret secret;
    };
    const Case cases[] = {
        {"FTP_Password", "ftp-s3cret",
         [](const platform::VornaConfigGroup& g) { return g.m_serverConfigs[0]->m_ftp.m_password; }},
        {"MQTT2_Password", "mqtt-s3cret",
         [](const platform::VornaConfigGroup& g) { return g.m_serverConfigs[1]->m_mqtt.m_password; }},
        {"MQTT2_KeyFile", "board.key",
         [](const platform::VornaConfigGroup& g) { return g.m_serverConfigs[1]->m_mqtt.m_keyFile; }},
        {"WEB_Password", "web-s3cret",
         [](const platform::VornaConfigGroup& g) { return g.m_accessConfig->m_password; }},
    };
    for (const Case& c : cases) {
        // The line must be there with the expected value, or leaving it out would change nothing.
        ASSERT_NE(std::string::npos, sent.find(std::string(c.key) + "=" + c.inForce + "\n")) << sent;
        // Left out, empty, then given: only a secret the file gives replaces the one in force.
        const std::string given = std::string("new-") + c.inForce;
        // The given secret must come last, because from then on it is the one in force. The next
        // case starts from `sent` again, whose line for this key still has the old value, so its
        // copies bring the old secret back.
        const std::pair<std::string, std::string> copies[] = {
            {edited(sent, c.key), c.inForce},
            {edited(sent, c.key) + c.key + "=\n", c.inForce},
            {edited(sent, c.key) + c.key + "=" + given + "\n", given},
        };
        for (const auto& [copy, expected] : copies) {
            SCOPED_TRACE(copy);
            // Each copy goes through a full run, and the secret is then checked both in the
            // pending group and in the saved file.
            const auto pending = takeRemote(copy);
            ASSERT_TRUE(pending);
            EXPECT_EQ(expected, c.secret(*pending));
            EXPECT_EQ(expected, c.secret(*stored()));
            // Guards against a copy being ignored as a whole, which would also leave the old
            // secret in place.
            EXPECT_EQ("7", stored()->m_logConfig->m_level) << "the rest of the server's file is taken";
        }
    }
}

// The identifier names the plant on its servers and every file exchanged with them: a server's
// file that leaves it out, or empty, keeps the one in force.
TEST_F(ManagerV1, AServerFileWithoutTheIdentifierKeepsTheOneInForce) {
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    const std::string key = "Concentrator_Identifier";
    // First without the line, then with the key and an empty value. Both must give the same
    // result.
    for (const std::string& copy : {edited(sent, key), edited(sent, key) + key + "=\n"}) {
        SCOPED_TRACE(copy);
        const auto pending = takeRemote(copy);
        ASSERT_TRUE(pending);
        // The name is completed in the pending group itself; the manager and the file then follow
        // from it.
        EXPECT_EQ("ZVN5", pending->m_concentratorConfig->m_identifier);
        EXPECT_EQ("ZVN5", manager->getConcentratorId());
        EXPECT_EQ("ZVN5", stored()->m_concentratorConfig->m_identifier);
    }
}

TEST_F(ManagerV1, AServerFileNamingTheConcentratorWithAnyFileNameIsTaken) {
    const std::string sent = (sendLocal(), TempDir::read(remote()));
    std::string copy = edited(sent, "Concentrator_Identifier");
    // The old line is gone and the new one stands at the end of the file, so the copy names the
    // concentrator just once.
    copy += "Concentrator_Identifier=SITE.NORD\n";
    replaceRemote(copy);
    auto c = connection();
    auto result = manager->ftpSynchroV1(c, false);
    ASSERT_EQ(platform::ConfigCheckResult::GET_REMOTE, result->action);
    EXPECT_TRUE(result->success) << testing::PrintToString(status->texts());
    ASSERT_TRUE(c->m_futureConfigGroup);
    // The dot is accepted in a name from the server as it is in a stored one. The test stops at
    // the pending group, so the manager itself stays with ZVN5.
    EXPECT_EQ("SITE.NORD", c->m_futureConfigGroup->m_concentratorConfig->m_identifier);
}

} // namespace

} // namespace config_manager_test
