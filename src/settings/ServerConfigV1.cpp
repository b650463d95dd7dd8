// The V1 form of a remote server record: a server section ("Interface", "Type", "Address") and
// one protocol section whose name follows the type. Every value in the tree is text.
#include "settings/ServerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"
#include "settings/V1Section.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rsi {

namespace {

using JsonValPtr = std::shared_ptr<UtilsCpp::JsonVal>;
using platform::V1Kind;

// What the V1 form says of a certificate or key field: the file it names, never the contents a
// record written by an earlier build may hold after a first "/".
std::string CertificateFileOf(const std::string& field) {
    // A text with no "/" comes back whole, since find then gives npos. "ca.pem/MIIB" gives
    // "ca.pem", and a text that starts with "/" gives an empty name.
    return field.substr(0, field.find('/'));
}

// Server 0 keeps the bare name and server 1 gets the suffix: "FTP" becomes "FTP2". Any other
// number would pass for server 0, which is why the callers assert the number first.
std::string Numbered(const char* base, int serverNumber) {
    return serverNumber == 1 ? std::string(base) + "2" : std::string(base);
}

// Fills the read and write columns of keys that do not depend on the type. Those columns are
// called without a null test, so each row needs a function there.
bool Always(const ServerConfig&) {
    return true;
}

// One key of the record's V1 form. The reader, the writer and v1Keys walk this one table, so
// that a key added here is read, written and tested alike.
struct ServerKey {
    // Also picks which of the two open sections loadV1Config reads the key from and reports its
    // refusal to.
    bool serverSection; // the server section ("SERVER"), else the protocol section of the type
    const char* key;
    // loadV1Config finds the key to put back by comparing this text with what refusedKey returns,
    // and ChoicesOf picks its word list by it. A spelling that differs from the one checkFields
    // uses would make the whole load fall back to the record in force.
    const char* field; // the JSON key, as checkFields names it
    // A function, because for some keys the kind follows the type: "Topic" may be EmptyText for
    // one MQTT flavour and Text for another. The kind also tells what "at" points to: int64_t for
    // Number, bool for Flag, std::string for the rest.
    V1Kind (*kind)(const ServerConfig&);
    // The pointer carries no type, so a row whose kind does not match its member compiles and then
    // reads or writes the wrong bytes. The result belongs to the record passed in and lives as
    // long as it does.
    void* (*at)(ServerConfig&);         // the member, in the part of the type in force
    bool (*read)(const ServerConfig&);  // whether the type reads the key
    // May be narrower than "read": "Login" is read for all the MQTT types but written for "mqtt"
    // and "mqtts" alone.
    bool (*write)(const ServerConfig&); // whether the type writes it
    // CertFile, CaCertFile and KeyFile set it. It also marks the keys whose value loadV1Config
    // holds to isCertificateFileName.
    bool certificate = false;           // written as the file it names
};

// Turns a fixed kind into a function that ignores the record, so that fixed and type-dependent
// kinds fit the same column.
template <V1Kind K> V1Kind KindOf(const ServerConfig&) {
    return K;
}

constexpr auto kText = &KindOf<V1Kind::Text>;
constexpr auto kEmptyText = &KindOf<V1Kind::EmptyText>;
constexpr auto kSecret = &KindOf<V1Kind::Secret>;
constexpr auto kNumber = &KindOf<V1Kind::Number>;
constexpr auto kFlag = &KindOf<V1Kind::Flag>;
constexpr auto kChoice = &KindOf<V1Kind::Choice>;

// The member of the FTP or the MQTT part, as ServerKey::at gives it.
template <auto Member> void* FtpMember(ServerConfig& c) {
    // Member may be inherited from BaseServerConfig, as m_port and m_login are: the access goes
    // through the record's own m_ftp, so the FTP and MQTT parts keep separate values.
    return &(c.m_ftp.*Member);
}
template <auto Member> void* MqttMember(ServerConfig& c) {
    return &(c.m_mqtt.*Member);
}

// WebDAV shares the table of the file-based types; this takes out the one key it neither reads nor
// writes, "TwoStepsSendingDisabled".
bool NotWebDav(const ServerConfig& c) {
    return !c.isWebDavType();
}
// False for plain "mqtt" whatever the second argument says, so TLS, certificate and cloud keys
// found in a plain MQTT section are passed over.
bool TlsAnd(const ServerConfig& c, bool meaningful) {
    return c.isMqttsType() && meaningful;
}

const std::vector<ServerKey>& ServerKeys() {
    // Built once, on the first call, and handed out by reference. loadV1Config recognises this
    // table by its address, so returning a copy would break its test. "Address" depends on the
    // type for its member, which is why it cannot be read in the same pass as "Type".
    static const std::vector<ServerKey> keys{
        {true, "Interface", "interface", kChoice, +[](ServerConfig& c) -> void* { return &c.m_interface; }, Always,
         Always},
        {true, "Type", "serverType", kChoice, +[](ServerConfig& c) -> void* { return &c.m_serverType; }, Always,
         Always},
        {true, "Address", "address", kEmptyText,
         +[](ServerConfig& c) -> void* { return c.isMqttBasedType() ? &c.m_mqtt.m_address : &c.m_ftp.m_address; },
         Always, Always},
    };
    return keys;
}

// The protocol section of the file-based types ("FTP"/"FTP2", "HTTP"/"HTTP2").
const std::vector<ServerKey>& FileKeys() {
    // One table serves "ftp", "sftp" and "webdav"; getProtocolConfigNameV1 gives the section its
    // name. All rows point into m_ftp, so the MQTT part is untouched when a file-based type is
    // read.
    static const std::vector<ServerKey> keys{
        {false, "DirAlarm", "dir_alarm", kText, &FtpMember<&FtpServerConfig::m_dir_alarm>, Always, Always},
        {false, "DirBin", "dir_bin", kText, &FtpMember<&FtpServerConfig::m_dir_bin>, Always, Always},
        {false, "DirCmd", "dir_cmd", kText, &FtpMember<&FtpServerConfig::m_dir_cmd>, Always, Always},
        {false, "DirConfig", "dir_config", kText, &FtpMember<&FtpServerConfig::m_dir_config>, Always, Always},
        {false, "DirData", "dir_data", kText, &FtpMember<&FtpServerConfig::m_dir_data>, Always, Always},
        {false, "DirDef", "dir_def", kText, &FtpMember<&FtpServerConfig::m_dir_def>, Always, Always},
        {false, "DirLog", "dir_log", kText, &FtpMember<&FtpServerConfig::m_dir_log>, Always, Always},
        {false, "DirScript", "dir_script", kText, &FtpMember<&FtpServerConfig::m_dir_script>, Always, Always},
        {false, "DirCert", "dir_cert", kText, &FtpMember<&FtpServerConfig::m_dir_cert>, Always, Always},
        {false, "UploadLog", "dump_logs", kFlag, &FtpMember<&FtpServerConfig::m_dump_logs>, Always, Always},
        {false, "HeaderOption", "header_option", kFlag, &FtpMember<&FtpServerConfig::m_header_option>, Always, Always},
        {false, "EnableAdvancedData", "enableAdvancedData", kFlag, &FtpMember<&FtpServerConfig::m_enableAdvancedData>,
         Always, Always},
        {false, "TwoStepsSendingDisabled", "two_steps_disabled", kFlag,
         &FtpMember<&FtpServerConfig::m_two_steps_disabled>, NotWebDav, NotWebDav},
        {false, "Login", "login", kEmptyText, &FtpMember<&FtpServerConfig::m_login>, Always, Always},
        {false, "Password", "password", kSecret, &FtpMember<&FtpServerConfig::m_password>, Always, Always},
        {false, "Port", "port", kNumber, &FtpMember<&FtpServerConfig::m_port>, Always, Always},
        {false, "SynchroniseCertificates", "synchronise_certificates", kFlag,
         &FtpMember<&FtpServerConfig::m_synchronise_certificates>, Always, Always},
        {false, "EuroDateFormat", "euro_date_format", kFlag, &FtpMember<&FtpServerConfig::m_euro_date_format>, Always,
         Always},
        {false, "WebServicesEnable", "web_services_enable", kFlag, &FtpMember<&FtpServerConfig::m_web_services_enable>,
         Always, Always},
        {false, "WebServicesUrl", "web_services_url", kEmptyText, &FtpMember<&FtpServerConfig::m_web_services_url>,
         Always, Always},
    };
    return keys;
}

// The protocol section of the MQTT-based types ("MQTT"/"MQTT2").
const std::vector<ServerKey>& MqttKeys() {
    // The order of the rows is the order of reading, of writing and of v1Keys. A new row needs a
    // kind that matches its member, a field name as checkFields gives it, and both conditions.
    static const std::vector<ServerKey> keys{
        {false, "Login", "login", kEmptyText, &MqttMember<&MqttServerConfig::m_login>, Always,
         +[](const ServerConfig& c) { return c.isMqttLoginAndPasswordMeaningful(); }},
        {false, "Password", "password", kSecret, &MqttMember<&MqttServerConfig::m_password>, Always,
         +[](const ServerConfig& c) { return c.isMqttLoginAndPasswordMeaningful(); }},
        {false, "Port", "port", kNumber, &MqttMember<&MqttServerConfig::m_port>, Always, Always},
        {false, "Timeout", "timeout", kNumber, &MqttMember<&MqttServerConfig::m_timeout>, Always, Always},
        {false, "ClientId", "clientId", kEmptyText, &MqttMember<&MqttServerConfig::m_clientId>, Always,
         +[](const ServerConfig& c) { return c.isMqttClientIdMeaningful(); }},
        {false, "KeepAlive", "keepAlive", kNumber, &MqttMember<&MqttServerConfig::m_keepAlive>, Always, Always},
        // Google's and Azure's brokers name the topics themselves.
        {false, "Topic", "data_topic",
         +[](const ServerConfig& c) {
             // The kind may change with the type here because both results stand for a std::string
             // member. The write condition leaves out Azure but not Google, so a Google record
             // writes its topic even when it is empty.
             return c.isMqttsForGcloud() || c.isMqttsForAzure() ? V1Kind::EmptyText : V1Kind::Text;
         },
         &MqttMember<&MqttServerConfig::m_data_topic>, Always,
         +[](const ServerConfig& c) { return c.isMqttTopicsMeaningfull(); }},
        {false, "QoS", "data_qos", kNumber, &MqttMember<&MqttServerConfig::m_data_qos>, Always, Always},
        {false, "ControlTopic", "ctrl_topic", kEmptyText, &MqttMember<&MqttServerConfig::m_ctrl_topic>, Always,
         +[](const ServerConfig& c) { return c.isMqttTopicsMeaningfull(); }},
        {false, "ResultTopic", "result_topic", kEmptyText, &MqttMember<&MqttServerConfig::m_result_topic>, Always,
         +[](const ServerConfig& c) { return c.isMqttTopicsMeaningfull(); }},
        {false, "AlarmTopic", "alarm_topic", kEmptyText, &MqttMember<&MqttServerConfig::m_alarm_topic>, Always,
         +[](const ServerConfig& c) { return c.isMqttTopicsMeaningfull(); }},
        {false, "EnableInvokeMethod", "enableInvokeMethod", kFlag, &MqttMember<&MqttServerConfig::m_enableInvokeMethod>,
         +[](const ServerConfig& c) { return c.isMqttEnableSubServicesMeaningfull(); },
         +[](const ServerConfig& c) { return c.isMqttEnableSubServicesMeaningfull(); }},
        {false, "EnableAlarmPost", "enableAlarmPost", kFlag, &MqttMember<&MqttServerConfig::m_enableAlarmPost>,
         +[](const ServerConfig& c) { return c.isMqttEnableSubServicesMeaningfull(); },
         +[](const ServerConfig& c) { return c.isMqttEnableSubServicesMeaningfull(); }},
        {false, "EnableAdvancedData", "enableAdvancedData", kFlag, &MqttMember<&MqttServerConfig::m_enableAdvancedData>,
         Always, Always},
        {false, "TlsVersion", "tlsVersion", kChoice, &MqttMember<&MqttServerConfig::m_tlsVersion>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttTlsVersionMeaningful()); },
         +[](const ServerConfig& c) { return c.isMqttTlsVersionMeaningful(); }},
        {false, "Insecure", "insecure", kFlag, &MqttMember<&MqttServerConfig::m_insecure>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttInsecureMeaningful()); },
         +[](const ServerConfig& c) { return c.isMqttInsecureMeaningful(); }},
        // Certificates are optional for a plain "mqtts" broker only.
        {false, "CaCertFile", "caCertFile",
         +[](const ServerConfig& c) { return c.m_serverType == "mqtts" ? V1Kind::EmptyText : V1Kind::Text; },
         &MqttMember<&MqttServerConfig::m_caCertFile>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCaCertFileMeaningful()); },
         +[](const ServerConfig& c) { return c.isMqttCaCertFileMeaningful(); }, true},
        {false, "CertFile", "certFile",
         +[](const ServerConfig& c) { return c.isMqttsForAws() ? V1Kind::Text : V1Kind::EmptyText; },
         &MqttMember<&MqttServerConfig::m_certFile>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCertFileMeaningful()); },
         +[](const ServerConfig& c) { return c.isMqttCertFileMeaningful(); }, true},
        {false, "KeyFile", "keyFile", kSecret, &MqttMember<&MqttServerConfig::m_keyFile>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttKeyFileMeaningful()); },
         +[](const ServerConfig& c) { return c.isMqttKeyFileMeaningful(); }, true},
        {false, "CloudSigningAlgo", "cloudSigningAlgo", kChoice, &MqttMember<&MqttServerConfig::m_cloudSigningAlgo>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCloudSigningAlgoMeaningfull()); },
         +[](const ServerConfig& c) { return c.isMqttCloudSigningAlgoMeaningfull(); }},
        {false, "CloudProjectId", "cloudProjectId", kText, &MqttMember<&MqttServerConfig::m_cloudProjectId>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCloudProjectIdMeaningfull()); },
         +[](const ServerConfig& c) { return c.isMqttCloudProjectIdMeaningfull(); }},
        {false, "CloudRegistry", "cloudRegistry", kText, &MqttMember<&MqttServerConfig::m_cloudRegistry>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCloudRegistryMeaningfull()); },
         +[](const ServerConfig& c) { return c.isMqttCloudRegistryMeaningfull(); }},
        {false, "CloudRegion", "cloudRegion", kText, &MqttMember<&MqttServerConfig::m_cloudRegion>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCloudRegionMeaningfull()); },
         +[](const ServerConfig& c) { return c.isMqttCloudRegionMeaningfull(); }},
        {false, "CloudDevice", "cloudDevice", kText, &MqttMember<&MqttServerConfig::m_cloudDevice>,
         +[](const ServerConfig& c) { return TlsAnd(c, c.isMqttCloudDeviceMeaningfull()); },
         +[](const ServerConfig& c) { return c.isMqttCloudDeviceMeaningfull(); }},
    };
    return keys;
}

