/*
 * Binds a remote server's settings to their JSON keys, reads and copies them, judges their values
 * and answers what the chosen type implies. A ServerConfig carries a file-transfer part and an
 * MQTT part side by side, and the server type decides which one the getters and checks look at.
 * checkFieldsOver lists the keys a save leaves as they were, then runs checkFields, whose helpers
 * all report through Refuse; the list reaches Refuse through a thread-local pointer. copyFrom
 * lifts the numeric bounds that rangeOf otherwise gives. setCoherentConfig resets the MQTT fields
 * the type does not use and checkParamsValid tests for the same state, so the two must change
 * together.
 */
#include "settings/ServerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"
#include "gateway/NtpOutput.h"
#include "settings/RecordFields.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace rsi {

namespace {

using UtilsCpp::JsonFields;

using platform::BindField;

// The values a field of a fixed set may take, in the order a refusal names them.
using ValueSet = std::initializer_list<const char*>;

// An initializer_list does not own its elements. These lists are namespace constants, so the
// arrays behind them last as long as the program and a ValueSet can be passed by value.
constexpr ValueSet kTypes = {"ftp", "sftp", "webdav", "mqtt", "mqtts", "mqtts_aws", "mqtts_gcloud", "mqtts_azure"};
constexpr ValueSet kInterfaces = {SERVER_CONFIG_INTERFACE_MODEM, SERVER_CONFIG_INTERFACE_ETHERNET,
                                  SERVER_CONFIG_INTERFACE_SDCARD};
constexpr ValueSet kTlsVersions = {MQTTS_TLS_1_2, "tlsv1.1"};
constexpr ValueSet kSigningAlgos = {GCLOUD_ALGO_RS256, GCLOUD_ALGO_ES256};

// Compares the characters, not the pointers, and exactly: "FTP" is not "ftp".
bool IsOneOf(const std::string& value, ValueSet set) {
    for (const char* known : set) {
        if (value == known)
            return true;
    }
    return false;
}

// The yes-or-no form for checkParamsValid; checkFields goes through CheckOneOf with the same list,
// so that a refusal can name the choices.
bool IsKnownType(const std::string& type) {
    return IsOneOf(type, kTypes);
}

// Refuse and refusedKey must pass the same record name, since the second looks for the key in what
// the first raised.
constexpr char kRecord[] = "server";

// The keys the check running on this thread leaves unjudged (checkFieldsOver); null judges all.
thread_local const std::vector<std::string>* t_unjudged = nullptr;

// Refuses the key's value, unless the check leaves that key unjudged: then it returns, and the
// check goes on with the next rule.
void Refuse(const char* key, const std::string& rule) {
    // std::find compares each std::string with the text of the key, so the caller's pointer need
    // not be the one the list was built from.
    if (t_unjudged != nullptr && std::find(t_unjudged->begin(), t_unjudged->end(), key) != t_unjudged->end())
        return;
    platform::RefuseField(kRecord, key, rule);
}

// Takes the address bare or in the brackets of a URL: "::1" and "[::1]" are both accepted, "[]" is
// not because nothing is left between the brackets.
bool IsIpv6(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // inet_pton needs a terminated string and a string_view has no terminator. The zeroed buffer
    // supplies it, provided the text is shorter than the buffer, which the next test ensures.
    char buffer[INET6_ADDRSTRLEN + 1] = {};
    if (text.empty() || text.size() >= sizeof buffer)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    in6_addr address{};
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

// Empty, a host name, a dotted IPv4 address or an IPv6 address: what goes after the scheme of the
// server's URL or to the broker, never a scheme, a path, credentials or a port of its own.
bool IsServerAddress(const std::string& address) {
    // Empty passes because a server without an address is simply not enabled (isEnabled).
    return address.empty() || TimeMod::IsValidNtpHost(address) || IsIpv6(address);
}

// "/" then names, none of them "..": a folder of the server, never one above its root.
bool IsServerFolder(const std::string& folder) {
    // An empty folder is refused here as well; the root is written "/".
    if (folder.empty() || folder.front() != '/')
        return false;
    // Walks the names between the slashes. For "/a/../b" the first name runs from 1 to 2 ("a"),
    // the next from 3 to 5 (".."), and the folder is refused. Only a whole name counts, so "/a..b"
    // passes.
    size_t start = 1;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        if (std::string_view(folder).substr(start, end - start) == "..")
            return false;
        // Steps over the slash. After the last name, end is the size, so start becomes size plus
        // one and the loop ends; with "<=" a trailing slash yields one last empty name, which is
        // harmless.
        start = end + 1;
    }
    return true;
}

// The length is tested first, so that a text shorter than the prefix is a plain no.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && UtilsCpp::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Empty, or "http://" or "https://" followed by a host (its port and path may follow).
bool IsWebServicesUrl(const std::string& url) {
    if (url.empty())
        return true;
    std::string_view rest(url);
    // The counts removed below are the lengths of the two prefixes, 8 and 7, and must follow them
    // if they change.
    if (StartsWithNoCase(rest, "https://"))
        rest.remove_prefix(8);
    else if (StartsWithNoCase(rest, "http://"))
        rest.remove_prefix(7);
    else
        return false;
    const std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    if (!host.empty() && host.front() == '[')
        return IsIpv6(rest.substr(0, rest.find(']') + 1));
    return TimeMod::IsValidNtpHost(host);
}

using NamedText = std::pair<const char*, const std::string*>;

// Takes pointers to the texts, so nothing is copied; the list serves only during the call.
void CheckTexts(std::initializer_list<NamedText> texts) {
    for (const auto& [key, text] : texts) {
        if (platform::HasControlCharacter(*text))
            Refuse(key, "control characters are not allowed");
    }
}

// Refused with the allowed values, the way a user can pick one from the message.
void CheckOneOf(const char* key, const std::string& value, ValueSet set) {
    if (IsOneOf(value, set))
        return;
    std::string rule = "one of";
    // Blank before the first value and a comma before the others, which gives: one of "ftp",
    // "sftp", "webdav" and so on, then "expected".
    const char* separator = " ";
    for (const char* known : set) {
        rule += separator;
        rule += '"';
        rule += known;
        rule += '"';
        separator = ", ";
    }
    Refuse(key, rule + " expected");
}

// A TCP port (RFC 793): 16 bits, 0 reserved.
constexpr UtilsCpp::FieldRange kPortRange = {1, 65535};

// The bounds of the file-transfer part, and of whatever part does not override rangeOf.
const UtilsCpp::KeyedRange kBaseRanges[] = {{"port", kPortRange}};

// MqttServerConfig::rangeOf looks in this table alone and does not fall back on the base one, so
// the port has to be listed again.
const UtilsCpp::KeyedRange kMqttRanges[] = {
    {"port", kPortRange},
    // Every wait of the client is this long; an hour is the longest a publisher waits for a
    // connection of the permanent service.
    {"timeout", {1, ServerConfig::kMaxTimeoutS}},
    // MQTT 3.1.1 (3.1.2.10): a 16-bit count of seconds; the client library refuses 1 to 4 and we
    // never turn the keep-alive off.
    {"keepAlive", {ServerConfig::kMinKeepAliveS, 65535}},
    // MQTT 3.1.1 (4.3): at most once, at least once, exactly once.
    {"data_qos", {0, 2}},
};

// Within the bounds the part's own table gives the key.
void CheckRange(const BaseServerConfig& part, const char* key, int64_t value) {
    // rangeOf gives null for a key without bounds and for every key while the part is being
    // copied. A check must therefore name a key of the part's table and never run during copyFrom.
    const UtilsCpp::FieldRange* range = part.rangeOf(key);
    U_ASSERT(range != nullptr);
    if (range == nullptr || range->holds(static_cast<double>(value)))
        return;
    // The bounds are stored as floating-point numbers; the casts make the message read "1 to 65535
    // expected".
    Refuse(key, std::to_string(static_cast<int64_t>(range->min)) + " to " +
                    std::to_string(static_cast<int64_t>(range->max)) + " expected");
}

// The rules both parts share. Login and password are free text apart from control characters, and
// an empty address is accepted.
void CheckCommon(const BaseServerConfig& part) {
    CheckTexts({{"address", &part.m_address}, {"login", &part.m_login}, {"password", &part.m_password}});
    if (!IsServerAddress(part.m_address))
        Refuse("address", "a host name or an IP address expected");
    CheckRange(part, "port", part.m_port);
}

// MQTT 3.1.1 (4.7.1): a topic a message is published on holds no wildcard. Commands run only
// from the one topic in force: as control topic, "#" would run what anyone publishes on the
// broker, "a/+" what comes on any of its branches.
void CheckTopics(const MqttServerConfig& m) {
    const NamedText topics[] = {{"data_topic", &m.m_data_topic},
                                {"ctrl_topic", &m.m_ctrl_topic},
                                {"result_topic", &m.m_result_topic},
                                {"alarm_topic", &m.m_alarm_topic}};
    // An empty topic passes: it holds no wildcard.
    for (const auto& [key, topic] : topics) {
        if (HasTopicWildcard(*topic))
            Refuse(key, "a topic without the wildcards \"+\" and \"#\" expected");
    }
}

// Called for every MQTT type, whichever of its other fields that type uses.
void CheckMqttNumbers(const MqttServerConfig& m) {
    CheckRange(m, "timeout", m.m_timeout);
    CheckRange(m, "keepAlive", m.m_keepAlive);
    CheckRange(m, "data_qos", m.m_data_qos);
}

// The stored port of `part`, when the file gives one its bounds refuse.
bool StoredPortRefused(const BaseServerConfig& part, const std::shared_ptr<UtilsCpp::JsonVal>& stored) {
    // Works on the JSON as read, not on m_port, because the member no longer tells what the file
    // said. An absent or null port counts as not given and so is not refused.
    const std::shared_ptr<UtilsCpp::JsonVal> port = stored ? stored->getValue("port") : nullptr;
    if (!port || port->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return false;
    const bool number = port->m_type == UtilsCpp::JsonVal::TYPE_NUMBER || port->m_type == UtilsCpp::JsonVal::TYPE_DOUBLE;
    // A port of another kind is refused even if it is a text of digits such as "21". rangeOf is
    // dereferenced without a test, so the part must not be in the copying state here.
    return !number || !part.rangeOf("port")->holds(port->getDouble(0));
}

// The keys under which `part` holds what `inForce` holds.
template <class Part> std::vector<std::string> UnchangedKeys(const Part& part, const Part& inForce) {
    // The JSON forms compare every member whatever its kind; the copies are for toJsonVal.
    Part mine;
    // Goes through copyFrom into a freshly constructed part, whose own constructor has bound its
    // fields to its own members.
    mine.copyFrom(part);
    Part was;
    was.copyFrom(inForce);
    const std::shared_ptr<UtilsCpp::JsonVal> now = mine.toJsonVal();
    const std::shared_ptr<UtilsCpp::JsonVal> before = was.toJsonVal();
    std::vector<std::string> keys;
    for (const auto& [key, member] : now->m_attribs) {
        const std::shared_ptr<UtilsCpp::JsonVal> old = before->getValue(key.view());
        // Compares the serialised texts, so one test serves strings, numbers and booleans. A key
        // missing on either side is not listed and will be judged.
        if (member && old && member->toJson() == old->toJson())
            keys.emplace_back(key.view());
    }
    return keys;
}

} // namespace

// Each key is bound to the address of a member of this very object, and the key is also the name
// the checks pass to Refuse and rangeOf; renaming one means renaming it in all these places.
BaseServerConfig::BaseServerConfig(int64_t defaultPort) : m_port(defaultPort) {
    BindField(m_fields, "address", UtilsCpp::FIELD_STRING, &m_address);
    BindField(m_fields, "port", UtilsCpp::FIELD_INT64, &m_port);
    BindField(m_fields, "login", UtilsCpp::FIELD_STRING, &m_login);
    BindField(m_fields, "password", UtilsCpp::FIELD_STRING, &m_password);
    BindField(m_fields, "enableAdvancedData", UtilsCpp::FIELD_BOOL, &m_enableAdvancedData);
}

const UtilsCpp::FieldRange* BaseServerConfig::rangeOf(std::string_view key) const {
    // Null means no bounds. ServerConfig::copyFrom sets the flag so that an out-of-range number is
    // carried over as it is.
    return m_copying ? nullptr : UtilsCpp::RangeOfKey(kBaseRanges, key);
}

const UtilsCpp::FieldRange* MqttServerConfig::rangeOf(std::string_view key) const {
    return m_copying ? nullptr : UtilsCpp::RangeOfKey(kMqttRanges, key);
}

// This part also serves "sftp" and "webdav", whose usual ports are 22 and 443; 21 is only the
// value before anything is read. getDefaultPort knows the port by type.
FtpServerConfig::FtpServerConfig() : BaseServerConfig(21) {
    BindField(m_fields, "two_steps_disabled", UtilsCpp::FIELD_BOOL, &m_two_steps_disabled);
    BindField(m_fields, "dir_config", UtilsCpp::FIELD_STRING, &m_dir_config);
    BindField(m_fields, "dir_data", UtilsCpp::FIELD_STRING, &m_dir_data);
    BindField(m_fields, "dir_alarm", UtilsCpp::FIELD_STRING, &m_dir_alarm);
    BindField(m_fields, "dir_cmd", UtilsCpp::FIELD_STRING, &m_dir_cmd);
    BindField(m_fields, "dir_log", UtilsCpp::FIELD_STRING, &m_dir_log);
    BindField(m_fields, "dir_def", UtilsCpp::FIELD_STRING, &m_dir_def);
    BindField(m_fields, "dir_bin", UtilsCpp::FIELD_STRING, &m_dir_bin);
    BindField(m_fields, "dir_script", UtilsCpp::FIELD_STRING, &m_dir_script);
    BindField(m_fields, "dir_cert", UtilsCpp::FIELD_STRING, &m_dir_cert);
    BindField(m_fields, "header_option", UtilsCpp::FIELD_BOOL, &m_header_option);
    BindField(m_fields, "dump_logs", UtilsCpp::FIELD_BOOL, &m_dump_logs);
    BindField(m_fields, "synchronise_certificates", UtilsCpp::FIELD_BOOL, &m_synchronise_certificates);
    BindField(m_fields, "euro_date_format", UtilsCpp::FIELD_BOOL, &m_euro_date_format);
    BindField(m_fields, "web_services_enable", UtilsCpp::FIELD_BOOL, &m_web_services_enable);
    BindField(m_fields, "web_services_url", UtilsCpp::FIELD_STRING, &m_web_services_url);
}

// 1883 is the port of plain MQTT; the TLS flavours share this part although getDefaultPort gives
// them 8883.
MqttServerConfig::MqttServerConfig() : BaseServerConfig(1883) {
    BindField(m_fields, "clientId", UtilsCpp::FIELD_STRING, &m_clientId);
    BindField(m_fields, "timeout", UtilsCpp::FIELD_INT64, &m_timeout);
    BindField(m_fields, "keepAlive", UtilsCpp::FIELD_INT64, &m_keepAlive);
    BindField(m_fields, "tlsVersion", UtilsCpp::FIELD_STRING, &m_tlsVersion);
    BindField(m_fields, "caCertFile", UtilsCpp::FIELD_STRING, &m_caCertFile);
    BindField(m_fields, "certFile", UtilsCpp::FIELD_STRING, &m_certFile);
    BindField(m_fields, "keyFile", UtilsCpp::FIELD_STRING, &m_keyFile);
    BindField(m_fields, "cloudSigningAlgo", UtilsCpp::FIELD_STRING, &m_cloudSigningAlgo);
    BindField(m_fields, "insecure", UtilsCpp::FIELD_BOOL, &m_insecure);
    BindField(m_fields, "cloudProjectId", UtilsCpp::FIELD_STRING, &m_cloudProjectId);
    BindField(m_fields, "cloudRegistry", UtilsCpp::FIELD_STRING, &m_cloudRegistry);
    BindField(m_fields, "cloudRegion", UtilsCpp::FIELD_STRING, &m_cloudRegion);
    BindField(m_fields, "cloudDevice", UtilsCpp::FIELD_STRING, &m_cloudDevice);
    BindField(m_fields, "data_topic", UtilsCpp::FIELD_STRING, &m_data_topic);
    BindField(m_fields, "data_qos", UtilsCpp::FIELD_INT64, &m_data_qos);
    BindField(m_fields, "ctrl_topic", UtilsCpp::FIELD_STRING, &m_ctrl_topic);
    BindField(m_fields, "result_topic", UtilsCpp::FIELD_STRING, &m_result_topic);
    BindField(m_fields, "alarm_topic", UtilsCpp::FIELD_STRING, &m_alarm_topic);
    BindField(m_fields, "enableInvokeMethod", UtilsCpp::FIELD_BOOL, &m_enableInvokeMethod);
    BindField(m_fields, "enableAlarmPost", UtilsCpp::FIELD_BOOL, &m_enableAlarmPost);
}

// The number counts from 0 and the name from 1: number 0 is "server1". m_serverNumber is not bound
// to a key, so it is neither read from nor written to the record's JSON by these bindings.
ServerConfig::ServerConfig(int serverNumber)
    : platform::JsonConfig("server" + std::to_string(serverNumber + 1)), m_serverNumber(serverNumber) {
    BindField(m_fields, "interface", UtilsCpp::FIELD_STRING, &m_interface);
    BindField(m_fields, "serverType", UtilsCpp::FIELD_STRING, &m_serverType);
    // Both parts are bound as nested maps whatever the type, so settings of the part not in use
    // keep their place in the record.
    m_fields["ftp"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_ftp));
    m_fields["mqtt"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_mqtt));
}

