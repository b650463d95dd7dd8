// What each cloud IoT service asks of an MQTT client, computed from the server's MQTT settings:
// the settings it cannot do without, its client identifier, login and password (a shared access
// signature token for the Azure-like hub, a JSON Web Token for the Google-like service), its
// topics, its largest message and the reading of a command delivered in a topic. The cloud
// clients of MqttCloudWrappers.h answer their connection's questions with these.
//
// Nothing here keeps state: every answer is computed afresh from the settings, the clock and the
// key files of "./data/certificates/", so any thread may call at once. Passwords and tokens are
// returned to the caller only; nothing here logs them. A broken expectation that does not stop
// the connection (a wrong TLS version, an empty device name) is reported as an assertion.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace rsi {
class MqttServerConfig;
}

namespace Tolm2_RSI2Mod {
namespace cloud {

// Largest payload each service takes (AWS IoT Core: 128 KB per message; IoT Hub and Cloud IoT
// Core: 256 KB per device-to-cloud message).
constexpr size_t AWS_MSG_MAX_SIZE = 131072;
constexpr size_t AZURE_MSG_MAX_SIZE = 262144;
constexpr size_t GCLOUD_MSG_MAX_SIZE = 262144;

// Tokens are valid for one day from the connection attempt that made them.
constexpr long TOKEN_LIFETIME_S = 86400;
// Key files are read whole, up to this size.
constexpr unsigned KEY_FILE_MAX_SIZE = 102400;

constexpr const char* AZURE_API_VERSION = "2018-06-30";
// Direct-method calls of the hub arrive under this filter.
constexpr const char* AZURE_CTRL_TOPIC = "$iothub/methods/POST/#";
// The Google-like service ignores the user name but the protocol wants one.
constexpr const char* GCLOUD_LOGIN = "unusued";

// Each check lists, in a fixed order, the label of every required setting that is empty and
// throws UtilsCpp::InvalidArgumentException "Following parameters are needed : " + labels joined
// by "," when one is; otherwise it asserts the TLS version "tlsv1.2" and "insecure" off (and for
// AWS an empty login and password) and returns.
void checkAwsParams(const rsi::MqttServerConfig& mqtt);
void checkAzureParams(const rsi::MqttServerConfig& mqtt);
void checkGcloudParams(const rsi::MqttServerConfig& mqtt);

// ---- Azure-like hub ------------------------------------------------------------------------
// "<cloudProjectId>.azure-devices.net".
std::string azureHostName(const rsi::MqttServerConfig& mqtt);
// "cloudDevice" (asserted not empty).
std::string azureClientId(const rsi::MqttServerConfig& mqtt);
// "<host name>/<cloudDevice>/?api-version=2018-06-30".
std::string azureLogin(const rsi::MqttServerConfig& mqtt);
// Certificate mode ("certFile" set): empty. Shared-key mode: the shared access signature token
// for the device, valid until `expiry` (Unix seconds), from the Base64 key in the file at
// `keyPath` (the path of "keyFile", empty for none). Any failure (no key file, an unreadable or
// empty one, a failed digest) is a UtilsCpp::InvalidArgumentException with the cause's text.
std::string azurePassword(const rsi::MqttServerConfig& mqtt, const std::string& keyPath, time_t expiry);
bool azureUseCertificate(const rsi::MqttServerConfig& mqtt);
// Certificate mode: "keyFile"; shared-key mode: empty (the key signs the token, it is no TLS key).
std::string azureKeyFile(const rsi::MqttServerConfig& mqtt);
// "devices/<cloudDevice>/messages/events/": data, alarms and script messages alike.
std::string azureEventsTopic(const rsi::MqttServerConfig& mqtt);
// "$iothub/methods/res/<status>/?$rid=<callerId>".
std::string azureResultTopic(int status, const std::string& callerId);
// Whether the whole topic reads "$iothub/methods/POST/<method>/?$rid=<request id>" with a
// method of one character or more (the last such split: the method may hold "/") and a request
// id of ASCII letters and digits only; on a match the two parts are stored. Matched by hand in
// one pass: a back-tracking pattern over a topic of up to 65535 bytes from the network would
// recurse once per byte.
bool matchAzureMethodTopic(std::string_view topic, std::string* method, std::string* requestId);

// ---- Google-like service ---------------------------------------------------------------------
// "projects/<cloudProjectId>/locations/<cloudRegion>/registries/<cloudRegistry>/devices/
// <cloudDevice>" (each empty part asserted).
std::string gcloudClientId(const rsi::MqttServerConfig& mqtt);
// A JSON Web Token with the text claims "iat" (issuedAt), "exp" (issuedAt + one day) and "aud"
// ("cloudProjectId"), signed ES256 when "cloudSigningAlgo" is exactly "ES256", else RS256
// (asserted unless it is "RS256"), with the PEM private key in the file at `privateKeyFile` (the
// path of "keyFile"). A key that does not suit the algorithm gives a token with an empty
// signature part, refused by the service. Throws the whole-file reader's exceptions for a
// missing, unreadable or too large key file and UtilsCpp::MalformedFileException for an empty
// one (an unsigned token is never made).
std::string gcloudPassword(const rsi::MqttServerConfig& mqtt, const std::string& privateKeyFile, time_t issuedAt);
// "/devices/<cloudDevice>/events", then "/" + subfolder when the subfolder is not empty.
std::string gcloudEventTopic(const rsi::MqttServerConfig& mqtt, const std::string& subfolder);
// "/devices/<cloudDevice>/commands/".
std::string gcloudCommandTopicBase(const rsi::MqttServerConfig& mqtt);
// The one topic commands are read from: the command base + "ctrl_topic" (asserted not empty).
std::string gcloudCtrlTopic(const rsi::MqttServerConfig& mqtt);

} // namespace cloud
} // namespace Tolm2_RSI2Mod
