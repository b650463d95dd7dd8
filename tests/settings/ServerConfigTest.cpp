/*
 * Exercises a server settings record held in memory or as JSON: its defaults, what it derives from
 * its type, its consistency rules and the refusals of checkFields. Most tests build a record from
 * a zero-based server number, set its public members directly and question its methods, and the
 * text in m_serverType decides whether the file part or the MQTT part answers. The later tests
 * share a chain of helpers: MqttRecord builds a record that passes, SetMqtt plants one value past
 * the reader's bounds, and Refusal turns the exception of checkFields into text that can be
 * compared. An AssertCapture has to exist before the call whose assertions it counts.
 */
#include "settings/ServerConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server_config_test {

namespace {

using rsi::ServerConfig;

// The constructor takes a zero-based number while the names count from one: record 1 is "server2"
// and its local folders end in 2.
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
    // Valid although not enabled: a record without an address still passes the check, so being
    // valid and being in use are separate questions.
    EXPECT_TRUE(c.checkParamsValid());
    // The order is part of the expectation: ftp, log, acq, ack. The second entry is also what
    // getLocalLogDir returns.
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
        // The type is changed after construction, so the port, the scheme and the type tests have
        // to be worked out from m_serverType at the moment of the call; a value cached by the
        // constructor would still describe ftp.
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
    // Type names are case sensitive: "MQTT" is not "mqtt", and the default port falls to 0.
    c.m_serverType = "MQTT";
    EXPECT_EQ(0, c.getDefaultPort());
    EXPECT_FALSE(c.isMqttBasedType());
    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(c.checkParamsValid());
    EXPECT_EQ(0u, asserts.count());
    EXPECT_EQ("mqtts://", c.getSchemePrefix());
    EXPECT_EQ(1u, asserts.count());
    // A type that is not MQTT based is judged by the address of the file part, even when the type
    // itself is unknown.
    c.m_ftp.m_address = "host";
    EXPECT_TRUE(c.isEnabled());
}

// A file server writing to the SD card needs no address to be enabled. An MQTT server does need
// one, whatever its interface.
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
    // Both parts get a login, with different values, so the result shows which part getLogin chose
    // for the type.
    mqtt.m_mqtt.m_login = "mq";
    mqtt.m_ftp.m_login = "ft";
    EXPECT_EQ("mq", mqtt.getLogin());
    EXPECT_FALSE(mqtt.isMqttWebServiceEnabled());
    mqtt.m_mqtt.m_enableAlarmPost = true;
    EXPECT_TRUE(mqtt.isMqttWebServiceEnabled());
}

// setCoherentConfig overwrites what a flavour fixes or does not use. Each block starts from a new
// record, so nothing forced for one flavour leaks into the next.
TEST(ServerConfig, CoherenceForcesTheFlavour) {
    {
        ServerConfig c(0);
        // The data topic is not set here, yet it ends empty: azure clears the default "data" as
        // well as the control topic. The invoke switch survives the clearing.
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
        // Everything set below is foreign to aws or fixed by it: credentials, the insecure flag
        // and the project id are emptied, TLS goes from tlsv1.1 back to tlsv1.2, and the invoke
        // switch comes out true without having been set.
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
        // The same record changes flavour with tlsv1.1 still stored. Plain mqtt left that value
        // alone; gcloud forces tlsv1.2, so the call has to be repeated after a change of type.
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
        // The check runs before the repair on purpose: it must fail with at least one assertion,
        // and then pass on the same record once setCoherentConfig has run. The check itself
        // therefore repairs nothing.
        EXPECT_FALSE(c.checkParamsValid());
        EXPECT_GT(asserts.count(), 0u);
        c.setCoherentConfig();
        EXPECT_TRUE(c.checkParamsValid());
    }
}