std::string ServerConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    // The base read comes first: the type it fills in decides below which part and which default
    // port apply.
    const std::string problem = platform::JsonConfig::fromJsonVal(value);
    // The repair of the port applies only while a StoredTextsAsUsed scope is active; any other
    // read ends here.
    if (!UtilsCpp::StoredTextsAsUsed::active() || !value)
        return problem;
    BaseServerConfig& part = isMqttBasedType() ? static_cast<BaseServerConfig&>(m_mqtt) : m_ftp;
    const int64_t typesPort = getDefaultPort();
    // Replaces a refused port by that of the type: an "mqtts" record stored with port 70000 gets
    // 8883, not the constructor's 1883. An unknown type has default 0 and leaves the port alone.
    // The returned problem text does not mention the replacement.
    if (typesPort != 0 && StoredPortRefused(part, value->getValue(isMqttBasedType() ? "mqtt" : "ftp")))
        part.m_port = typesPort;
    return problem;
}

void ServerConfig::copyFrom(const UtilsCpp::JsonFields& other) {
    {
        // A copy, not a read: a number the doors' checks are yet to refuse stays for them to see.
        m_ftp.m_copying = m_mqtt.m_copying = true;
        // Clears the flags in a destructor, so the bounds return even if the base copy throws.
        struct Bounded {
            ServerConfig& record;
            ~Bounded() { record.m_ftp.m_copying = record.m_mqtt.m_copying = false; }
        } bounded{*this};
        UtilsCpp::JsonFields::copyFrom(other);
    }
    // The number is not among the bound fields, so the base copy does not carry it. The fields are
    // already copied when a source of another class is reported here; the record then keeps its
    // own number.
    const auto* server = dynamic_cast<const ServerConfig*>(&other);
    if (server == nullptr) {
        U_ASSERT(false);
        return;
    }
    m_serverNumber = server->m_serverNumber;
}

