/*
 * Checks the status command: over SMS it answers with a text of key=value lines, and from the
 * other origins tested it has that status sent to a given number. The fixture installs fakes for
 * the modem and the Ethernet interface, a sandbox configuration manager, and callbacks for the
 * firmware version, the last connection result and outgoing SMS requests. A test changes those
 * sources, runs the command through smsText or outcomeOf, and compares the text or the recorded
 * requests. The callbacks share one mutex with the test bodies, so that mutex must be free while a
 * command runs.
 */
#include "remote/commands/StatusCommand.h"

#include "CommandTestCalls.h"
#include "discovery/EthernetInterfaces.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/WhiteList.h"
#include "remote/commands/CommandEnvironment.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"
#include "support/FakeModemLink.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/SandboxRoot.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace status_command_test {

namespace {

using Tolm2CmdSMS::CommandOrigin;
using tolmtest::outcomeOf;

// Stands in for the board's network with one interface, eth0. Its configuration is a public
// member, so a test can change it between two commands without installing another fake.
class OneEthernet : public Scan::EthernetInterfaces {
public:
    std::vector<std::string> GetInterfaces() override { return {"eth0"}; }
    Scan::EthernetInterfaceConfig GetInterfaceConfig(const std::string& name) override {
        if (name != "eth0")
            throw UtilsCpp::InvalidArgumentException("Unknown ethernet interface : " + name);
        return eth0;
    }
    Scan::EthernetInterfaceConfig eth0;
};

// 2026-03-05 09:07:30 UTC.
constexpr int32_t kLastConnection = 1772701650;

// The owners the status reads: a sandbox configuration manager, a fake modem and Ethernet, the
// firmware version and the last result of server 1 as the test sets them.
class StatusCommand : public testing::Test {
protected:
    // The time zone is pinned because the "last=" line shows a clock time. The working directory
    // must already be the temporary one when the relative path below is created; dir is declared
    // before work, so its path exists when work needs it.
    StatusCommand() : work(dir.path()), tz("UTC0") {
        std::filesystem::create_directories("data/config");
        settings->init(23, true);
        settings->setPermanentRoutes(routes);
        auto group = std::make_shared<platform::VornaConfigGroup>();
        group->m_concentratorConfig->m_identifier = "SITE42";
        settings->setRemoteConfigs(group);
        setServer("ftp", "ethernet");

        ethernet->eth0 = {"192.0.2.10", "255.255.255.0", "192.0.2.1", {"192.0.2.1", "198.51.100.53"}};
        // Keeps the instance that was installed before, for the destructor to put back.
        previousEthernet = Scan::EthernetInterfaces::install(ethernet);
        modem->setModemType(6);
        modem->setAccess("internet", "apnuser", "apnpass");
        modem->setRadio("17,99", ModemManagerMod::NETWORK_4G);

        Tolm2CmdSMS::CommandEnvironment environment;
        environment.configManager = [this] { return settings.get(); };
        environment.firmwareVersion = [] { return std::string("2.4.1"); };
        // Returns a copy made under the lock, with the id replaced by the one asked for, so a test
        // can set last without caring about its id.
        environment.connectionStatus = [this](unsigned id) {
            std::lock_guard<std::mutex> lock(m_mutex);
            RSI2Mod::LastConnectionStatus status = last;
            status.id = id;
            return status;
        };
        // Records the request as "sender|second|text" instead of sending anything. An empty second
        // field shows as two bars in a row.
        environment.onSmsCommand = [this](const std::string& sender, const std::string& second,
                                          const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            sms.push_back(sender + "|" + second + "|" + text);
        };
        previous = Tolm2CmdSMS::installCommandEnvironment(std::move(environment));
    }
    // The callbacks capture this fixture and must be replaced before it goes. The white list is
    // shared beyond the fixture, so numbers put there by a test are cleared for the next one.
    ~StatusCommand() override {
        Tolm2CmdSMS::installCommandEnvironment(std::move(previous));
        Scan::EthernetInterfaces::install(previousEthernet);
        ModemManagerMod::sharedWhiteList()->Clear();
    }

