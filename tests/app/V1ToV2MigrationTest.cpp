#include "app/V1ToV2Migration.h"
#include "app/LegacyZxbDatabase.h"
#include "app/MigrationHook.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Logger.h"
#include "legacy/ZXB.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/ServerConfig.h"
#include "support/AppContextBoard.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/RecordingRemoteLink.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace v1_to_v2_migration_test {

namespace {

namespace fs = std::filesystem;
using Tolm2Fw::V1ToV2Migration;

constexpr int kLogId = 12;
constexpr int kRemoteLinkRequestId = 0; // the link takes it as server 1
constexpr int kMigrationReason = 9;

// Secrets of the legacy records, distinctive enough that no other log text holds them.
constexpr const char* kPin = "97531";
constexpr const char* kModemPassword = "Mdm-Secret-77";
constexpr const char* kServerPassword = "Sftp-Secret-99";

std::string Interface(const std::string& id, const std::string& ip, const std::string& dns) {
    return "<interface><id>" + id + "</id><ip>" + ip + "</ip><netmask>255.255.0.0</netmask><gateway>" +
           ip.substr(0, ip.rfind('.')) + ".1</gateway><dns type=\"slist\" iname=\"dns\">" + dns + "</dns></interface>";
}

// The interfaces "eth1" then "eth0", as a board of the previous generation may list them; eth1 has
// three DNS servers and an empty item.
const std::string kTwoInterfaces =
    Interface("eth1", "10.1.0.5", "<dns>10.1.0.53</dns><dns></dns><dns>10.1.0.54</dns><dns>10.1.0.55</dns>") +
    Interface("eth0", "192.168.10.20", "<dns>192.168.10.53</dns>");

std::string Modem(const std::string& authType, const std::string& mode, const std::string& apn = "m2m.example",
                  const std::string& password = kModemPassword) {
    std::string xml = "<modem><apn>" + apn + "</apn><login>mdmuser</login><password>" + password + "</password>";
    if (!authType.empty())
        xml += "<auth_type>" + authType + "</auth_type>";
    xml += "<debug_at>true</debug_at><delay>90</delay><autoconnect_interval>600</autoconnect_interval>"
           "<pin><mode>on</mode><code>" +
           std::string(kPin) + "</code></pin><mode>" + mode + "</mode><call_number>*99#</call_number></modem>";
    return xml;
}

std::string Connection(unsigned id, bool enabled, const std::string& typeServer, unsigned idServer,
                       const std::string& typeStrategy, unsigned idStrategy, unsigned retryInterval) {
    return "<connection><id>" + std::to_string(id) + "</id><enabled>" + (enabled ? "true" : "false") +
           "</enabled><name>link " + std::to_string(id) + "</name><interface>ethernet</interface><type_server>" +
           typeServer + "</type_server><id_server>" + std::to_string(idServer) + "</id_server><type_strategy>" +
           typeStrategy + "</type_strategy><id_strategy>" + std::to_string(idStrategy) +
           "</id_strategy><id_schedulers type=\"slist\"><id>1</id></id_schedulers><nb_retries>3</nb_retries>"
           "<retry_interval>" +
           std::to_string(retryInterval) + "</retry_interval></connection>";
}

// A disabled FTP connection, an enabled WebDAV one and an enabled SFTP one with the backup
// strategy: the SFTP one is the only candidate.
const std::string kConnections = Connection(1, false, "ftp", 1, "strategy_tolm1_compliant", 4, 60) +
                                 Connection(2, true, "webdav", 1, "strategy_tolm1_compliant", 4, 60) +
                                 Connection(3, true, "sftp", 2, "strategy_tolm1_compliant_backup", 4, 5);

const std::string kServers = "<server><id>1</id><address>ftp.example</address><login>ftpuser</login>"
                             "<password>other-secret</password></server>"
                             "<server><id>2</id><address>127.0.0.1</address><port>2222</port><login>sftpuser</login>"
                             "<password>" +
                             std::string(kServerPassword) +
                             "</password><mode>passive</mode><two_steps_sending_disabled>true"
                             "</two_steps_sending_disabled></server>";

const std::string kStrategies = "<strategy><id>4</id><dir_data>/D</dir_data><dir_cmd>/C</dir_cmd>"
                                "<dir_config>/CF</dir_config><dir_script>/S</dir_script>"
                                "<header_option>true</header_option><dump_logs>true</dump_logs></strategy>";

// A board of the previous generation: its database's base file and the shipped files of the three
// sub-trees the migration reads, in "init" below the working directory.
struct Legacy {
    std::string interfaces = kTwoInterfaces;
    std::string modem = Modem("chap", "off");
    std::string connections = kConnections;
    std::string servers = kServers;
    std::string strategies = kStrategies;
    // Empty: no base file.
    std::string base = "<?xml version=\"1.0\"?>\n<VM><config><com><ethernet2/><modem/></com><rsi2/></config></VM>\n";
    // Empty: the ethernet2 file made of the interfaces.
    std::string ethernetFile;

    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        if (!base.empty())
            out["init/VM.xml"] = base;
        out["init/ethernet2_config.xml"] =
            !ethernetFile.empty() ? ethernetFile
                                  : "<ethernet2><interfaces type=\"list\">" + interfaces + "</interfaces></ethernet2>";
        out["init/modem_config.xml"] = modem;
        out["init/rsi2_config.xml"] =
            "<rsi2><connections type=\"list\">" + connections + "</connections><ftp type=\"list\">" + servers +
            "</ftp><strategy_tolm1_compliant type=\"list\">" + strategies + "</strategy_tolm1_compliant></rsi2>";
        return out;
    }
    // Written below the working directory, in place of what an earlier case left there.
    void write() const {
        fs::remove_all("init");
        fs::remove_all("data/backup");
        fs::create_directories("init");
        fs::create_directories("data");
        for (const auto& [path, content] : files())
            std::ofstream(path, std::ios::binary) << content;
    }
};

