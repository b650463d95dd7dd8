#include "foundation/transfer/Crypt.h"

#include <openssl/asn1err.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

using namespace base_internal;

namespace {

constexpr size_t kReadBlock = 4096;
constexpr int kPkcs1Overhead = 11; // the room PKCS #1 v1.5 padding takes

// HMAC is fetched once; libcrypto keeps it for the life of the process.
EVP_MAC* Hmac() {
    static EVP_MAC* s_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return s_mac;
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct FileClose {
    void operator()(FILE* f) const { fclose(f); }
};

// The algorithms are fetched once; libcrypto keeps them for the life of the process. The first
// fetch initialises libcrypto (its configuration and default provider): about 2 MB resident,
// nearly all of it libcrypto's own pages, which TLS needs as well.
const EVP_MD* Md5() {
    static EVP_MD* s_md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return s_md;
}

const EVP_MD* Sha256() {
    static EVP_MD* s_md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return s_md;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A digest through EVP on a context of the calling thread's own, made at its first digest of
// that algorithm and reused by every later one: a digest allocates nothing once its thread has
// done one, and no two threads ever share a context. The context goes with its thread.
template <const EVP_MD* (*Algorithm)(), unsigned Size> class EvpDigest {
public:
    static constexpr unsigned kSize = Size;

    // Starting again also drops what a digest cut short (a read error) left in the context.
    bool init() {
        m_ctx = ThreadContext();
        const EVP_MD* md = Algorithm();
        return md != nullptr && m_ctx != nullptr && EVP_DigestInit_ex2(m_ctx, md, nullptr) == 1;
    }
    bool update(const void* data, size_t size) { return EVP_DigestUpdate(m_ctx, data, size) == 1; }
    bool final(uint8_t* out) {
        unsigned len = 0;
        return EVP_DigestFinal_ex(m_ctx, out, &len) == 1 && len == kSize;
    }

private:
    // Null when it cannot be made; the next digest of the thread tries again.
    static EVP_MD_CTX* ThreadContext() {
        thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> t_ctx;
        if (!t_ctx)
            t_ctx.reset(EVP_MD_CTX_new());
        return t_ctx.get();
    }

    EVP_MD_CTX* m_ctx = nullptr;
};
using Md5Context = EvpDigest<Md5, U_MD5_HEXA_LEN / 2>;
using Sha256Context = EvpDigest<Sha256, U_SHA256_SIZE>;

// Feeds a digest context; a failure of the library is an assertion report and gives -1.
template <class Context> int DigestInit(Context& ctx) {
    if (!ctx.init()) {
        U_ASSERT_MSG("Digest init failed");
        return EWDEF;
    }
    return 0;
}

template <class Context> int DigestUpdate(Context& ctx, const void* data, size_t size) {
    if (size != 0 && !ctx.update(data, size)) {
        U_ASSERT_MSG("Digest update failed");
        return EWDEF;
    }
    return 0;
}

template <class Context> int DigestFinal(Context& ctx, uint8_t* out) {
    if (!ctx.final(out)) {
        U_ASSERT_MSG("Digest final failed (%u bytes)", Context::kSize);
        return EWDEF;
    }
    return 0;
}

// Context::kSize bytes of digest into out.
template <class Context> int DigestBuffer(const void* data, size_t size, uint8_t* out) {
    Context ctx;
    int err = DigestInit(ctx);
    if (err == 0) {
        err = DigestUpdate(ctx, data, size);
    }
    return err != 0 ? err : DigestFinal(ctx, out);
}

// The digest of a file's content; a read error ends it with that error and no digest.
template <class Context> int DigestFile(const char* path, uint8_t* out) {
    int err = 0;
    std::unique_ptr<FILE, FileClose> f(U_fOpen(path, U_FOPEN_READ, &err));
    if (!f) {
        return err;
    }
    Context ctx;
    err = DigestInit(ctx);
    if (err != 0) {
        return err;
    }
    uint8_t block[kReadBlock];
    for (;;) {
        size_t n = 0;
        err = U_fRead(f.get(), block, sizeof block, &n);
        if (err == EWEOF) {
            break;
        }
        if (err != 0) {
            return err;
        }
        err = DigestUpdate(ctx, block, n);
        if (err != 0) {
            return err;
        }
    }
    return DigestFinal(ctx, out);
}

void PrintHexa(const uint8_t* bytes, size_t count, char* buf) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        buf[2 * i] = kDigits[bytes[i] >> 4];
        buf[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    buf[2 * count] = '\0';
}

// The MD5 digest that `digest(out)` makes, as lower-case hexadecimal text. The text is
// emptied first, so a failed digest leaves it empty.
template <typename Digest> int Md5Hexa(char* buf, size_t bufSz, Digest digest) {
    if (buf == nullptr) {
        return EWINVAL;
    }
    if (bufSz <= U_MD5_HEXA_LEN) {
        return EWBUF2SHORT;
    }
    buf[0] = '\0';
    uint8_t md[Md5Context::kSize];
    int err = digest(md);
    if (err == 0) {
        PrintHexa(md, sizeof md, buf);
    }
    return err;
}

// ---- libcrypto's error queue ------------------------------------------------------------------

// Logs and removes every error queued for the calling thread.
void doHandleErrors(const char* context, int line) {
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        const char* reason = ERR_reason_error_string(e);
        U_LogDebug(0, "Error %d in %s/%d : %s\n", ERR_GET_REASON(e), context, line,
                   reason != nullptr ? reason : "unknown");
    }
}

// Removes errors from the front of the queue as long as their reason is one of the three given.
void doDropExpectedErrors(int r1, int r2, int r3) {
    unsigned long e;
    while ((e = ERR_peek_error()) != 0) {
        int reason = ERR_GET_REASON(e);
        if (reason != r1 && reason != r2 && reason != r3) {
            return;
        }
        ERR_get_error();
    }
}

// What reading a file without a key leaves in the queue: the decoders find nothing they support,
// or the PEM reader finds no start line or an ASN.1 header it cannot take.
constexpr int kNoKeyReason1 = ERR_R_UNSUPPORTED;
constexpr int kNoKeyReason2 = PEM_R_NO_START_LINE;
constexpr int kNoKeyReason3 = ASN1_R_HEADER_TOO_LONG;

int RecoverSignedMsg(EVP_PKEY* key, const void* signedMsg, size_t signedMsgSz, void* buf, size_t bufSz,
                     unsigned* written) {
    int keySize = EVP_PKEY_get_size(key);
    if (keySize <= kPkcs1Overhead) {
        return EWMALFORMED;
    }
    if (bufSz < static_cast<size_t>(keySize - kPkcs1Overhead)) {
        return EWBUF2SHORT;
    }
    // A signature is exactly as long as the key. The library reads a shorter one as a number with
    // leading zeros, so a signature whose first byte is 0 would still open with that byte cut off.
    if (signedMsgSz != static_cast<size_t>(keySize)) {
        U_LogDebug(0, "U_RsaDecryptSignedMsg: a signature of %zu bytes for a key of %d bytes\n", signedMsgSz, keySize);
        return EWDECODE;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        doHandleErrors("U_RsaDecryptSignedMsg", __LINE__);
        return EWDEF;
    }
    // The library writes up to the key size; the caller's buffer only has to hold the message.
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[keySize]);
    if (!out) {
        return EWNOMEM;
    }
    size_t outLen = static_cast<size_t>(keySize);
    int ok = EVP_PKEY_verify_recover(ctx.get(), out.get(), &outLen, static_cast<const unsigned char*>(signedMsg),
                                     signedMsgSz);
    doHandleErrors("U_RsaDecryptSignedMsg", __LINE__);
    if (ok != 1 || outLen > bufSz) {
        return EWDECODE;
    }
    memcpy(buf, out.get(), outLen);
    *written = static_cast<unsigned>(outLen);
    return 0;
}

} // namespace

