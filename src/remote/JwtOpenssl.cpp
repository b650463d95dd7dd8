#include "remote/JwtOpenssl.h"

#include "foundation/utils/Base64.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace JsonWebToken {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct EcGroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, EcGroupFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Failures leave their reasons on the thread's libcrypto error queue, where the TLS code of the
// MQTT and HTTP clients on the same thread would later read them as its own: each call leaves
// the queue empty.
struct ErrorQueueClear {
    ~ErrorQueueClear() { ERR_clear_error(); }
};

bool IsHmac(jwt_alg alg) {
    return alg >= JWT_ALG_HS256 && alg <= JWT_ALG_HS512;
}
bool IsRsa(jwt_alg alg) {
    return alg >= JWT_ALG_RS256 && alg <= JWT_ALG_RS512;
}
bool IsEc(jwt_alg alg) {
    return alg >= JWT_ALG_ES256 && alg <= JWT_ALG_ES512;
}

// The digest by the algorithm's size; null outside the three families.
const EVP_MD* DigestOf(jwt_alg alg) {
    if (alg < JWT_ALG_HS256 || alg > JWT_ALG_ES512)
        return nullptr;
    switch ((alg - JWT_ALG_HS256) % 3) {
    case 0:
        return EVP_sha256();
    case 1:
        return EVP_sha384();
    default:
        return EVP_sha512();
    }
}

// A key file protected by a pass phrase is refused rather than prompting on a terminal the
// process does not have.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

BioPtr KeyBio(const std::string& key) {
    if (key.size() > INT_MAX)
        return nullptr;
    return BioPtr(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
}

// The key's type matches the algorithm's family: RSA for RS*, EC for ES*.
bool KeyFits(jwt_alg alg, EVP_PKEY* pkey) {
    const int id = EVP_PKEY_get_base_id(pkey);
    return IsRsa(alg) ? id == EVP_PKEY_RSA : IsEc(alg) && id == EVP_PKEY_EC;
}

// Bytes of one coordinate of the key's curve: (degree + 7) / 8; 0 when the curve is not a named
// one libcrypto knows.
size_t CoordinateSize(EVP_PKEY* pkey) {
    char name[80];
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1)
        return 0;
    const int nid = OBJ_txt2nid(name);
    if (nid == NID_undef)
        return 0;
    EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
    if (!group)
        return 0;
    return (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
}

// The DER signature of libcrypto as R || S, each right-aligned in n bytes; empty when either
// needs more than n bytes or the DER cannot be read.
std::string DerToJose(const unsigned char* der, size_t derLen, size_t n) {
    const unsigned char* p = der;
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig)
        return {};
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    if (n == 0 || static_cast<size_t>(BN_num_bytes(r)) > n || static_cast<size_t>(BN_num_bytes(s)) > n)
        return {};
    std::string jose(2 * n, '\0');
    auto* out = reinterpret_cast<unsigned char*>(jose.data());
    if (BN_bn2binpad(r, out, static_cast<int>(n)) < 0 || BN_bn2binpad(s, out + n, static_cast<int>(n)) < 0)
        return {};
    return jose;
}

// R || S (2n bytes) as the DER form libcrypto verifies; sets *status to ENOMEM or EINVAL on
// failure and returns the empty text.
std::string JoseToDer(const std::string& jose, size_t n, int* status) {
    *status = EINVAL;
    if (n == 0 || jose.size() != 2 * n)
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(jose.data());
    BnPtr r(BN_bin2bn(in, static_cast<int>(n), nullptr));
    BnPtr s(BN_bin2bn(in + n, static_cast<int>(n), nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig) {
        *status = ENOMEM;
        return {};
    }
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
        return {};
    // The signature object owns them now.
    (void)r.release();
    (void)s.release();
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0)
        return {};
    std::string der(static_cast<size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_ECDSA_SIG(sig.get(), &p) != len)
        return {};
    *status = 0;
    return der;
}

// The raw signature of libcrypto (DER for EC) of `data`; empty on any failure.
std::string DigestSign(const EVP_MD* md, EVP_PKEY* pkey, const std::string& data) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey) != 1)
        return {};
    if (EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1)
        return {};
    size_t len = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1 || len == 0)
        return {};
    std::string signature(len, '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len) != 1)
        return {};
    signature.resize(len);
    return signature;
}

} // namespace

std::string sign_sha_hmac(jwt_alg alg, const std::string& key, const std::string& data) {
    ErrorQueueClear clearErrors;
    const EVP_MD* md = DigestOf(alg);
    if (!IsHmac(alg) || md == nullptr)
        return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(md), nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac, &len) == nullptr)
        return {};
    std::string result(reinterpret_cast<const char*>(mac), len);
    OPENSSL_cleanse(mac, sizeof mac);
    return result;
}

std::string sign_sha_pem(jwt_alg alg, const std::string& key, const std::string& data) {
    ErrorQueueClear clearErrors;
    const EVP_MD* md = DigestOf(alg);
    if (!(IsRsa(alg) || IsEc(alg)) || md == nullptr)
        return {};
    BioPtr bio = KeyBio(key);
    if (!bio)
        return {};
    PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!pkey || !KeyFits(alg, pkey.get()))
        return {};
    std::string signature = DigestSign(md, pkey.get(), data);
    if (signature.empty() || IsRsa(alg))
        return signature;
    return DerToJose(reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                     CoordinateSize(pkey.get()));
}

int verify_sha_hmac(jwt_alg alg, const std::string& key, const std::string& data, const std::string& signature) {
    if (!IsHmac(alg) || key.empty() || key.find("-----BEGIN") != std::string::npos)
        return EINVAL;
    std::string mac = sign_sha_hmac(alg, key, data);
    if (mac.empty())
        return ENOMEM;
    const std::string expected = Jwt::base64uri_encode(UtilsCpp::base64_encode(mac));
    OPENSSL_cleanse(mac.data(), mac.size());
    // The length of a MAC is public (it follows from the algorithm); only the bytes are compared
    // in constant time.
    if (expected.size() != signature.size())
        return EINVAL;
    return CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0 ? 0 : EINVAL;
}

int verify_sha_pem(jwt_alg alg, const std::string& key, const std::string& data, const std::string& signature) {
    ErrorQueueClear clearErrors;
    const EVP_MD* md = DigestOf(alg);
    if (!(IsRsa(alg) || IsEc(alg)) || md == nullptr || signature.empty())
        return EINVAL;
    BioPtr bio = KeyBio(key);
    if (!bio)
        return ENOMEM;
    PkeyPtr pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!pkey || !KeyFits(alg, pkey.get()))
        return EINVAL;
    std::string der = signature;
    if (IsEc(alg)) {
        int status = 0;
        der = JoseToDer(signature, CoordinateSize(pkey.get()), &status);
        if (status != 0)
            return status;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        return ENOMEM;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1 ||
        EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1)
        return EINVAL;
    const int ok = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size());
    return ok == 1 ? 0 : EINVAL;
}

} // namespace JsonWebToken