    // Fills in both the FTP and the MQTT part with different values whatever the type, so the
    // address line reveals which part the status chose.
    void setServer(const std::string& type, const std::string& interface) {
        auto server = std::make_shared<rsi::ServerConfig>(0);
        server->copyFrom(*settings->getServerConfig(0));
        server->m_serverType = type;
        server->m_interface = interface;
        server->m_ftp.m_address = "files.example";
        server->m_ftp.m_port = 21;
        server->m_ftp.m_login = "ftpuser";
        server->m_ftp.m_password = "ftppass";
        server->m_mqtt.m_address = "broker.example";
        server->m_mqtt.m_port = 8883;
        server->m_mqtt.m_login = "mqttuser";
        server->m_mqtt.m_password = "mqttpass";
        server->setCoherentConfig();
        settings->setServerConfig(0, server);
    }

    // The text of the SMS reply, "error: ..." when there is none.
    static std::string smsText() {
        // Skips the three characters of "ok " and takes the text out of the one-item array that
        // follows. Failures come back as text too, so the comparison in the calling test fails
        // with the actual reply in its message.
        const std::string reply = outcomeOf(CommandOrigin::SMS, "status", nullptr);
        if (reply.rfind("ok ", 0) != 0)
            return "error: " + reply;
        auto value = tolmtest::json(reply.substr(3));
        if (value->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || value->m_items.size() != 1)
            return "error: not a one-item array: " + reply;
        return value->m_items[0]->m_text;
    }