TEST(ServerConfig, CertificateNamesArePlainAndListedOnce) {
    ServerConfig c(0);
    c.m_serverType = "mqtts";
    // One file may serve all three roles, and its name must then appear once. The order of the
    // list is CA, certificate, key, as the three distinct names further down show.
    c.m_mqtt.m_caCertFile = c.m_mqtt.m_certFile = c.m_mqtt.m_keyFile = "same.pem";
    EXPECT_EQ(std::vector<std::string>{"same.pem"}, c.getCertificateFiles());
    EXPECT_TRUE(c.hasCertificates());
    // An empty field adds no entry: with no CA and a shared certificate and key file, the list is
    // the single name k.pem.
    c.m_mqtt.m_caCertFile = "";
    c.m_mqtt.m_certFile = c.m_mqtt.m_keyFile = "k.pem";
    EXPECT_EQ(std::vector<std::string>{"k.pem"}, c.getCertificateFiles());
    c.m_mqtt.m_caCertFile = "ca.pem";
    c.m_mqtt.m_keyFile = "key.pem";
    EXPECT_EQ((std::vector<std::string>{"ca.pem", "k.pem", "key.pem"}), c.getCertificateFiles());
    EXPECT_TRUE(c.checkParamsValid());
    // A parent path, a subfolder, a leading dot and a leading dash are each refused. The dash
    // matters for a name that could be read as an option.
    for (const char* bad : {"../x", "a/b", ".hidden", "-opt"}) {
        SCOPED_TRACE(bad);
        ServerConfig d(0);
        d.m_serverType = "mqtts";
        d.m_mqtt.m_keyFile = bad;
        tolmtest::AssertCapture asserts;
        EXPECT_FALSE(d.checkParamsValid());
    }
    // The names are still stored in the record, but plain mqtt uses no certificates, so the list
    // is empty. The type decides here, not the fields.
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
    // The MQTT port is set on an sftp record to show that the part the type does not use is saved
    // and loaded too.
    c.m_mqtt.m_port = 8884;
    c.saveConfig(header);
    ServerConfig back(0);
    back.loadConfig(header);
    EXPECT_EQ("sftp", back.m_serverType);
    EXPECT_EQ("files.example", back.m_ftp.m_address);
    EXPECT_TRUE(back.m_ftp.m_two_steps_disabled);
    EXPECT_EQ(8884, back.m_mqtt.m_port);
    // copyFrom takes the server number along with the settings: the record built as number 1
    // becomes number 0 and is named "server1" afterwards.
    ServerConfig other(1);
    other.copyFrom(c);
    EXPECT_EQ(0, other.m_serverNumber);
    EXPECT_EQ("server1", other.getConfigName());
    EXPECT_EQ("files.example", other.m_ftp.m_address);
    std::string text = c.toJson();
    EXPECT_NE(std::string::npos, text.find(R"("serverType":"sftp")")) << text;
}

// What checkFields refused, "" when it took the record: the key it named and its rule.
std::string Refusal(const ServerConfig& c) {
    try {
        c.checkFields();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        return ServerConfig::refusedKey(e) + ": " + e.GetMessage();
    }
    return "";
}

// The MQTT part without its bounds: what a record built in memory may hold.
struct UnboundedMqttPart : rsi::MqttServerConfig {
    // A null range tells the reader that the field has no bounds, so a number such as 65536 for
    // the port gets through this part.
    const UtilsCpp::FieldRange* rangeOf(std::string_view) const override { return nullptr; }
};

// Sets one member of the MQTT part (`value` in JSON form), past the reader's bounds.
void SetMqtt(ServerConfig& c, const std::string& key, const std::string& value) {
    // The text becomes an object with a single member, for example {"port":65536}. It is read into
    // a copy of the current MQTT part, so the other members keep their values when the copy goes
    // back. The ASSERT leaves this helper on failure, not the calling test.
    auto member = std::make_shared<UtilsCpp::JsonVal>();
    member->parse("{\"" + key + "\":" + value + "}");
    UnboundedMqttPart part;
    part.copyFrom(c.m_mqtt);
    ASSERT_EQ(part.fromJsonVal(member), "") << key;
    c.m_mqtt.copyFrom(part);
}

