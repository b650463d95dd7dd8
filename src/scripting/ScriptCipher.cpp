#include "scripting/ScriptCipher.h"

#include "scripting/ScriptNames.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ScriptKeyConfig.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TOLM_LUAW_PUBLIC_KEY_FILE
#define TOLM_LUAW_PUBLIC_KEY_FILE ""
#endif
#ifndef TOLM_LUAW_IV
#define TOLM_LUAW_IV ""
#endif

namespace ZxLua {

namespace {

std::mutex g_settingsMutex;
bool g_settingsLoaded = false;
LuawSettings g_settings;

std::string readWholeFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LuawSettings buildSettings() {
    LuawSettings settings;
    bool ok = false;
    if (*TOLM_LUAW_PUBLIC_KEY_FILE)
        settings.publicKeyPem = readWholeFile(TOLM_LUAW_PUBLIC_KEY_FILE, &ok);
    if (*TOLM_LUAW_IV) {
        settings.iv = keyBytesFromHex(TOLM_LUAW_IV);
        settings.ivSet = true;
    }
    return settings;
}

[[noreturn]] void _throwNotRecoverableExceptionWithEvpError(const std::string& text) {
    char buffer[256];
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    throw UtilsCpp::NotRecoverableException(text + " " + buffer);
}

int hexDigit(char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
        return -1;
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

void writePrivateFile(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UtilsCpp::NotRecoverableException("Can't open output file");
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw UtilsCpp::NotRecoverableException("Can't write output file");
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Opens the RSA block with the public key: the bytes the private key signed.
std::string openWithPublicKey(const std::string& pem, const std::vector<unsigned char>& block) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        _throwNotRecoverableExceptionWithEvpError("Failed to read the public key with error");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        _throwNotRecoverableExceptionWithEvpError("Failed to init the public key with error");
    std::vector<unsigned char> out(static_cast<size_t>(EVP_PKEY_get_size(key.get())) + 16);
    size_t outLength = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLength, block.data(), block.size()) <= 0)
        _throwNotRecoverableExceptionWithEvpError("Failed to open the key block with error");
    return std::string(reinterpret_cast<const char*>(out.data()), outLength);
}

} // namespace

void setLuawSettings(const LuawSettings& settings) {
    std::lock_guard lock(g_settingsMutex);
    g_settings = settings;
    g_settingsLoaded = true;
}

LuawSettings luawSettings() {
    std::lock_guard lock(g_settingsMutex);
    if (!g_settingsLoaded) {
        g_settings = buildSettings();
        g_settingsLoaded = true;
    }
    return g_settings;
}

std::array<uint8_t, 16> keyBytesFromHex(const std::string& text) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        size_t at = 2 * i;
        if (at >= text.size())
            throw UtilsCpp::InvalidArgumentException("key text too short");
        int high = hexDigit(text[at]);
        int low = at + 1 < text.size() && at + 1 < 32 ? hexDigit(text[at + 1]) : -2;
        if (high < 0 || low == -1)
            throw UtilsCpp::InvalidArgumentException("key text is not hexadecimal");
        bytes[i] = static_cast<uint8_t>(low == -2 ? high : high * 16 + low);
    }
    return bytes;
}

std::string decipherBase64(const unsigned char* key, const unsigned char* iv, const std::string& base64Text) {
    std::vector<unsigned char> cipher = UtilsCpp::Base64Decode(base64Text);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        _throwNotRecoverableExceptionWithEvpError("Failed to init cipher context with error");
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        _throwNotRecoverableExceptionWithEvpError("Failed to DecryptInit with error");
    // An update may give up to one block more than its input: room for the ciphertext and a block.
    std::vector<unsigned char> clear(cipher.size() + 16);
    int length = 0, finalLength = 0;
    if (EVP_DecryptUpdate(ctx.get(), clear.data(), &length, cipher.data(), static_cast<int>(cipher.size())) != 1)
        _throwNotRecoverableExceptionWithEvpError("Failed DecryptUpate with error");
    if (EVP_DecryptFinal_ex(ctx.get(), clear.data() + length, &finalLength) != 1)
        _throwNotRecoverableExceptionWithEvpError("Failed to DecryptFinal with error");
    return std::string(reinterpret_cast<const char*>(clear.data()), static_cast<size_t>(length + finalLength));
}

