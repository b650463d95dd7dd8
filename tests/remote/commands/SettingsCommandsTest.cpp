/*
 * Sends the apn, ftp, sftp and https commands to real configuration owners in a sandbox and checks
 * the reply, the settings afterwards and the log. The fixture installs a command environment whose
 * callbacks hand out its own device file and configuration manager, and puts the previous one back
 * at the end. Tables of rows cover the argument forms of the different origins: positional arrays
 * for SMS and the slave, keyed objects for MQTT and command files. Some tests go further and log
 * in to local FTP and SFTP servers with the stored record, to see what a saved setting does on the
 * wire.
 */
#include "remote/commands/SettingsCommands.h"

#include "CommandTestCalls.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ServerUrl.h"
#include "remote/commands/CommandEnvironment.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/ServerConfig.h"
#include "support/DeviceFileBoard.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/ServerRecordLogin.h"
#include "support/SftpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace settings_commands_test {

namespace {

using Tolm2CmdSMS::CommandOrigin;
using tolmtest::outcomeOf;

// The real owners of the settings on a sandbox board: the device configuration file (modem
// settings) and a configuration manager (server settings) in the same working directory.
class SettingsCommands : public tolmtest::DeviceFileBoard {
protected:
    // Loads the file and the manager before the environment can lend them to a command, then gives
    // the modem four known values, so that a test can tell a field that was emptied from one that
    // was kept.
    SettingsCommands() {
        file->loadConfig();
        settings->init(23, true);
        settings->setPermanentRoutes(routes);
        Tolm2CmdSMS::CommandEnvironment environment;
        environment.deviceConfigFile = [this] { return file.get(); };
        // Keeps the wait for a busy file short: the test that holds the file through a whole apn
        // command has to sit through it.
        environment.deviceConfigLendMs = 200;
        environment.configManager = [this] { return settings.get(); };
        m_previous = Tolm2CmdSMS::installCommandEnvironment(std::move(environment));
        // Edits a copy and hands it over with setModemConfig, so the change goes through the owner
        // and not straight into the record in force.
        auto modem = std::make_shared<platform::ModemConfig>(*file->getModemConfig());
        modem->m_apn = "old.apn";
        modem->m_login = "oldlogin";
        modem->m_password = "oldpass";
        modem->m_pinCode = "1234";
        file->setModemConfig(modem);
    }
    // The installed callbacks capture this fixture, so they must be gone before its members are
    // destroyed.
    ~SettingsCommands() override { Tolm2CmdSMS::installCommandEnvironment(std::move(m_previous)); }

    // "<apn>|<login>|<password>|<pin>" of the modem settings in force, and as saved.
    std::string modem() const {
        auto m = file->getModemConfig();
        return m->m_apn + "|" + m->m_login + "|" + m->m_password + "|" + m->m_pinCode;
    }
    // Loads the configuration again with a separate reader, so a change that stayed in the memory
    // of the fixture's own file object would show up as a difference.
    std::string savedModem() {
        tolmtest::DeviceFileReader reread;
        reread.loadConfig();
        auto m = reread.getModemConfig();
        return m->m_apn + "|" + m->m_login + "|" + m->m_password + "|" + m->m_pinCode;
    }
    // "<type> <address> <port> <login> <password> <interface>" of server 1.
    std::string server1() const {
        // Server 1 is index 0. Empty fields still leave their separators: without login and
        // password the text reads "ftp srv 21   ethernet", with three blanks before the interface.
        auto s = settings->getServerConfig(0);
        return s->m_serverType + " " + s->m_ftp.m_address + " " + std::to_string(s->m_ftp.m_port) + " " +
               s->m_ftp.m_login + " " + s->m_ftp.m_password + " " + s->m_interface;
    }

