// The server page: what it publishes (never a password), a set that keeps what it does not carry,
// certificates carried in a set that are written only once the settings are accepted, and the two
// actions handed to the remote link.
#include "web/pages/ServerData.h"

#include "PagesBoard.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ServerUrl.h"
#include "support/ClientProgram.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/RecordingRemoteLink.h"
#include "support/ServerRecordLogin.h"
#include "support/SftpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace server_data_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

constexpr const char* kSettings = "config.servers.server1";

// A listener of server 1 that refuses every record once told to.
class RefusingListener : public platform::ConfigListener<rsi::ServerConfig> {
public:
    void apply(std::shared_ptr<rsi::ServerConfig>) override {
        if (refuse)
            throw UtilsCpp::InvalidArgumentException("refused by the test");
    }
    bool refuse = false;
};

class ServerPage : public tolmtest::PagesBoard {
protected:
    ServerPage() {
        registerPage(page);
        manager()->registerServerConfigListener(0, refusing);
        manager()->registerServerConfigListener(0, page);
    }
    std::string setServer(const std::string& json) { return page->getOwner()->setRequest(page, JsonOf(json)); }
    std::shared_ptr<rsi::ServerConfig> stored() { return manager()->getServerConfig(0); }
    static std::string certificate(const std::string& name) { return ReadWhole("data/certificates/" + name); }

    tolmtest::ScopedRemoteLink remote;
    std::shared_ptr<RefusingListener> refusing = std::make_shared<RefusingListener>();
    std::shared_ptr<server::ServerData> page = std::make_shared<server::ServerData>(17, 1);
};