    tolmtest::SandboxRoot sandbox;
    tolmtest::TempDir dir;
    tolmtest::WorkingDirectory work;
    tolmtest::ScopedTz tz;
    std::shared_ptr<tolmtest::RecordingPermanentRoutes> routes = std::make_shared<tolmtest::RecordingPermanentRoutes>();
    std::unique_ptr<platform::ConfigManager> settings = std::make_unique<platform::ConfigManager>();
    std::shared_ptr<OneEthernet> ethernet = std::make_shared<OneEthernet>();
    std::shared_ptr<Scan::EthernetInterfaces> previousEthernet;
    tolmtest::ScopedModemLink modem;
    std::mutex m_mutex;
    // The starting result is a success, which gives "success" in the full text; tests that need
    // another outcome overwrite it under the mutex.
    RSI2Mod::LastConnectionStatus last{1, kLastConnection, RSI2Mod::SUCCESS, ""};
    std::vector<std::string> sms;
    Tolm2CmdSMS::CommandEnvironment previous;
};

TEST_F(StatusCommand, TheSmsAnswerIsTheStatusText) {
    // Compares the whole text, so the order of the lines counts as well as their content. The date
    // is day before month and drops the seconds: 5 March 09:07:30 becomes "05/03 09:07". DNS
    // servers are joined with a slash.
    EXPECT_EQ("type=ZumlexVorna 4G\n"
              "idSite=SITE42\n"
              "FW=2.4.1\n"
              "ModeServ1=ethernet\n"
              "apn=internet\n"
              "csq=17,99\n"
              "network=4G\n"
              "ip=192.0.2.10\n"
              "mask=255.255.255.0\n"
              "gw=192.0.2.1\n"
              "dns=192.0.2.1/198.51.100.53\n"
              "srv1:\n"
              "type=ftp\n"
              "addr=ftpuser@files.example:21\n"
              "last=05/03 09:07 success\n",
              smsText());
}

TEST_F(StatusCommand, TheLinesFollowTheServerTheNetworkAndTheLastResult) {
    struct Case {
        const char* name;
        const char* type;
        const char* interface;
        std::vector<std::string> dns;
        RSI2Mod::LastConnectionStatus last;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Some expected parts span two lines on purpose: "type=ftp\nlast=" leaves no room for an
    // address line between them. The failed result carries the text "x", yet its line must end
    // right after "failed". An empty result, {}, must read "last=none".
    const Case cases[] = {
        {"SD card server: no address line",
         "ftp",
         "sdcard",
         {},
         {1, kLastConnection, RSI2Mod::FAILED, "x"},
         {"ModeServ1=sdcard\n", "\ndns=\n", "type=ftp\nlast=05/03 09:07 failed\n"},
         {"addr="}},
        {"MQTT server: the MQTT part",
         "mqtts",
         "modem",
         {"192.0.2.1"},
         {1, kLastConnection, RSI2Mod::ABORTED, ""},
         {"addr=mqttuser@broker.example:8883\n", "dns=192.0.2.1\n", "last=05/03 09:07 aborted\n"},
         {"files.example"}},
        {"never connected", "sftp", "ethernet", {}, {}, {"addr=ftpuser@files.example:21\n", "last=none\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setServer(c.type, c.interface);
        ethernet->eth0.dnsServers = c.dns;
        {
            // The inner block releases the mutex before smsText runs, because the connectionStatus
            // callback locks the same non-recursive mutex and could not get it otherwise.
            std::lock_guard<std::mutex> lock(m_mutex);
            last = c.last;
        }
        const std::string text = smsText();
        for (const auto& part : c.present)
            EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
        for (const auto& part : c.absent)
            EXPECT_EQ(std::string::npos, text.find(part)) << part << "\n" << text;
        // Checked in each row, as the choice of server type must not bring out a password, nor the
        // APN login. The FTP and MQTT logins are not in this list because the address line shows
        // them.
        for (const char* secret : {"ftppass", "mqttpass", "apnpass", "apnuser"})
            EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    }
}

TEST_F(StatusCommand, ModemAndEthernetFactsAsTheirOwnersGiveThem) {
    modem->setModemType(1);
    // Without a modem configuration the "apn=" line must remain with an empty value, and so must
    // "csq=" for an empty signal text. An unknown network is spelled out as "Unknown".
    modem->setConfig(nullptr);
    modem->setRadio("", ModemManagerMod::NETWORK_UNKNOWN);
    const std::string text = smsText();
    EXPECT_EQ(0u, text.find("type=ZumlexVorna 2G\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\napn=\ncsq=\nnetwork=Unknown\n")) << text;
    // An interface without settings keeps its four lines, each with nothing after the equals sign.
    ethernet->eth0 = {};
    EXPECT_NE(std::string::npos, smsText().find("\nip=\nmask=\ngw=\ndns=\n"));
}

// The white list guards SMS senders only: a number off the list still gets the status.
TEST_F(StatusCommand, OtherOriginsSendTheStatusToTheNumberGiven) {
    ModemManagerMod::sharedWhiteList()->Replace({"+33600000001"});
    struct Case {
        const char* name;
        CommandOrigin origin;
        const char* params;
        const char* reply;
        const char* sms;
    };
    // MQTT and command files name the number by key, the slave gives it by position, and the
    // replies differ in the same way: "ok \"OK\"" against "ok ". A null sms column means that no
    // request may be recorded, which holds for the refused rows.
    const Case cases[] = {
        {"MQTT, listed", CommandOrigin::MQTT, R"({"number":"+33600000001"})", "ok \"OK\"", "+33600000001||status"},
        {"slave, listed", CommandOrigin::MODBUS_SLAVE, R"(["+33600000001"])", "ok ", "+33600000001||status"},
        {"command file, not listed", CommandOrigin::FTP_FILE, R"({"number":"+33600000002"})", "ok \"OK\"",
         "+33600000002||status"},
        {"MQTT, not listed", CommandOrigin::MQTT, R"({"number":"+33600000003"})", "ok \"OK\"", "+33600000003||status"},
        {"empty number", CommandOrigin::MQTT, R"({"number":""})", "30003 Invalid argument : number", nullptr},
        {"no parameters", CommandOrigin::MQTT, nullptr, "30003 Parameters not found", nullptr},
        {"slave, two arguments", CommandOrigin::MODBUS_SLAVE, R"(["+33600000001","x"])",
         "30003 Wrong number of arguments for this command", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Drops the request of the previous row, and lets go of the mutex before the command
            // runs.
            std::lock_guard<std::mutex> lock(m_mutex);
            sms.clear();
        }
        EXPECT_EQ(c.reply, outcomeOf(c.origin, "status", c.params));
        // Locked after the command has returned, since onSmsCommand takes this mutex to record the
        // request.
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(c.sms ? std::vector<std::string>{c.sms} : std::vector<std::string>{}, sms);
    }
}

} // namespace

} // namespace status_command_test