const std::vector<ServerKey>& ProtocolKeys(const ServerConfig& c) {
    // The answer follows the type at the moment of the call, so it must be asked again once "Type"
    // has been read. A type that is not MQTT-based gets the file table, in step with
    // getProtocolConfigNameV1, which falls back to the FTP name.
    return c.isMqttBasedType() ? MqttKeys() : FileKeys();
}

std::vector<std::string> Interfaces() {
    return {SERVER_CONFIG_INTERFACE_ETHERNET, SERVER_CONFIG_INTERFACE_MODEM, SERVER_CONFIG_INTERFACE_SDCARD};
}

// The words a choice key takes for the record's server.
std::vector<std::string> ChoicesOf(const ServerConfig& c, const ServerKey& key) {
    // A std::string makes the comparisons below compare characters; two const char* would compare
    // addresses.
    const std::string field = key.field;
    if (field == "interface")
        return Interfaces();
    if (field == "serverType") {
        std::vector<std::string> types{"ftp", "sftp", SERVER_CONFIG_TYPE_WEBDAV};
        // Only the second server may be of an MQTT type: "mqtt" is among the words for "SERVER2"
        // and not among those for "SERVER".
        if (c.m_serverNumber == 1) {
            types.insert(types.end(), {"mqtt", "mqtts", SERVER_CONFIG_TYPE_MQTTS_FOR_AWS,
                                       SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD, SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE});
        }
        return types;
    }
    if (field == "tlsVersion")
        return {MQTTS_TLS_1_2, "tlsv1.1"};
    if (field == "cloudSigningAlgo")
        return {GCLOUD_ALGO_RS256, GCLOUD_ALGO_ES256};
    // loadV1Config asks for the words of each key it reads, whatever its kind; keys without a
    // fixed set get an empty list.
    return {};
}

