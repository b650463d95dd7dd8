/*
 * Checks the MQTT settings for three kinds of cloud service and derives from them the host name,
 * client id, login, password and topics that two of them need. The functions are free and share no
 * state: each works from the settings passed in. The check functions report absent settings by
 * label, while several builders assert the fields they use. Passwords come either from a SAS token
 * or from a JWT signed with the device's private key.
 */
#include "remote/MqttCloudSettings.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/CloudMqtt.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FileStream.h"
#include "remote/Jwt.h"
#include "settings/ServerConfig.h"

#include <string.h>

#include <exception>
#include <utility>
#include <vector>

namespace Tolm2_RSI2Mod {
namespace cloud {

namespace {

constexpr const char* kAzureMethodPrefix = "$iothub/methods/POST/";
constexpr const char* kAzureRequestIdMark = "/?$rid=";

// Holds the value by reference, so an entry must not outlive the settings it points into; the
// lists here are built and used up within one call.
struct Required {
    const char* label;
    const std::string& value;
};

// The labels of the empty settings, in the order given, as one exception.
void ThrowIfMissing(std::initializer_list<Required> required) {
    // Collects every empty setting before throwing, so one message names them all: with the key
    // file and CA certificate empty, the text ends in "private key file,CA certificate".
    std::string missing;
    for (const Required& r : required) {
        if (!r.value.empty())
            continue;
        if (!missing.empty())
            missing += ',';
        missing += r.label;
    }
    if (missing.empty())
        return;
    throw UtilsCpp::InvalidArgumentException("Following parameters are needed : " + missing, UTILS_LOCATION);
}

// Every cloud service takes TLS 1.2 with the peer checked; other settings are let through.
void AssertSecureDefaults(const rsi::MqttServerConfig& mqtt) {
    U_ASSERT(mqtt.m_tlsVersion == rsi::MQTTS_TLS_1_2);
    U_ASSERT(!mqtt.m_insecure);
}

// Spelled out as ranges so that the result does not depend on the locale and a negative char is
// simply rejected.
bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Key material does not outlive its use.
void Wipe(std::string& text) {
    // The bytes must be overwritten before clear, which sets the size to 0 and would leave nothing
    // to wipe. A plain memset could be optimised away here.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

} // namespace

void checkAwsParams(const rsi::MqttServerConfig& mqtt) {
    ThrowIfMissing({{"private key file", mqtt.m_keyFile},
                    {"CA certificate", mqtt.m_caCertFile},
                    {"Zumlex Vorna certificate", mqtt.m_certFile}});
    // Comes after the check for missing settings, so an absent file is reported by its label
    // first.
    AssertSecureDefaults(mqtt);
    // The device signs in with its certificate alone.
    U_ASSERT(mqtt.m_login.empty());
    U_ASSERT(mqtt.m_password.empty());
}

// The certificate is not required, because its presence is what selects the sign-in method in
// azureUseCertificate. The key file is needed either way, as private key or as shared key.
void checkAzureParams(const rsi::MqttServerConfig& mqtt) {
    ThrowIfMissing({{"project id", mqtt.m_cloudProjectId},
                    {"device", mqtt.m_cloudDevice},
                    {"private or shared key file", mqtt.m_keyFile},
                    {"CA certificate", mqtt.m_caCertFile}});
    AssertSecureDefaults(mqtt);
}

void checkGcloudParams(const rsi::MqttServerConfig& mqtt) {
    ThrowIfMissing({{"project id", mqtt.m_cloudProjectId},
                    {"region", mqtt.m_cloudRegion},
                    {"registry", mqtt.m_cloudRegistry},
                    {"device", mqtt.m_cloudDevice},
                    {"private key file", mqtt.m_keyFile},
                    {"CA certificate", mqtt.m_caCertFile}});
    AssertSecureDefaults(mqtt);
}

// ---- Azure-like hub ----------------------------------------------------------------------------

std::string azureHostName(const rsi::MqttServerConfig& mqtt) {
    return mqtt.m_cloudProjectId + "." + UtilsCpp::kAzureIotHubDomain;
}

std::string azureClientId(const rsi::MqttServerConfig& mqtt) {
    U_ASSERT(!mqtt.m_cloudDevice.empty());
    return mqtt.m_cloudDevice;
}

// For device "dev7" the login is the host name followed by "/dev7/?api-version=" and the version.
std::string azureLogin(const rsi::MqttServerConfig& mqtt) {
    U_ASSERT(!mqtt.m_cloudProjectId.empty());
    U_ASSERT(!mqtt.m_cloudDevice.empty());
    return azureHostName(mqtt) + "/" + mqtt.m_cloudDevice + "/?api-version=" + AZURE_API_VERSION;
}

bool azureUseCertificate(const rsi::MqttServerConfig& mqtt) {
    return !mqtt.m_certFile.empty();
}

// Without a certificate the configured file holds the shared key that signs the SAS token, not a
// private key to go with a certificate, so the path is withheld.
std::string azureKeyFile(const rsi::MqttServerConfig& mqtt) {
    return azureUseCertificate(mqtt) ? mqtt.m_keyFile : std::string();
}

// Empty when a certificate signs the device in; otherwise a SAS token made from the key at
// keyPath, with expiry passed on as the token's end time.
std::string azurePassword(const rsi::MqttServerConfig& mqtt, const std::string& keyPath, time_t expiry) {
    if (azureUseCertificate(mqtt))
        return std::string();
    try {
        return UtilsCpp::CreateSasTokenForAzure(keyPath, mqtt.m_cloudProjectId, mqtt.m_cloudDevice,
                                                static_cast<long>(expiry));
    } catch (const UtilsCpp::InvalidArgumentException&) {
        // This handler stands before the general one so that an exception already of the expected
        // kind passes through with its own message and location.
        throw;
    } catch (const std::exception& e) {
        // One failure kind for the connection step, whatever went wrong with the key.
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetWebMsg(e), UTILS_LOCATION);
    }
}

std::string azureEventsTopic(const rsi::MqttServerConfig& mqtt) {
    return "devices/" + mqtt.m_cloudDevice + "/messages/events/";
}

// Status 200 and caller id "1a" give "$iothub/methods/res/200/?$rid=1a".
std::string azureResultTopic(int status, const std::string& callerId) {
    return "$iothub/methods/res/" + std::to_string(status) + "/?$rid=" + callerId;
}

// Splits "$iothub/methods/POST/reboot/?$rid=1a" into method "reboot" and request id "1a". The
// prefix takes 21 characters and the mark starts at 27, so the method is the 6 between them. Both
// outputs are written only on success.
bool matchAzureMethodTopic(std::string_view topic, std::string* method, std::string* requestId) {
    const std::string_view prefix(kAzureMethodPrefix);
    const std::string_view mark(kAzureRequestIdMark);
    if (topic.size() < prefix.size() || topic.substr(0, prefix.size()) != prefix)
        return false;
    // The request id holds no "/", so only the last mark can end the method.
    size_t at = topic.rfind(mark);
    // Refuses an empty method (mark at 21). The mark can also start at 20, sharing the prefix's
    // last slash; the unsigned length computed below would then wrap around.
    if (at == std::string_view::npos || at <= prefix.size())
        return false;
    std::string_view id = topic.substr(at + mark.size());
    if (id.empty())
        return false;
    for (char c : id) {
        if (!IsAsciiAlnum(c))
            return false;
    }
    *method = std::string(topic.substr(prefix.size(), at - prefix.size()));
    *requestId = std::string(id);
    return true;
}

// ---- Google-like service -----------------------------------------------------------------------

std::string gcloudClientId(const rsi::MqttServerConfig& mqtt) {
    U_ASSERT(!mqtt.m_cloudProjectId.empty());
    U_ASSERT(!mqtt.m_cloudRegion.empty());
    U_ASSERT(!mqtt.m_cloudRegistry.empty());
    U_ASSERT(!mqtt.m_cloudDevice.empty());
    return "projects/" + mqtt.m_cloudProjectId + "/locations/" + mqtt.m_cloudRegion + "/registries/" +
           mqtt.m_cloudRegistry + "/devices/" + mqtt.m_cloudDevice;
}

// Builds the JWT that serves as password, with the project id as audience and a lifetime counted
// from issuedAt. The file is read on each call, and no key is kept between calls.
std::string gcloudPassword(const rsi::MqttServerConfig& mqtt, const std::string& privateKeyFile, time_t issuedAt) {
    const std::string& projetId = mqtt.m_cloudProjectId;
    const std::string& algorithm = mqtt.m_cloudSigningAlgo;
    U_ASSERT(!projetId.empty());
    U_ASSERT(!privateKeyFile.empty());
    U_ASSERT(algorithm == rsi::GCLOUD_ALGO_RS256 || algorithm == rsi::GCLOUD_ALGO_ES256);

    std::string key = UtilsCpp::TextFileReadAll(privateKeyFile, KEY_FILE_MAX_SIZE);
    JsonWebToken::Jwt jwt;
    jwt.add_grant("iat", std::to_string(static_cast<long long>(issuedAt)));
    jwt.add_grant("exp", std::to_string(static_cast<long long>(issuedAt) + TOKEN_LIFETIME_S));
    jwt.add_grant("aud", projetId);
    // Any name other than ES256 would select RS256 here, so the assertion above admits just these
    // two.
    JsonWebToken::jwt_alg alg =
        algorithm == rsi::GCLOUD_ALGO_ES256 ? JsonWebToken::JWT_ALG_ES256 : JsonWebToken::JWT_ALG_RS256;
    int status = jwt.set_alg(alg, key);
    // The Jwt object holds its own copy by now. Wiping before the status is examined covers the
    // throwing path too.
    Wipe(key);
    if (status != 0) {
        // Only an empty key is refused here; "none" would let an unsigned token out.
        throw UtilsCpp::MalformedFileException(privateKeyFile, UTILS_LOCATION);
    }
    std::string token = jwt.encode();
    // Must follow encode, which signs with the key held in the object.
    jwt.scrub_key();
    return token;
}

// Device "dev7" with subfolder "alarm" gives "/devices/dev7/events/alarm"; an empty subfolder adds
// no trailing slash.
std::string gcloudEventTopic(const rsi::MqttServerConfig& mqtt, const std::string& subfolder) {
    std::string topic = "/devices/" + mqtt.m_cloudDevice + "/events";
    if (!subfolder.empty())
        topic += "/" + subfolder;
    return topic;
}

// Keeps its trailing slash because gcloudCtrlTopic appends the subfolder directly.
std::string gcloudCommandTopicBase(const rsi::MqttServerConfig& mqtt) {
    return "/devices/" + mqtt.m_cloudDevice + "/commands/";
}

std::string gcloudCtrlTopic(const rsi::MqttServerConfig& mqtt) {
    const std::string& subfolder = mqtt.m_ctrl_topic;
    // An empty subfolder would yield the bare command base instead of a topic below it.
    U_ASSERT(!subfolder.empty());
    return gcloudCommandTopicBase(mqtt) + subfolder;
}

} // namespace cloud
} // namespace Tolm2_RSI2Mod