// Built from the present number, so after copyFrom the record goes by the name of its source.
std::string ServerConfig::getConfigName() const {
    return "server" + std::to_string(m_serverNumber + 1);
}

// Empty means no file is chosen.
bool ServerConfig::isCertificateFileName(const std::string& name) {
    return name.empty() || U_FileNameIsPlain(name);
}

// The cloud flavours count as MQTT over TLS too, so a caller need not ask for each.
bool ServerConfig::isMqttsType() const {
    return m_serverType == "mqtts" || isMqttsForAws() || isMqttsForGcloud() || isMqttsForAzure();
}

bool ServerConfig::isFileBasedType() const {
    return isFtpType() || isSftpType() || isWebDavType();
}

// WebDAV is spoken over HTTPS here, hence its prefix. Plain "mqtt" and the file types are tested
// first, and what remains must be a TLS flavour; a type that is none of these trips the assertion.
std::string ServerConfig::getSchemePrefix() const {
    if (isFtpType())
        return "ftp://";
    if (isSftpType())
        return "sftp://";
    if (isWebDavType())
        return "https://";
    if (isMqttType())
        return "mqtt://";
    U_ASSERT(isMqttsType());
    return "mqtts://";
}

// Returns 0 for a type it does not know; fromJsonVal relies on that to tell that there is no port
// to put in.
int64_t ServerConfig::getDefaultPort() const {
    if (isFtpType())
        return 21;
    if (isSftpType())
        return 22;
    if (isWebDavType())
        return 443;
    if (isMqttType())
        return 1883;
    if (isMqttsType())
        return 8883;
    return 0;
}