// The database of the program, with the mounts and releases it was asked for.
class RecordingLegacyDatabase : public Tolm2Fw::ZxbDatabase {
public:
    struct Mount {
        std::string parentPath, name, file;
    };

    std::unique_ptr<Tolm2Fw::ZxbMountPoint> MountPointEx2(const std::string& parentPath, const std::string& name,
                                                          const std::string& file, int logId) override {
        m_mounts.push_back({parentPath, name, file});
        return m_real.MountPointEx2(parentPath, name, file, logId);
    }
    void DestroyInstance() noexcept override {
        ++m_destroyed;
        m_real.DestroyInstance();
    }
    const std::vector<Mount>& mounts() const { return m_mounts; }
    int destroyed() const { return m_destroyed; }

private:
    Tolm2Fw::LegacyZxbDatabase m_real;
    std::vector<Mount> m_mounts;
    int m_destroyed = 0;
};

void ReleaseSettings() {
    platform::DeviceConfigFile::releaseInstance();
    platform::ConfigManager::releaseInstance();
}

// A board of the previous generation that received this firmware: an empty settings store in a
// fresh working directory, the Ethernet checks, a recording remote link, a fake monotonic clock
// that sleeps move on, and a modem that registers at its n-th wait (never with 0).
class V1ToV2MigrationTest : public testing::Test {
protected:
    V1ToV2MigrationTest() {
        ReleaseSettings();
        fs::create_directories("data/config");
        // The legacy database writes to the trace log.
        fs::create_directories(board.host("/APP/data/log"));
        trivial_logger::detail::init_tri_logger_impl();
        platform::NetworkConfig::setConfigChecker(checker);
        for (unsigned module = 0; module < 28; ++module)
            logs.push_back(std::make_unique<tolmtest::LogCapture>(module));
    }
    ~V1ToV2MigrationTest() override {
        ZXBMod::ZXB::DestroyInstance();
        logs.clear();
        platform::NetworkConfig::setConfigChecker(nullptr);
        ReleaseSettings();
    }

    V1ToV2Migration::Services services(std::shared_ptr<RecordingLegacyDatabase> database) {
        V1ToV2Migration::Services s;
        s.database = std::move(database);
        s.tickCount = [this] { return clock; };
        s.sleep = [this](uint32_t ms) { clock += ms; };
        s.waitModemRegistered = [this](uint32_t ms) {
            waits.push_back(ms);
            if (registeredAtWait != 0 && waits.size() == registeredAtWait)
                return true;
            clock += ms;
            return false;
        };
        return s;
    }