    // Declared before the manager that is given it, so it is destroyed after the manager.
    std::shared_ptr<tolmtest::RecordingPermanentRoutes> routes = std::make_shared<tolmtest::RecordingPermanentRoutes>();
    std::unique_ptr<platform::ConfigManager> settings = std::make_unique<platform::ConfigManager>();
    Tolm2CmdSMS::CommandEnvironment m_previous;
};

TEST_F(SettingsCommands, ApnEmptiesWhatItIsNotGivenAndKeepsTheRest) {
    // Kept in a named string because its row holds a bare pointer to the text, which must stay
    // valid through the loop.
    const std::string longLogin = R"({"apn":"internet","login":")" + std::string(256, 'u') + R"("})";
    // A null reply means that just the code "30003 " at the beginning is checked, not the message.
    // The modem column is compared both with the settings in force and with the saved ones.
    struct Case {
        const char* name;
        CommandOrigin origin;
        const char* params;
        const char* reply;
        const char* modem;
    };
    // Login and password become empty when they are left out, even if the name is missing too,
    // while the PIN stays unless the JSON brings one: from "old.apn|oldlogin|oldpass|1234", the
    // name "internet" alone gives "internet|||1234". A refused row must leave the four old values
    // in place.
    const Case cases[] = {
        {"SMS, the name only", CommandOrigin::SMS, R"(["internet"])", "ok ", "internet|||1234"},
        {"SMS, all three", CommandOrigin::SMS, R"(["m2m.example","user","s3cr3t"])", "ok ",
         "m2m.example|user|s3cr3t|1234"},
        {"SMS, no argument", CommandOrigin::SMS, nullptr, "ok ", "|||1234"},
        {"SMS, four arguments", CommandOrigin::SMS, R"(["a","b","c","d"])",
         "30003 Wrong number of arguments for this command", "old.apn|oldlogin|oldpass|1234"},
        {"MQTT, the key apn only", CommandOrigin::MQTT, R"({"apn":"internet"})", "ok \"OK\"", "internet|||1234"},
        {"MQTT, another key of the record", CommandOrigin::FTP_FILE, R"({"apn":"internet","pinCode":"5678"})",
         "ok \"OK\"", "internet|||5678"},
        {"MQTT, nothing", CommandOrigin::MQTT, "{}", "30003 Parameters not found", "old.apn|oldlogin|oldpass|1234"},
        {"a value the modem must never see", CommandOrigin::SMS, R"(["internet;+CFUN=0"])", nullptr,
         "old.apn|oldlogin|oldpass|1234"},
        {"a login and password with blanks, kept as they are", CommandOrigin::SMS,
         R"(["internet","x connect /path/to/program","pass # word"])", "ok ",
         "internet|x connect /path/to/program|pass # word|1234"},
        {"a login longer than the PPP files carry", CommandOrigin::MQTT, longLogin.c_str(), nullptr,
         "old.apn|oldlogin|oldpass|1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old values back before each row, since an accepted row has changed them and the
        // refused rows expect to find them.
        file->setModemConfig([&] {
            auto m = std::make_shared<platform::ModemConfig>(*file->getModemConfig());
            m->m_apn = "old.apn";
            m->m_login = "oldlogin";
            m->m_password = "oldpass";
            m->m_pinCode = "1234";
            return m;
        }());
        const std::string got = outcomeOf(c.origin, "apn", c.params);
        if (c.reply)
            EXPECT_EQ(c.reply, got);
        else
            EXPECT_EQ(0u, got.find("30003 ")) << got;
        EXPECT_EQ(c.modem, modem());
        EXPECT_EQ(c.modem, savedModem());
    }
}

TEST_F(SettingsCommands, ApnLogsNeitherPasswordNorLogin) {
    // Must exist before the command runs in order to catch its log line.
    tolmtest::LogCapture log(Tolm2CmdSMS::kCommandLogModule);
    EXPECT_EQ("ok ", outcomeOf(CommandOrigin::SMS, "apn", R"(["internet","user7","s3cr3t"])"));
    // The APN name is logged in clear and a mask follows it. The two checks below look for the raw
    // texts anywhere in the captured log, not just in this line.
    EXPECT_TRUE(log.contains("Command vorna.apn internet ****"));
    EXPECT_FALSE(log.contains("s3cr3t"));
    EXPECT_FALSE(log.contains("user7"));
}

TEST_F(SettingsCommands, ApnWaitsForTheFileLentToAnotherThenGivesUp) {
    {
        // Borrows the file under another name until the closing brace. The command must meet it
        // still lent, and the second command further down needs it given back.
        auto held = file->preemptToChangeConfig("RestModem", 0);
        EXPECT_EQ("30040 Failure because a concurrent operation is in progress. Try again...",
                  outcomeOf(CommandOrigin::SMS, "apn", R"(["internet"])"));
    }
    EXPECT_EQ("old.apn|oldlogin|oldpass|1234", modem());
    // Given back on every path: the next borrower gets it at once.
    EXPECT_EQ("ok ", outcomeOf(CommandOrigin::SMS, "apn", R"(["internet"])"));
}

TEST_F(SettingsCommands, ServerCommandsMakeServer1AFileServer) {
    struct Case {
        const char* name;
        CommandOrigin origin;
        const char* command;
        const char* params;
        const char* reply;
        const char* server; // nullptr: unchanged
    };
    // SMS arguments come as address, login, password, port, interface, whereas server1() prints
    // the port before the login. So "files.example","u","p","2121"," MODEM " reads back as "ftp
    // files.example 2121 u p modem". Left-out ports become 21 for ftp, 22 for sftp and 443 for
    // https, which is stored with the type webdav. SMS interface names are trimmed and
    // lower-cased; the JSON row shows "MODEM" refused as it stands.
    const Case cases[] = {
        {"ftp over SMS, address only", CommandOrigin::SMS, "ftp", R"(["srv"])", "ok ", "ftp srv 21   ethernet"},
        {"sftp default port", CommandOrigin::SMS, "sftp", R"(["srv"])", "ok ", "sftp srv 22   ethernet"},
        {"https is WebDAV", CommandOrigin::SMS, "https", R"(["dav.example"])", "ok ",
         "webdav dav.example 443   ethernet"},
        {"all five, interface trimmed and lower-cased", CommandOrigin::SMS, "ftp",
         R"(["files.example","u","p","2121"," MODEM "])", "ok ", "ftp files.example 2121 u p modem"},
        {"JSON server as address", CommandOrigin::MQTT, "sftp", R"({"server":"s.example","login":"u","password":"p"})",
         "ok \"OK\"", "sftp s.example 22 u p ethernet"},
        {"JSON address wins over server", CommandOrigin::FTP_FILE, "ftp",
         R"({"server":"s.example","address":"a.example","port":990})", "ok \"OK\"", "ftp a.example 990   ethernet"},
        {"JSON interface compared exactly", CommandOrigin::MQTT, "ftp", R"({"server":"s.example","interface":"MODEM"})",
         "30003 Invalid interface for server config", nullptr},
        {"sdcard refused", CommandOrigin::SMS, "ftp", R"(["srv","","","21","sdcard"])",
         "30003 Invalid interface for server config", nullptr},
        {"port not a number", CommandOrigin::SMS, "ftp", R"(["srv","u","p","abc"])", nullptr, nullptr},
        {"six arguments", CommandOrigin::SMS, "ftp", R"(["srv","u","p","21","modem","x"])",
         "30003 Wrong number of arguments for this command", nullptr},
        {"refused from the slave", CommandOrigin::MODBUS_SLAVE, "sftp", R"(["srv"])",
         "30021 Command not allowed for this type of connection", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is not reset between rows, so the state before the command is taken here for
        // the rows that expect no change. It also shows that left-out fields fall back to
        // defaults: the row after the "modem" one, which names no interface, expects ethernet.
        const std::string before = server1();
        const std::string got = outcomeOf(c.origin, c.command, c.params);
        if (c.reply)
            EXPECT_EQ(c.reply, got);
        else
            EXPECT_EQ(0u, got.find("30003 ")) << got;
        EXPECT_EQ(c.server ? std::string(c.server) : before, server1());
    }
}

// A reinstalled SFTP server shows a new host key: refused while the old key is recorded (the log
// says how to let it in), let in once the server's settings are saved again, here by the "sftp"
// command, and its new key recorded. The settings are listened to as the remote link listens.
TEST_F(SettingsCommands, SavingTheServerSettingsAgainLetsANewSftpHostKeyIn) {
    // Has to be registered before the sftp command below, because it is the saving of the record
    // at index 0 that it reacts to.
    settings->registerServerConfigListener(
        0, std::make_shared<Tolm2_RSI2Mod::SftpHostKeyForgetting>(23, U_FTP_KNOWN_HOSTS_DIR_DEFAULT));
    tolmtest::SftpServer before;
    tolmtest::SftpServer reinstalled;
    // Both servers offer the same file, so a failed login further down cannot be put down to a
    // missing file.
    std::ofstream(before.file("here.txt")) << "x";
    std::ofstream(reinstalled.file("here.txt")) << "x";
    auto record = std::make_shared<rsi::ServerConfig>(0);
    record->m_serverType = "sftp";
    record->m_ftp.m_address = "127.0.0.1";
    record->m_ftp.m_login = "u";
    record->m_ftp.m_password = "p";
    record->m_ftp.m_port = before.port();
    // This first login also records the host key that the rest of the test needs; without it there
    // is nothing to copy.
    ASSERT_TRUE(tolmtest::LogInWithServerRecord(*record, "here.txt"));
    const std::string known = std::string(U_FTP_KNOWN_HOSTS_DIR_DEFAULT) + "/127.0.0.1_";
    const std::string oldKey = tolmtest::TempDir::read(known + std::to_string(before.port()));
    ASSERT_FALSE(oldKey.empty());
    // The old key where the reinstalled server is found.
    const std::string file = known + std::to_string(reinstalled.port());
    // The two test servers listen on different ports, so the old key is copied under the new port
    // to look like one server whose key changed. The temporary stream closes at the end of the
    // statement, so the key is on disk before the next login reads it.
    std::ofstream(file) << oldKey;
    record->m_ftp.m_port = reinstalled.port();
    {
        tolmtest::LogCapture log(0);
        EXPECT_FALSE(tolmtest::LogInWithServerRecord(*record, "here.txt"));
        EXPECT_TRUE(log.contains("save its address again (REST, the web page or the \"sftp\" command)"));
    }
    const std::string params = R"(["127.0.0.1","u","p",")" + std::to_string(reinstalled.port()) + R"("])";
    ASSERT_EQ("ok ", outcomeOf(CommandOrigin::SMS, "sftp", params.c_str()));
    // Logs in with the record the command stored, not with the local one, so the test also covers
    // what the command wrote.
    EXPECT_TRUE(tolmtest::LogInWithServerRecord(*settings->getServerConfig(0), "here.txt"));
    // The key file is read again after the login: it must hold a key, and a different one from the
    // copy placed there before.
    const std::string newKey = tolmtest::TempDir::read(file);
    EXPECT_FALSE(newKey.empty());
    EXPECT_NE(oldKey, newKey);
}

// From SMS, MQTT or a command file alike, a text that would end the command it is sent in and
// start another on the server's control channel is refused, and so are an address that is no
// host and a port out of range: the record stays, and the board's next login sends no extra
// command.
TEST_F(SettingsCommands, ServerCommandFieldsThatWouldReachTheControlChannelAreRefused) {
    tolmtest::FtpServer server;
    // Creates the file that the injected DELE names, so that a command slipping through would have
    // something to delete.
    std::filesystem::create_directories(server.file("CONFIG"));
    std::ofstream(server.file("CONFIG/C01_var.ini")) << "kept";
    const std::string port = std::to_string(server.port());
    const std::string good = R"(["127.0.0.1","u","p",")" + port + R"("])";
    ASSERT_EQ("ok ", outcomeOf(CommandOrigin::SMS, "ftp", good.c_str()));
    const std::string before = server1();
    // In a raw string the \r\n stays as typed, as JSON escapes. It turns into a real line break
    // when the parameters are parsed, which is how it would arrive from a sender.
    const std::string injected = R"(["127.0.0.1","u","p\r\nDELE /CONFIG/C01_var.ini",")" + port + R"("])";
    EXPECT_EQ("30003 Invalid value for server password: control characters are not allowed",
              outcomeOf(CommandOrigin::SMS, "ftp", injected.c_str()));
    // The login is what would send a stored password to the server. It must succeed with the
    // earlier record, and the server's log must show no DELE.
    EXPECT_TRUE(tolmtest::LogInWithServerRecord(*settings->getServerConfig(0), "/CONFIG/C01_var.ini"));
    EXPECT_EQ(server.log().find("DELE"), std::string::npos) << server.log();
    EXPECT_TRUE(std::filesystem::exists(server.file("CONFIG/C01_var.ini")));

    // Without its own answer, a row expects "30003 Invalid value for server " followed by its key
    // and a colon, such as "30003 Invalid value for server login:". The rows cover line breaks in
    // login and address, a URL in place of a host, ports on both sides of the valid range, and a
    // line feed without a carriage return.
    const struct {
        CommandOrigin origin;
        std::string params;
        const char* key;
        const char* answer = nullptr; // the answer's beginning, when not the server's field check
    } cases[] = {
        {CommandOrigin::SMS, R"(["127.0.0.1","u\r\nDELE /CONFIG/C01_var.ini","p",")" + port + R"("])", "login"},
        {CommandOrigin::SMS, R"(["127.0.0.1\r\nDELE /CONFIG/C01_var.ini","u","p",")" + port + R"("])", "address"},
        {CommandOrigin::SMS, R"(["file:///etc/passwd","u","p",")" + port + R"("])", "address"},
        {CommandOrigin::SMS, R"(["127.0.0.1","u","p","70000"])", "port"},
        {CommandOrigin::SMS, R"(["127.0.0.1","u","p","-1"])", "port"},
        // A NUL is refused by the record itself, before the server's own check of the field.
        {CommandOrigin::MQTT,
         R"({"address":"127.0.0.1","login":"u","password":"p\u0000\r\nDELE /CONFIG/C01_var.ini","port":)" + port + "}",
         "password", "30003 Malformed JSON for parameters : password holds a NUL character"},
        {CommandOrigin::FTP_FILE, R"({"server":"127.0.0.1","login":"u\nDELE /CONFIG/C01_var.ini","password":"p"})",
         "login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        const std::string got = outcomeOf(c.origin, "ftp", c.params.c_str());
        const std::string answer =
            c.answer != nullptr ? std::string(c.answer) : std::string("30003 Invalid value for server ") + c.key + ":";
        EXPECT_EQ(0u, got.find(answer)) << got;
        EXPECT_EQ(before, server1());
    }
}

TEST_F(SettingsCommands, AnMqttServer1KeepsItsMqttPartAndThePasswordIsNotLogged) {
    // Starts from a copy of the stored record, so the fields not set here keep their values.
    auto mqtt = std::make_shared<rsi::ServerConfig>(0);
    mqtt->copyFrom(*settings->getServerConfig(0));
    mqtt->m_serverType = "mqtt";
    mqtt->m_mqtt.m_address = "broker.example";
    mqtt->m_mqtt.m_port = 1883;
    mqtt->setCoherentConfig();
    settings->setServerConfig(0, mqtt);

    tolmtest::LogCapture log(Tolm2CmdSMS::kCommandLogModule);
    EXPECT_EQ("ok ", outcomeOf(CommandOrigin::SMS, "ftp", R"(["files.example","u","s3cr3t"])"));
    // The type changes from mqtt to ftp and the FTP part is filled in, while the broker's address
    // and port must survive, as the next two lines check.
    EXPECT_EQ("ftp files.example 21 u s3cr3t ethernet", server1());
    EXPECT_EQ("broker.example", settings->getServerConfig(0)->m_mqtt.m_address);
    EXPECT_EQ(1883, settings->getServerConfig(0)->m_mqtt.m_port);
    // The logged line already carries the defaults, port 21 and ethernet, though the command gave
    // neither. The password is left out of it.
    EXPECT_TRUE(log.contains("Command vorna.ftp files.example u 21 ethernet"));
    EXPECT_FALSE(log.contains("s3cr3t"));
}

// Server 1 stored by the last release with a folder this release refuses: the command brings the
// address, the login, the password, the port and the interface, and is taken; the folder stays as
// stored. What the command brings is still judged.
TEST_F(SettingsCommands, AServerCommandOverAStoredRefusedFolderIsTakenAndTheFolderStays) {
    // Writes the stored configuration directly to disk, because the folder has to get in by
    // loading and not through a command. The relative path counts on the fixture's working
    // directory.
    std::filesystem::create_directories("./data/config");
    std::ofstream("./data/config/config.json", std::ios::trunc)
        << R"({"cptModified":3,"configs":{"server1":{"interface":"ethernet","serverType":"ftp",)"
           R"("ftp":{"address":"old.example","dir_data":"DATA","login":"u","password":"p","port":21}}}})";
    settings->loadConfig();
    // If loading had dropped or changed the folder, the later check that it stays would prove
    // nothing, so the test stops here.
    ASSERT_EQ(settings->getServerConfig(0)->m_ftp.m_dir_data, "DATA");
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "ftp", R"(["files.example","u2","p2","2121"])"), "ok ");
    EXPECT_EQ(server1(), "ftp files.example 2121 u2 p2 ethernet");
    EXPECT_EQ(settings->getServerConfig(0)->m_ftp.m_dir_data, "DATA");
    // A slash in the address is still refused, and the record must keep what the accepted command
    // stored just before.
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "ftp", R"(["files.example/x"])").find("30003 Invalid value for server address"),
              0u);
    EXPECT_EQ(server1(), "ftp files.example 2121 u2 p2 ethernet");
}

} // namespace

} // namespace settings_commands_test