std::string ServerConfig::getServerAddress() const {
    return isMqttBasedType() ? m_mqtt.m_address : m_ftp.m_address;
}

std::string ServerConfig::getLogin() const {
    return isMqttBasedType() ? m_mqtt.m_login : m_ftp.m_login;
}

// A file-based type on the SD card needs no address, as no server is contacted by name; an MQTT
// type needs one whatever the interface.
bool ServerConfig::isEnabled() const {
    if (isMqttBasedType())
        return !m_mqtt.m_address.empty();
    return isSDCardInterface() || !m_ftp.m_address.empty();
}

bool ServerConfig::isMqttWebServiceEnabled() const {
    return isMqttBasedType() && (m_mqtt.m_enableInvokeMethod || m_mqtt.m_enableAlarmPost);
}

// File names left over in a record of a type without TLS do not count.
bool ServerConfig::hasCertificates() const {
    return isMqttsType() && (!m_mqtt.m_caCertFile.empty() || !m_mqtt.m_certFile.empty() || !m_mqtt.m_keyFile.empty());
}

// Lists each file once, in the order CA, certificate, key. With "a.pem" as CA and certificate and
// "k.pem" as key, the result is "a.pem", "k.pem". Empty names are left out.
std::vector<std::string> ServerConfig::getCertificateFiles() const {
    std::vector<std::string> files;
    if (!isMqttsType())
        return files;
    const std::string& ca = m_mqtt.m_caCertFile;
    const std::string& cert = m_mqtt.m_certFile;
    const std::string& key = m_mqtt.m_keyFile;
    if (!ca.empty())
        files.push_back(ca);
    if (!cert.empty() && cert != ca)
        files.push_back(cert);
    if (!key.empty() && key != cert && key != ca)
        files.push_back(key);
    return files;
}