    // Prepare then manage, as the start step does, on a database of that legacy text.
    std::shared_ptr<RecordingLegacyDatabase> migrate(const Legacy& legacy) {
        legacy.write();
        auto database = std::make_shared<RecordingLegacyDatabase>();
        V1ToV2Migration migration(services(database));
        migration.PrepareV1xxToV2xx(kLogId);
        migration.ManageV1xxToV2xx(kLogId);
        return database;
    }

    // A board of the previous generation again, for the next case of a table.
    void startAfresh() {
        ReleaseSettings();
        fs::remove_all("data/config");
        fs::create_directories("data/config");
        remote.link->take();
        asserts.clear();
        for (auto& capture : logs)
            capture->clear();
    }
    std::vector<std::string> logText() const {
        std::vector<std::string> out;
        for (const auto& line : logs.front()->lines())
            out.push_back(line.text);
        return out;
    }
    bool logged(const std::string& text) const { return logs.front()->contains(text); }
    // The line of the log that starts with the text, or "".
    std::string line(const std::string& start) const {
        for (const auto& text : logText())
            if (text.rfind(start, 0) == 0)
                return text;
        return "";
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd{work.path()};
    tolmtest::SandboxRoot board;
    tolmtest::ScopedRemoteLink remote;
    tolmtest::AssertCapture asserts;
    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    std::vector<std::unique_ptr<tolmtest::LogCapture>> logs;
    uint32_t clock = 5000;
    std::vector<uint32_t> waits;
    size_t registeredAtWait = 1;
};

TEST_F(V1ToV2MigrationTest, CarriesTheInterfacesTheModemAndTheSftpServerOverAndAsksForOneConnection) {
    Legacy legacy;
    auto database = migrate(legacy);

    // Interface 0 comes from "eth0" although "eth1" is listed first; DNS 1 and 2 are the first two
    // non-empty entries.
    auto* file = platform::DeviceConfigFile::getInstance();
    auto eth0 = file->getNetworkConfig(0);
    auto eth1 = file->getNetworkConfig(1);
    EXPECT_EQ(eth0->m_ip, "192.168.10.20");
    EXPECT_EQ(eth0->m_netmask, "255.255.0.0");
    EXPECT_EQ(eth0->m_gateway, "192.168.10.1");
    EXPECT_EQ(eth0->m_dns1, "192.168.10.53");
    EXPECT_EQ(eth0->m_dns2, "");
    EXPECT_EQ(eth1->m_ip, "10.1.0.5");
    EXPECT_EQ(eth1->m_dns1, "10.1.0.53");
    EXPECT_EQ(eth1->m_dns2, "10.1.0.54");

    auto modem = file->getModemConfig();
    EXPECT_EQ(modem->m_pinMode, "on");
    EXPECT_EQ(modem->m_pinCode, kPin);
    EXPECT_EQ(modem->m_apn, "m2m.example");
    EXPECT_EQ(modem->m_login, "mdmuser");
    EXPECT_EQ(modem->m_password, kModemPassword);
    EXPECT_EQ(modem->m_authType, "chap");
    EXPECT_EQ(modem->m_delay, 90);
    EXPECT_EQ(modem->m_autoconnectInterval, 600);
    EXPECT_FALSE(modem->m_debugConn);
    EXPECT_TRUE(modem->m_debugAt);
    EXPECT_TRUE(modem->m_useAsMainConnection);
    EXPECT_TRUE(modem->usePeerDNS());

    // The SFTP server as server 1, with the strategy's directories and the defaults of the others.
    auto server = platform::ConfigManager::getConcreteInstance()->getServerConfig(0);
    EXPECT_EQ(server->m_serverType, "sftp");
    EXPECT_EQ(server->m_interface, "ethernet");
    EXPECT_TRUE(server->isEnabled());
    EXPECT_EQ(server->m_ftp.m_address, "127.0.0.1");
    EXPECT_EQ(server->m_ftp.m_port, 2222);
    EXPECT_EQ(server->m_ftp.m_login, "sftpuser");
    EXPECT_EQ(server->m_ftp.m_password, kServerPassword);
    EXPECT_TRUE(server->m_ftp.m_two_steps_disabled);
    const std::map<std::string, std::string> dirs = {
        {"/D", server->m_ftp.m_dir_data},   {"/C", server->m_ftp.m_dir_cmd},      {"/CF", server->m_ftp.m_dir_config},
        {"/S", server->m_ftp.m_dir_script}, {"/DEF", server->m_ftp.m_dir_def},    {"/LOG", server->m_ftp.m_dir_log},
        {"/BIN", server->m_ftp.m_dir_bin},  {"/ALARM", server->m_ftp.m_dir_alarm}};
    for (const auto& [expected, actual] : dirs)
        EXPECT_EQ(actual, expected);
    EXPECT_TRUE(server->m_ftp.m_header_option);
    EXPECT_TRUE(server->m_ftp.m_dump_logs);

    // One connection, for the migration's reason; the legacy database released once.
    EXPECT_EQ(remote.link->requests(),
              (std::vector<std::pair<unsigned, int>>{{kRemoteLinkRequestId, kMigrationReason}}));
    EXPECT_EQ(database->destroyed(), 1);
    const auto mounts = database->mounts();
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].parentPath + "/" + mounts[0].name + " " + mounts[0].file,
              "/VM/config/com/ethernet2 ethernet2_config");
    EXPECT_EQ(mounts[1].parentPath + "/" + mounts[1].name + " " + mounts[1].file, "/VM/config/com/modem modem_config");
    EXPECT_EQ(mounts[2].parentPath + "/" + mounts[2].name + " " + mounts[2].file, "/VM/config/rsi2 rsi2_config");

    // Read only: the legacy files stay as they were.
    EXPECT_FALSE(fs::exists("data/backup/VM.xml"));
    EXPECT_FALSE(fs::exists("data/backup/modem_config.xml"));

    EXPECT_TRUE(logged("Prepare v1xx to v2xx -> done\n"));
    EXPECT_TRUE(logged("Server found to get remote configuration : 3 'link 3' sftp strategy_tolm1_compliant_backup\n"));
    EXPECT_TRUE(logged("Manage v1xx to v2xx -> done\n"));
    EXPECT_FALSE(logged("Manual reconfiguration could be necessary"));
    EXPECT_EQ(line("    pin code = "), "    pin code = ********\n");
    EXPECT_EQ(line("    password = "), "    password = ********\n"); // the modem's, logged first
    EXPECT_EQ(line("    port = "), "    port = 2222\n");
    EXPECT_EQ(asserts.count(), 0u) << (asserts.count() != 0 ? asserts.messages().front() : "");
    // No line of any log module holds a secret.
    for (const auto& capture : logs)
        for (const auto& captured : capture->lines())
            for (const char* secret : {kPin, kModemPassword, kServerPassword})
                EXPECT_EQ(captured.text.find(secret), std::string::npos) << captured.text;
}

