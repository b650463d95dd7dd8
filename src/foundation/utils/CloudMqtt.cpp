#include "foundation/utils/CloudMqtt.h"

#include <cstdint>
#include <mosquittopp.h>
#include <sstream>
#include <string.h>
#include <vector>

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/base/UrlEncode.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FileStream.h"

namespace UtilsCpp {

namespace {

constexpr unsigned kKeyFileMaxSize = 102400;
constexpr size_t kUrlEncodingBufferSize = 1024;

std::string urlEncoding(const std::string& text) {
    char buf[kUrlEncodingBufferSize];
    int err = U_UrlEncodingAll(text.c_str(), text.size(), buf, sizeof buf);
    if (err != 0) {
        throw SystemException(err, __func__, __FILE__, __LINE__);
    }
    return std::string(buf);
}

// Key material does not outlive its use.
template <typename Bytes> void Wipe(Bytes& bytes) {
    explicit_bzero(bytes.data(), bytes.size());
}

} // namespace

std::string CreateSasTokenForAzure(const std::string& keyFilePath, const std::string& hubName,
                                   const std::string& deviceId, long expiry) {
    if (hubName.empty() || deviceId.empty() || keyFilePath.empty()) {
        throw InvalidArgumentException(GetStdExceptionMsg("CreateSasTokenForAzure", __FILE__, __LINE__));
    }
    std::ostringstream resource;
    resource << hubName << '.' << kAzureIotHubDomain << "/devices/" << deviceId;
    std::string encodedResource = urlEncoding(resource.str());
    std::ostringstream toSign;
    toSign << encodedResource << '\n' << expiry;
    std::string message = toSign.str();

    std::string keyText = TextFileReadAll(keyFilePath, kKeyFileMaxSize);
    std::vector<unsigned char> key = Base64Decode(keyText);
    Wipe(keyText);
    if (key.empty()) {
        throw MalformedFileException(keyFilePath, "CreateSasTokenForAzure", __FILE__, __LINE__);
    }
    uint8_t digest[U_SHA256_SIZE];
    unsigned written = 0;
    int err = U_HmacSha256(key.data(), key.size(), message.data(), message.size(), digest, sizeof digest, &written);
    Wipe(key);
    U_ASSERT(err == 0);
    if (err != 0 || written != sizeof digest) {
        throw SystemException(err != 0 ? err : EWSTATE, "CreateSasTokenForAzure", __FILE__, __LINE__);
    }
    std::string signature = urlEncoding(Base64Encode(digest, sizeof digest));

    std::ostringstream token;
    token << "SharedAccessSignature "
          << "sr=" << encodedResource << "&sig=" << signature << "&se=" << expiry;
    return token.str();
}

int PrepareToConnectAws(mosqpp::mosquittopp& client) {
    int err = client.reinitialise(kAwsClientId, true);
    U_ASSERT(err == MOSQ_ERR_SUCCESS);
    err = client.tls_opts_set(1, "tlsv1.2", nullptr);
    U_ASSERT(err == MOSQ_ERR_SUCCESS);
    int version = MQTT_PROTOCOL_V311;
    err = client.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
    U_ASSERT(err == MOSQ_ERR_SUCCESS);
    err = client.tls_set(kAwsRootCaFile, nullptr, kAwsCertFile, kAwsPrivateKeyFile, nullptr);
    U_ASSERT(err == MOSQ_ERR_SUCCESS);
    return 0;
}

} // namespace UtilsCpp