// Copies the key's member of `from` into `to` (the same part, the same kind).
void CopyMember(const ServerKey& key, ServerConfig& to, ServerConfig& from) {
    // The source is taken by non-const reference only because "at" needs one; it is not changed.
    void* target = key.at(to);
    void* source = key.at(from);
    // Asking the target alone is enough: where a kind varies with the type, it varies between text
    // kinds, so the cast is the same for both records.
    switch (key.kind(to)) {
    case V1Kind::Number:
        *static_cast<int64_t*>(target) = *static_cast<int64_t*>(source);
        break;
    case V1Kind::Flag:
        *static_cast<bool*>(target) = *static_cast<bool*>(source);
        break;
    // Text, EmptyText, Secret and Choice all end here. A new kind held in another C++ type would
    // need its own case, here and in Write.
    default:
        *static_cast<std::string*>(target) = *static_cast<std::string*>(source);
        break;
    }
}

void PutText(UtilsCpp::JsonVal& section, const char* key, const std::string& value) {
    section.setAttribString(key, value);
}
void PutNumber(UtilsCpp::JsonVal& section, const char* key, int64_t value) {
    // Numbers are stored as decimal text, as the V1 tree holds text alone: port 8883 becomes
    // "8883".
    section.setAttribString(key, std::to_string(static_cast<long long>(value)));
}
void PutFlag(UtilsCpp::JsonVal& section, const char* key, bool value) {
    section.setAttribString(key, value ? "1" : "0");
}