// The base record for the refusal tests. It must pass checkFields for every type it is given,
// since a test changes one field and blames the refusal on that field.
std::shared_ptr<ServerConfig> MqttRecord(const char* type = "mqtt") {
    auto c = std::make_shared<ServerConfig>(1);
    c->m_serverType = type;
    c->m_interface = "ethernet";
    c->m_mqtt.m_address = "broker.example";
    c->m_mqtt.m_ctrl_topic = "plant/cmd";
    c->m_mqtt.m_result_topic = "plant/res";
    c->m_mqtt.m_alarm_topic = "plant/alarm";
    c->m_mqtt.m_cloudSigningAlgo = "RS256";
    return c;
}

// Driven by the record's own fields: a topic or a number added later is held to the same rule.
TEST(ServerConfig, EveryTopicIsOneTopicAndEveryNumberHasItsRange) {
    // Proves the unchanged record passes; otherwise a refusal below could come from a field the
    // loop never touched.
    ASSERT_EQ(Refusal(*MqttRecord()), "");
    size_t topics = 0;
    size_t numbers = 0;
    const std::shared_ptr<UtilsCpp::JsonVal> members = MqttRecord()->m_mqtt.toJsonVal();
    for (const auto& [name, member] : members->m_attribs) {
        const std::string key(name);
        SCOPED_TRACE(key);
        // The length test keeps the subtraction from wrapping round on short names. For
        // "data_topic", 10 characters, the last 6 are "_topic".
        if (member->m_type == UtilsCpp::JsonVal::TYPE_STRING && key.size() > 6 &&
            key.substr(key.size() - 6) == "_topic") {
            ++topics;
            for (const char* filter : {"#", "plant/#", "+", "plant/+/x"}) {
                auto c = MqttRecord();
                SetMqtt(*c, key, std::string("\"") + filter + "\"");
                EXPECT_EQ(Refusal(*c), key + ": Invalid value for server " + key +
                                           ": a topic without the wildcards \"+\" and \"#\" expected")
                    << filter;
            }
        }
        if (member->m_type == UtilsCpp::JsonVal::TYPE_NUMBER) {
            ++numbers;
            // One table of bounds: the reader refuses with it what checkFields refuses.
            const UtilsCpp::FieldRange* range = MqttRecord()->m_mqtt.rangeOf(key);
            ASSERT_NE(range, nullptr);
            // One value below and one above all the ranges: -1 is under the lowest bound in use,
            // 0, and 1 << 40 is far above 65535.
            for (int64_t wild : {int64_t{-1}, int64_t{1} << 40}) {
                auto c = MqttRecord();
                SetMqtt(*c, key, std::to_string(wild));
                const std::string refusal = Refusal(*c);
                // Compares the start of the text up to the key and its colon, so the refusal has
                // to name this field and not another one.
                EXPECT_EQ(refusal.substr(0, key.size() + 2), key + ": ") << wild << " " << refusal;
                EXPECT_NE(refusal.find(" expected"), std::string::npos) << refusal;
                // The other way in: a part with its bounds in place reads the same number and must
                // report the problem built from the same range.
                auto read = MqttRecord();
                EXPECT_EQ(read->m_mqtt.fromJson("{\"" + key + "\":" + std::to_string(wild) + "}"),
                          UtilsCpp::OutOfRangeProblem(key, *range));
            }
        }
    }
    // Guards against a loop that finds nothing and passes. The fields met are the data, control,
    // result and alarm topics, and the port, timeout, keepAlive and data_qos numbers. A new field
    // means raising the count.
    EXPECT_EQ(topics, 4u);
    EXPECT_EQ(numbers, 4u);

    // The bounds themselves, each side.
    const struct {
        const char* key;
        // below and above lie one step outside lowest and highest, so a bound that is off by one
        // fails here. For keepAlive, 4 is refused and 5 is taken.
        int64_t below, lowest, highest, above;
    } ranges[] = {
        {"port", 0, 1, 65535, 65536},
        {"timeout", 0, 1, 3600, 3601},
        {"keepAlive", 4, 5, 65535, 65536},
        {"data_qos", -1, 0, 2, 3},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.key);
        const std::string rule = std::string(r.key) + ": Invalid value for server " + r.key + ": " +
                                 std::to_string(r.lowest) + " to " + std::to_string(r.highest) + " expected";
        for (int64_t value : {r.below, r.lowest, r.highest, r.above}) {
            auto c = MqttRecord();
            SetMqtt(*c, r.key, std::to_string(value));
            const bool inside = value == r.lowest || value == r.highest;
            EXPECT_EQ(Refusal(*c), inside ? "" : rule) << value;
        }
    }
}

