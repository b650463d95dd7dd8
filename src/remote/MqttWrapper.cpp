/*
 * Runs one of the board's two MQTT connections on top of the mosquitto library: it connects with
 * the stored settings, publishes messages, subscribes to a control topic and turns incoming
 * messages into requests. Connecting, subscribing and unsubscribing report failure as a return
 * code, while publishing throws, so that the caller still holds an unsent message. Settings are
 * read from a shared server record, which is replaced by a new copy when a client identifier has
 * to be generated. The secure variant adds TLS options, which are set between re-initialising the
 * client and opening the connection. Failures meant for the user pass through one logging method
 * that feeds both the web log and the trace.
 */
#include "remote/MqttWrapper.h"

#include "remote/ConnectionStatusManagementImpl.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ServerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mosquitto.h>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <sys/random.h>

namespace Tolm2_RSI2Mod {

namespace {

// Level of the user log in the connection's web log (syslog numbering: notice).
constexpr int kUserLogLevel = 5;
// The client's protocol: MQTT 3.1.1.
constexpr int kProtocolV311 = MQTT_PROTOCOL_V311;
constexpr const char* kSystemCaDir = "/etc/ssl/certs";
// A generated client identifier: the product prefix and 20 hexadecimal digits, 23 characters in
// all, the longest identifier every MQTT 3.1.1 broker must accept (3.1.3.1).
constexpr const char* kClientIdPrefix = "ZVN";
constexpr size_t kClientIdRandomBytes = 10;

// The library takes null for "not given", while an empty string would be read as a value. The
// pointer belongs to the argument, so the string must outlive the library call; a temporary may be
// passed only within that same call.
const char* OrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Gives two lower-case digits per byte, so 10 bytes become 20 characters.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    ssize_t got = getrandom(raw.data(), raw.size(), 0);
    // Covers both an error (-1) and a short read. The fallback refills the whole buffer, so no
    // zero bytes left by a partial read end up in the identifier.
    if (got != static_cast<ssize_t>(raw.size())) {
        std::random_device device;
        for (char& c : raw)
            c = static_cast<char>(device());
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned is needed here: a negative char shifted right would index before the digit table.
    // Byte 0xa7 gives 'a' from the high half, then '7' from the low half.
    for (unsigned char c : raw) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
    }
    return out;
}

// Stores the identifier in the manager's current record of the server, unless another connection
// already kept one there; the identifier in force is returned.
std::string KeepThroughConfigManager(int serverIndex, const std::shared_ptr<rsi::ServerConfig>& withId) {
    auto* manager = platform::ConfigManager::getConcreteInstance();
    // The record is read again instead of writing back the copy this connection started with,
    // which could undo settings saved since then.
    auto current = manager->getServerConfig(serverIndex);
    // A new record is filled and handed over, so holders of the current one do not see it change
    // under them.
    auto kept = std::make_shared<rsi::ServerConfig>(serverIndex);
    kept->copyFrom(current ? *current : *withId);
    if (!kept->m_mqtt.m_clientId.empty())
        return kept->m_mqtt.m_clientId;
    kept->m_mqtt.m_clientId = withId->m_mqtt.m_clientId;
    manager->setServerConfig(serverIndex, kept);
    return kept->m_mqtt.m_clientId;
}

// Whether the refusal of a settings topic is said for the first time in this process: the trace
// says it once, the web log of each run that meets it again. Bounded: settings change seldom.
bool FirstRefusal(int serverIndex, const char* kind, const std::string& topic) {
    static std::mutex mutex;
    static std::set<std::string> said;
    constexpr size_t kMostRemembered = 64;
    // The key joins server, kind and topic, for example "0 Data", a line break, then "plant/#".
    // The same topic refused for another kind or on the other connection therefore counts as new.
    const std::string key = std::to_string(serverIndex) + ' ' + kind + '\n' + topic;
    std::lock_guard<std::mutex> lock(mutex);
    // A full set is emptied only when a new key arrives: the 65th distinct key clears the 64
    // before it and is then stored alone. The cost is that an older refusal may be traced a second
    // time.
    if (said.size() >= kMostRemembered && said.count(key) == 0)
        said.clear();
    return said.insert(key).second;
}

} // namespace