TEST_F(V1ToV2MigrationTest, TheSettingsAreStoredInTheirFilesForTheNextStart) {
    migrate(Legacy());
    ReleaseSettings();
    fs::create_directories(board.host("/tmp")); // where loading notes the start for crash detection

    {
        auto writable = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        writable->loadConfig();
    }
    platform::ConfigManager::getConcreteInstance()->loadConfig();
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_ip, "192.168.10.20");
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getModemConfig()->m_pinCode, kPin);
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_address, "127.0.0.1");
    // The file with the PIN and the password is the process's own; no temporary file is left.
    EXPECT_EQ(tolmtest::TempDir::mode(work.file("data/config/devices.json")), "600");
    EXPECT_TRUE(tolmtest::TempDir::tmpFiles(work.file("data/config")).empty());
}

// A legacy configuration the migration cannot use: prepare fails with its reason, manage fails at
// once, nothing is written and no connection is asked for; the database is released all the same.
TEST_F(V1ToV2MigrationTest, AnUnusableLegacyConfigurationChangesNothing) {
    struct Case {
        const char* what;
        Legacy legacy;
        const char* reason;
    };
    Legacy malformed;
    malformed.ethernetFile = "<ethernet2><interfaces type=\"list\">< interface";
    Legacy noBase;
    noBase.base = "";
    Legacy notXml;
    notXml.base = "only text, no element";
    Legacy noRsi2;
    noRsi2.base = "<VM><config><com><ethernet2/><modem/></com></config></VM>";
    Legacy noFtpEntry;
    noFtpEntry.connections = Connection(3, true, "sftp", 7, "strategy_tolm1_compliant", 4, 5);
    Legacy noStrategy;
    noStrategy.strategies = "";
    Legacy retryTooShort;
    retryTooShort.connections = Connection(3, true, "ftp", 1, "strategy_tolm1_compliant", 4, 1);
    Legacy noConnections;
    noConnections.connections = "";
    Legacy unknownStrategy;
    unknownStrategy.connections = Connection(3, true, "ftp", 1, "strategy_mqtt", 4, 60);
    const std::vector<Case> cases = {
        {"malformed", malformed, "Cannot mount /VM/config/com/ethernet2 : Cannot load file init/ethernet2_config.xml"},
        {"no base file", noBase, "Cannot load base file"},
        {"not XML", notXml, "Cannot "},
        {"no rsi2 node", noRsi2, "Cannot mount /VM/config/rsi2 : Path not found : /VM/config/rsi2"},
        {"no ftp entry", noFtpEntry, "No Ftp info available to get remote configuration"},
        {"no strategy", noStrategy, "No strategy info available to get remote configuration"},
        {"retry interval 1", retryTooShort, "No server available to get remote configuration"},
        {"no connection", noConnections, "No server available to get remote configuration"},
        {"other strategy", unknownStrategy, "No server available to get remote configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& capture : logs)
            capture->clear();
        auto database = migrate(c.legacy);

        const std::string failure = line("Prepare v1xx to v2xx failed : ");
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_NE(line("Manage v1xx to v2xx failed : "), "");
        EXPECT_NE(line("Manage v1xx to v2xx failed : ").find("ManageV1xxToV2xx"), std::string::npos);
        EXPECT_EQ(line("Manual reconfiguration could be necessary !\n"),
                  "Manual reconfiguration could be necessary !\n");
        EXPECT_FALSE(logged("Ethernet config to manage"));
        EXPECT_TRUE(remote.link->requests().empty());
        EXPECT_EQ(database->destroyed(), 1);
        EXPECT_FALSE(fs::exists("data/config/devices.json"));
        EXPECT_FALSE(fs::exists("data/config/config.json"));
    }
}

// The interface lists and authentication texts a legacy configuration may hold.
TEST_F(V1ToV2MigrationTest, InterfaceListsAndAuthenticationTypes) {
    struct Case {
        const char* what;
        std::string interfaces;
        std::string authType;
        // Expected: the addresses of interfaces 0 and 1, the authentication, the warning of a
        // record left out (none: nullptr).
        const char* ip0;
        const char* ip1;
        const char* newAuthType;
        const char* leftOut;
    };
    const std::string eth0 = Interface("eth0", "192.168.10.20", "");
    const std::string eth1 = Interface("eth1", "10.1.0.5", "");
    const char* const kEth2LeftOut = "Ethernet config eth2 not migrated : no such interface on this board\n";
    const std::vector<Case> cases = {
        {"one interface", eth0, "chap", "192.168.10.20", "192.168.2.12", "chap", nullptr},
        {"eth1 alone", eth1, "chap", "192.168.1.12", "10.1.0.5", "chap", nullptr},
        {"three interfaces", kTwoInterfaces + Interface("eth2", "172.16.0.9", ""), "pap", "192.168.10.20", "10.1.0.5",
         "pap", kEth2LeftOut},
        {"eth2 first", Interface("eth2", "172.16.0.9", "") + kTwoInterfaces, "pap", "192.168.10.20", "10.1.0.5", "pap",
         kEth2LeftOut},
        {"upper-case PAP", kTwoInterfaces, "PAP", "192.168.10.20", "10.1.0.5", "", nullptr},
        {"no authentication", kTwoInterfaces, "", "192.168.10.20", "10.1.0.5", "", nullptr},
        {"both", kTwoInterfaces, "both", "192.168.10.20", "10.1.0.5", "both", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        Legacy legacy;
        legacy.interfaces = c.interfaces;
        legacy.modem = Modem(c.authType, "off");
        migrate(legacy);

        auto* file = platform::DeviceConfigFile::getInstance();
        EXPECT_EQ(file->getNetworkConfig(0)->m_ip, c.ip0);
        EXPECT_EQ(file->getNetworkConfig(1)->m_ip, c.ip1);
        EXPECT_EQ(file->getModemConfig()->m_authType, c.newAuthType);
        // What is listed is migrated: a list of another length is no programming fault.
        EXPECT_EQ(asserts.count(), 0u);
        EXPECT_EQ(logged(" not migrated : no such interface on this board"), c.leftOut != nullptr);
        if (c.leftOut != nullptr) {
            EXPECT_TRUE(logged(c.leftOut));
        }
        // A text not in the table is the data source's warning, and the rest goes on.
        EXPECT_EQ(logged("ZXB2 : cannot convert auth_type value (PAP)\n"), c.authType == "PAP");
        EXPECT_TRUE(logged("Manage v1xx to v2xx -> done\n"));
        EXPECT_EQ(remote.link->requests().size(), 1u);
    }
}

// The modem's mode decides whether the connection waits for its registration; it is asked for in
// every case.
TEST_F(V1ToV2MigrationTest, TheConnectionWaitsForTheModemWhenItIsUsed) {
    struct Case {
        const char* mode;
        size_t registeredAtWait; // 0: never
        std::vector<uint32_t> waits;
        const char* outcome; // nullptr: no wait at all
        uint32_t elapsedMs;  // fake time the manage step took
    };
    const std::vector<Case> cases = {
        {"off", 1, {}, nullptr, 1000},
        {"alwaysoff", 1, {}, nullptr, 1000},
        {"on", 1, {44000}, "Wait for modem registered -> done\n", 2000},
        {"ondemand", 0, {44000}, "Wait for modem registered -> failed\n", 2000 + 44000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        startAfresh();
        waits.clear();
        registeredAtWait = c.registeredAtWait;
        Legacy legacy;
        legacy.modem = Modem("chap", c.mode);
        const uint32_t start = clock;
        migrate(legacy);

        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(clock - start, c.elapsedMs);
        EXPECT_EQ(logged("Wait for modem registered...\n"), c.outcome != nullptr);
        if (c.outcome != nullptr) {
            EXPECT_TRUE(logged(c.outcome));
        }
        EXPECT_EQ(remote.link->requests(),
                  (std::vector<std::pair<unsigned, int>>{{kRemoteLinkRequestId, kMigrationReason}}));
        EXPECT_TRUE(logged("Manage v1xx to v2xx -> done\n"));
    }
}

// A record its writer refuses costs only itself: the others are stored, the refusal is logged
// with its reason, and the connection to the stored server is asked for all the same.
TEST_F(V1ToV2MigrationTest, ARefusedRecordCostsOnlyItselfAndTheServerIsStillAskedFor) {
    // Interface 1's address refused by the Ethernet checks.
    checker->refuseIp("10.1.0.5");
    auto database = migrate(Legacy());
    auto* file = platform::DeviceConfigFile::getInstance();
    EXPECT_EQ(file->getNetworkConfig(0)->m_ip, "192.168.10.20");
    EXPECT_EQ(file->getNetworkConfig(1)->m_ip, "192.168.2.12");
    EXPECT_EQ(file->getModemConfig()->m_apn, "m2m.example");
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_address, "127.0.0.1");
    EXPECT_NE(line("Ethernet config 1 not migrated : "), "");
    EXPECT_TRUE(logged("Manual reconfiguration could be necessary !\n"));
    EXPECT_TRUE(logged("Manage v1xx to v2xx -> done\n"));
    EXPECT_EQ(remote.link->requests(),
              (std::vector<std::pair<unsigned, int>>{{kRemoteLinkRequestId, kMigrationReason}}));
    EXPECT_EQ(database->destroyed(), 1);
}

TEST_F(V1ToV2MigrationTest, ADeviceConfigurationChangeInProgressCostsTheEthernetAndModemRecordsOnly) {
    auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("WebDevices", 0);
    auto database = migrate(Legacy());
    held.reset();
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_ip, "192.168.1.12");
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_address, "127.0.0.1");
    EXPECT_NE(line("Ethernet and modem configs not migrated : "), "");
    EXPECT_TRUE(logged("Manual reconfiguration could be necessary !\n"));
    EXPECT_EQ(remote.link->requests().size(), 1u);
    EXPECT_EQ(database->destroyed(), 1);
}

