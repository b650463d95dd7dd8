// Tokens reach the decoder from outside: any bytes must give a status or the JSON parser's
// error, never a crash, and never a success for a token no key holder signed. The first byte picks
// the algorithm the caller expects, the second the key (a shared secret, an EC or an RSA public
// key), the rest is the token. The base64url conversions see the same text, and a token the
// object signs itself around the fuzzed text as a claim must come back whole.
#include "foundation/json/JsonVal.h"
#include "remote/Jwt.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace JsonWebToken;

void Check(bool ok) {
    if (!ok)
        abort();
}

const char* const kSecret = "fuzz shared secret";

const char* const kEcPublicKey = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEuXNzXKNnEO0RxAjMD0xbNpk8Yf/z
U59VdNv4IR6VRunGVhqi58Nr2XDJA3TKR48w0YYz8RMYKOyCML6vJ0cGaA==
-----END PUBLIC KEY-----
)";

const char* const kRsaPublicKey = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA3cNwd5s5hEIlwM0EFXtl
dEi+y/QOnKghVmmglvkd8YRofXXWRSW/rw7sKxl1zcQAfcXsQoaKRAc3Nx4Po1MA
Ji5vRgsOsBHsm6GIROEqgVc48KExSJXtuzCOgTjVDLxsUgqUYdTYVd18nODCjVkA
McwS2B7b/N23dUC3YzjwXHOSLhiBFvEoA9DBK0hL2/PERnmJkQQ/x6qUKR+RBRB0
lVfzg+ml7IYZA/5YT2zRbqP7syJeaqCK/ZFQmuAADnhk7t4zPGUknMNilH3ilUms
rTqwKq66yiRUT2wPWLbn9h44jVWPhLsLPgvZf6Q2GsbwSkAwjNPSI+STJrxaPlph
MQIDAQAB
-----END PUBLIC KEY-----
)";

void CheckBase64Url(const std::string& text) {
    const std::string standard = Jwt::base64uri_decode(text);
    Check(standard.size() == text.size() + (4 - text.size() % 4) % 4);
    Check(standard.find_first_of("-_") == std::string::npos);
    if (text.find_first_of("+/=") == std::string::npos)
        Check(Jwt::base64uri_encode(standard) == text);
}

void CheckDecode(jwt_alg expected, const std::string& key, const std::string& token) {
    Jwt reader;
    int status = EINVAL;
    try {
        status = reader.decode(token, key, expected);
    } catch (const UtilsCpp::JsonParseException&) {
        Check(reader.get_alg() == JWT_ALG_NONE);
        return;
    }
    Check(status == 0 || status == EINVAL || status == ENOMEM);
    if (status == 0) {
        Check(reader.get_alg() == expected && expected != JWT_ALG_NONE);
    } else {
        Check(reader.get_alg() == JWT_ALG_NONE && reader.getBodyJson() == "{}");
    }
}

void CheckSelfSigned(const std::string& text) {
    // The JSON reader drops a "\u0000" escape on purpose (a zero byte would cut C texts short),
    // so such a claim cannot come back whole.
    if (text.find('\0') != std::string::npos)
        return;
    Jwt writer;
    writer.add_grant("text", text);
    Check(writer.set_alg(JWT_ALG_HS256, kSecret) == 0);
    const std::string token = writer.encode();
    Jwt reader;
    Check(reader.decode(token, kSecret, JWT_ALG_HS256) == 0);
    Check(reader.getBodyJson() == writer.getBodyJson());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const auto expected = static_cast<jwt_alg>(data[0] % 11);
    const char* const keys[] = {kSecret, kEcPublicKey, kRsaPublicKey};
    const std::string token(reinterpret_cast<const char*>(data) + 2, size - 2);
    CheckBase64Url(token);
    CheckDecode(expected, keys[data[1] % 3], token);
    CheckSelfSigned(token);
    return 0;
}