// Connection numbers count from 1 and the settings' server index from 0, so connection 2 uses
// record 1. The listener holds this, so the object must stay at its address for as long as the
// client can call back.
MqttWrapper::MqttWrapper(std::shared_ptr<rsi::ServerConfig> serverConfig,
                         std::shared_ptr<ConnectionStatusManagement> status, unsigned connectionNumber, int logId)
    : m_status(std::move(status)), m_serverConfig(std::move(serverConfig)), m_logId(logId), m_client(logId),
      m_serverIndex(static_cast<int>(connectionNumber) - 1) {
    U_ASSERT(connectionNumber == 1 || connectionNumber == 2);
    m_client.AddDisconnectionListener([this](int code) {
        // Code 0 is the library's answer to a disconnection asked for by this side, which
        // disconnectFrom() reports itself; anything else is an unexpected loss.
        if (code != 0)
            logUser("Connection lost");
    });
}

MqttWrapper::~MqttWrapper() = default;

// ---- connection ----------------------------------------------------------------------------------

int MqttWrapper::connectTo(bool dropOldSession) {
    try {
        checkParamsToConnect();
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    // Re-initialising the library object under a running network loop would pull the session
    // from under its thread: a wrapper connected again is first stopped.
    (void)m_client.DisconnectIfNecessary();
    std::string clientId;
    std::string login;
    std::string password;
    try {
        clientId = getClientIdToConnect();
        // The broker finds a kept session by its client identifier, so an empty one must be
        // replaced by a generated one that stays the same over later connections.
        if (clientId.empty())
            clientId = generateAndKeepClientId();
        login = getLoginToConnect();
        password = getPasswordToConnect();
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    // Dropping takes two connections in a row with the same identifier: a clean one that makes the
    // broker forget, then the lasting one below. If the first fails, its code is returned and the
    // second is not tried.
    if (dropOldSession) {
        // MQTT 3.1.1 (3.1.2.4): a clean connection discards the session the broker kept, and its
        // own at its end. No subscription of an earlier control topic survives it.
        if (int rc = connectOnce(clientId, login, password, true); rc != 0)
            return rc;
        (void)m_client.Disconnect();
        U_LogNotice(static_cast<unsigned>(m_logId), "MqttWrapper: earlier session of client id %s dropped\n",
                    clientId.c_str());
    }
    return connectOnce(clientId, login, password, false);
}

// Order matters here: re-initialising resets the library object, so credentials, TLS options and
// protocol version must all be set after it and before Connect().
int MqttWrapper::connectOnce(const std::string& clientId, const std::string& login, const std::string& password,
                             bool clean) {
    // This reference points into the current server record, so nothing called from here may
    // replace that record. The identifier is generated before this method runs for that reason as
    // well.
    const auto& mqtt = mqttConfig();
    U_LogNotice(static_cast<unsigned>(m_logId),
                "MqttWrapper::connectTo()\n    client id %s\n    login %s\n    password %s\n    address %s\n"
                "    port %lld\n    keepAlive %lld\n",
                clientId.c_str(), login.c_str(), password.empty() ? "" : "********", mqtt.m_address.c_str(),
                static_cast<long long>(mqtt.m_port), static_cast<long long>(getKeepAliveS()));

    // Clean session off (unless asked): the broker keeps the subscriptions and the queued
    // messages of this identifier across connections.
    int rc = m_client.reinitialise(clientId.c_str(), clean);
    if (rc == MOSQ_ERR_SUCCESS && (!login.empty() || !password.empty()))
        rc = m_client.username_pw_set(login.c_str(), password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        int code = UtilsCpp::MosquittoCodeToFResult(rc);
        logUser(code);
        return code;
    }
    // The TLS step logs its own failure, so the code is passed up without a second message.
    if (int tls = setSecureOptionsToConnect(); tls != 0)
        return tls;
    int version = kProtocolV311;
    if (int opt = m_client.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version); opt != MOSQ_ERR_SUCCESS) {
        int code = UtilsCpp::MosquittoCodeToFResult(opt);
        logUser(code);
        return code;
    }
    m_client.SetTimeoutMs(getTimeoutMs());
    // Ports 1 and 65535 pass; 0 and 65536 are refused with a clear message before any network
    // access.
    if (mqtt.m_port < 1 || mqtt.m_port > UINT16_MAX) {
        UtilsCpp::InvalidArgumentException e("Invalid port " + std::to_string(mqtt.m_port));
        logUser(e);
        return e.GetCode();
    }
    try {
        // The settings take an IPv6 address in its URL form too; the library resolves a bare host.
        const std::string host = BareHost(mqtt.m_address);
        m_client.Connect(host.c_str(), static_cast<int>(mqtt.m_port), static_cast<int>(getKeepAliveS()));
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    return 0;
}

// Works on a copy of the record and makes it the current one at the end, so the next
// getClientIdToConnect() finds the identifier. References obtained earlier from mqttConfig() must
// not be used after this call.
std::string MqttWrapper::generateAndKeepClientId() {
    auto withId = std::make_shared<rsi::ServerConfig>(m_serverIndex);
    withId->copyFrom(*m_serverConfig);
    withId->m_mqtt.m_clientId = kClientIdPrefix + RandomHex(kClientIdRandomBytes);
    try {
        if (m_clientIdKeeper)
            m_clientIdKeeper(m_serverIndex, withId);
        else
            withId->m_mqtt.m_clientId = KeepThroughConfigManager(m_serverIndex, withId);
    } catch (const std::exception& e) {
        // The session is still worth having for this connection; the next one will try again.
        logUser(std::string("Client id not kept in the settings : ") + UtilsCpp::GetWebMsg(e));
    }
    U_LogNotice(static_cast<unsigned>(m_logId), "MqttWrapper: client id %s generated\n",
                withId->m_mqtt.m_clientId.c_str());
    m_serverConfig = withId;
    return withId->m_mqtt.m_clientId;
}

int MqttWrapper::disconnectFrom() {
    U_LogDebug(static_cast<unsigned>(m_logId), "MqttWrapper::disconnectFrom()\n");
    int rc = m_client.Disconnect();
    logUser("Disconnected");
    return rc;
}

// The broker must accept a plain topic here because parseRpcRequest() compares topics exactly:
// with "cmd/+" subscribed, a message on "cmd/a" would arrive and then be rejected.
int MqttWrapper::subscribeCtrlTopic() {
    try {
        std::string topic = getCtrlTopicToSubscribe();
        if (topic.empty())
            throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
        // The settings refuse it; a record written before they did is refused here.
        if (rsi::HasTopicWildcard(getCtrlTopicInConfig()))
            throw UtilsCpp::InvalidArgumentException("Control topic " + getCtrlTopicInConfig() +
                                                     " refused: a topic without wildcards expected");
        m_client.Subscribre(topic.c_str(), static_cast<int>(getDataQoS()));
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    return 0;
}

// The topic comes from the caller and not from the settings, so a control topic that the settings
// no longer name can still be dropped.
int MqttWrapper::unsubscribe(const std::string& topic) {
    try {
        m_client.Unsubscribe(topic.c_str());
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    return 0;
}

// ---- publication ---------------------------------------------------------------------------------

void MqttWrapper::publish(const std::string& payload, const std::string& topic) {
    // The return value of doPublish() is not passed on by the publishing methods; an exception is
    // how their callers learn of a failure.
    doPublish("User", getUserTopicToPublish(topic), payload, getDataQoS(), false, nullptr);
}

void MqttWrapper::publishAsync(const std::string& payload, const std::string& topic, UtilsCpp::MsgFuture* result) {
    doPublish("User", getUserTopicToPublish(topic), payload, getDataQoS(), true, result);
}

void MqttWrapper::publishData(const std::string& payload) {
    doPublish("Data", getDataTopicToPublish(), payload, getDataQoS(), false, nullptr);
}

void MqttWrapper::publishDataAsync(const std::string& payload, UtilsCpp::MsgFuture* result) {
    doPublish("Data", getDataTopicToPublish(), payload, getDataQoS(), true, result);
}

// Alarms have their own topic but share the quality of service configured for data.
void MqttWrapper::publishAlarmAsync(const std::string& payload, UtilsCpp::MsgFuture* result) {
    doPublish("Alarm", getAlarmTopicToPublish(), payload, getDataQoS(), true, result);
}

// Status and caller identifier go to both the topic choice and the payload. The generic topic
// choice ignores them, so there the answer can be matched to its request only through the payload.
void MqttWrapper::publishResult(const std::string& result, int status, const std::string& callerId) {
    doPublish("Result", getResultTopicToPublish(status, callerId), formatStandardRpcResult(result, status, callerId),
              getDataQoS(), false, nullptr);
}

void MqttWrapper::publishResultAsync(const std::string& result, int status, const std::string& callerId,
                                     UtilsCpp::MsgFuture* resultAsync) {
    doPublish("Result", getResultTopicToPublish(status, callerId), formatStandardRpcResult(result, status, callerId),
              getDataQoS(), true, resultAsync);
}

std::string MqttWrapper::refusedTopicText(const char* kind, const std::string& topic) {
    std::string what = kind;
    // Lowers the kind for use in mid-sentence: "Data" starts the text, "data messages" ends it.
    // The cast to unsigned char is required, since tolower() is undefined for negative values
    // other than EOF.
    for (char& c : what)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(kind) + " topic " + topic + " refused: a topic without wildcards expected; the " + what +
           " messages stay on the board until one is set";
}

// Does not return: it throws whether or not anything was logged. The first refusal reaches both
// logs, a repeated one only the web log, and without a status object a repeat is silent apart from
// the exception.
void MqttWrapper::refuseWildcardTopic(const char* kind, const std::string& topic) {
    const std::string text = refusedTopicText(kind, topic);
    if (FirstRefusal(m_serverIndex, kind, topic)) {
        logUser(text);
    } else if (m_status) {
        // The web log of this run shows it; the trace said it already.
        m_status->log(text, U_LOG_DEBUG);
    }
    throw UtilsCpp::InvalidArgumentException(text);
}

// Returns 0 or throws. Every kind of message passes through here, so the size and topic checks
// hold for the waiting and the asynchronous path alike.
int MqttWrapper::doPublish(const char* kind, const std::string& topic, const std::string& payload, unsigned qos,
                           bool async, UtilsCpp::MsgFuture* resultAsync) {
    U_LogDebug(static_cast<unsigned>(m_logId), "MqttWrapper::publishTo(%s) to %s qos %u\n", async ? "async" : "sync",
               topic.c_str(), qos);
    // A topic of the settings stored before they refused wildcards: MQTT 3.1.1 (4.7.1) publishes on
    // no filter. The message is not sent, so that its caller keeps it; a user's topic is the
    // library's to refuse.
    if (std::string_view(kind) != "User" && rsi::HasTopicWildcard(topic))
        refuseWildcardTopic(kind, topic);
    try {
        if (topic.empty())
            throw UtilsCpp::InvalidArgumentException(std::string(kind) + " topic empty");
        // A payload of exactly the maximum size is still accepted.
        if (payload.size() > getMsgMaxSize())
            throw UtilsCpp::MalformedDataException(std::string(kind) + " message too long");
        // The client takes an int length: beyond it the library could never send the message.
        if (payload.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw UtilsCpp::MalformedDataException(std::string(kind) + " message too long");
        const int length = static_cast<int>(payload.size());
        if (async) {
            m_client.PublishAsync(topic.c_str(), length, payload.data(), static_cast<int>(qos), false, resultAsync);
        } else {
            // A waiting publication has its outcome when the call ends, so a future passed along
            // with it would be a caller's mistake.
            U_ASSERT(resultAsync == nullptr);
            m_client.Publish(topic.c_str(), length, payload.data(), static_cast<int>(qos), false);
        }
    } catch (const std::exception& e) {
        logUser(e);
        throw;
    }
    return 0;
}

// ---- control messages ----------------------------------------------------------------------------

bool MqttWrapper::toRequest(const mosquitto_message* message, SiRpcRequest& request) const {
    U_ASSERT(message != nullptr);
    if (message == nullptr)
        return false;
    try {
        request = parseRpcRequest(*message);
        return true;
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logId), "%s -> ignored\n", UtilsCpp::GetWebMsg(e));
    }
    return false;
}

// ---- settings ------------------------------------------------------------------------------------

const rsi::MqttServerConfig& MqttWrapper::mqttConfig() const {
    U_ASSERT(m_serverConfig);
    return m_serverConfig->m_mqtt;
}

// The four InConfig getters give the stored topics as they are, while the ToPublish and
// ToSubscribe getters further down give the topics used with the broker. Here both read the same
// fields.
std::string MqttWrapper::getDataTopicInConfig() const {
    return mqttConfig().m_data_topic;
}

std::string MqttWrapper::getAlarmTopicInConfig() const {
    return mqttConfig().m_alarm_topic;
}

std::string MqttWrapper::getResultTopicInConfig() const {
    return mqttConfig().m_result_topic;
}

std::string MqttWrapper::getCtrlTopicInConfig() const {
    return mqttConfig().m_ctrl_topic;
}

unsigned MqttWrapper::getDataQoS() const {
    int64_t qos = mqttConfig().m_data_qos;
    // Out of 0..2 the library refuses the message: the value is handed on, not guessed.
    return qos < 0 || qos > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(qos);
}

// Shares the memory of FirstRefusal(), with the setting's name as the kind and the value as the
// topic. getKeepAliveS() runs twice per connection attempt, once for the log and once for
// Connect(), and would otherwise warn each time.
void MqttWrapper::sayStoredValueReplaced(const char* key, int64_t value, int64_t used) const {
    if (!FirstRefusal(m_serverIndex, key, std::to_string(value)))
        return;
    U_LogWarning(static_cast<unsigned>(m_logId),
                 "MqttWrapper: stored %s %lld cannot serve: %lld used until the settings are saved with another\n", key,
                 static_cast<long long>(value), static_cast<long long>(used));
}

// Does not change the stored record: the default replaces an unusable value only in what is
// returned.
int64_t MqttWrapper::getKeepAliveS() const {
    const int64_t seconds = mqttConfig().m_keepAlive;
    // What the settings take now; a value stored before they checked it costs that value alone.
    if (seconds >= rsi::ServerConfig::kMinKeepAliveS && seconds <= UINT16_MAX)
        return seconds;
    sayStoredValueReplaced("keepAlive", seconds, rsi::MqttServerConfig::kDefaultKeepAliveS);
    return rsi::MqttServerConfig::kDefaultKeepAliveS;
}

unsigned MqttWrapper::getTimeoutMs() const {
    int64_t seconds = mqttConfig().m_timeout;
    constexpr int64_t kLargest = UINT32_MAX - 1;
    // A limit of no time at all would fail every wait: a value stored before the settings
    // refused it costs that value alone.
    if (seconds <= 0) {
        sayStoredValueReplaced("timeout", seconds, rsi::MqttServerConfig::kDefaultTimeoutS);
        seconds = rsi::MqttServerConfig::kDefaultTimeoutS;
    }
    // The comparison is made in seconds, before multiplying, so a huge stored value cannot
    // overflow. The limit is 4294967: that many seconds give 4294967000 ms, and one second more
    // gives the cap of 4294967294 ms.
    return seconds > kLargest / 1000 ? static_cast<unsigned>(kLargest) : static_cast<unsigned>(seconds * 1000);
}

// Always has an object to return: without a status from the constructor, a substitute is built on
// the first call and kept, so later calls return the same one.
ConnectionStatusManagement& MqttWrapper::getConnectionStatus() {
    if (m_status)
        return *m_status;
    if (!m_systemLogOnly)
        m_systemLogOnly = std::make_unique<ConnectionStatusManagementImpl>(nullptr, m_logId);
    return *m_systemLogOnly;
}

// ---- user log ------------------------------------------------------------------------------------

void MqttWrapper::logUser(const char* text) {
    logUser(std::string(text != nullptr ? text : ""));
}

void MqttWrapper::logUser(const std::string& text) {
    if (m_status)
        m_status->log(text, kUserLogLevel);
    U_LogNotice(static_cast<unsigned>(m_logId), "[UserLog] %s\n", text.c_str());
}

void MqttWrapper::logUser(int code) {
    const char* text = UtilsCpp::MosquittoStrError(code);
    // A code with no text of its own still leaves a trace, for example "Error 7".
    if (text == nullptr || *text == '\0')
        logUser("Error " + std::to_string(code));
    else
        logUser(std::string(text));
}

void MqttWrapper::logUser(const std::exception& e) {
    logUser(std::string(UtilsCpp::GetWebMsg(e)));
}

// ---- the generic answers -------------------------------------------------------------------------

int MqttWrapper::setSecureOptionsToConnect() {
    return 0;
}

// Accepts everything. A check refuses by throwing, which connectTo() logs and turns into its
// return code.
void MqttWrapper::checkParamsToConnect() const {}

// An empty result is allowed and makes connectTo() generate an identifier.
std::string MqttWrapper::getClientIdToConnect() const {
    return mqttConfig().m_clientId;
}

std::string MqttWrapper::getLoginToConnect() const {
    return mqttConfig().m_login;
}

std::string MqttWrapper::getPasswordToConnect() const {
    return mqttConfig().m_password;
}

// An empty topic means the data topic. The message still counts as "User" in doPublish(), so a
// wildcard in it is left for the library to refuse.
std::string MqttWrapper::getUserTopicToPublish(const std::string& topic) const {
    return topic.empty() ? getDataTopicToPublish() : topic;
}

std::string MqttWrapper::getDataTopicToPublish() const {
    return mqttConfig().m_data_topic;
}

std::string MqttWrapper::getAlarmTopicToPublish() const {
    return mqttConfig().m_alarm_topic;
}

std::string MqttWrapper::getResultTopicToPublish(int /*status*/, const std::string& /*callerId*/) const {
    return mqttConfig().m_result_topic;
}

std::string MqttWrapper::getCtrlTopicToSubscribe() const {
    return mqttConfig().m_ctrl_topic;
}

// Throws on any topic other than the subscribed one; toRequest() turns that into an ignored
// message. A null topic is compared as an empty one, since std::string cannot be compared with a
// null pointer.
SiRpcRequest MqttWrapper::parseRpcRequest(const mosquitto_message& message) const {
    std::string expected = getCtrlTopicToSubscribe();
    const char* topic = message.topic != nullptr ? message.topic : "";
    if (expected != topic)
        throw UtilsCpp::InvalidStateException(std::string("Topic ") + topic + " instead of " + expected);
    return parseStandardRpcRequest(message, std::string(), std::string());
}

size_t MqttWrapper::getMsgMaxSize() const {
    return kMsgMaxSize;
}

// An empty name gives an empty path, which later becomes null for the library, meaning no such
// file. Other names are appended directly to the certificate directory, so one with path parts
// could lead out of it and is refused. Whether the file exists is not checked here.
std::string MqttWrapper::createTemCertFile(const std::string& name) {
    if (name.empty())
        return std::string();
    if (!U_FileNameIsPlain(name))
        throw UtilsCpp::InvalidArgumentException("Invalid certificate file name " + name);
    return std::string(kCertificateDir) + name;
}

// ---- TLS -----------------------------------------------------------------------------------------

std::string MqttSecureWrapper::systemCaDir() {
    return U_BoardPath(kSystemCaDir);
}

std::string MqttSecureWrapper::getKeyFileToConnect() const {
    return mqttConfig().m_keyFile;
}

int MqttSecureWrapper::setSecureOptionsToConnect() {
    const auto& mqtt = mqttConfig();
    U_LogNotice(static_cast<unsigned>(logId()), "    tlsVersion %s\n", mqtt.m_tlsVersion.c_str());
    // Translates the library's code and logs it once; the caller only passes the result up.
    auto refused = [this](int rc) {
        int code = UtilsCpp::MosquittoCodeToFResult(rc);
        logUser(code);
        return code;
    };
    // An empty version is passed as null, which leaves the choice of TLS version to the library.
    int rc = client().tls_opts_set(mqtt.m_insecure ? 0 : 1, OrNull(mqtt.m_tlsVersion), nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return refused(rc);
    if (mqtt.m_insecure) {
        rc = client().tls_insecure_set(true);
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(rc);
    }
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    try {
        caFile = createTemCertFile(mqtt.m_caCertFile);
        certFile = createTemCertFile(mqtt.m_certFile);
        keyFile = createTemCertFile(getKeyFileToConnect());
    } catch (const std::exception& e) {
        logUser(e);
        return UtilsCpp::GetError(e, -1);
    }
    // Without a CA of its own the connection trusts the system's authorities, never nobody.
    std::string caDir = caFile.empty() ? systemCaDir() : std::string();
    U_LogNotice(static_cast<unsigned>(logId()), "    caCertFileName %s\n    certFileName %s\n    keyFileName %s\n",
                caFile.empty() ? caDir.c_str() : caFile.c_str(), certFile.c_str(), keyFile.c_str());
    // Certificate and key belong together: the library refuses one without the other, and also a
    // file it cannot open. The last argument is the passphrase callback; none is given, so the key
    // file should not need a passphrase.
    rc = client().tls_set(OrNull(caFile), OrNull(caDir), OrNull(certFile), OrNull(keyFile), nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return refused(rc);
    return 0;
}

} // namespace Tolm2_RSI2Mod