// A server record that cannot be carried (a folder climbing out of the server's root) costs
// itself: the Ethernet and modem records are stored, and with no server there is nothing to ask
// a connection of.
TEST_F(V1ToV2MigrationTest, ARefusedServerRecordLeavesTheOthersAndAsksForNoConnection) {
    Legacy legacy;
    legacy.strategies = "<strategy><id>4</id><dir_data>DATA/../../etc</dir_data></strategy>";
    auto database = migrate(legacy);
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_address, "");
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_ip, "192.168.10.20");
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getModemConfig()->m_apn, "m2m.example");
    EXPECT_NE(line("Connection config not migrated : "), "");
    EXPECT_NE(line("Connection config not migrated : ").find("dir_data"), std::string::npos);
    EXPECT_NE(line("Manage v1xx to v2xx failed : ").find("No server to get remote configuration"), std::string::npos);
    const auto text = logText();
    EXPECT_EQ(std::count(text.begin(), text.end(), "Manual reconfiguration could be necessary !\n"), 1);
    EXPECT_TRUE(remote.link->requests().empty());
    EXPECT_EQ(database->destroyed(), 1);
}

// Legacy values the new checks refused: a folder left empty or written without its "/", an
// access point with "_" are carried over; a PPP password with a quote cannot be written into the
// PPP files safely, so the modem record alone is refused. In every case the server comes up
// enabled and the connection to it is asked for.
TEST_F(V1ToV2MigrationTest, LegacyValuesAreCarriedOverOrCostOnlyTheirRecord) {
    struct Case {
        const char* what;
        std::string strategies;
        std::string modem;
        const char* dirData;
        const char* apn;     // what the modem record holds after
        const char* refused; // the refusal's line, or nullptr
    };
    const std::string emptyFolders = "<strategy><id>4</id><dir_alarm></dir_alarm><dir_config></dir_config>"
                                     "<dir_data></dir_data><dir_def></dir_def><dir_cmd></dir_cmd><dir_log></dir_log>"
                                     "<dir_bin></dir_bin><dir_script></dir_script></strategy>";
    const std::string relativeData = "<strategy><id>4</id><dir_data>DATA</dir_data><dir_cmd>CMD/IN</dir_cmd>"
                                     "<dir_config>/CF</dir_config></strategy>";
    const std::vector<Case> cases = {
        {"empty folders", emptyFolders, Modem("chap", "off"), "/DATA", "m2m.example", nullptr},
        {"relative folder", relativeData, Modem("chap", "off"), "/DATA", "m2m.example", nullptr},
        {"APN with _", kStrategies, Modem("chap", "off", "internet_m2m"), "/D", "internet_m2m", nullptr},
        {"PPP password with a quote", kStrategies, Modem("chap", "off", "m2m.example", "Mdm\"Secret-77"), "/D", "",
         "Modem config not migrated : Invalid value for modem password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        Legacy legacy;
        legacy.strategies = c.strategies;
        legacy.modem = c.modem;
        migrate(legacy);

        auto server = platform::ConfigManager::getConcreteInstance()->getServerConfig(0);
        EXPECT_TRUE(server->isEnabled());
        EXPECT_EQ(server->m_ftp.m_address, "127.0.0.1");
        EXPECT_EQ(server->m_ftp.m_password, kServerPassword);
        EXPECT_EQ(server->m_ftp.m_dir_data, c.dirData);
        EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_ip, "192.168.10.20");
        EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getModemConfig()->m_apn, c.apn);
        EXPECT_EQ(remote.link->requests(),
                  (std::vector<std::pair<unsigned, int>>{{kRemoteLinkRequestId, kMigrationReason}}));
        EXPECT_EQ(logged("Manual reconfiguration could be necessary !\n"), c.refused != nullptr);
        if (c.refused != nullptr) {
            EXPECT_NE(line(c.refused), "") << testing::PrintToString(logText());
        }
        for (const auto& capture : logs)
            for (const auto& captured : capture->lines())
                EXPECT_EQ(captured.text.find("Secret-77"), std::string::npos) << captured.text;
    }
    // The folders left empty take the defaults; one written without "/" gets it.
    ReleaseSettings();
    Legacy legacy;
    legacy.strategies = emptyFolders;
    migrate(legacy);
    auto empty = platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp;
    EXPECT_EQ(empty.m_dir_config, "/CONFIG");
    EXPECT_EQ(empty.m_dir_alarm, "/ALARM");
    EXPECT_EQ(empty.m_dir_script, "/SCRIPT");
    ReleaseSettings();
    legacy.strategies = relativeData;
    migrate(legacy);
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_dir_cmd, "/CMD/IN");
}