int U_Md5sumAsHexaStrForFile(const char* path, char* buf, size_t bufSz) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    return Md5Hexa(buf, bufSz, [&](uint8_t* digest) { return DigestFile<Md5Context>(path, digest); });
}

int U_Md5sumAsHexaStr(const void* data, size_t dataSz, char* buf, size_t bufSz) {
    if (data == nullptr && dataSz != 0) {
        return EWINVAL;
    }
    return Md5Hexa(buf, bufSz, [&](uint8_t* digest) { return DigestBuffer<Md5Context>(data, dataSz, digest); });
}

int U_Sha256sumForFile(const char* path, uint8_t* digest, size_t digestSz) {
    if (IsEmpty(path) || digest == nullptr || digestSz < U_SHA256_SIZE) {
        return EWINVAL;
    }
    return DigestFile<Sha256Context>(path, digest);
}

int U_Sha256sum(const void* data, size_t dataSz, uint8_t* digest, size_t digestSz) {
    if (data == nullptr || dataSz == 0 || digest == nullptr || digestSz < U_SHA256_SIZE) {
        return EWINVAL;
    }
    return DigestBuffer<Sha256Context>(data, dataSz, digest);
}

int U_HmacSha256(const void* key, size_t keySz, const void* data, size_t dataSz, uint8_t* mac, size_t macSz,
                 unsigned* written) {
    if (key == nullptr || keySz == 0 || data == nullptr || dataSz == 0 || mac == nullptr || macSz < U_SHA256_SIZE ||
        written == nullptr) {
        return EWINVAL;
    }
    *written = 0;
    EVP_MAC* hmac = Hmac();
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr);
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), static_cast<const unsigned char*>(key), keySz, params) != 1 ||
        EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data), dataSz) != 1 ||
        EVP_MAC_final(ctx.get(), mac, &len, macSz) != 1) {
        ERR_clear_error();
        return EWDEF;
    }
    if (len != U_SHA256_SIZE) {
        U_ASSERT_MSG("HMAC of %zu bytes", len);
        return EWDEF;
    }
    *written = static_cast<unsigned>(len);
    return 0;
}

int U_RsaDecryptSignedMsg(const char* pubKeyPemPath, const void* signedMsg, size_t signedMsgSz, void* buf, size_t bufSz,
                          unsigned* written) {
    if (IsEmpty(pubKeyPemPath) || signedMsg == nullptr || signedMsgSz == 0 || buf == nullptr || written == nullptr) {
        return EWINVAL;
    }
    *written = 0;
    if (!U_FileExists(pubKeyPemPath)) {
        return EWNOFILE;
    }
    int err = 0;
    std::unique_ptr<FILE, FileClose> f(U_fOpen(pubKeyPemPath, U_FOPEN_READ, &err));
    if (!f) {
        return err;
    }
    doHandleErrors("U_RsaDecryptSignedMsg", __LINE__);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PUBKEY(f.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        doDropExpectedErrors(kNoKeyReason1, kNoKeyReason2, kNoKeyReason3);
        doHandleErrors("U_RsaDecryptSignedMsg", __LINE__);
        return EWMALFORMED;
    }
    return RecoverSignedMsg(key.get(), signedMsg, signedMsgSz, buf, bufSz, written);
}

void U_CryptReleaseThreadState() {
    OPENSSL_thread_stop();
}