// Server number 0 works in the directories ending in 1, number 1 in those ending in 2, matching
// getConfigName.
std::vector<std::string> ServerConfig::getLocalWorkingDirs() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    const std::string n = m_serverNumber == 0 ? "1" : "2";
    return {"./data/ftp" + n, "./data/log" + n, "./data/acq" + n, "./data/ack" + n};
}

// Must name the same directory as the second entry of getLocalWorkingDirs.
std::string ServerConfig::getLocalLogDir() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return m_serverNumber == 0 ? "./data/log1" : "./data/log2";
}

// For a file-based type only the type itself is tested. For MQTT every rule but the last has one
// shape: the type uses the field, or the field holds its neutral value, which is the state
// setCoherentConfig produces.
bool ServerConfig::checkParamsValid() const {
    if (!IsKnownType(m_serverType))
        return false;
    if (!isMqttBasedType())
        return true;
    const MqttServerConfig& m = m_mqtt;
    // All rules are evaluated before any is reported; they only read, so their order affects
    // nothing but the reports. Plain "mqtt" may keep any TLS version. The last rule concerns the
    // form of the file names, which setCoherentConfig does not alter.
    const bool rules[] = {
        isMqttLoginAndPasswordMeaningful() || (m.m_login.empty() && m.m_password.empty()),
        isMqttTlsVersionMeaningful() || isMqttType() || m.m_tlsVersion == MQTTS_TLS_1_2,
        isMqttInsecureMeaningful() || !m.m_insecure,
        isMqttCertFileMeaningful() || m.m_certFile.empty(),
        isMqttKeyFileMeaningful() || m.m_keyFile.empty(),
        isMqttCaCertFileMeaningful() || m.m_caCertFile.empty(),
        isMqttClientIdMeaningful() || m.m_clientId.empty(),
        isMqttTopicsMeaningfull() ||
            (m.m_data_topic.empty() && m.m_ctrl_topic.empty() && m.m_result_topic.empty() && m.m_alarm_topic.empty()),
        isMqttCloudSigningAlgoMeaningfull() || m.m_cloudSigningAlgo.empty(),
        isMqttCloudProjectIdMeaningfull() || m.m_cloudProjectId.empty(),
        isMqttCloudRegistryMeaningfull() || m.m_cloudRegistry.empty(),
        isMqttCloudRegionMeaningfull() || m.m_cloudRegion.empty(),
        isMqttCloudDeviceMeaningfull() || m.m_cloudDevice.empty(),
        isCertificateFileName(m.m_caCertFile) && isCertificateFileName(m.m_certFile) &&
            isCertificateFileName(m.m_keyFile),
    };
    bool valid = true;
    for (bool rule : rules) {
        valid = valid && rule;
        // From the first broken rule on, every rule reports.
        U_ASSERT(valid);
    }
    return valid;
}

