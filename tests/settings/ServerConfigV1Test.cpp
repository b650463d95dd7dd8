#include "settings/ServerConfig.h"

#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/RecordingStatusLog.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server_config_v1_test {

namespace {

using rsi::ServerConfig;
using tolmtest::RecordingStatusLog;
using UtilsCpp::JsonVal;

// One V1 read of a server record, with its status log and assertion lines.
struct Read {
    explicit Read(int server) : record(server) {}

    bool load(const std::string& ini) { return loadTree(tolmtest::V1Tree(ini)); }
    bool loadTree(const std::shared_ptr<JsonVal>& tree) {
        last = std::make_unique<tolmtest::V1Load>(record, tree, record.m_serverNumber);
        status = last->status;
        asserts = last->asserts;
        return last->ok;
    }
    bool asserted(const std::string& text) const { return last && last->asserted(text); }
    bool neverShows(const std::string& text) const { return last && last->neverShows(text); }

    ServerConfig record;
    std::unique_ptr<tolmtest::V1Load> last;
    std::shared_ptr<RecordingStatusLog> status;
    std::vector<std::string> asserts;
};

std::shared_ptr<JsonVal> Save(ServerConfig& record, std::shared_ptr<JsonVal> tree = nullptr) {
    return tolmtest::V1Save(record, record.m_serverNumber, std::move(tree));
}

// A coherent record of the type with a value other than the default in every field its V1 form
// carries.
void FillForType(ServerConfig& c, const std::string& type, const std::string& interface) {
    c.m_serverType = type;
    c.m_interface = interface;
    if (c.isFileBasedType()) {
        rsi::FtpServerConfig& f = c.m_ftp;
        f.m_address = "files.example.net";
        f.m_dir_alarm = "/a/ALARM";
        f.m_dir_bin = "/a/BIN";
        f.m_dir_cmd = "/a/CMD";
        f.m_dir_config = "/a/CONFIG";
        f.m_dir_data = "/a/DATA";
        f.m_dir_def = "/a/DEF";
        f.m_dir_log = "/a/LOG";
        f.m_dir_script = "/a/SCRIPT";
        f.m_dir_cert = "/a/CERT";
        f.m_dump_logs = true;
        f.m_header_option = false;
        f.m_enableAdvancedData = true;
        f.m_two_steps_disabled = !c.isWebDavType();
        f.m_login = "user";
        f.m_password = "pass word";
        f.m_port = 2121;
        f.m_synchronise_certificates = true;
        f.m_euro_date_format = true;
        f.m_web_services_enable = true;
        f.m_web_services_url = "https://ws.example.net/confirm.php";
        return;
    }
    rsi::MqttServerConfig& m = c.m_mqtt;
    m.m_address = "broker.example.net";
    m.m_login = "user";
    m.m_password = "pass";
    m.m_port = 8884;
    m.m_timeout = 45;
    m.m_clientId = "client-1";
    m.m_keepAlive = 20;
    m.m_data_topic = "d/t";
    m.m_data_qos = 2;
    m.m_ctrl_topic = "c/t";
    m.m_result_topic = "r/t";
    m.m_alarm_topic = "a/t";
    m.m_enableInvokeMethod = true;
    m.m_enableAlarmPost = true;
    m.m_enableAdvancedData = true;
    if (type == "mqtts") {
        m.m_tlsVersion = "tlsv1.1";
        m.m_insecure = true;
    }
    m.m_caCertFile = "ca.pem";
    m.m_certFile = "cert.pem";
    m.m_keyFile = "key.pem";
    m.m_cloudSigningAlgo = "ES256";
    m.m_cloudProjectId = "project";
    m.m_cloudRegistry = "registry";
    m.m_cloudRegion = "europe-west1";
    m.m_cloudDevice = "device";
    c.setCoherentConfig();
}

TEST(ServerConfigV1, SectionNames) {
    ServerConfig first(0), second(1);
    EXPECT_EQ("SERVER", first.getServerConfigNameV1());
    EXPECT_EQ("SERVER2", second.getServerConfigNameV1());
    EXPECT_EQ("FTP2", second.getFtpConfigNameV1());
    EXPECT_EQ("HTTP", first.getHttpConfigNameV1());
    EXPECT_EQ("MQTT2", second.getMqttConfigNameV1());
    struct Case {
        const char* type;
        const char* section;
    } cases[] = {{"ftp", "FTP2"},    {"sftp", "FTP2"},       {"webdav", "HTTP2"},       {"mqtt", "MQTT2"},
                 {"mqtts", "MQTT2"}, {"mqtts_aws", "MQTT2"}, {"mqtts_gcloud", "MQTT2"}, {"mqtts_azure", "MQTT2"}};
    for (const Case& k : cases) {
        second.m_serverType = k.type;
        EXPECT_EQ(k.section, second.getProtocolConfigNameV1()) << k.type;
    }
}

TEST(ServerConfigV1, EveryAllowedTypeRoundTrips) {
    const std::vector<std::string> fileTypes{"ftp", "sftp", "webdav"};
    const std::vector<std::string> mqttTypes{"mqtt", "mqtts", "mqtts_aws", "mqtts_gcloud", "mqtts_azure"};
    const char* interfaces[] = {"ethernet", "modem", "sdcard"};
    for (int server : {0, 1}) {
        std::vector<std::string> types = fileTypes;
        if (server == 1)
            types.insert(types.end(), mqttTypes.begin(), mqttTypes.end());
        for (size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE("server " + std::to_string(server) + " " + types[i]);
            ServerConfig written(server);
            FillForType(written, types[i], interfaces[i % 3]);
            ASSERT_TRUE(written.checkParamsValid());
            auto tree = Save(written);
            Read back(server);
            ASSERT_TRUE(back.loadTree(tree)) << tree->toJson();
            EXPECT_TRUE(back.asserts.empty());
            EXPECT_EQ(written.toJson(), back.record.toJson());
        }
    }
}

TEST(ServerConfigV1, MissingSectionsAreNamed) {
    struct Case {
        int server;
        const char* ini;
        const char* message;
    } cases[] = {
        {0, "", "SERVER_Enabled is missing"},
        {0, "SERVER2_Type=ftp\nFTP_Port=21\n", "SERVER_Enabled is missing"},
        {1, "SERVER_Type=ftp\nFTP2_Port=21\n", "SERVER2_Enabled is missing"},
        {0, "SERVER_Interface=modem\nSERVER_Type=ftp\nFTP2_Port=21\n", "FTP_Address is missing"},
        {0, "SERVER_Interface=modem\nSERVER_Type=webdav\nFTP_Port=21\n", "HTTP_Address is missing"},
        {1, "SERVER2_Interface=modem\nSERVER2_Type=mqtt\nFTP2_Port=21\n", "MQTT2_Address is missing"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        Read r(k.server);
        EXPECT_FALSE(r.load(k.ini));
        ASSERT_EQ(1u, r.status->lines().size());
        EXPECT_EQ(k.message, r.status->lines()[0].text);
        EXPECT_EQ(5, r.status->lines()[0].level);
        EXPECT_TRUE(r.asserted(k.message));
    }
    Read none(0);
    EXPECT_FALSE(none.loadTree(nullptr));
    EXPECT_TRUE(none.status->contains("SERVER_Enabled is missing"));
}

TEST(ServerConfigV1, StrictValuesMustBeListed) {
    const std::string gcloud = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtts_gcloud\nSERVER2_Address=mqtt.example\n"
                               "MQTT2_CaCertFile=ca.pem\nMQTT2_KeyFile=key.pem\nMQTT2_CloudProjectId=p\n"
                               "MQTT2_CloudRegistry=r\nMQTT2_CloudDevice=d\nMQTT2_CloudSigningAlgo=RS256\n";
    const std::string mqtts = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtts\nMQTT2_Port=8883\n";
    // The TLS version is the one strict key of "mqtts".
    struct Case {
        int server;
        std::string ini;
        bool ok;
        const char* refusal; // the reader's message, carried by the assertion line
    } cases[] = {
        {0, "SERVER_Interface=modem\nSERVER_Type=mqtt\nMQTT_Port=1\n", false, "Invalid value for SERVER_Type (mqtt)."},
        {1, "SERVER2_Interface=modem\nSERVER2_Type=mqtt\nMQTT2_Port=1\n", true, nullptr},
        {0, "SERVER_Interface=wifi\nSERVER_Type=ftp\nFTP_Port=1\n", false,
         "Invalid value for SERVER_Interface (wifi)."},
        {0, "SERVER_Type=ftp\nFTP_Port=1\n", false, "Invalid value for SERVER_Interface ()."},
        {0, "SERVER_Interface=modem\nSERVER_Type=FTP\nFTP_Port=1\n", false, "Invalid value for SERVER_Type (FTP)."},
        {1, gcloud, false, "Invalid value for MQTT2_CloudRegion ()."},
        {1, gcloud + "MQTT2_CloudRegion=eu\n", true, nullptr},
        {1, gcloud + "MQTT2_CloudRegion=eu\nMQTT2_CloudSigningAlgo=HS256\n", false,
         "Invalid value for MQTT2_CloudSigningAlgo (HS256)."},
        {1, mqtts + "MQTT2_TlsVersion=tlsv1.1\n", true, nullptr},
        {1, mqtts + "MQTT2_TlsVersion=tlsv1.3\n", false, "Invalid value for MQTT2_TlsVersion (tlsv1.3)."},
        {1, mqtts, false, "Invalid value for MQTT2_TlsVersion ()."},
        {1, "SERVER2_Interface=modem\nSERVER2_Type=mqtts_aws\nMQTT2_CaCertFile=ca\nMQTT2_KeyFile=k\n", false,
         "Invalid value for MQTT2_CertFile ()."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        Read r(k.server);
        EXPECT_EQ(k.ok, r.load(k.ini));
        if (k.refusal)
            EXPECT_TRUE(r.asserted(k.refusal)) << (r.asserts.empty() ? "" : r.asserts[0]);
        else
            EXPECT_TRUE(r.asserts.empty()) << r.asserts[0];
    }
}

TEST(ServerConfigV1, MissingOrBadNumbersTakeTheTypesDefaults) {
    struct Case {
        int server;
        const char* type;
        const char* section;
        int64_t port;
    } cases[] = {
        {0, "ftp", "FTP", 21},           {0, "sftp", "FTP", 22},
        {0, "webdav", "HTTP", 443},      {1, "sftp", "FTP2", 22},
        {1, "mqtt", "MQTT2", 1883},      {1, "mqtts", "MQTT2", 8883},
        {1, "mqtts_aws", "MQTT2", 8883}, {1, "mqtts_azure", "MQTT2", 8883},
    };
    const std::string serverName[] = {"SERVER", "SERVER2"};
    for (const Case& k : cases) {
        for (const char* port : std::vector<const char*>{nullptr, "", "abc", "21x"}) {
            SCOPED_TRACE(std::string(k.type) + " Port=" + (port ? port : "(absent)"));
            const std::string s = serverName[k.server];
            const std::string p = k.section;
            std::string ini = s + "_Interface=ethernet\n" + s + "_Type=" + k.type + "\n" + p + "_Timeout=x\n" + p +
                              "_QoS=\n" + p + "_CaCertFile=ca\n" + p + "_CertFile=c\n" + p + "_KeyFile=k\n" + p +
                              "_CloudProjectId=p\n" + p + "_CloudDevice=d\n" + p + "_TlsVersion=tlsv1.2\n";
            if (port)
                ini += p + "_Port=" + port + "\n";
            Read r(k.server);
            ASSERT_TRUE(r.load(ini));
            if (r.record.isMqttBasedType()) {
                EXPECT_EQ(k.port, r.record.m_mqtt.m_port);
                EXPECT_EQ(30, r.record.m_mqtt.m_timeout);
                EXPECT_EQ(1, r.record.m_mqtt.m_data_qos);
                EXPECT_EQ(10, r.record.m_mqtt.m_keepAlive);
            } else {
                EXPECT_EQ(k.port, r.record.m_ftp.m_port);
            }
        }
    }
}

TEST(ServerConfigV1, SwitchesAndTexts) {
    Read r(0);
    ASSERT_TRUE(r.load("SERVER_Interface=modem\nSERVER_Type=ftp\nSERVER_Address=ftp.example\n"
                       "FTP_UploadLog=2\nFTP_EuroDateFormat=1\nFTP_EnableAdvancedData=yes\nFTP_DirData=\n"
                       "FTP_WebServicesUrl=\n"));
    const rsi::FtpServerConfig& f = r.record.m_ftp;
    EXPECT_FALSE(f.m_dump_logs);
    EXPECT_TRUE(f.m_euro_date_format);
    EXPECT_FALSE(f.m_enableAdvancedData);
    // Missing: false, whatever the settings file's own default.
    EXPECT_FALSE(f.m_header_option);
    EXPECT_EQ("/DATA", f.m_dir_data);
    EXPECT_EQ("/CONFIG", f.m_dir_config);
    EXPECT_EQ("", f.m_login);
    EXPECT_EQ("ftp.example", f.m_address);
    EXPECT_EQ("ftp.example", r.record.getServerAddress());

    Read on(0);
    ASSERT_TRUE(on.load("SERVER_Interface=modem\nSERVER_Type=ftp\nFTP_UploadLog=1\nFTP_HeaderOption=1\n"));
    EXPECT_TRUE(on.record.m_ftp.m_dump_logs);
    EXPECT_TRUE(on.record.m_ftp.m_header_option);

    Read webdav(0);
    webdav.record.m_ftp.m_two_steps_disabled = true;
    ASSERT_TRUE(webdav.load("SERVER_Interface=modem\nSERVER_Type=webdav\nHTTP_TwoStepsSendingDisabled=0\n"));
    EXPECT_TRUE(webdav.record.m_ftp.m_two_steps_disabled) << "not a key of the webdav form";
}

// What the server's own settings file says reaches the control channel as the web settings do:
// the same refusals, named in the connection's status log, and the defaults still read.
TEST(ServerConfigV1, FieldsThatWouldReachTheControlChannelAreRefused) {
    const std::string base = "SERVER_Interface=ethernet\nSERVER_Type=ftp\nFTP_Password=s3cret\n";
    const struct {
        const char* line;
        const char* refusal;
    } cases[] = {
        {"SERVER_Address=file:///etc/passwd\n",
         "Invalid value for server address: a host name or an IP address expected"},
        {"SERVER_Address=files.example/x\n", "Invalid value for server address: a host name or an IP address expected"},
        {"FTP_Port=70000\n", "Invalid value for server port: 1 to 65535 expected"},
        {"FTP_Port=-1\n", "Invalid value for server port: 1 to 65535 expected"},
        {"FTP_Login=u\tDELE x\n", "Invalid value for server login: control characters are not allowed"},
        {"FTP_DirData=../x\n", "Invalid value for server dir_data: an absolute path without \"..\" expected"},
        {"FTP_DirConfig=/CONFIG/..\n", "Invalid value for server dir_config: an absolute path without \"..\" expected"},
        {"FTP_WebServicesUrl=ftp://ws.example/x\n",
         "Invalid value for server web_services_url: empty or an http:// or https:// URL expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Read r(0);
        EXPECT_FALSE(r.load(base + c.line));
        EXPECT_EQ(std::vector<std::string>{c.refusal}, r.status->texts());
        EXPECT_TRUE(r.neverShows("s3cret"));
    }
    Read defaults(0);
    EXPECT_TRUE(defaults.load(base));
    EXPECT_TRUE(defaults.status->lines().empty());
}

// The server's own file is held to the rule of every other writer: a control topic is one topic.
TEST(ServerConfigV1, AControlTopicWithWildcardsIsRefused) {
    const std::string base = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtt\nSERVER2_Address=127.0.0.1\n"
                             "MQTT2_ResultTopic=r\nMQTT2_EnableInvokeMethod=1\n";
    for (const char* filter : {"#", "atk/#", "+", "+/ctrl"}) {
        SCOPED_TRACE(filter);
        Read r(1);
        EXPECT_FALSE(r.load(base + "MQTT2_ControlTopic=" + filter + "\n"));
        EXPECT_EQ(std::vector<std::string>{"Invalid value for server ctrl_topic: a topic without the wildcards \"+\" "
                                           "and \"#\" expected"},
                  r.status->texts());
    }
    Read plain(1);
    EXPECT_TRUE(plain.load(base + "MQTT2_ControlTopic=atk/ctrl\n"));
    EXPECT_EQ("atk/ctrl", plain.record.m_mqtt.m_ctrl_topic);
}

// The server's file is held to the rules of every other writer: each topic is one topic, each
// number keeps to its range. The refusal names the key and what it takes; a refused value never
// reaches a record that is taken.
TEST(ServerConfigV1, WildcardTopicsAndNumbersOutOfRangeAreRefusedByKey) {
    const std::string base = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtt\nSERVER2_Address=127.0.0.1\n"
                             "MQTT2_ControlTopic=c\nMQTT2_ResultTopic=r\nMQTT2_AlarmTopic=a\n";
    const std::string wildcards = "a topic without the wildcards \"+\" and \"#\" expected";
    const struct {
        const char* line;
        const char* key;
        std::string rule;
        std::function<bool(const rsi::MqttServerConfig&)> refusedTaken;
    } cases[] = {
        {"MQTT2_Topic=d/#\n", "data_topic", wildcards, [](const auto& m) { return m.m_data_topic == "d/#"; }},
        {"MQTT2_ResultTopic=r/+\n", "result_topic", wildcards, [](const auto& m) { return m.m_result_topic == "r/+"; }},
        {"MQTT2_AlarmTopic=al/#\n", "alarm_topic", wildcards, [](const auto& m) { return m.m_alarm_topic == "al/#"; }},
        {"MQTT2_ControlTopic=+\n", "ctrl_topic", wildcards, [](const auto& m) { return m.m_ctrl_topic == "+"; }},
        {"MQTT2_QoS=3\n", "data_qos", "0 to 2 expected", [](const auto& m) { return m.m_data_qos == 3; }},
        {"MQTT2_KeepAlive=0\n", "keepAlive", "5 to 65535 expected", [](const auto& m) { return m.m_keepAlive == 0; }},
        {"MQTT2_Timeout=4000\n", "timeout", "1 to 3600 expected", [](const auto& m) { return m.m_timeout == 4000; }},
        {"MQTT2_Port=0\n", "port", "1 to 65535 expected", [](const auto& m) { return m.m_port == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Read r(1);
        const bool taken = r.load(base + c.line);
        const std::string refusal = std::string("Invalid value for server ") + c.key + ": " + c.rule;
        const std::vector<std::string> texts = r.status->texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), refusal), texts.end()) << testing::PrintToString(texts);
        EXPECT_FALSE(taken && c.refusedTaken(r.record.m_mqtt));
    }
    Read plain(1);
    EXPECT_TRUE(plain.load(base + "MQTT2_Topic=d\nMQTT2_QoS=2\nMQTT2_KeepAlive=5\nMQTT2_Timeout=3600\n"));
    EXPECT_TRUE(plain.status->lines().empty());
}

TEST(ServerConfigV1, DataTopicByFlavour) {
    const std::string base = "SERVER2_Interface=modem\nMQTT2_Topic=\nMQTT2_ControlTopic=c\nMQTT2_CaCertFile=ca\n"
                             "MQTT2_KeyFile=k\nMQTT2_CloudProjectId=p\nMQTT2_CloudDevice=d\n";
    Read mqtt(1);
    ASSERT_TRUE(mqtt.load(base + "SERVER2_Type=mqtt\n"));
    EXPECT_EQ("data", mqtt.record.m_mqtt.m_data_topic);
    EXPECT_EQ("c", mqtt.record.m_mqtt.m_ctrl_topic);
    Read azure(1);
    ASSERT_TRUE(azure.load(base + "SERVER2_Type=mqtts_azure\nMQTT2_EnableInvokeMethod=1\n"));
    EXPECT_EQ("", azure.record.m_mqtt.m_data_topic);
    EXPECT_EQ("", azure.record.m_mqtt.m_ctrl_topic);
    EXPECT_TRUE(azure.record.m_mqtt.m_enableInvokeMethod);
    EXPECT_FALSE(azure.record.m_mqtt.m_enableAlarmPost);
}

TEST(ServerConfigV1, CertificateFieldsAreBareFileNames) {
    const std::string base =
        "SERVER2_Interface=ethernet\nSERVER2_Type=mqtts\nMQTT2_TlsVersion=tlsv1.2\nMQTT2_Password=s3cret\n";
    for (const char* key : {"CaCertFile", "CertFile", "KeyFile"}) {
        for (const char* bad : {"../x", "a/b", "/etc/ssl/key.pem", "..", ".hidden"}) {
            SCOPED_TRACE(std::string(key) + "=" + bad);
            Read r(1);
            EXPECT_FALSE(r.load(base + "MQTT2_" + key + "=" + bad + "\n"));
            EXPECT_EQ(std::vector<std::string>{"Invalid format for certificate field"}, r.status->texts());
            EXPECT_TRUE(r.asserted("Invalid format for certificate field"));
            EXPECT_TRUE(r.neverShows("s3cret"));
        }
    }
    Read good(1);
    ASSERT_TRUE(good.load(base + "MQTT2_CaCertFile=ca.pem\nMQTT2_CertFile=client cert.pem\nMQTT2_KeyFile=key.pem\n"));
    EXPECT_EQ((std::vector<std::string>{"ca.pem", "client cert.pem", "key.pem"}), good.record.getCertificateFiles());
    EXPECT_TRUE(good.status->lines().empty());
}

// A record written when a certificate field could hold the file's contents after its name: the
// V1 form names the file and never carries the contents (a private key among them).
TEST(ServerConfigV1, WrittenCertificateFieldsNameTheFileOnly) {
    tolmtest::AssertCapture asserts;
    ServerConfig record(1);
    FillForType(record, "mqtts", "ethernet");
    record.m_mqtt.m_caCertFile = "ca.pem/-----BEGIN CERTIFICATE-----";
    record.m_mqtt.m_certFile = "cert.pem";
    record.m_mqtt.m_keyFile = "key.pem/PRIVATE KEY";
    auto mqtt = Save(record)->getValue("MQTT2");
    ASSERT_TRUE(mqtt);
    EXPECT_EQ("ca.pem", mqtt->getString("CaCertFile"));
    EXPECT_EQ("cert.pem", mqtt->getString("CertFile"));
    EXPECT_EQ("key.pem", mqtt->getString("KeyFile"));
    EXPECT_EQ(mqtt->toJson().find("PRIVATE"), std::string::npos);
    EXPECT_EQ(mqtt->toJson().find("BEGIN"), std::string::npos);
}

TEST(ServerConfigV1, WrittenSectionsHoldOnlyTheKeysOfTheFlavour) {
    ServerConfig webdav(0);
    FillForType(webdav, "webdav", "ethernet");
    auto tree = Save(webdav);
    ASSERT_TRUE(tree->getValue("HTTP"));
    EXPECT_FALSE(tree->getValue("FTP"));
    EXPECT_FALSE(tree->getValue("HTTP")->getValue("TwoStepsSendingDisabled"));
    EXPECT_EQ("2121", tree->getValue("HTTP")->getString("Port"));
    EXPECT_EQ("0", tree->getValue("HTTP")->getString("HeaderOption"));
    EXPECT_EQ(R"({"Address":"files.example.net","Interface":"ethernet","Type":"webdav"})",
              tree->getValue("SERVER")->toJson());

    ServerConfig aws(1);
    FillForType(aws, "mqtts_aws", "modem");
    auto awsTree = Save(aws);
    auto mqtt = awsTree->getValue("MQTT2");
    ASSERT_TRUE(mqtt);
    for (const char* absent : {"Login", "Password", "TlsVersion", "Insecure", "CloudSigningAlgo", "CloudProjectId",
                               "CloudRegistry", "CloudRegion", "CloudDevice", "EnableInvokeMethod"})
        EXPECT_FALSE(mqtt->getValue(absent)) << absent;
    for (const char* present : {"Port", "Timeout", "ClientId", "KeepAlive", "QoS", "Topic", "CaCertFile", "CertFile",
                                "KeyFile", "EnableAdvancedData"})
        EXPECT_TRUE(mqtt->getValue(present)) << present;
    EXPECT_EQ("1", mqtt->getString("EnableAdvancedData"));
    EXPECT_EQ("8884", mqtt->getString("Port"));

    // A second save replaces both sections.
    aws.m_mqtt.m_address = "other.example";
    aws.m_mqtt.m_port = 9000;
    Save(aws, awsTree);
    EXPECT_EQ("other.example", awsTree->getValue("SERVER2")->getString("Address"));
    EXPECT_EQ("9000", awsTree->getValue("MQTT2")->getString("Port"));
}

} // namespace

} // namespace server_config_v1_test