// The hook over one migration: the manage step sees what the prepare step read. Without the legacy
// database built in, both steps fail and say so, and nothing is asked for.
TEST_F(V1ToV2MigrationTest, TheHookRunsBothStepsOverOneMigration) {
    Tolm2Fw::ModuleHooks others;
    bool scriptsStarted = false;
    others.scripts.startModule = [&] { scriptsStarted = true; };
    Tolm2Fw::ModuleHooks previous = Tolm2Fw::installModuleHooks(others);

    Legacy().write();
    auto database = std::make_shared<RecordingLegacyDatabase>();
    Tolm2Fw::installMigrationHook(services(database));
    Tolm2Fw::ModuleHooks hooks = Tolm2Fw::moduleHooks();
    ASSERT_TRUE(hooks.migration.prepare && hooks.migration.manage && hooks.scripts.startModule);
    hooks.scripts.startModule();
    EXPECT_TRUE(scriptsStarted);
    hooks.migration.prepare(kLogId);
    hooks.migration.manage(kLogId);
    EXPECT_EQ(remote.link->requests().size(), 1u);
    EXPECT_EQ(database->destroyed(), 1);

    for (auto& capture : logs)
        capture->clear();
    Tolm2Fw::MigrationHook bare = Tolm2Fw::MakeMigrationHook({});
    bare.prepare(kLogId);
    bare.manage(kLogId);
    EXPECT_TRUE(logged("Legacy configuration database not built in: PrepareV1xxToV2xx skipped"));
    EXPECT_NE(line("Prepare v1xx to v2xx failed : "), "");
    EXPECT_NE(line("Manage v1xx to v2xx failed : "), "");
    EXPECT_EQ(remote.link->requests().size(), 1u);

    Tolm2Fw::installModuleHooks(previous);
}