// Judges the record's own two fields, then only the part its type uses; what the other part holds
// cannot stop a save.
void ServerConfig::checkFields() const {
    CheckTexts({{"interface", &m_interface}, {"serverType", &m_serverType}});
    CheckOneOf("interface", m_interface, kInterfaces);
    // A record derived for other file sources (a firmware download over HTTP) names its own
    // file-based types.
    if (!isFileBasedType())
        CheckOneOf("serverType", m_serverType, kTypes);
    if (isMqttBasedType()) {
        const MqttServerConfig& m = m_mqtt;
        CheckCommon(m);
        // The certificate fields name files of the board (isCertificateFileName), never sent.
        CheckTexts({{"clientId", &m.m_clientId},
                    {"tlsVersion", &m.m_tlsVersion},
                    {"cloudSigningAlgo", &m.m_cloudSigningAlgo},
                    {"cloudProjectId", &m.m_cloudProjectId},
                    {"cloudRegistry", &m.m_cloudRegistry},
                    {"cloudRegion", &m.m_cloudRegion},
                    {"cloudDevice", &m.m_cloudDevice},
                    {"data_topic", &m.m_data_topic},
                    {"ctrl_topic", &m.m_ctrl_topic},
                    {"result_topic", &m.m_result_topic},
                    {"alarm_topic", &m.m_alarm_topic}});
        CheckTopics(m);
        CheckMqttNumbers(m);
        // Asked of the flavours that use them; the others have them forced by setCoherentConfig.
        if (isMqttTlsVersionMeaningful())
            CheckOneOf("tlsVersion", m.m_tlsVersion, kTlsVersions);
        if (isMqttCloudSigningAlgoMeaningfull())
            CheckOneOf("cloudSigningAlgo", m.m_cloudSigningAlgo, kSigningAlgos);
        // The folder and web service rules below belong to the file-based types.
        return;
    }
    const FtpServerConfig& f = m_ftp;
    CheckCommon(f);
    const NamedText folders[] = {
        {"dir_config", &f.m_dir_config}, {"dir_data", &f.m_dir_data},     {"dir_alarm", &f.m_dir_alarm},
        {"dir_cmd", &f.m_dir_cmd},       {"dir_log", &f.m_dir_log},       {"dir_def", &f.m_dir_def},
        {"dir_bin", &f.m_dir_bin},       {"dir_script", &f.m_dir_script}, {"dir_cert", &f.m_dir_cert},
    };
    // Unlike the other texts, a folder has two rules. Both carry the same key, so an unjudged
    // folder skips both. An empty folder name is refused, for it does not start with "/".
    for (const auto& [key, folder] : folders) {
        if (platform::HasControlCharacter(*folder))
            Refuse(key, "control characters are not allowed");
        if (!IsServerFolder(*folder))
            Refuse(key, "an absolute path without \"..\" expected");
    }
    CheckTexts({{"web_services_url", &f.m_web_services_url}});
    // Judged even when web services are switched off.
    if (!IsWebServicesUrl(f.m_web_services_url))
        Refuse("web_services_url", "empty or an http:// or https:// URL expected");
}

