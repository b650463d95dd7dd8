/*
 * Exercises reading and writing a server record in its V1 form, a tree of sections such as SERVER2
 * and MQTT2 whose keys hold texts. FillForType prepares a record with values that differ from the
 * defaults, Save writes it to a tree, and Read loads a text or a tree into its own record, keeping
 * the result, status lines and assertions of the latest load. The rule behind most tests is that
 * the record in force is the starting point: a key left out or refused keeps its field, a refusal
 * makes the load return false and adds a status line, and the rest of the file is still taken.
 */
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
    // A load replaces status and asserts with those of its own run, while record carries over.
    // Calling it twice on one Read therefore tests the second file against what the first one
    // left.
    bool loadTree(const std::shared_ptr<JsonVal>& tree) {
        last = std::make_unique<tolmtest::V1Load>(record, tree, record.m_serverNumber);
        status = last->status;
        asserts = last->asserts;
        return last->ok;
    }
    // Before the first load both questions answer false. For neverShows this means that a test
    // which forgot to load fails instead of passing.
    bool asserted(const std::string& text) const { return last && last->asserted(text); }
    bool neverShows(const std::string& text) const { return last && last->neverShows(text); }

    // Declared before last, so it is destroyed after it: last is built from this record.
    ServerConfig record;
    std::unique_ptr<tolmtest::V1Load> last;
    std::shared_ptr<RecordingStatusLog> status;
    std::vector<std::string> asserts;
};

// The server number comes from the record, so a record is written under its own section names.
// Given an existing tree, the sections are written into that tree; the returned tree is the one to
// read.
std::shared_ptr<JsonVal> Save(ServerConfig& record, std::shared_ptr<JsonVal> tree = nullptr) {
    return tolmtest::V1Save(record, record.m_serverNumber, std::move(tree));
}

// A coherent record of the type with a value other than the default in every field its V1 form
// carries.
void FillForType(ServerConfig& c, const std::string& type, const std::string& interface) {
    // The type has to be set before anything else, since isFileBasedType below reads it to choose
    // the part to fill.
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
        // The webdav form has no key for this switch. If it were set there, the value would be
        // lost on writing and the round trip would no longer compare equal.
        f.m_two_steps_disabled = !c.isWebDavType();
        f.m_login = "user";
        f.m_password = "pass word";
        f.m_port = 2121;
        f.m_synchronise_certificates = true;
        f.m_euro_date_format = true;
        f.m_web_services_enable = true;
        f.m_web_services_url = "https://ws.example.net/confirm.php";
        // File types stop here with the MQTT part at its defaults, because their V1 form does not
        // carry that part.
        return;
    }
    rsi::MqttServerConfig& m = c.m_mqtt;
    m.m_address = "broker.example.net";
    m.m_login = "user";
    m.m_password = "pass";
    // Neither 1883 nor 8883, so a port that fell back to the default of its type is noticed. The
    // file part uses 2121 for the same reason.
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
    // Plain mqtts keeps these two as given. The other flavours are left at the defaults, so the
    // non-default TLS values are written and read back for this type alone.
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
    // Has to come last: it clears or forces whatever the flavour does not leave free, such as the
    // login of aws. Without it the record would hold values that its V1 form does not carry and
    // that could not come back.
    c.setCoherentConfig();
}

// The first server has bare section names and the second has the suffix 2; there is no suffix 1.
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
    // The protocol section follows the type of the record: webdav uses HTTP and not FTP, though it
    // is a file type, and all five MQTT flavours share one section.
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
        // The first server takes file types alone, since the reader refuses an MQTT type for
        // SERVER_Type. The MQTT flavours are added for the second server.
        std::vector<std::string> types = fileTypes;
        if (server == 1)
            types.insert(types.end(), mqttTypes.begin(), mqttTypes.end());
        for (size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE("server " + std::to_string(server) + " " + types[i]);
            // i % 3 walks through the interfaces with the types: ftp gets ethernet, sftp modem,
            // webdav sdcard, and mqtt starts again with ethernet.
            ServerConfig written(server);
            FillForType(written, types[i], interfaces[i % 3]);
            ASSERT_TRUE(written.checkParamsValid());
            auto tree = Save(written);
            // Reads into a new record, so a value other than the default can only have come from
            // the tree. The JSON comparison covers the whole record, including fields the V1 form
            // leaves out, which must be equal on both sides.
            Read back(server);
            ASSERT_TRUE(back.loadTree(tree)) << tree->toJson();
            EXPECT_TRUE(back.asserts.empty());
            EXPECT_EQ(written.toJson(), back.record.toJson());
        }
    }
}