TEST_F(ServerPage, PublishesNoPasswordAndStoresOneWithoutLoggingIt) {
    EXPECT_EQ(published("status.servers.server1"), R"({"last_connection":"obsolete"})");
    tolmtest::LogCapture web(17), manager0(0), settings(23);
    ASSERT_EQ(setServer(R"({"ftp":{"password":"s3cret","login":"u"},"mqtt":{"password":"m3cret"}})"), "");
    EXPECT_EQ(stored()->m_ftp.m_password, "s3cret");
    EXPECT_EQ(stored()->m_ftp.m_login, "u");
    // A set that carries no password keeps both.
    ASSERT_EQ(setServer(R"({"interface":"ethernet"})"), "");
    EXPECT_EQ(stored()->m_interface, "ethernet");
    EXPECT_EQ(stored()->m_ftp.m_password, "s3cret");
    EXPECT_EQ(stored()->m_mqtt.m_password, "m3cret");
    const std::string shown = published(kSettings);
    EXPECT_NE(shown.find("\"login\":\"u\""), std::string::npos);
    EXPECT_EQ(shown.find("password"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    for (const auto& line : web.lines())
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
    EXPECT_EQ(page->getOwner()->eraseRequest(page), "error:not implemented");
}

TEST_F(ServerPage, ConnectAndAbortGoToTheRemoteLink) {
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##connect##", page, nullptr), "");
    EXPECT_EQ(remote.link->requests(), (std::vector<tolmtest::RecordingRemoteLink::Request>{{1, 10}}));
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##abort##", page, nullptr), "");
    remote.link->setAbort([](unsigned) { return std::string("Error on abort"); });
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##abort##", page, nullptr), "Error on abort");
    EXPECT_EQ(remote.link->stops(), (std::vector<unsigned>{1, 1}));
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##other##", page, nullptr), "");
    remote.link->refuseStarts("busy");
    EXPECT_THROW(page->getOwner()->actionRequest(result, "##connect##", page, nullptr), UtilsCpp::TryAgainException);
}

TEST_F(ServerPage, CertificatesAreWrittenOnlyForAcceptedSettings) {
    const std::string ca = "-----BEGIN CERTIFICATE-----\nfirst\n";
    const std::string b64 = UtilsCpp::base64_encode(ca);
    ASSERT_EQ(setServer(R"({"serverType":"mqtts","mqtt":{"caCertFile":"ca.pem/)" + b64 + R"("}})"), "");
    EXPECT_EQ(stored()->m_mqtt.m_caCertFile, "ca.pem");
    EXPECT_EQ(certificate("ca.pem"), ca);
    struct stat info {};
    ASSERT_EQ(stat("data/certificates/ca.pem", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists("data/config/certificates/ca.pem.json"));

    // A plain name names the file already there.
    ASSERT_EQ(setServer(R"({"mqtt":{"caCertFile":"ca.pem"}})"), "");
    EXPECT_EQ(certificate("ca.pem"), ca);

    const std::string other = UtilsCpp::base64_encode("second");
    // Refused before anything is stored: a name that is not plain (alone or with content), Base64
    // that is not strict, a file too large.
    for (const std::string& field :
         {std::string(".."), std::string("-x.pem"), "../ca.pem/" + other, "ca.pem/" + other + "!",
          "ca.pem/" + other.substr(1),
          "ca.pem/" + UtilsCpp::base64_encode(std::string(server::ServerData::kMaxCertificateBytes + 1, 'x'))}) {
        EXPECT_EQ(setServer(R"({"mqtt":{"caCertFile":")" + field + R"(","clientId":"x"}})").rfind("error:", 0), 0u)
            << field.substr(0, 20);
        EXPECT_EQ(certificate("ca.pem"), ca);
        EXPECT_EQ(stored()->m_mqtt.m_clientId, "");
    }
    // Settings a listener refuses leave the certificates byte-equal, and write no new one.
    refusing->refuse = true;
    const std::string counter = ReadWhole("data/config/certificates/ca.pem.json");
    EXPECT_THROW(setServer(R"({"mqtt":{"caCertFile":"ca.pem/)" + other + R"(","keyFile":"new.key/)" + other + R"("}})"),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(certificate("ca.pem"), ca);
    EXPECT_EQ(ReadWhole("data/config/certificates/ca.pem.json"), counter);
    EXPECT_FALSE(std::filesystem::exists("data/certificates/new.key"));
    EXPECT_EQ(stored()->m_mqtt.m_caCertFile, "ca.pem");

    // A file that cannot be written (a folder stands in its place): the settings stay as they
    // were and the file written before it is put back.
    refusing->refuse = false;
    std::filesystem::create_directories("data/certificates/dir.pem");
    const std::string before = stored()->toJson();
    EXPECT_THROW(setServer(R"({"mqtt":{"caCertFile":"ca.pem/)" + other + R"(","certFile":"dir.pem/)" + other +
                           R"(","clientId":"y"}})"),
                 UtilsCpp::IOException);
    EXPECT_EQ(stored()->toJson(), before);
    EXPECT_EQ(certificate("ca.pem"), ca);

    // An FTP server never treats the fields as content.
    ASSERT_EQ(setServer(R"({"serverType":"ftp","mqtt":{"caCertFile":"x.pem/)" + other + R"("}})"), "");
    EXPECT_FALSE(std::filesystem::exists("data/certificates/x.pem"));
}

// The CA handed over through the page is the file a TLS client then trusts: a loopback broker's
// TLS listener accepts a client that verifies it with the saved copy.
TEST_F(ServerPage, TheSavedCaIsTrustedByATlsBroker) {
    tolmtest::MosquittoBroker::Options options;
    options.tls = true;
    tolmtest::MosquittoBroker broker(options);
    const std::string ca = ReadWhole(broker.caFile());
    ASSERT_FALSE(ca.empty());
    ASSERT_EQ(
        setServer(R"({"serverType":"mqtts","mqtt":{"caCertFile":"ca.pem/)" + UtilsCpp::base64_encode(ca) + R"("}})"),
        "");
    const auto run = tolmtest::RunClientProgram("/usr/bin/mosquitto_pub",
                                                {"-h", "127.0.0.1", "-p", std::to_string(broker.tlsPort()), "--cafile",
                                                 "data/certificates/ca.pem", "-t", "t", "-m", "x"},
                                                "mosquitto-clients", 30000);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
}

// The page's settings reach the file server's control channel as the REST ones do: the same
// refusals, naming the field, and nothing changes.
TEST_F(ServerPage, ValuesThatWouldReachTheControlChannelAreRefusedAndChangeNothing) {
    startServer();
    ASSERT_EQ(setServer(R"({"ftp":{"address":"ftp.example","login":"u","password":"p"}})"), "");
    const std::string before = stored()->toJson();
    const struct {
        const char* body;
        const char* key;
    } cases[] = {
        {R"({"ftp":{"password":"p\r\nDELE /CONFIG/C01_var.ini"}})", "password"},
        {R"({"ftp":{"address":"file:///etc/passwd"}})", "address"},
        {R"({"ftp":{"port":70000}})", "port"},
        {R"({"ftp":{"dir_data":"/DATA/../.."}})", "dir_data"},
    };
    for (const auto& c : cases) {
        auto reply = run(kSettings, "", c.body);
        EXPECT_NE(reply.status, 200) << c.body;
        // A number is refused by the part's reading, with the bounds of its table.
        const std::string said = c.key == std::string("port") ? "ftp.port out of range (1 to 65535)"
                                                              : std::string("Invalid value for server ") + c.key + ":";
        EXPECT_NE(reply.body.find(said), std::string::npos) << c.body << " " << reply.body;
        EXPECT_EQ(stored()->toJson(), before) << c.body;
    }
}

// The page holds the fields of a fixed set, the numbers and the topics to the rules of every
// other door: refused by name with what the field takes, and nothing changes.
TEST_F(ServerPage, FixedSetsRangesAndTopicsAreRefusedAndChangeNothing) {
    startServer();
    ASSERT_EQ(setServer(R"({"serverType":"mqtt","mqtt":{"address":"127.0.0.1","ctrl_topic":"plant/cmd",)"
                        R"("result_topic":"plant/res"}})"),
              "");
    const std::string before = stored()->toJson();
    const struct {
        const char* body;
        const char* key;
        const char* rule;
    } cases[] = {
        {R"({"serverType":"gopher"})", "serverType", "one of \"ftp\", \"sftp\", \"webdav\", \"mqtt\""},
        {R"({"interface":"sd"})", "interface", "one of \"modem\", \"ethernet\", \"sdcard\" expected"},
        {R"({"mqtt":{"data_topic":"d/#"}})", "data_topic", "a topic without the wildcards"},
        {R"({"mqtt":{"result_topic":"r/+"}})", "result_topic", "a topic without the wildcards"},
        {R"({"mqtt":{"alarm_topic":"al/#"}})", "alarm_topic", "a topic without the wildcards"},
        {R"({"mqtt":{"ctrl_topic":"#"}})", "ctrl_topic", "a topic without the wildcards"},
        {R"({"mqtt":{"data_qos":3}})", "data_qos", " out of range (0 to 2)"},
        {R"({"mqtt":{"keepAlive":1}})", "keepAlive", " out of range (5 to 65535)"},
        {R"({"mqtt":{"timeout":0}})", "timeout", " out of range (1 to 3600)"},
        {R"({"serverType":"mqtts","mqtt":{"tlsVersion":"sslv3"}})", "tlsVersion",
         "one of \"tlsv1.2\", \"tlsv1.1\" expected"},
        {R"({"serverType":"mqtts_gcloud","mqtt":{"cloudSigningAlgo":"none"}})", "cloudSigningAlgo",
         "one of \"RS256\", \"ES256\" expected"},
    };
    for (const auto& c : cases) {
        auto reply = run(kSettings, "", c.body);
        EXPECT_NE(reply.status, 200) << c.body;
        const std::string said = std::string(c.rule).starts_with(" out of range")
                                     ? std::string("mqtt.") + c.key + c.rule
                                     : std::string("Invalid value for server ") + c.key + ": " + c.rule;
        EXPECT_NE(reply.body.find(said), std::string::npos) << c.body << " " << reply.body;
        EXPECT_EQ(stored()->toJson(), before) << c.body;
    }
}

// A reinstalled SFTP server's new key is let in by the page's save of the address, never by a
// save that leaves it out.
TEST_F(ServerPage, SavingTheAddressLetsAReinstalledSftpServerIn) {
    manager()->registerServerConfigListener(
        0, std::make_shared<Tolm2_RSI2Mod::SftpHostKeyForgetting>(17, U_FTP_KNOWN_HOSTS_DIR_DEFAULT));
    tolmtest::SftpServer before;
    tolmtest::SftpServer reinstalled;
    std::ofstream(before.file("here.txt")) << "x";
    std::ofstream(reinstalled.file("here.txt")) << "x";
    ASSERT_EQ(setServer(R"({"serverType":"sftp","interface":"ethernet","ftp":{"address":"127.0.0.1","login":"u",)"
                        R"("password":"p","port":)" +
                        std::to_string(before.port()) + "}}"),
              "");
    ASSERT_TRUE(tolmtest::LogInWithServerRecord(*stored(), "here.txt"));
    const std::string known = std::string(U_FTP_KNOWN_HOSTS_DIR_DEFAULT) + "/127.0.0.1_";
    const std::string oldKey = ReadWhole(known + std::to_string(before.port()));
    ASSERT_FALSE(oldKey.empty());
    const std::string file = known + std::to_string(reinstalled.port());
    std::ofstream(file) << oldKey;
    ASSERT_EQ(setServer(R"({"ftp":{"port":)" + std::to_string(reinstalled.port()) + "}}"), "");
    EXPECT_FALSE(tolmtest::LogInWithServerRecord(*stored(), "here.txt"));
    EXPECT_EQ(ReadWhole(file), oldKey);
    ASSERT_EQ(setServer(R"({"ftp":{"address":"127.0.0.1"}})"), "");
    EXPECT_TRUE(tolmtest::LogInWithServerRecord(*stored(), "here.txt"));
    EXPECT_NE(ReadWhole(file), oldKey);
}

TEST_F(ServerPage, BrowserRequestsGetTheirAnswers) {
    startServer();
    auto reply = run(kSettings, "", R"({"interface":5})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "interface non 'string'");
    reply = run("status.servers.server1", "", "{}");
    EXPECT_EQ(reply.body, "Source not found");
    reply = run(kSettings, "##connect##", "{}");
    EXPECT_EQ(reply.status, 200);
}

// Server 1 stored by the last release with a folder this release refuses: a save of the page that
// leaves it as it stands is taken and the folder stays as stored; a folder the save brings is
// judged.
TEST_F(ServerPage, ASaveOverAStoredRefusedFolderIsTakenAndTheFolderStays) {
    startServer();
    std::filesystem::create_directories("./data/config");
    std::ofstream("./data/config/config.json", std::ios::trunc)
        << R"({"cptModified":3,"configs":{"server1":{"interface":"ethernet","serverType":"ftp",)"
           R"("ftp":{"address":"old.example","dir_data":"DATA","login":"u","password":"p","port":21}}}})";
    manager()->loadConfig();
    ASSERT_EQ(stored()->m_ftp.m_dir_data, "DATA");
    const auto saved = run(kSettings, "", R"({"ftp":{"login":"u2"}})");
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(stored()->m_ftp.m_login, "u2");
    EXPECT_EQ(stored()->m_ftp.m_dir_data, "DATA");
    auto reply = run(kSettings, "", R"({"ftp":{"dir_data":"DATA2","login":"u3"}})");
    EXPECT_NE(reply.status, 200);
    EXPECT_NE(reply.body.find("Invalid value for server dir_data:"), std::string::npos) << reply.body;
    EXPECT_EQ(stored()->m_ftp.m_login, "u2");
}

} // namespace

} // namespace server_data_test