// A key the type does not write is left out of the section altogether, not written empty. The
// record is non-const because "at" asks for it; nothing in it changes.
void Write(ServerConfig& c, const ServerKey& key, UtilsCpp::JsonVal& section) {
    if (!key.write(c))
        return;
    void* member = key.at(c);
    switch (key.kind(c)) {
    case V1Kind::Number:
        PutNumber(section, key.key, *static_cast<int64_t*>(member));
        break;
    case V1Kind::Flag:
        PutFlag(section, key.key, *static_cast<bool*>(member));
        break;
    default: {
        const std::string& text = *static_cast<std::string*>(member);
        // The cut applies to the text written; the member keeps what it holds.
        PutText(section, key.key, key.certificate ? CertificateFileOf(text) : text);
        break;
    }
    }
}

} // namespace

std::string ServerConfig::getServerConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("SERVER", m_serverNumber);
}
std::string ServerConfig::getFtpConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("FTP", m_serverNumber);
}
std::string ServerConfig::getHttpConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("HTTP", m_serverNumber);
}
std::string ServerConfig::getMqttConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("MQTT", m_serverNumber);
}
// Examples: "sftp" on server 0 gives "FTP", "webdav" on server 1 gives "HTTP2", "mqtts_aws" on
// server 1 gives "MQTT2". The interface plays no part, so an SD card record uses the section of
// its type.
std::string ServerConfig::getProtocolConfigNameV1() const {
    if (isMqttBasedType())
        return getMqttConfigNameV1();
    if (isWebDavType())
        return getHttpConfigNameV1();
    return getFtpConfigNameV1();
}

