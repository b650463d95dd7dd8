#include "web/rest/HttpConfigServer.h"

#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/FtpServer.h"
#include "support/ServerRecordLogin.h"
#include "support/SftpServer.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace http_config_server_test {

namespace {

using tolmtest::CurlReply;

// A listener of a server's settings that refuses every record once told to.
class RefusingListener : public platform::ConfigListener<rsi::ServerConfig> {
public:
    void apply(std::shared_ptr<rsi::ServerConfig>) override {
        if (refuse)
            throw UtilsCpp::InvalidArgumentException("refused by the test");
    }
    std::atomic<bool> refuse{false};
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class HttpConfigServerTest : public tolmtest::RestBoard {
protected:
    static std::shared_ptr<rsi::ServerConfig> stored(int id) {
        return platform::ConfigManager::getConcreteInstance()->getServerConfig(id);
    }
    static std::set<std::string> keys(const std::string& body) {
        UtilsCpp::JsonVal json;
        json.parse(body);
        std::set<std::string> names;
        for (const auto& member : json.m_attribs)
            names.insert(member.first);
        return names;
    }
    CurlReply put(int id, const std::string& body) {
        return call("PUT", "/model/serverSettings/" + std::to_string(id), body);
    }
    void makeMqtts(int id) {
        CurlReply reply = put(id, R"({"serverType":"mqtts","address":"broker.example","port":8883})");
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
};

TEST_F(HttpConfigServerTest, FtpServerShowsTheTopLevelTheCommonAndTheFtpMembers) {
    ASSERT_EQ(put(0, R"({"address":"ftp.example","login":"u","password":"secret"})").status, 200);
    CurlReply reply = get("/model/serverSettings/0");
    ASSERT_EQ(reply.status, 200);
    const std::set<std::string> expected{"interface",
                                         "serverType",
                                         "address",
                                         "login",
                                         "password",
                                         "port",
                                         "enableAdvancedData",
                                         "dir_config",
                                         "dir_data",
                                         "dir_alarm",
                                         "dir_cmd",
                                         "dir_log",
                                         "dir_def",
                                         "dir_bin",
                                         "dir_script",
                                         "dir_cert",
                                         "web_services_url",
                                         "two_steps_disabled",
                                         "header_option",
                                         "dump_logs",
                                         "synchronise_certificates",
                                         "euro_date_format",
                                         "web_services_enable"};
    EXPECT_EQ(keys(reply.body), expected);
    EXPECT_EQ(expected.size(), 2u + 5u + 16u);
    EXPECT_NE(reply.body.find(R"("password":"********")"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(stored(0)->m_ftp.m_password, "secret");
    // Sent back as read, the masked password keeps the stored one.
    ASSERT_EQ(put(0, reply.body).status, 200);
    EXPECT_EQ(stored(0)->m_ftp.m_password, "secret");
    ASSERT_EQ(put(0, R"({"password":"other"})").status, 200);
    EXPECT_EQ(stored(0)->m_ftp.m_password, "other");
}

// A member of the wrong JSON kind keeps its value and the members after it are taken; a number of
// the wrong kind is refused with its bounds, and a text that is not UTF-8 is refused, each naming
// the member, and changes nothing.
TEST_F(HttpConfigServerTest, AMemberOfTheWrongKindKeepsItsValueAndATextThatIsNotUtf8IsRefused) {
    ASSERT_EQ(
        put(1, R"({"serverType":"mqtt","address":"broker.example","port":1883,"keepAlive":30,"timeout":10})").status,
        200);
    CurlReply reply = put(1, R"({"enableAdvancedData":"yes","timeout":25,"result_topic":"plant/res2"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(stored(1)->m_mqtt.m_enableAdvancedData);
    EXPECT_EQ(stored(1)->m_mqtt.m_timeout, 25);
    EXPECT_EQ(stored(1)->m_mqtt.m_result_topic, "plant/res2");
    reply = put(1, R"({"keepAlive":"20","timeout":26})");
    EXPECT_EQ(reply.body, R"x({"attributes":["keepAlive"],"errorMessage":"keepAlive out of range (5 to 65535)"})x");
    EXPECT_EQ(stored(1)->m_mqtt.m_keepAlive, 30);
    EXPECT_EQ(stored(1)->m_mqtt.m_timeout, 25);

    for (const char* body : {"{\"data_topic\":\"donn\xe9s\",\"timeout\":40}", "{\"clientId\":\"\xc0\xaf\"}"}) {
        reply = put(1, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_NE(reply.body.find(" is not valid UTF-8"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(put(1, "{\"data_topic\":\"donn\xe9s\"}").body,
              R"({"attributes":["data_topic"],"errorMessage":"data_topic is not valid UTF-8"})");
    EXPECT_EQ(stored(1)->m_mqtt.m_timeout, 25);
    EXPECT_EQ(stored(1)->m_mqtt.m_data_topic.find('\xe9'), std::string::npos);
}

TEST_F(HttpConfigServerTest, IdsOtherThanTheTwoServers) {
    for (const char* id : {"2", "-1"}) {
        CurlReply reply = get(std::string("/model/serverSettings/") + id);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Invalid server number"})") << id;
        EXPECT_EQ(call("PUT", std::string("/model/serverSettings/") + id, "{}").status, 404);
    }
    for (const char* id : {"", "abc", "99999999999999999999"})
        EXPECT_EQ(get(std::string("/model/serverSettings/") + id).body,
                  R"({"attributes":[],"errorMessage":"Invalid id"})")
            << id;
    EXPECT_EQ(call("POST", "/model/serverSettings/0", "{}").status, 400);
}

// A certificate given as name and contents goes to the file of that name; the record, its file
// and its answers hold the name only, never the contents.
TEST_F(HttpConfigServerTest, CertificatesGoToTheirFilesAndTheRecordKeepsTheirNames) {
    makeMqtts(1);
    CurlReply first = get("/model/serverSettings/1");
    for (const char* key :
         {"caCertFileName", "caCertFileContents", "keyFileName", "keyFileContents", "certFileName", "certFileContents"})
        EXPECT_TRUE(keys(first.body).count(key)) << key;
    EXPECT_FALSE(keys(first.body).count("dir_data"));
    EXPECT_FALSE(keys(first.body).count("caCertFile"));
    EXPECT_NE(first.body.find(R"("caCertFileContents":"","caCertFileName":"")"), std::string::npos) << first.body;

    const std::string ca = "-----BEGIN CERTIFICATE-----\nabc/def\n";
    CurlReply set =
        put(1, R"({"caCertFileName":"ca.pem","caCertFileContents":"-----BEGIN CERTIFICATE-----\nabc/def\n"})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(stored(1)->m_mqtt.m_caCertFile, "ca.pem");
    EXPECT_TRUE(stored(1)->checkParamsValid());
    EXPECT_EQ(readFile("data/certificates/ca.pem"), ca);
    EXPECT_EQ(modeOf("data/certificates/ca.pem"), 0600u);
    EXPECT_NE(set.body.find(R"("caCertFileContents":"********","caCertFileName":"ca.pem")"), std::string::npos)
        << set.body;

    ASSERT_EQ(put(1, R"({"keyFileName":"key.pem","keyFileContents":"PRIVATE KEY"})").status, 200);
    EXPECT_EQ(stored(1)->m_mqtt.m_keyFile, "key.pem");
    EXPECT_EQ(readFile("data/certificates/key.pem"), "PRIVATE KEY");
    EXPECT_EQ(modeOf("data/certificates/key.pem"), 0600u);
    CurlReply masked = get("/model/serverSettings/1");
    EXPECT_NE(masked.body.find(R"("keyFileContents":"********","keyFileName":"key.pem")"), std::string::npos)
        << masked.body;
    EXPECT_EQ(masked.body.find("PRIVATE"), std::string::npos);
    const std::string settings = readFile("data/config/config.json");
    EXPECT_NE(settings.find("key.pem"), std::string::npos);
    EXPECT_EQ(settings.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(settings.find("abc/def"), std::string::npos);

    // Sent back as read: the names stay, the files are not written again; no pair at all: the same.
    const std::string counter = readFile("data/config/certificates/ca.pem.json");
    ASSERT_EQ(put(1, masked.body).status, 200);
    ASSERT_EQ(put(1, R"({"clientId":"c1"})").status, 200);
    EXPECT_EQ(stored(1)->m_mqtt.m_caCertFile, "ca.pem");
    EXPECT_EQ(stored(1)->m_mqtt.m_keyFile, "key.pem");
    EXPECT_EQ(readFile("data/certificates/key.pem"), "PRIVATE KEY");
    EXPECT_EQ(readFile("data/config/certificates/ca.pem.json"), counter);

    // The field's own text names a file already there.
    ASSERT_EQ(put(1, R"({"caCertFile":"plain.pem"})").status, 200);
    EXPECT_EQ(stored(1)->m_mqtt.m_caCertFile, "plain.pem");
    CurlReply plain = get("/model/serverSettings/1");
    EXPECT_NE(plain.body.find(R"("caCertFileContents":"********","caCertFileName":"plain.pem")"), std::string::npos)
        << plain.body;
}

// The files are written before the record is stored and put back when it is refused, so a
// refusal or a failed write leaves the settings and the files as they were.
TEST_F(HttpConfigServerTest, ARefusedRecordOrAFailedWriteLeavesSettingsAndFilesAsTheyWere) {
    makeMqtts(0);
    ASSERT_EQ(put(0, R"({"caCertFileName":"ca.pem","caCertFileContents":"first"})").status, 200);
    const std::string counter = readFile("data/config/certificates/ca.pem.json");
    auto refusing = std::make_shared<RefusingListener>();
    platform::ConfigManager::getConcreteInstance()->registerServerConfigListener(0, refusing);
    refusing->refuse = true;
    const std::string before = stored(0)->toJson();
    CurlReply refused = put(0, R"({"caCertFileName":"ca.pem","caCertFileContents":"second","keyFileName":"new.key",)"
                               R"("keyFileContents":"k","clientId":"x"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(stored(0)->toJson(), before);
    EXPECT_EQ(readFile("data/certificates/ca.pem"), "first");
    EXPECT_EQ(readFile("data/config/certificates/ca.pem.json"), counter);
    EXPECT_FALSE(std::filesystem::exists("data/certificates/new.key"));
    EXPECT_FALSE(std::filesystem::exists("data/config/certificates/new.key.json"));

    // A file that cannot be written (a folder stands in its place): the one written before it is
    // put back, and the record is not stored.
    refusing->refuse = false;
    std::filesystem::create_directories("data/certificates/dir.pem");
    CurlReply failed = put(0, R"({"keyFileName":"new.key","keyFileContents":"k","certFileName":"dir.pem",)"
                              R"("certFileContents":"c"})");
    EXPECT_EQ(failed.status, 400) << failed.body;
    EXPECT_NE(failed.body.find("Error decoding or saving certificate dir.pem"), std::string::npos) << failed.body;
    EXPECT_EQ(stored(0)->toJson(), before);
    EXPECT_FALSE(std::filesystem::exists("data/certificates/new.key"));
    EXPECT_EQ(readFile("data/certificates/ca.pem"), "first");
}

TEST_F(HttpConfigServerTest, HalfPairsAndNamesThatAreNoPlainFileNameAreRefused) {
    makeMqtts(0);
    const std::string before = stored(0)->toJson();
    const struct {
        const char* body;
        const char* attribute;
    } cases[] = {
        {R"({"keyFileName":"key.pem"})", "keyFileName"},
        {R"({"certFileContents":"abc"})", "certFileName"},
        {R"({"caCertFileName":"../ca.pem","caCertFileContents":"abc"})", "caCertFileName"},
        {R"({"caCertFileName":"a/b","caCertFileContents":"abc"})", "caCertFileName"},
        {R"({"caCertFileName":"..","caCertFileContents":"abc"})", "caCertFileName"},
        {R"({"certFileName":"-rf","certFileContents":"abc"})", "certFileName"},
        {R"({"caCertFile":"../../etc/passwd"})", "caCertFile"},
        {R"({"caCertFile":"ca.pem/abc"})", "caCertFile"},
    };
    for (const auto& c : cases) {
        CurlReply reply = put(0, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body,
                  std::string(R"({"attributes":[")") + c.attribute + R"("],"errorMessage":"Invalid certificate"})")
            << c.body;
    }
    EXPECT_EQ(put(0, "{x").status, 400);
    EXPECT_EQ(stored(0)->toJson(), before);
}

// A text with CR and LF would end the command it is sent in and start another on the server's
// control channel; the other fields would send the board elsewhere than to a file server. Each is
// refused, names its field and changes nothing: the board's next login sends no extra command.
TEST_F(HttpConfigServerTest, FieldsThatWouldReachTheControlChannelAreRefusedByName) {
    tolmtest::FtpServer server;
    std::filesystem::create_directories(server.file("CONFIG"));
    std::ofstream(server.file("CONFIG/C01_var.ini")) << "kept";
    const std::string port = std::to_string(server.port());
    ASSERT_EQ(put(0, R"({"address":"127.0.0.1","login":"u","password":"p","port":)" + port + "}").status, 200);
    const std::string before = stored(0)->toJson();
    CurlReply injected = put(0, R"({"password":"p\r\nDELE /CONFIG/C01_var.ini"})");
    EXPECT_EQ(injected.status, 400);
    EXPECT_EQ(injected.body.find(R"({"attributes":["password"])"), 0u) << injected.body;
    EXPECT_TRUE(tolmtest::LogInWithServerRecord(*stored(0), "/CONFIG/C01_var.ini"));
    EXPECT_EQ(server.log().find("DELE"), std::string::npos) << server.log();
    EXPECT_TRUE(std::filesystem::exists(server.file("CONFIG/C01_var.ini")));

    const struct {
        std::string body;
        const char* attribute;
    } cases[] = {
        {R"({"password":"p\u0000\r\nDELE /CONFIG/C01_var.ini"})", "password"},
        {R"({"login":"u\r\nDELE /CONFIG/C01_var.ini"})", "login"},
        {R"({"address":"127.0.0.1\r\nDELE /CONFIG/C01_var.ini"})", "address"},
        {R"({"address":"127.0.0.1\u0000x"})", "address"},
        {R"({"address":"file:///etc/passwd"})", "address"},
        {R"({"address":"127.0.0.1/x"})", "address"},
        {R"({"address":"u:p@127.0.0.1"})", "address"},
        {R"({"port":70000})", "port"},
        {R"({"port":0})", "port"},
        {R"({"port":-1})", "port"},
        {R"({"dir_config":"/CONFIG\r\nDELE /CONFIG/C01_var.ini"})", "dir_config"},
        {R"({"dir_data":"DATA"})", "dir_data"},
        {R"({"dir_cmd":"/CMD/../.."})", "dir_cmd"},
        {R"({"dir_script":""})", "dir_script"},
        {R"({"web_services_url":"file:///etc/passwd"})", "web_services_url"},
        {R"({"web_services_url":"https://ws.example/\r\nx"})", "web_services_url"},
        {R"({"web_services_url":"ws.example"})", "web_services_url"},
        {R"({"interface":"modem\n"})", "interface"},
    };
    for (const auto& c : cases) {
        CurlReply reply = put(0, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(std::string(R"({"attributes":[")") + c.attribute + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
        EXPECT_EQ(stored(0)->toJson(), before) << c.body;
    }
    // The MQTT part is held to the same rules when its type is in force.
    ASSERT_EQ(put(1, R"({"serverType":"mqtt","address":"127.0.0.1"})").status, 200);
    CurlReply mqtt = put(1, R"({"clientId":"gw\r\nx"})");
    EXPECT_EQ(mqtt.status, 400);
    EXPECT_NE(mqtt.body.find(R"({"attributes":["clientId"])"), std::string::npos) << mqtt.body;
    // A control topic is one topic: a filter would run what is published on every topic it matches.
    ASSERT_EQ(put(1, R"({"ctrl_topic":"atk/ctrl","result_topic":"atk/result","enableInvokeMethod":true})").status, 200);
    const std::string withTopic = stored(1)->toJson();
    for (const char* filter : {"#", "atk/#", "+/ctrl", "atk/+/x"}) {
        CurlReply wild = put(1, std::string(R"({"ctrl_topic":")") + filter + "\"}");
        EXPECT_EQ(wild.status, 400) << filter;
        EXPECT_NE(wild.body.find(R"({"attributes":["ctrl_topic"])"), std::string::npos) << filter << " " << wild.body;
        EXPECT_EQ(stored(1)->toJson(), withTopic) << filter;
    }

    // What a server is reached by passes: names, IPv4 and IPv6 addresses, http and https URLs.
    for (const char* body : {R"({"address":"ftp.example.com"})", R"({"address":"[::1]"})", R"({"address":"::1"})",
                             R"({"web_services_url":"https://ws.example:8443/notify?x=1"})",
                             R"({"web_services_url":"HTTP://10.0.0.2/ws"})", R"({"address":""})"}) {
        CurlReply reply = put(0, body);
        EXPECT_EQ(reply.status, 200) << body << " " << reply.body;
    }
}

// Each field of a fixed set takes only its values, each number its range and each topic is one
// topic: refused by name with what the field takes, and the stored record stays as it was.
TEST_F(HttpConfigServerTest, FixedSetsRangesAndTopicsAreRefusedWithWhatTheyTake) {
    ASSERT_EQ(put(1, R"({"serverType":"mqtt","address":"127.0.0.1","ctrl_topic":"plant/cmd",)"
                     R"("result_topic":"plant/res","alarm_topic":"plant/alarm"})")
                  .status,
              200);
    const std::string types = R"(one of \"ftp\", \"sftp\", \"webdav\", \"mqtt\", \"mqtts\", \"mqtts_aws\", )"
                              R"(\"mqtts_gcloud\", \"mqtts_azure\" expected)";
    const struct {
        int server;
        std::string body;
        const char* attribute;
        std::string rule;
    } cases[] = {
        {0, R"({"serverType":"gopher"})", "serverType", types},
        {0, R"({"serverType":"FTP"})", "serverType", types},
        {0, R"({"serverType":"ftp "})", "serverType", types},
        {0, R"({"serverType":""})", "serverType", types},
        {0, R"({"serverType":"sd"})", "serverType", types},
        {0, R"({"interface":"lan"})", "interface", R"(one of \"modem\", \"ethernet\", \"sdcard\" expected)"},
        {1, R"({"data_topic":"d/#"})", "data_topic", R"(a topic without the wildcards \"+\" and \"#\" expected)"},
        {1, R"({"result_topic":"r/+"})", "result_topic", R"(a topic without the wildcards \"+\" and \"#\" expected)"},
        {1, R"({"alarm_topic":"al/#"})", "alarm_topic", R"(a topic without the wildcards \"+\" and \"#\" expected)"},
        {1, R"({"ctrl_topic":"plant/+"})", "ctrl_topic", R"(a topic without the wildcards \"+\" and \"#\" expected)"},
        {1, R"({"data_qos":3})", "data_qos", " out of range (0 to 2)"},
        {1, R"({"data_qos":-1})", "data_qos", " out of range (0 to 2)"},
        {1, R"({"keepAlive":0})", "keepAlive", " out of range (5 to 65535)"},
        {1, R"({"keepAlive":65536})", "keepAlive", " out of range (5 to 65535)"},
        {1, R"({"timeout":0})", "timeout", " out of range (1 to 3600)"},
        {1, R"({"timeout":-5})", "timeout", " out of range (1 to 3600)"},
        {1, R"({"port":0})", "port", " out of range (1 to 65535)"},
        {1, R"({"serverType":"mqtts","tlsVersion":"tlsv1.3"})", "tlsVersion",
         R"(one of \"tlsv1.2\", \"tlsv1.1\" expected)"},
        {1, R"({"serverType":"mqtts_gcloud","cloudSigningAlgo":"HS256"})", "cloudSigningAlgo",
         R"(one of \"RS256\", \"ES256\" expected)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string before = stored(c.server)->toJson();
        CurlReply reply = put(c.server, c.body);
        EXPECT_EQ(reply.status, 400);
        // A number is refused by the reader, with the bounds of the record's table.
        const std::string message = c.rule.starts_with(" out of range")
                                        ? c.attribute + c.rule
                                        : "Invalid value for server " + std::string(c.attribute) + ": " + c.rule;
        EXPECT_EQ(reply.body,
                  std::string(R"({"attributes":[")") + c.attribute + R"("],"errorMessage":")" + message + "\"}");
        EXPECT_EQ(stored(c.server)->toJson(), before);
    }
    // Within their sets and ranges they are taken.
    for (const char* body : {R"({"data_qos":0,"keepAlive":5,"timeout":3600,"data_topic":"plant/data"})",
                             R"({"data_qos":2,"keepAlive":65535,"timeout":1,"interface":"modem"})",
                             R"({"serverType":"mqtts","tlsVersion":"tlsv1.1"})"}) {
        CurlReply reply = put(1, body);
        EXPECT_EQ(reply.status, 200) << body << " " << reply.body;
    }
    EXPECT_EQ(stored(1)->m_mqtt.m_tlsVersion, "tlsv1.1");
}

// A reinstalled SFTP server shows a new host key: a save that leaves the address out keeps the
// recorded key and the refusal; the operator's save of the address lets the new key in.
TEST_F(HttpConfigServerTest, SavingTheAddressLetsAReinstalledSftpServerIn) {
    platform::ConfigManager::getConcreteInstance()->registerServerConfigListener(
        0, std::make_shared<Tolm2_RSI2Mod::SftpHostKeyForgetting>(0, U_FTP_KNOWN_HOSTS_DIR_DEFAULT));
    tolmtest::SftpServer before;
    tolmtest::SftpServer reinstalled;
    std::ofstream(before.file("here.txt")) << "x";
    std::ofstream(reinstalled.file("here.txt")) << "x";
    ASSERT_EQ(put(0, R"({"serverType":"sftp","address":"127.0.0.1","login":"u","password":"p","port":)" +
                         std::to_string(before.port()) + "}")
                  .status,
              200);
    ASSERT_TRUE(tolmtest::LogInWithServerRecord(*stored(0), "here.txt"));
    const std::string known = std::string(U_FTP_KNOWN_HOSTS_DIR_DEFAULT) + "/127.0.0.1_";
    const std::string oldKey = readFile(known + std::to_string(before.port()));
    ASSERT_FALSE(oldKey.empty());
    // The old key where the reinstalled server is found: a new port, given alone, keeps it.
    const std::string file = known + std::to_string(reinstalled.port());
    std::ofstream(file) << oldKey;
    for (const std::string& body : {R"({"port":)" + std::to_string(reinstalled.port()) + "}",
                                    std::string(R"({"login":"u","dir_data":"/DATA"})")}) {
        SCOPED_TRACE(body);
        ASSERT_EQ(put(0, body).status, 200);
        EXPECT_FALSE(tolmtest::LogInWithServerRecord(*stored(0), "here.txt"));
        EXPECT_EQ(readFile(file), oldKey);
    }
    ASSERT_EQ(put(0, R"({"address":"127.0.0.1"})").status, 200);
    EXPECT_TRUE(tolmtest::LogInWithServerRecord(*stored(0), "here.txt"));
    const std::string newKey = readFile(file);
    EXPECT_FALSE(newKey.empty());
    EXPECT_NE(newKey, oldKey);
}

TEST_F(HttpConfigServerTest, TheTypeInTheBodyDecidesWhichPartTheRestGoesTo) {
    ASSERT_EQ(put(0, R"({"clientId":"ignored"})").status, 200);
    EXPECT_EQ(stored(0)->m_mqtt.m_clientId, "");
    CurlReply changed = put(0, R"({"serverType":"mqtt","address":"broker.example","clientId":"gw1"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(stored(0)->m_mqtt.m_clientId, "gw1");
    EXPECT_EQ(stored(0)->m_mqtt.m_address, "broker.example");
    EXPECT_TRUE(keys(changed.body).count("clientId"));
    EXPECT_FALSE(keys(changed.body).count("dir_data"));
    // Nested parts are not read: only the flattened members are.
    ASSERT_EQ(put(0, R"({"mqtt":{"clientId":"nested"}})").status, 200);
    EXPECT_EQ(stored(0)->m_mqtt.m_clientId, "gw1");
}

TEST_F(HttpConfigServerTest, ConcurrentChangesOfOneServerBothTakeEffect) {
    CurlReply first, second;
    std::thread one([&] { first = put(1, R"({"login":"user1"})"); });
    std::thread two([&] { second = put(1, R"({"address":"ftp2.example"})"); });
    one.join();
    two.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(stored(1)->m_ftp.m_login, "user1");
    EXPECT_EQ(stored(1)->m_ftp.m_address, "ftp2.example");
}

} // namespace

} // namespace http_config_server_test