// Lets a save through when a value already in force breaks a rule but was not touched. If the
// record in force has "a/+" as data topic and only the timeout changes, "data_topic" is unjudged
// and the timeout is still checked.
void ServerConfig::checkFieldsOver(const ServerConfig* inForce) const {
    // A save that changes the type puts fields in use under new rules: all of it is judged.
    if (inForce == nullptr || m_serverType != inForce->m_serverType) {
        // Applies even between types that share a part: going from "ftp" to "sftp" judges every
        // field, as does a save with nothing in force to compare with.
        checkFields();
        return;
    }
    std::vector<std::string> unjudged =
        isMqttBasedType() ? UnchangedKeys(m_mqtt, inForce->m_mqtt) : UnchangedKeys(m_ftp, inForce->m_ftp);
    // The types are equal once this point is reached, so the key needs no comparison. It joins the
    // part's keys in one flat list, which works because no key of a part has the name of a key of
    // the record.
    unjudged.emplace_back("serverType");
    if (m_interface == inForce->m_interface)
        unjudged.emplace_back("interface");
    // Holds the thread's pointer for the length of the check and resets it when a refusal leaves
    // by exception, so that a later check on this thread judges everything again. It resets to
    // null rather than to an earlier list, so these scopes do not nest. The list is declared
    // before it and therefore outlives it.
    struct Judging {
        explicit Judging(const std::vector<std::string>& keys) { t_unjudged = &keys; }
        ~Judging() { t_unjudged = nullptr; }
        Judging(const Judging&) = delete;
        Judging& operator=(const Judging&) = delete;
    } judging(unjudged);
    checkFields();
}