// Walks the server table, then the protocol table of the current type, and resolves each kind for
// this record. The result holds for that type only: after a change of m_serverType it must be
// asked again.
std::vector<platform::V1Key> ServerConfig::v1Keys() const {
    std::vector<platform::V1Key> keys;
    for (const std::vector<ServerKey>* table : {&ServerKeys(), &ProtocolKeys(*this)}) {
        for (const ServerKey& key : *table) {
            if (key.read(*this))
                keys.push_back({key.serverSection ? getServerConfigNameV1() : getProtocolConfigNameV1(), key.key,
                                key.kind(*this)});
        }
    }
    return keys;
}

// Works in steps whose order matters: keep a copy, read interface and type, then read the address
// and the protocol section that the type selects, fill in defaults for a changed type, put back
// bad certificate names, and last let checkFieldsOver judge the result, undoing one field at a
// time.
bool ServerConfig::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection, JsonValPtr configV1) {
    U_ASSERT(ftpConnection && configV1);
    // The record reads over itself as it is in force: a key the file leaves out keeps its field,
    // a refused value costs its key alone.
    ServerConfig inForce(m_serverNumber);
    // Must come before the first read, since the reads write straight into this record. The copy
    // serves to detect a change of type, to put single fields back and to restore the whole
    // record.
    inForce.copyFrom(*this);
    const std::string serverName = getServerConfigNameV1();
    // A null tree is handled like a tree without the section.
    JsonValPtr serverValue = configV1 ? configV1->getValue(serverName) : nullptr;
    if (!serverValue) {
        // Nothing of this server in the file: the record stays as it is.
        platform::V1Section(ftpConnection, serverName, nullptr)
            .note(serverName + "_Enabled is missing: the settings in force are kept");
        return false;
    }
    // This object stays open to the end: refusals gathered while reading and those added by the
    // later checks are counted together in the return value.
    platform::V1Section server(ftpConnection, serverName, serverValue);
    for (const ServerKey& key : ServerKeys()) {
        if (key.field == std::string("address"))
            continue; // read below, into the part of the type read
        // Writes into the member itself, so once "Type" is taken, the calls that depend on the
        // type already answer for the new one.
        server.read({serverName, key.key, key.kind(*this)}, key.at(*this), ChoicesOf(*this, key));
    }
    // Valid only here, after the server section has been read; a refused "Type" leaves the old
    // value and counts as no change.
    const bool typeChanged = m_serverType != inForce.m_serverType;

    // The name follows the type just read: an "ftp" record of server 1 whose file says "mqtts"
    // reads "MQTT2", not "FTP2".
    const std::string protocolName = getProtocolConfigNameV1();
    platform::V1Section protocol(ftpConnection, protocolName, configV1->getValue(protocolName));
    for (const std::vector<ServerKey>* table : {&ServerKeys(), &ProtocolKeys(*this)}) {
        for (const ServerKey& key : *table) {
            // Interface and type were read above; of the server table, only the address is left
            // for this pass.
            if (table == &ServerKeys() && key.field != std::string("address"))
                continue;
            if (!key.read(*this))
                continue;
            platform::V1Section& section = key.serverSection ? server : protocol;
            section.read({section.name(), key.key, key.kind(*this)}, key.at(*this), ChoicesOf(*this, key));
        }
    }
    // A type the file changes brings its own defaults for what the file leaves out: an MQTT port
    // 1883 does not follow a change to mqtts.
    if (typeChanged) {
        // The part must match the type now in force; the port of the other part stays as it was.
        int64_t& port = isMqttBasedType() ? m_mqtt.m_port : m_ftp.m_port;
        if (!protocol.has("Port"))
            port = getDefaultPort();
        // Covers a record coming from a flavour whose topic may stand empty. A topic that already
        // has a text is kept, and Google and Azure are left out because an empty topic suits them.
        if (isMqttTopicsMeaningfull() && !isMqttsForGcloud() && m_mqtt.m_data_topic.empty() && !protocol.has("Topic"))
            m_mqtt.m_data_topic = MQTT_DEFAULT_DATA_TOPIC;
    }
    // Certificate fields name files of our certificate folder: a path ("/" or "..") could reach
    // any file of the board.
    if (isMqttsType()) {
        for (const ServerKey& key : MqttKeys()) {
            // The order of the test matters: the cast to std::string is right for certificate
            // rows, while other rows may hold a number or a flag.
            if (!key.certificate || isCertificateFileName(*static_cast<std::string*>(key.at(*this))))
                continue;
            protocol.refuse(key.key, "a file name of the certificate folder expected",
                            key.kind(*this) != V1Kind::Secret);
            // Done before the checks below, because checkFields leaves the certificate fields to
            // checks of their own.
            CopyMember(key, *this, inForce);
        }
    }
    // A server's section reaches the control channel as the web settings do: a field refused
    // there goes back to the value in force, then to the type's default when the one in force
    // does not suit the type the file gives.
    ServerConfig defaults(m_serverNumber);
    // The type is set first: getDefaultPort answers from it, and "at" uses it to find the part
    // that holds the address. Other fields keep the values the constructor gave them.
    defaults.m_serverType = m_serverType;
    defaults.m_interface = m_interface;
    // Both parts get the port, as only the one of the current type is read from here. Without this
    // the MQTT part would offer 1883 to an "mqtts" server.
    defaults.m_mqtt.m_port = defaults.m_ftp.m_port = defaults.getDefaultPort();
    // Holds a field's name once for each time it was put back, so counting a name tells which
    // fallback comes next.
    std::vector<std::string> restored;
    // checkFieldsOver stops at the first field it refuses, so each round repairs one field and
    // asks again. The loop ends when the check passes or when nothing is left to try.
    for (size_t round = 0;; ++round) {
        std::string refusedField;
        std::string rule;
        try {
            // What the file leaves as it stands in force is not judged (a value stored before a
            // check refused it stays, held where it is used).
            checkFieldsOver(&inForce);
            break;
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            // Stays empty when the exception names no key; no row matches then, and the whole
            // record is restored below.
            refusedField = refusedKey(e);
            const std::string text = e.GetMessage();
            // Keeps what follows the first ": ", as the key is reported separately; a message
            // without that mark is used whole.
            const size_t colon = text.find(": ");
            rule = colon == std::string::npos ? text : text.substr(colon + 2);
        }
        // Searches the tables of the type as it stands now. Field names such as "port" occur in
        // both protocol tables, but only one of these is searched, so the match is in the part
        // being judged.
        const ServerKey* found = nullptr;
        for (const std::vector<ServerKey>* table : {&ServerKeys(), &ProtocolKeys(*this)}) {
            for (const ServerKey& key : *table) {
                if (found == nullptr && refusedField == key.field)
                    found = &key;
            }
        }
        const size_t times = static_cast<size_t>(std::count(restored.begin(), restored.end(), refusedField));
        // Gives up on an unknown field or one refused after both fallbacks. As no field can be put
        // back more than twice, the loop is bound to end; the round count is a second limit.
        if (found == nullptr || times >= 2 || round > 2 * (ServerKeys().size() + MqttKeys().size())) {
            // Nothing left to put back: the record in force stays whole.
            copyFrom(inForce);
            platform::V1Section(ftpConnection, serverName, nullptr).refuse(refusedField, rule, false);
            return false;
        }
        platform::V1Section& section = found->serverSection ? server : protocol;
        // A field is reported at its first refusal only; the second step, to the default, adds no
        // further report.
        if (times == 0)
            section.refuse(found->key, rule, found->kind(*this) != V1Kind::Secret);
        // Example: the type changes from "mqtts" to "ftp", the file gives "../x" as data folder
        // and the FTP part held "DATA". Round 0 puts back "DATA", round 1 refuses it as not
        // absolute and sets "/DATA", round 2 passes. With the type unchanged, "DATA" would be
        // accepted in round 1, as it stands in force.
        CopyMember(*found, *this, times == 0 ? inForce : defaults);
        restored.push_back(refusedField);
    }
    // One refused key in either section makes the result false, although the other keys were taken
    // and stay in the record.
    const bool allTaken = server.refused().empty() && protocol.refused().empty();
    // Comes last, when the type is settled: the tables read some keys that do not apply to the
    // flavour, such as "Login" for AWS, and these are brought into line here.
    setCoherentConfig();
    return allTaken;
}

// Only the section of the current type is written. One that the tree already holds for another
// type, say "FTP2" beside a new "MQTT2", is not touched.
void ServerConfig::saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection, JsonValPtr configV1) {
    U_ASSERT(ftpConnection && configV1);
    U_ASSERT(checkParamsValid());
    if (!configV1)
        return;
    // Starts from an empty object rather than the section in the tree, so keys the type does not
    // write cannot linger from an earlier save.
    auto protocol = std::make_shared<UtilsCpp::JsonVal>();
    for (const ServerKey& key : ProtocolKeys(*this))
        Write(*this, key, *protocol);
    configV1->setAttribObject(getProtocolConfigNameV1(), protocol);

    auto server = std::make_shared<UtilsCpp::JsonVal>();
    // All three server keys are written for each type; the address comes from the part the type
    // puts in force.
    for (const ServerKey& key : ServerKeys())
        Write(*this, key, *server);
    configV1->setAttribObject(getServerConfigNameV1(), server);
}

} // namespace rsi