TEST(ServerConfig, FieldsOfAFixedSetTakeOnlyItsValues) {
    const std::string types = "one of \"ftp\", \"sftp\", \"webdav\", \"mqtt\", \"mqtts\", \"mqtts_aws\", "
                              "\"mqtts_gcloud\", \"mqtts_azure\" expected";
    const std::string interfaces = "one of \"modem\", \"ethernet\", \"sdcard\" expected";
    // A row points at a member of the record itself through top or at one of its MQTT part through
    // mqtt; the other pointer is null. The loop tests top to know which one to follow.
    const struct {
        const char* type;
        const char* key;
        std::string ServerConfig::*top;
        std::string rsi::MqttServerConfig::*mqtt;
        const char* value;
        std::string rule;
    } cases[] = {
        {"ftp", "serverType", &ServerConfig::m_serverType, nullptr, "gopher", types},
        {"ftp", "serverType", &ServerConfig::m_serverType, nullptr, "FTP", types},
        {"ftp", "serverType", &ServerConfig::m_serverType, nullptr, "ftp ", types},
        {"ftp", "serverType", &ServerConfig::m_serverType, nullptr, "", types},
        {"ftp", "serverType", &ServerConfig::m_serverType, nullptr, "sd", types},
        {"ftp", "interface", &ServerConfig::m_interface, nullptr, "lan", interfaces},
        {"ftp", "interface", &ServerConfig::m_interface, nullptr, "", interfaces},
        {"mqtt", "interface", &ServerConfig::m_interface, nullptr, "Ethernet", interfaces},
        {"mqtts", "tlsVersion", nullptr, &rsi::MqttServerConfig::m_tlsVersion, "tlsv1.3",
         "one of \"tlsv1.2\", \"tlsv1.1\" expected"},
        {"mqtts", "tlsVersion", nullptr, &rsi::MqttServerConfig::m_tlsVersion, "",
         "one of \"tlsv1.2\", \"tlsv1.1\" expected"},
        {"mqtts_gcloud", "cloudSigningAlgo", nullptr, &rsi::MqttServerConfig::m_cloudSigningAlgo, "HS256",
         "one of \"RS256\", \"ES256\" expected"},
        {"mqtts_gcloud", "cloudSigningAlgo", nullptr, &rsi::MqttServerConfig::m_cloudSigningAlgo, "none",
         "one of \"RS256\", \"ES256\" expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        auto record = MqttRecord(c.type);
        record->m_ftp.m_address = "files.example";
        if (c.top != nullptr)
            (*record).*(c.top) = c.value;
        else
            record->m_mqtt.*(c.mqtt) = c.value;
        EXPECT_EQ(Refusal(*record), std::string(c.key) + ": Invalid value for server " + c.key + ": " + c.rule);
    }
    // Every value of each set passes; a flavour that does not use a field has it forced instead.
    for (const char* type : {"ftp", "sftp", "webdav", "mqtt", "mqtts", "mqtts_aws", "mqtts_gcloud", "mqtts_azure"}) {
        for (const char* interface : {"modem", "ethernet", "sdcard"}) {
            auto record = MqttRecord(type);
            record->m_interface = interface;
            EXPECT_EQ(Refusal(*record), "") << type << " " << interface;
        }
    }
    for (const char* version : {"tlsv1.2", "tlsv1.1"}) {
        auto record = MqttRecord("mqtts");
        record->m_mqtt.m_tlsVersion = version;
        EXPECT_EQ(Refusal(*record), "") << version;
    }
    auto aws = MqttRecord("mqtts_aws");
    // The value plain mqtts refused in the table above. Here it passes, because aws forces its own
    // TLS version.
    aws->m_mqtt.m_tlsVersion = "tlsv1.3";
    EXPECT_EQ(Refusal(*aws), "");
    auto es = MqttRecord("mqtts_gcloud");
    es->m_mqtt.m_cloudSigningAlgo = "ES256";
    EXPECT_EQ(Refusal(*es), "");
}

// The board's own file, stored before the bounds: a number outside them costs itself alone, the
// part's default, and a port the one of the record's type; what the file gives within its bounds
// and the other members are taken.
TEST(ServerConfig, AStoredNumberOutsideItsBoundsTakesItsDefaultAndAPortTheTypes) {
    // The defaults differ by part and type: a bad port gives 1883 for mqtt, 8883 for mqtts, 22 for
    // sftp and 443 for webdav. The port written as the text "8884" is not a number, so it also
    // falls back to 8883. 8884 and 2121 are in range and stay.
    const struct {
        const char* type;
        const char* part;
        const char* member;
        const char* key;
        int64_t expected;
    } cases[] = {
        {"mqtt", "mqtt", R"("data_qos":7)", "data_qos", 1},
        {"mqtt", "mqtt", R"("keepAlive":0)", "keepAlive", rsi::MqttServerConfig::kDefaultKeepAliveS},
        {"mqtt", "mqtt", R"("timeout":-1)", "timeout", rsi::MqttServerConfig::kDefaultTimeoutS},
        {"mqtt", "mqtt", R"("port":70000)", "port", 1883},
        {"mqtts", "mqtt", R"("port":0)", "port", 8883},
        {"mqtts", "mqtt", R"("port":"8884")", "port", 8883},
        {"mqtts", "mqtt", R"("port":8884)", "port", 8884},
        {"sftp", "ftp", R"("port":70000)", "port", 22},
        {"webdav", "ftp", R"("port":-443)", "port", 443},
        {"ftp", "ftp", R"("port":2121)", "port", 2121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member + std::string(" ") + c.type);
        UtilsCpp::ReadProblems problems;
        const UtilsCpp::StoredTextsAsUsed asUsed;
        ServerConfig record(1);
        // The first row becomes
        // {"interface":"ethernet","serverType":"mqtt","mqtt":{"address":"host.example","login":"plant7","data_qos":7}}.
        // The tested member comes last, after the neighbours that must survive it.
        const std::string stored = std::string(R"({"interface":"ethernet","serverType":")") + c.type + R"(",")" +
                                   c.part + R"(":{"address":"host.example","login":"plant7",)" + c.member + "}}";
        EXPECT_EQ(record.fromJson(stored), "");
        // The cast gives both branches the common base type; the two parts are different classes,
        // and the conditional needs one type to bind the reference to.
        rsi::BaseServerConfig& part =
            std::string(c.part) == "mqtt" ? static_cast<rsi::BaseServerConfig&>(record.m_mqtt) : record.m_ftp;
        const std::shared_ptr<UtilsCpp::JsonVal> read = part.toJsonVal();
        // -99 is not an expected value in any row, so a member absent from the JSON fails the
        // comparison instead of passing by chance.
        EXPECT_EQ(read->getNumber(c.key, -99), c.expected);
        EXPECT_EQ(part.m_login, "plant7");
        EXPECT_EQ(part.m_address, "host.example");
        EXPECT_EQ(record.m_serverType, c.type);
    }
}

} // namespace

} // namespace server_config_test