void _decryptFileLuax(const unsigned char* key, unsigned keySz, const unsigned char* iv, unsigned ivSz,
                      const std::string& inPath, const std::string& outPath) {
    if (key == nullptr || iv == nullptr || keySz != 16 || ivSz != 16) {
        U_ASSERT_MSG("key and iv of 16 bytes");
        throw UtilsCpp::InvalidArgumentException("key and iv must be 16 bytes");
    }
    bool ok = false;
    std::string text = readWholeFile(inPath, &ok);
    if (!ok)
        throw UtilsCpp::NotRecoverableException("Can't open input file");
    writePrivateFile(outPath, decipherBase64(key, iv, text));
}

void _decryptFileLuaw(const std::string& inPath, const std::string& outPath) {
    bool ok = false;
    std::string text = readWholeFile(inPath, &ok);
    if (!ok)
        throw UtilsCpp::SystemException("Can't open " + inPath, errno);
    size_t lineEnd = text.find('\n');
    std::string first = text.substr(0, std::min<size_t>(lineEnd, 1023));
    if (first.empty())
        throw UtilsCpp::MalformedFileException(__func__, __FILE__, __LINE__);
    LuawSettings settings = luawSettings();
    if (settings.publicKeyPem.empty() || !settings.ivSet)
        throw UtilsCpp::NotRecoverableException("no public key or IV configured for enciphered scripts");
    std::string hexKey = openWithPublicKey(settings.publicKeyPem, UtilsCpp::Base64Decode(first));
    if (hexKey.size() != 32)
        throw UtilsCpp::MalformedFileException(__func__, __FILE__, __LINE__);
    std::array<uint8_t, 16> key{};
    try {
        key = keyBytesFromHex(hexKey);
    } catch (const UtilsCpp::InvalidArgumentException&) {
        throw UtilsCpp::MalformedFileException(__func__, __FILE__, __LINE__);
    }
    // The ciphertext is deciphered from memory: no second temporary file to leave behind.
    std::string rest = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    writePrivateFile(outPath, decipherBase64(key.data(), settings.iv.data(), rest));
}

ClearScriptFile::ClearScriptFile(const std::string& scriptName) {
    std::string pattern = U_BoardPath("/tmp") + "/tolm-lua-XXXXXX";
    ::mkdir(U_BoardPath("/tmp").c_str(), 01777);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        return;
    m_dir = buffer.data();
    m_path = m_dir + "/" + scriptName + ".lua";
}

ClearScriptFile::~ClearScriptFile() {
    remove();
}

void ClearScriptFile::remove() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (!m_dir.empty())
        ::rmdir(m_dir.c_str());
    m_path.clear();
    m_dir.clear();
}

std::string decipherScript(const std::string& path, const std::string& outPath, int logModule) {
    size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    bool luaw = LuaMod::scriptFileSuffix(path) == ".luaw";
    try {
        if (outPath.empty())
            throw UtilsCpp::NotRecoverableException("Can't open output file");
        if (luaw) {
            _decryptFileLuaw(path, outPath);
        } else {
            Tolm2_RSI2Mod::ScriptKeyConfig keys;
            keys.ReadFetchedFile(Tolm2_RSI2Mod::SCRIPT_KEY_FILE);
            std::array<uint8_t, 16> key = keyBytesFromHex(keys.m_key);
            std::array<uint8_t, 16> iv = keyBytesFromHex(keys.m_iv);
            _decryptFileLuax(key.data(), 16, iv.data(), 16, path, outPath);
        }
        return "";
    } catch (const UtilsCpp::MalformedDataException&) {
        U_LogWarning(logModule, "Error deciphering %s : file is malformed\n", file.c_str());
        return "error deciphering " + file + " (file is malformed)";
    } catch (const std::exception& e) {
        U_LogWarning(logModule, "Error deciphering %s : %s\n", file.c_str(), e.what());
        return "error deciphering " + file;
    }
}

} // namespace ZxLua