// The start after the update, as the application context runs it: the migration is due, the
// pending-update marker is gone before the settings are written, and the migrated server gets the
// one connection. The real steps stand in the context's migration hook; sleeps take no time.
class V1ToV2MigrationStartTest : public tolmtest::AppContextBoard {};

TEST_F(V1ToV2MigrationStartTest, TheStartAfterTheUpdateMigratesTheConfiguration) {
    tolmtest::ScopedRemoteLink remote;
    platform::NetworkConfig::setConfigChecker(std::make_shared<tolmtest::RecordingNetworkConfigChecker>());
    std::shared_ptr<void> uninstall(nullptr, [](void*) { platform::NetworkConfig::setConfigChecker(nullptr); });
    tolmtest::LogCapture log(kLogId);
    std::filesystem::create_directories(board.host("/APP/data/backup"));
    touch("/APP/data/update_pending");

    Legacy().write();
    auto database = std::make_shared<RecordingLegacyDatabase>();
    V1ToV2Migration::Services services;
    services.database = database;
    services.sleep = [](uint32_t) {};
    bool markerAtRequest = true;
    services.requestConnection = [&](unsigned id, int mode) {
        markerAtRequest = exists("/APP/data/update_pending");
        remote.link->ApplyStrategyQuietly(id, mode);
    };
    Tolm2Fw::ModuleHooks moduleHooks = hooks.make();
    moduleHooks.migration = Tolm2Fw::MakeMigrationHook(services);
    Tolm2Fw::installModuleHooks(moduleHooks);

    auto context = makeContext({}, false, true);
    runToStarted(*context);
    EXPECT_TRUE(context->IsV1ToV2Due());
    EXPECT_FALSE(markerAtRequest);
    EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getServerConfig(0)->m_ftp.m_address, "127.0.0.1");
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getNetworkConfig(0)->m_ip, "192.168.10.20");
    EXPECT_EQ(remote.link->requests(),
              (std::vector<std::pair<unsigned, int>>{{kRemoteLinkRequestId, kMigrationReason}}));
    EXPECT_EQ(database->destroyed(), 1);
    EXPECT_TRUE(log.contains("Prepare v1xx to v2xx -> done\n"));
    EXPECT_TRUE(log.contains("Manage v1xx to v2xx -> done\n"));
    EXPECT_FALSE(log.contains(kPin));
    stopAndRelease(*context);
}

} // namespace

} // namespace v1_to_v2_migration_test