// What a refusal of one key says: the key, the value unless it is a secret, the rule.
std::string Refused(const std::string& key, const std::string& value, const std::string& rule) {
    // For key FTP_UploadLog, value 2 and rule "0 or 1 expected" this gives "Invalid value for
    // FTP_UploadLog (2): 0 or 1 expected; the value in force is kept". The tests compare the full
    // text, so a change of wording in the reader has to be made here too.
    return "Invalid value for " + key + " (" + value + "): " + rule + "; the value in force is kept";
}
// The same for a value that is never shown: a secret, or a text that is not UTF-8.
std::string RefusedUnshown(const std::string& key, const std::string& rule) {
    return "Invalid value for " + key + ": " + rule + "; the value in force is kept";
}

// It is the absence of the server's own section that stops the load. The message names the Enabled
// key, but files in the other tests leave that key out and are taken. Keys of the other server do
// not count: SERVER2_Type does nothing for server 0, nor SERVER_Type for server 1.
TEST(ServerConfigV1, AFileWithoutTheServerKeepsTheRecord) {
    struct Case {
        int server;
        const char* ini;
        const char* message;
    } cases[] = {
        {0, "", "SERVER_Enabled is missing: the settings in force are kept"},
        {0, "SERVER2_Type=ftp\nFTP_Port=21\n", "SERVER_Enabled is missing: the settings in force are kept"},
        {1, "SERVER_Type=ftp\nFTP2_Port=21\n", "SERVER2_Enabled is missing: the settings in force are kept"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        Read r(k.server);
        // The record is filled with values other than the defaults, so a load that reset it before
        // giving up would show in the JSON comparison.
        FillForType(r.record, "sftp", "ethernet");
        const std::string before = r.record.toJson();
        EXPECT_FALSE(r.load(k.ini));
        EXPECT_EQ(std::vector<std::string>{k.message}, r.status->texts());
        EXPECT_EQ(5, r.status->lines()[0].level);
        EXPECT_TRUE(r.asserts.empty());
        EXPECT_EQ(before, r.record.toJson());
    }
    // A null tree is refused by the return value, without a crash.
    Read none(0);
    EXPECT_FALSE(none.loadTree(nullptr));
}

// A protocol section left out is a section whose every key is left out.
TEST(ServerConfigV1, AFileWithoutTheProtocolSectionKeepsItsFields) {
    Read r(0);
    FillForType(r.record, "ftp", "modem");
    const std::string before = r.record.toJson();
    // FTP2_Port belongs to the second server, so the port of this one stays 2121. The type and
    // interface given are those already in force, which leaves the whole record unchanged.
    EXPECT_TRUE(r.load("SERVER_Interface=modem\nSERVER_Type=ftp\nFTP2_Port=21\n"));
    EXPECT_EQ(before, r.record.toJson());
    EXPECT_TRUE(r.status->lines().empty());
    EXPECT_TRUE(r.asserts.empty());
}

// A value refused by its key's list costs that key alone: the rest of the file is taken, the
// key is named in the status log, never through an assertion.
TEST(ServerConfigV1, AValueOutsideItsListCostsItsKeyAlone) {
    // A complete gcloud section. Rows append a line to it that repeats one of its keys, and the
    // later line is the one that counts: CloudRegion=eu followed by an empty CloudRegion is
    // refused as empty.
    const std::string gcloud = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtts_gcloud\nSERVER2_Address=mqtt.example\n"
                               "MQTT2_CaCertFile=ca.pem\nMQTT2_KeyFile=key.pem\nMQTT2_CloudProjectId=p\n"
                               "MQTT2_CloudRegistry=r\nMQTT2_CloudDevice=d\nMQTT2_CloudSigningAlgo=RS256\n"
                               "MQTT2_CloudRegion=eu\n";
    const std::string mqtts = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtts\nMQTT2_Port=8884\n";
    // A left-out Type or Interface is no refusal, while an empty Interface is one. A type is
    // checked against the list of its server: mqtt is refused for server 0 and taken for server 1.
    struct Case {
        int server;
        std::string ini;
        std::string refusal; // the one status line, empty for none
    } cases[] = {
        {0, "SERVER_Interface=modem\nSERVER_Type=mqtt\nFTP_Port=2100\n",
         Refused("SERVER_Type", "mqtt", "one of ftp, sftp, webdav expected")},
        {1, "SERVER2_Interface=modem\nSERVER2_Type=mqtt\nMQTT2_Port=2100\n", ""},
        {0, "SERVER_Interface=wifi\nSERVER_Type=ftp\nFTP_Port=2100\n",
         Refused("SERVER_Interface", "wifi", "one of ethernet, modem, sdcard expected")},
        {0, "SERVER_Interface=\nSERVER_Type=ftp\nFTP_Port=2100\n",
         Refused("SERVER_Interface", "", "one of ethernet, modem, sdcard expected")},
        {0, "SERVER_Type=ftp\nFTP_Port=2100\n", ""},
        {0, "SERVER_Interface=modem\nFTP_Port=2100\n", ""},
        {0, "SERVER_Interface=modem\nSERVER_Type=FTP\nFTP_Port=2100\n",
         Refused("SERVER_Type", "FTP", "one of ftp, sftp, webdav expected")},
        {1, gcloud, ""},
        {1, gcloud + "MQTT2_CloudRegion=\n", Refused("MQTT2_CloudRegion", "", "a value expected")},
        {1, gcloud + "MQTT2_CloudSigningAlgo=HS256\n",
         Refused("MQTT2_CloudSigningAlgo", "HS256", "one of RS256, ES256 expected")},
        {1, mqtts + "MQTT2_TlsVersion=tlsv1.1\n", ""},
        {1, mqtts + "MQTT2_TlsVersion=tlsv1.3\n",
         Refused("MQTT2_TlsVersion", "tlsv1.3", "one of tlsv1.2, tlsv1.1 expected")},
        {1, mqtts, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        Read r(k.server);
        // ES256 and "us" differ from the RS256 and eu in the gcloud text. When a repeated key is
        // refused, the field must hold these values and not those of the earlier line in the same
        // file.
        r.record.m_mqtt.m_cloudSigningAlgo = "ES256";
        r.record.m_mqtt.m_cloudRegion = "us";
        // The load returns true exactly when the row expects no refusal.
        EXPECT_EQ(k.refusal.empty(), r.load(k.ini));
        // The message after << is evaluated only when the expectation fails, and then the list has
        // at least one entry, so indexing element 0 is valid.
        EXPECT_TRUE(r.asserts.empty()) << r.asserts[0];
        if (k.refusal.empty())
            EXPECT_TRUE(r.status->lines().empty()) << r.status->texts()[0];
        else
            EXPECT_EQ(std::vector<std::string>{k.refusal}, r.status->texts());
        // The rest of the file is taken.
        if (k.ini.find("_Port=") != std::string::npos) {
            // Takes the port of the part the resulting type uses and looks for it in the text. In
            // the first row the type mqtt is refused, the record stays ftp, and FTP_Port=2100 must
            // have reached the file part. Rows without a port skip this.
            const int64_t port = r.record.isMqttBasedType() ? r.record.m_mqtt.m_port : r.record.m_ftp.m_port;
            EXPECT_NE(std::string::npos, k.ini.find("_Port=" + std::to_string(port))) << r.record.toJson();
        }
        // A new record supplies the expected type and interface, since this test does not set
        // those two before loading.
        const ServerConfig fresh(k.server);
        const struct {
            const char* key;
            std::string kept;
            std::string now;
        } kept[] = {
            {"_Type", fresh.m_serverType, r.record.m_serverType},
            {"_Interface", fresh.m_interface, r.record.m_interface},
            {"SigningAlgo", "ES256", r.record.m_mqtt.m_cloudSigningAlgo},
            {"CloudRegion", "us", r.record.m_mqtt.m_cloudRegion},
            {"TlsVersion", rsi::MQTTS_TLS_1_2, r.record.m_mqtt.m_tlsVersion},
        };
        for (const auto& field : kept) {
            // Matches a field to the row by looking for its key in the refusal text. A refusal of
            // SERVER2_Type would select "_Type" alone, and a row without a refusal compares
            // nothing.
            if (k.refusal.find(field.key) != std::string::npos) {
                EXPECT_EQ(field.kept, field.now) << field.key;
            }
        }
    }
}

// Every key the reader takes for a type, driven by the reader's own list: another value is
// taken; the same file without the key keeps that value.
TEST(ServerConfigV1, EveryKeyLeftOutKeepsItsField) {
    struct Flavour {
        int server;
        const char* type;
    } flavours[] = {{0, "ftp"},   {0, "sftp"},      {0, "webdav"},       {1, "ftp"},        {1, "mqtt"},
                    {1, "mqtts"}, {1, "mqtts_aws"}, {1, "mqtts_gcloud"}, {1, "mqtts_azure"}};
    // Counts the keys tried, so that the final check can tell a real sweep from one where the
    // reader's list came back short or empty.
    size_t swept = 0;
    for (const Flavour& flavour : flavours) {
        ServerConfig start(flavour.server);
        FillForType(start, flavour.type, "ethernet");
        for (const platform::V1Key& key : start.v1Keys()) {
            SCOPED_TRACE(std::string(flavour.type) + " " + key.section + "_" + key.key);
            // The file the record writes, with another value for the key...
            Read r(flavour.server);
            // Every key starts from the same filled record; start itself is never loaded into, so
            // one key's change cannot affect the next.
            r.record.copyFrom(start);
            auto tree = Save(r.record);
            auto section = tree->getValue(key.section);
            ASSERT_TRUE(section);
            std::string other;
            // The replacement has to be acceptable for its key and, apart from the type, different
            // from the filled value. A refused value would make the load return false and end the
            // test at the ASSERT.
            switch (key.kind) {
            case platform::V1Kind::Number:
                // Inside every number's range: the QoS takes 0 to 2.
                other = key.key != "QoS" ? "1234" : section->getString(key.key) == "2" ? "1" : "2";
                break;
            case platform::V1Kind::Flag:
                // A switch has two accepted texts, so the other one is the opposite of what was
                // written.
                other = section->getString(key.key) == "1" ? "0" : "1";
                break;
            case platform::V1Kind::Choice:
                // The filled record has ethernet, tlsv1.1 for mqtts and ES256, hence modem,
                // tlsv1.2 and RS256. The type keeps its own value, because another type would
                // change which keys and sections belong to the record.
                other = key.key == "Interface"          ? "modem"
                        : key.key == "TlsVersion"       ? "tlsv1.2"
                        : key.key == "CloudSigningAlgo" ? "RS256"
                                                        : flavour.type;
                break;
            default:
                // rfind from position 0 tests whether the name starts with Dir. Each kind of text
                // gets a form its rule accepts: an absolute path, a host name, an https URL or a
                // bare file name. The rest take "other-" followed by the key.
                other = key.key.rfind("Dir", 0) == 0                                        ? "/other/" + key.key
                        : key.key == "Address"                                              ? "other.example"
                        : key.key == "WebServicesUrl"                                       ? "https://other.example/ws"
                        : key.key.find("Cert") != std::string::npos || key.key == "KeyFile" ? "other.pem"
                                                                                            : "other-" + key.key;
            }
            section->setAttribString(key.key, other);
            ASSERT_TRUE(r.loadTree(tree)) << testing::PrintToString(r.status->texts());
            const std::string given = r.record.toJson();
            // ...then the same without it.
            auto without = Save(r.record);
            without->getValue(key.section)->m_attribs.erase(key.key);
            ASSERT_TRUE(r.loadTree(without)) << testing::PrintToString(r.status->texts());
            // Had the missing key reset its field to the default, or to the value first filled in,
            // the two JSON texts would differ.
            EXPECT_EQ(given, r.record.toJson());
            EXPECT_TRUE(r.asserts.empty());
            ++swept;
        }
    }
    // A lower bound and not an exact count, so adding a key to the reader does not break the test.
    EXPECT_GT(swept, 150u);
}

// A file that changes the type gives what it leaves out the new type's defaults.
TEST(ServerConfigV1, ATypeChangedByTheFileBringsItsDefaultPort) {
    // The three loads build on each other. mqtt to mqtts without a port moves 1883 to 8883; the
    // same type again leaves the port alone; back to mqtt with a port given, 1999 wins over the
    // default of the type.
    Read r(1);
    FillForType(r.record, "mqtt", "ethernet");
    r.record.m_mqtt.m_port = 1883;
    ASSERT_TRUE(r.load("SERVER2_Type=mqtts\nMQTT2_TlsVersion=tlsv1.2\n"));
    EXPECT_EQ(8883, r.record.m_mqtt.m_port);
    ASSERT_TRUE(r.load("SERVER2_Type=mqtts\nMQTT2_Timeout=50\n"));
    EXPECT_EQ(8883, r.record.m_mqtt.m_port) << "the type in force: the port stays";
    ASSERT_TRUE(r.load("SERVER2_Type=mqtt\nMQTT2_Port=1999\n"));
    EXPECT_EQ(1999, r.record.m_mqtt.m_port);

    Read f(0);
    FillForType(f.record, "ftp", "ethernet");
    f.record.m_ftp.m_port = 21;
    // The port goes from 21 to 22 with the type. Address and login are left out as well, yet they
    // stay, since their values do not depend on which file type is used.
    ASSERT_TRUE(f.load("SERVER_Type=sftp\n"));
    EXPECT_EQ(22, f.record.m_ftp.m_port);
    EXPECT_EQ("files.example.net", f.record.m_ftp.m_address);
    EXPECT_EQ("user", f.record.m_ftp.m_login);
}

TEST(ServerConfigV1, BadNumbersKeepTheFieldsInForce) {
    // Empty, no digits, digits followed by a letter, and a number too large for 64 bits. None of
    // them is read in part: "21x" does not become 21.
    for (const char* port : {"", "abc", "21x", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("Port=") + port);
        Read r(1);
        FillForType(r.record, "mqtt", "ethernet");
        EXPECT_FALSE(r.load(std::string("SERVER2_Type=mqtt\nMQTT2_Port=") + port + "\nMQTT2_Timeout=77\n"));
        EXPECT_EQ(8884, r.record.m_mqtt.m_port);
        // The timeout comes after the bad port in the text and is still taken, so a refused number
        // does not end the reading.
        EXPECT_EQ(77, r.record.m_mqtt.m_timeout);
        EXPECT_EQ(std::vector<std::string>{Refused("MQTT2_Port", port, "a number expected")}, r.status->texts());
    }
}

// Mixes accepted, refused and missing keys in one file. An empty directory is refused while an
// empty web service URL is a valid value that clears the field, and a switch takes nothing but 0
// or 1.
TEST(ServerConfigV1, SwitchesAndTexts) {
    Read r(0);
    FillForType(r.record, "ftp", "modem");
    EXPECT_FALSE(r.load("SERVER_Interface=modem\nSERVER_Type=ftp\nSERVER_Address=ftp.example\n"
                        "FTP_UploadLog=2\nFTP_EuroDateFormat=0\nFTP_EnableAdvancedData=yes\nFTP_DirData=\n"
                        "FTP_WebServicesUrl=\n"));
    const rsi::FtpServerConfig& f = r.record.m_ftp;
    EXPECT_TRUE(f.m_dump_logs) << "refused: kept";
    EXPECT_FALSE(f.m_euro_date_format);
    EXPECT_TRUE(f.m_enableAdvancedData) << "refused: kept";
    EXPECT_FALSE(f.m_header_option) << "left out: kept";
    EXPECT_EQ("/a/DATA", f.m_dir_data) << "refused: kept";
    EXPECT_EQ("/a/CONFIG", f.m_dir_config);
    EXPECT_EQ("user", f.m_login);
    EXPECT_EQ("", f.m_web_services_url);
    EXPECT_EQ("ftp.example", r.record.getServerAddress());
    // The lines follow the reader's order of keys and not that of the file: FTP_DirData is the
    // first refusal reported although it comes after both switches in the text.
    EXPECT_EQ((std::vector<std::string>{Refused("FTP_DirData", "", "a value expected"),
                                        Refused("FTP_UploadLog", "2", "0 or 1 expected"),
                                        Refused("FTP_EnableAdvancedData", "yes", "0 or 1 expected")}),
              r.status->texts());

    Read on(0);
    // Starts from a new record, where the header option is on, so the 0 in the file has a visible
    // effect.
    ASSERT_TRUE(on.load("SERVER_Interface=modem\nSERVER_Type=ftp\nFTP_UploadLog=1\nFTP_HeaderOption=0\n"));
    EXPECT_TRUE(on.record.m_ftp.m_dump_logs);
    EXPECT_FALSE(on.record.m_ftp.m_header_option);

    Read webdav(0);
    webdav.record.m_ftp.m_two_steps_disabled = true;
    // A key that is not part of the form is passed over: no refusal, the load succeeds and the
    // field stays true although the file says 0.
    ASSERT_TRUE(webdav.load("SERVER_Interface=modem\nSERVER_Type=webdav\nHTTP_TwoStepsSendingDisabled=0\n"));
    EXPECT_TRUE(webdav.record.m_ftp.m_two_steps_disabled) << "not a key of the webdav form";
}

// What the server's own settings file says reaches the control channel as the web settings do:
// the same refusals, for the key alone, named in the connection's status log.
TEST(ServerConfigV1, FieldsThatWouldReachTheControlChannelAreRefused) {
    const std::string base = "SERVER_Interface=ethernet\nSERVER_Type=ftp\nFTP_Password=s3cret\nFTP_Timeout=1\n"
                             "FTP_DirLog=/taken/LOG\n";
    // refusal holds the part between the fixed opening and closing words of the status line. The
    // tab in the login is shown as "?", so a control character does not reach the log, and the
    // login that is not UTF-8 is reported without its value.
    const struct {
        const char* line;
        const char* refusal;
    } cases[] = {
        {"SERVER_Address=file:///etc/passwd\n", "SERVER_Address (file:///etc/passwd): a host name or an IP address "
                                                "expected"},
        {"SERVER_Address=files.example/x\n", "SERVER_Address (files.example/x): a host name or an IP address expected"},
        {"FTP_Port=70000\n", "FTP_Port (70000): 1 to 65535 expected"},
        {"FTP_Port=-1\n", "FTP_Port (-1): 1 to 65535 expected"},
        {"FTP_Login=u\tDELE x\n", "FTP_Login (u?DELE x): control characters are not allowed"},
        {"FTP_DirData=../x\n", "FTP_DirData (../x): an absolute path without \"..\" expected"},
        {"FTP_DirConfig=/CONFIG/..\n", "FTP_DirConfig (/CONFIG/..): an absolute path without \"..\" expected"},
        {"FTP_WebServicesUrl=ftp://ws.example/x\n",
         "FTP_WebServicesUrl (ftp://ws.example/x): empty or an http:// or https:// URL expected"},
        {"FTP_Login=op\xe9rateur\n", "FTP_Login: a UTF-8 text expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Read r(0);
        FillForType(r.record, "ftp", "ethernet");
        // A copy taken before the load gives the expected values, as the load changes the record
        // in place.
        ServerConfig before(0);
        before.copyFrom(r.record);
        EXPECT_FALSE(r.load(base + c.line));
        EXPECT_EQ(
            std::vector<std::string>{std::string("Invalid value for ") + c.refusal + "; the value in force is kept"},
            r.status->texts());
        // The password in the file is accepted and stored, but must not turn up in what the load
        // shows, even when another key is refused.
        EXPECT_TRUE(r.neverShows("s3cret"));
        EXPECT_TRUE(r.asserts.empty());
        // The field in force, and the rest of the file taken.
        EXPECT_EQ(before.m_ftp.m_address, r.record.m_ftp.m_address);
        EXPECT_EQ(before.m_ftp.m_port, r.record.m_ftp.m_port);
        EXPECT_EQ(before.m_ftp.m_login, r.record.m_ftp.m_login);
        EXPECT_EQ(before.m_ftp.m_dir_data, r.record.m_ftp.m_dir_data);
        EXPECT_EQ(before.m_ftp.m_dir_config, r.record.m_ftp.m_dir_config);
        EXPECT_EQ(before.m_ftp.m_web_services_url, r.record.m_ftp.m_web_services_url);
        // The lines of the base text come before the refused one and must have been taken all the
        // same.
        EXPECT_EQ("/taken/LOG", r.record.m_ftp.m_dir_log);
        EXPECT_EQ("s3cret", r.record.m_ftp.m_password);
    }
    // The base text alone loads without a status line, so the refusals above come from the added
    // lines.
    Read defaults(0);
    EXPECT_TRUE(defaults.load(base));
    EXPECT_TRUE(defaults.status->lines().empty());
}

// The server's own file is held to the rule of every other writer: a control topic is one topic.
// The refusal is the key's alone: no assertion, the rest taken.
TEST(ServerConfigV1, AControlTopicWithWildcardsIsRefused) {
    const std::string base = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtt\nSERVER2_Address=127.0.0.1\n"
                             "MQTT2_ResultTopic=r\nMQTT2_EnableInvokeMethod=1\n";
    for (const char* filter : {"#", "atk/#", "+", "+/ctrl"}) {
        SCOPED_TRACE(filter);
        Read r(1);
        // The record is already mqtt with a topic of its own, so keeping the value in force can be
        // told apart from falling back to a default.
        r.record.m_serverType = "mqtt";
        r.record.m_mqtt.m_ctrl_topic = "in/force";
        EXPECT_FALSE(r.load(base + "MQTT2_ControlTopic=" + filter + "\n"));
        EXPECT_EQ(std::vector<std::string>{"Invalid value for MQTT2_ControlTopic (" + std::string(filter) +
                                           "): a topic without the wildcards \"+\" and \"#\" expected; the value in "
                                           "force is kept"},
                  r.status->texts());
        EXPECT_TRUE(r.asserts.empty());
        EXPECT_EQ("in/force", r.record.m_mqtt.m_ctrl_topic);
        // The result topic and the address stand in the same file and must have been taken.
        EXPECT_EQ("r", r.record.m_mqtt.m_result_topic);
        EXPECT_EQ("127.0.0.1", r.record.m_mqtt.m_address);
    }
    Read plain(1);
    // A topic with a level separator and no wildcard is accepted; the slash is not what the rule
    // objects to.
    EXPECT_TRUE(plain.load(base + "MQTT2_ControlTopic=atk/ctrl\n"));
    EXPECT_EQ("atk/ctrl", plain.record.m_mqtt.m_ctrl_topic);
}

// A topic that is not UTF-8 would make every publish fail: refused for its key alone.
TEST(ServerConfigV1, ATopicThatIsNotUtf8IsRefused) {
    Read r(1);
    FillForType(r.record, "mqtt", "ethernet");
    // The literal is split after \xe9 because a hex escape takes in all the hex digits that
    // follow, and the "e" of "es" would be one of them. E9 alone is the Latin-1 form of the letter
    // and not valid UTF-8.
    EXPECT_FALSE(r.load("SERVER2_Type=mqtt\nMQTT2_Topic=donn\xe9"
                        "es\nMQTT2_AlarmTopic=alarmes\n"));
    EXPECT_EQ("d/t", r.record.m_mqtt.m_data_topic);
    EXPECT_EQ("alarmes", r.record.m_mqtt.m_alarm_topic);
    EXPECT_EQ(std::vector<std::string>{RefusedUnshown("MQTT2_Topic", "a UTF-8 text expected")}, r.status->texts());
    EXPECT_TRUE(r.asserts.empty());
    // The same word with the letter as the two bytes C3 A9 is valid UTF-8 and is taken, on the
    // record that refused the first form.
    EXPECT_TRUE(r.load("SERVER2_Type=mqtt\nMQTT2_Topic=donn\xc3\xa9"
                       "es\n"));
    EXPECT_EQ("donn\xc3\xa9"
              "es",
              r.record.m_mqtt.m_data_topic);
}

// The server's file is held to the rules of every other writer: each topic is one topic, each
// number keeps to its range. The refusal names the key and what it takes; a refused value never
// reaches a record that is taken.
TEST(ServerConfigV1, WildcardTopicsAndNumbersOutOfRangeAreRefusedByKey) {
    const std::string base = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtt\nSERVER2_Address=127.0.0.1\n"
                             "MQTT2_ControlTopic=c\nMQTT2_ResultTopic=r\nMQTT2_AlarmTopic=a\n";
    const std::string wildcards = "a topic without the wildcards \"+\" and \"#\" expected";
    const struct {
        const char* key;
        const char* value;
        std::string rule;
        // Tells whether the refused value ended up in the record. It looks for the bad value
        // itself, so it does not depend on what the field held before.
        std::function<bool(const rsi::MqttServerConfig&)> refusedTaken;
    } cases[] = {
        {"MQTT2_Topic", "d/#", wildcards, [](const auto& m) { return m.m_data_topic == "d/#"; }},
        {"MQTT2_ResultTopic", "r/+", wildcards, [](const auto& m) { return m.m_result_topic == "r/+"; }},
        {"MQTT2_AlarmTopic", "al/#", wildcards, [](const auto& m) { return m.m_alarm_topic == "al/#"; }},
        {"MQTT2_ControlTopic", "+", wildcards, [](const auto& m) { return m.m_ctrl_topic == "+"; }},
        {"MQTT2_QoS", "3", "0 to 2 expected", [](const auto& m) { return m.m_data_qos == 3; }},
        {"MQTT2_KeepAlive", "0", "5 to 65535 expected", [](const auto& m) { return m.m_keepAlive == 0; }},
        {"MQTT2_Timeout", "4000", "1 to 3600 expected", [](const auto& m) { return m.m_timeout == 4000; }},
        {"MQTT2_Port", "0", "1 to 65535 expected", [](const auto& m) { return m.m_port == 0; }},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.key) + "=" + c.value + "\n";
        SCOPED_TRACE(line);
        Read r(1);
        const bool taken = r.load(base + line);
        const std::string refusal = std::string("Invalid value for ") + c.key + " (" + c.value + "): " + c.rule +
                                    "; the value in force is kept";
        const std::vector<std::string> texts = r.status->texts();
        // The refusal is searched for among the status lines, so further lines do not fail the
        // test.
        EXPECT_NE(std::find(texts.begin(), texts.end(), refusal), texts.end()) << testing::PrintToString(texts);
        // What must not happen is a load that reports success while the record holds the refused
        // value.
        EXPECT_FALSE(taken && c.refusedTaken(r.record.m_mqtt));
    }
    Read plain(1);
    // QoS 2, keep alive 5 and timeout 3600 lie exactly on their bounds and are taken without a
    // status line; the bounds belong to the range.
    EXPECT_TRUE(plain.load(base + "MQTT2_Topic=d\nMQTT2_QoS=2\nMQTT2_KeepAlive=5\nMQTT2_Timeout=3600\n"));
    EXPECT_TRUE(plain.status->lines().empty());
}

TEST(ServerConfigV1, DataTopicByFlavour) {
    // The same lines are read under two types. The type is appended at the end, after the MQTT
    // keys, and still governs how they are judged, so the order of lines in the file does not
    // matter here.
    const std::string base = "SERVER2_Interface=modem\nMQTT2_Topic=\nMQTT2_ControlTopic=c\nMQTT2_CaCertFile=ca\n"
                             "MQTT2_KeyFile=k\nMQTT2_CloudProjectId=p\nMQTT2_CloudDevice=d\n";
    Read mqtt(1);
    EXPECT_FALSE(mqtt.load(base + "SERVER2_Type=mqtt\n"));
    EXPECT_EQ("data", mqtt.record.m_mqtt.m_data_topic) << "refused empty: the one in force";
    EXPECT_EQ("c", mqtt.record.m_mqtt.m_ctrl_topic);
    Read azure(1);
    // For azure an empty data topic is accepted, and the control topic "c" of the file is cleared
    // rather than refused. The invoke switch is taken as given.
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
        // Folders are refused in each form, relative, absolute or "..", and so is a hidden name. A
        // field holds a bare name because its folder is fixed elsewhere.
        for (const char* bad : {"../x", "a/b", "/etc/ssl/key.pem", "..", ".hidden"}) {
            SCOPED_TRACE(std::string(key) + "=" + bad);
            Read r(1);
            FillForType(r.record, "mqtts", "ethernet");
            EXPECT_FALSE(r.load(base + "MQTT2_" + key + "=" + bad + "\n"));
            const std::string rule = "a file name of the certificate folder expected";
            const std::string full = std::string("MQTT2_") + key;
            // The key file counts as a secret, so its refusal leaves the value out; the two
            // certificate fields show theirs.
            EXPECT_EQ(std::vector<std::string>{std::string(key) == "KeyFile" ? RefusedUnshown(full, rule)
                                                                             : Refused(full, bad, rule)},
                      r.status->texts());
            EXPECT_TRUE(r.asserts.empty());
            EXPECT_TRUE(r.neverShows("s3cret"));
            // The three names of the filled record are still there: the refused field kept its own
            // and the other two were not touched.
            EXPECT_EQ((std::vector<std::string>{"ca.pem", "cert.pem", "key.pem"}), r.record.getCertificateFiles());
        }
    }
    Read good(1);
    // A space inside the name is allowed.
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
    // Set directly on the record, which skips the check a loaded value would meet. On writing, the
    // text from the first slash on is dropped, so "ca.pem/-----BEGIN CERTIFICATE-----" becomes
    // "ca.pem".
    record.m_mqtt.m_caCertFile = "ca.pem/-----BEGIN CERTIFICATE-----";
    record.m_mqtt.m_certFile = "cert.pem";
    record.m_mqtt.m_keyFile = "key.pem/PRIVATE KEY";
    auto mqtt = Save(record)->getValue("MQTT2");
    ASSERT_TRUE(mqtt);
    EXPECT_EQ("ca.pem", mqtt->getString("CaCertFile"));
    EXPECT_EQ("cert.pem", mqtt->getString("CertFile"));
    EXPECT_EQ("key.pem", mqtt->getString("KeyFile"));
    // Searches the whole section, so the contents cannot have slipped out under a different key
    // either.
    EXPECT_EQ(mqtt->toJson().find("PRIVATE"), std::string::npos);
    EXPECT_EQ(mqtt->toJson().find("BEGIN"), std::string::npos);
}

TEST(ServerConfigV1, WrittenSectionsHoldOnlyTheKeysOfTheFlavour) {
    ServerConfig webdav(0);
    FillForType(webdav, "webdav", "ethernet");
    auto tree = Save(webdav);
    ASSERT_TRUE(tree->getValue("HTTP"));
    EXPECT_FALSE(tree->getValue("FTP"));
    // The switch is left out of the section altogether, not written as 0.
    EXPECT_FALSE(tree->getValue("HTTP")->getValue("TwoStepsSendingDisabled"));
    EXPECT_EQ("2121", tree->getValue("HTTP")->getString("Port"));
    EXPECT_EQ("0", tree->getValue("HTTP")->getString("HeaderOption"));
    // The whole server section, compared as text: an extra key would fail here. Address, interface
    // and type belong to it, and everything else goes to the protocol section.
    EXPECT_EQ(R"({"Address":"files.example.net","Interface":"ethernet","Type":"webdav"})",
              tree->getValue("SERVER")->toJson());

    ServerConfig aws(1);
    FillForType(aws, "mqtts_aws", "modem");
    auto awsTree = Save(aws);
    auto mqtt = awsTree->getValue("MQTT2");
    ASSERT_TRUE(mqtt);
    // Keys that aws does not use or whose value it forces are not written. The invoke switch is
    // among them: it is on for this flavour whatever the file says.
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
    // Writes into the tree of the first save. The result is read back through awsTree, so the
    // sections must change in place and not in a copy.
    Save(aws, awsTree);
    EXPECT_EQ("other.example", awsTree->getValue("SERVER2")->getString("Address"));
    EXPECT_EQ("9000", awsTree->getValue("MQTT2")->getString("Port"));
}

// A topic stored before wildcards were refused, held back where it is used: a file that leaves it
// out, or gives it as it stands, is taken and the topic stays as stored; a wildcard the file
// brings is refused by its key, the value in force kept.
TEST(ServerConfigV1, AStoredRefusedTopicTheFileLeavesAsItIsCostsNothing) {
    const std::string base = "SERVER2_Interface=ethernet\nSERVER2_Type=mqtt\n";
    // taken is the expected result of the load; refusal is the one status line, or null when there
    // must be none.
    const struct {
        const char* lines;
        bool taken;
        const char* refusal;
    } cases[] = {
        {"MQTT2_KeepAlive=20\n", true, nullptr},
        {"MQTT2_KeepAlive=20\nMQTT2_Topic=plant/data/#\n", true, nullptr},
        {"MQTT2_KeepAlive=20\nMQTT2_AlarmTopic=al/#\n", false,
         "Invalid value for MQTT2_AlarmTopic (al/#): a topic without the wildcards \"+\" and \"#\" expected; the "
         "value in force is kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Read r(1);
        FillForType(r.record, "mqtt", "ethernet");
        // Placed in the member directly, since the reader would refuse such a topic as a new
        // value. The second row gives this very text and is accepted because it changes nothing.
        r.record.m_mqtt.m_data_topic = "plant/data/#";
        // Remembered before the load: in the third row the file's al/# must leave this value in
        // place.
        const std::string alarmTopic = r.record.m_mqtt.m_alarm_topic;
        EXPECT_EQ(r.load(base + c.lines), c.taken);
        EXPECT_EQ(r.record.m_mqtt.m_data_topic, "plant/data/#");
        EXPECT_EQ(r.record.m_mqtt.m_keepAlive, 20);
        EXPECT_EQ(r.record.m_mqtt.m_alarm_topic, alarmTopic);
        EXPECT_EQ(r.status->texts(), c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
        EXPECT_TRUE(r.asserts.empty());
    }
}

} // namespace

} // namespace server_config_v1_test