// Finds the characters anywhere, not only as a whole topic level: "a+b" counts as well as "a/+".
bool HasTopicWildcard(const std::string& topic) {
    return topic.find_first_of("+#") != std::string::npos;
}

std::string ServerConfig::refusedKey(const std::exception& refusal) {
    return platform::RefusedFieldKey(refusal, kRecord);
}

// Changes nothing in a record of a file-based type. For MQTT, each step puts a field the type does
// not use back to the value checkParamsValid expects, so the type must be set before the call.
void ServerConfig::setCoherentConfig() {
    if (!isMqttBasedType()) {
        U_ASSERT(checkParamsValid());
        return;
    }
    MqttServerConfig& m = m_mqtt;
    if (!isMqttLoginAndPasswordMeaningful()) {
        m.m_login.clear();
        m.m_password.clear();
    }
    // Plain "mqtt" keeps its stored version, the same exception as in checkParamsValid.
    if (!isMqttTlsVersionMeaningful() && !isMqttType())
        m.m_tlsVersion = MQTTS_TLS_1_2;
    if (!isMqttInsecureMeaningful())
        m.m_insecure = false;
    if (!isMqttCertFileMeaningful())
        m.m_certFile.clear();
    if (!isMqttKeyFileMeaningful())
        m.m_keyFile.clear();
    if (!isMqttCaCertFileMeaningful())
        m.m_caCertFile.clear();
    if (!isMqttClientIdMeaningful())
        m.m_clientId.clear();
    // Must come before the next step, which reads the topics: once they are cleared, both flags
    // derived from them become false.
    if (!isMqttTopicsMeaningfull()) {
        m.m_data_topic.clear();
        m.m_result_topic.clear();
        m.m_ctrl_topic.clear();
        m.m_alarm_topic.clear();
    }
    if (!isMqttEnableSubServicesMeaningfull()) {
        // Remote commands need a topic to receive them and one to answer on: with a control topic
        // but no result topic, the flag is false. A type that offers these switches itself keeps
        // them as stored.
        m.m_enableInvokeMethod = !m.m_ctrl_topic.empty() && !m.m_result_topic.empty();
        m.m_enableAlarmPost = !m.m_alarm_topic.empty();
    }
    if (!isMqttCloudSigningAlgoMeaningfull())
        m.m_cloudSigningAlgo.clear();
    if (!isMqttCloudProjectIdMeaningfull())
        m.m_cloudProjectId.clear();
    if (!isMqttCloudRegistryMeaningfull())
        m.m_cloudRegistry.clear();
    if (!isMqttCloudRegionMeaningfull())
        m.m_cloudRegion.clear();
    if (!isMqttCloudDeviceMeaningfull())
        m.m_cloudDevice.clear();
    // Confirms that the steps above and the rules of checkParamsValid still agree; a new rule
    // there for an unused field needs its step here.
    U_ASSERT(checkParamsValid());
}

} // namespace rsi
