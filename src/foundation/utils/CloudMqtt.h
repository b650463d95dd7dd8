// Sign-in to two cloud MQTT services: the shared access signature token that a device of the
// Azure IoT Hub sends as its MQTT password, and the TLS set-up of a client of AWS IoT.
#pragma once

#include <string>

namespace mosqpp {
class mosquittopp;
}

namespace UtilsCpp {

// The domain of every IoT hub, after the hub's name in the resource of a token.
constexpr const char* kAzureIotHubDomain = "azure-devices.net";

// The AWS client's files, relative to the process's working directory.
constexpr const char* kAwsRootCaFile = "data/certificates/aws_rootca1.pem";
constexpr const char* kAwsCertFile = "data/certificates/VR0_cert.pem";
constexpr const char* kAwsPrivateKeyFile = "data/certificates/VR0_private.key";
// The fixed client identifier of the AWS connection.
constexpr const char* kAwsClientId = "ohcpfr45";

// "SharedAccessSignature sr=<resource>&sig=<signature>&se=<expiry>": the resource
// "<hub>.azure-devices.net/devices/<device>" percent-encoded, the signature the Base64 of the
// HMAC-SHA256 of "<resource>\n<expiry>" under the key, percent-encoded too; the expiry in seconds
// since 1970 (UTC). The key is the Base64 text of the key file (at most 102400 bytes).
// InvalidArgumentException for an empty path, hub or device; the whole-file reader's exceptions
// for a missing, unreadable or too large key file; MalformedFileException for a key file that
// holds no key; SystemException when the digest or the encoding fails. No token is made then.
std::string CreateSasTokenForAzure(const std::string& keyFilePath, const std::string& hubName,
                                   const std::string& deviceId, long expiry);

// Prepares the library object for AWS IoT: client identifier "ohcpfr45" with a clean session,
// TLS 1.2 with peer verification, MQTT 3.1.1, and the root CA, client certificate and private key
// files above. A call the library refuses is asserted and the next one made all the same. Always
// 0.
int PrepareToConnectAws(mosqpp::mosquittopp& client);

} // namespace UtilsCpp
