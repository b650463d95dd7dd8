#include "settings/ServerConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace server_config_test {

namespace {

using rsi::ServerConfig;

TEST(ServerConfig, NewRecordHasItsDefaults) {
    ServerConfig c(1);
    EXPECT_EQ("server2", c.getConfigName());
    EXPECT_EQ("modem", c.m_interface);
    EXPECT_EQ("ftp", c.m_serverType);
    EXPECT_EQ(21, c.m_ftp.m_port);
    EXPECT_EQ(1883, c.m_mqtt.m_port);
    EXPECT_EQ("data", c.m_mqtt.m_data_topic);
    EXPECT_EQ(1, c.m_mqtt.m_data_qos);
    EXPECT_EQ(30, c.m_mqtt.m_timeout);
    EXPECT_EQ(10, c.m_mqtt.m_keepAlive);
    EXPECT_EQ("tlsv1.2", c.m_mqtt.m_tlsVersion);
    EXPECT_TRUE(c.m_ftp.m_header_option);
    EXPECT_FALSE(c.m_mqtt.m_insecure);
    EXPECT_FALSE(c.m_ftp.m_two_steps_disabled);
    EXPECT_FALSE(c.isEnabled());
    EXPECT_TRUE(c.checkParamsValid());
    EXPECT_EQ((std::vector<std::string>{"./data/ftp2", "./data/log2", "./data/acq2", "./data/ack2"}),
              c.getLocalWorkingDirs());
    EXPECT_EQ("./data/log2", c.getLocalLogDir());
    EXPECT_EQ("/CONFIG", c.m_ftp.m_dir_config);
    EXPECT_EQ("/DEF", c.m_ftp.m_dir_def);
}

TEST(ServerConfig, TypesPortsAndSchemes) {
    struct Case {
        const char* type;
        int64_t port;
        const char* scheme;
        bool fileBased, mqttBased, tls;
    } cases[] = {
        {"ftp", 21, "ftp://", true, false, false},
        {"sftp", 22, "sftp://", true, false, false},
        {"webdav", 443, "https://", true, false, false},
        {"mqtt", 1883, "mqtt://", false, true, false},
        {"mqtts", 8883, "mqtts://", false, true, true},
        {"mqtts_aws", 8883, "mqtts://", false, true, true},
        {"mqtts_gcloud", 8883, "mqtts://", false, true, true},
        {"mqtts_azure", 8883, "mqtts://", false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        ServerConfig c(0);
        c.m_serverType = k.type;
        EXPECT_EQ(k.port, c.getDefaultPort());
        EXPECT_EQ(k.scheme, c.getSchemePrefix());
        EXPECT_EQ(k.fileBased, c.isFileBasedType());
        EXPECT_EQ(k.fileBased, c.isLogUseful());
        EXPECT_EQ(k.mqttBased, c.isMqttBasedType());
        EXPECT_EQ(k.tls, c.isMqttsType());
    }
}

TEST(ServerConfig, UnknownTypeMatchesNothing) {
    ServerConfig c(0);
    c.m_serverType = "MQTT";
    EXPECT_EQ(0, c.getDefaultPort());
    EXPECT_FALSE(c.isMqttBasedType());
    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(c.checkParamsValid());
    EXPECT_EQ(0u, asserts.count());
    EXPECT_EQ("mqtts://", c.getSchemePrefix());
    EXPECT_EQ(1u, asserts.count());
    c.m_ftp.m_address = "host";
    EXPECT_TRUE(c.isEnabled());
}

TEST(ServerConfig, EnabledByAddressOrCard) {
    ServerConfig ftp(0);
    ftp.m_interface = "sdcard";
    EXPECT_TRUE(ftp.isEnabled());
    EXPECT_TRUE(ftp.isSDCardInterface());
    ServerConfig mqtt(0);
    mqtt.m_serverType = "mqtt";
    mqtt.m_interface = "sdcard";
    EXPECT_FALSE(mqtt.isEnabled());
    mqtt.m_mqtt.m_address = "broker";
    EXPECT_TRUE(mqtt.isEnabled());
    EXPECT_EQ("broker", mqtt.getServerAddress());
    mqtt.m_mqtt.m_login = "mq";
    mqtt.m_ftp.m_login = "ft";
    EXPECT_EQ("mq", mqtt.getLogin());
    EXPECT_FALSE(mqtt.isMqttWebServiceEnabled());
    mqtt.m_mqtt.m_enableAlarmPost = true;
    EXPECT_TRUE(mqtt.isMqttWebServiceEnabled());
}

TEST(ServerConfig, CoherenceForcesTheFlavour) {
    {
        ServerConfig c(0);
        c.m_serverType = "mqtts_azure";
        c.m_mqtt.m_ctrl_topic = "ctrl";
        c.m_mqtt.m_enableInvokeMethod = true;
        c.setCoherentConfig();
        EXPECT_EQ("", c.m_mqtt.m_data_topic);
        EXPECT_EQ("", c.m_mqtt.m_ctrl_topic);
        EXPECT_TRUE(c.m_mqtt.m_enableInvokeMethod);
        EXPECT_TRUE(c.checkParamsValid());
    }
    {
        ServerConfig c(0);
        c.m_serverType = "mqtts_aws";
        c.m_mqtt.m_ctrl_topic = "c";
        c.m_mqtt.m_result_topic = "r";
        c.m_mqtt.m_login = "l";
        c.m_mqtt.m_password = "secret";
        c.m_mqtt.m_insecure = true;
        c.m_mqtt.m_cloudProjectId = "p";
        c.m_mqtt.m_tlsVersion = "tlsv1.1";
        c.setCoherentConfig();
        EXPECT_TRUE(c.m_mqtt.m_enableInvokeMethod);
        EXPECT_FALSE(c.m_mqtt.m_enableAlarmPost);
        EXPECT_EQ("", c.m_mqtt.m_login);
        EXPECT_EQ("", c.m_mqtt.m_password);
        EXPECT_FALSE(c.m_mqtt.m_insecure);
        EXPECT_EQ("", c.m_mqtt.m_cloudProjectId);
        EXPECT_EQ("tlsv1.2", c.m_mqtt.m_tlsVersion);
    }
    {
        ServerConfig c(0);
        c.m_serverType = "mqtt";
        c.m_mqtt.m_tlsVersion = "tlsv1.1";
        c.setCoherentConfig();
        EXPECT_EQ("tlsv1.1", c.m_mqtt.m_tlsVersion);
        EXPECT_TRUE(c.checkParamsValid());
        c.m_serverType = "mqtts_gcloud";
        c.setCoherentConfig();
        EXPECT_EQ("tlsv1.2", c.m_mqtt.m_tlsVersion);
    }
    {
        ServerConfig c(0);
        c.m_serverType = "mqtts_gcloud";
        c.m_mqtt.m_data_topic = "";
        c.m_mqtt.m_login = "l";
        tolmtest::AssertCapture asserts;
        EXPECT_FALSE(c.checkParamsValid());
        EXPECT_GT(asserts.count(), 0u);
        c.setCoherentConfig();
        EXPECT_TRUE(c.checkParamsValid());
    }
}

TEST(ServerConfig, CertificateNamesArePlainAndListedOnce) {
    ServerConfig c(0);
    c.m_serverType = "mqtts";
    c.m_mqtt.m_caCertFile = c.m_mqtt.m_certFile = c.m_mqtt.m_keyFile = "same.pem";
    EXPECT_EQ(std::vector<std::string>{"same.pem"}, c.getCertificateFiles());
    EXPECT_TRUE(c.hasCertificates());
    c.m_mqtt.m_caCertFile = "";
    c.m_mqtt.m_certFile = c.m_mqtt.m_keyFile = "k.pem";
    EXPECT_EQ(std::vector<std::string>{"k.pem"}, c.getCertificateFiles());
    c.m_mqtt.m_caCertFile = "ca.pem";
    c.m_mqtt.m_keyFile = "key.pem";
    EXPECT_EQ((std::vector<std::string>{"ca.pem", "k.pem", "key.pem"}), c.getCertificateFiles());
    EXPECT_TRUE(c.checkParamsValid());
    for (const char* bad : {"../x", "a/b", ".hidden", "-opt"}) {
        SCOPED_TRACE(bad);
        ServerConfig d(0);
        d.m_serverType = "mqtts";
        d.m_mqtt.m_keyFile = bad;
        tolmtest::AssertCapture asserts;
        EXPECT_FALSE(d.checkParamsValid());
    }
    c.m_serverType = "mqtt";
    EXPECT_TRUE(c.getCertificateFiles().empty());
    EXPECT_FALSE(c.hasCertificates());
}

TEST(ServerConfig, JsonRoundTripAndCopy) {
    auto header = std::make_shared<platform::ConfigHeader>();
    ServerConfig c(0);
    c.m_serverType = "sftp";
    c.m_ftp.m_address = "files.example";
    c.m_ftp.m_two_steps_disabled = true;
    c.m_mqtt.m_port = 8884;
    c.saveConfig(header);
    ServerConfig back(0);
    back.loadConfig(header);
    EXPECT_EQ("sftp", back.m_serverType);
    EXPECT_EQ("files.example", back.m_ftp.m_address);
    EXPECT_TRUE(back.m_ftp.m_two_steps_disabled);
    EXPECT_EQ(8884, back.m_mqtt.m_port);
    ServerConfig other(1);
    other.copyFrom(c);
    EXPECT_EQ(0, other.m_serverNumber);
    EXPECT_EQ("server1", other.getConfigName());
    EXPECT_EQ("files.example", other.m_ftp.m_address);
    std::string text = c.toJson();
    EXPECT_NE(std::string::npos, text.find(R"("serverType":"sftp")")) << text;
}

} // namespace

} // namespace server_config_test
