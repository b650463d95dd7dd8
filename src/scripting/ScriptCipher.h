// Deciphering of the enciphered script forms. ".luax": Base64 of AES-128-CBC ciphertext (PKCS#7
// padding) under the key and IV of the key file "./data/scriptKey". ".luaw": a first line holding
// Base64 of an RSA block that the maker's public key opens (PKCS#1 v1.5) into the file's AES key
// in 32 hexadecimal digits, then Base64 of the ciphertext under the fixed ".luaw" IV.
//
// The maker's public key and the ".luaw" IV are settings (LuawSettings), defaulting to the build
// settings TOLM_LUAW_PUBLIC_KEY_FILE and TOLM_LUAW_IV. Keys never reach a log line.
//
// The clear text goes to a 0600 file in a private 0700 directory (ClearScriptFile), removed as soon
// as the interpreter has loaded it and on every failure. Threads: the functions are reentrant; the
// settings are guarded by their own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ZxLua {

struct LuawSettings {
    std::string publicKeyPem;     // PEM text of the maker's RSA public key
    std::array<uint8_t, 16> iv{}; // the IV of every ".luaw" file
    bool ivSet = false;
};
void setLuawSettings(const LuawSettings& settings);
LuawSettings luawSettings();

// 16 bytes from 32 hexadecimal digits (a last byte may come from a single digit; digits after the
// 32nd are ignored). Throws UtilsCpp::InvalidArgumentException for a short or non-hexadecimal text.
std::array<uint8_t, 16> keyBytesFromHex(const std::string& text);

// Throws UtilsCpp::NotRecoverableException (with the library's error text) or an exception derived
// from UtilsCpp::MalformedDataException.
void _decryptFileLuax(const unsigned char* key, unsigned keySz, const unsigned char* iv, unsigned ivSz,
                      const std::string& inPath, const std::string& outPath);
void _decryptFileLuaw(const std::string& inPath, const std::string& outPath);
// Deciphers the bytes of a Base64 text; the clear bytes.
std::string decipherBase64(const unsigned char* key, const unsigned char* iv, const std::string& base64Text);

// A private directory holding one clear script file; both go with the object.
class ClearScriptFile {
public:
    // Creates the directory under the board's "/tmp"; path() is empty when that failed.
    explicit ClearScriptFile(const std::string& scriptName);
    ~ClearScriptFile();
    ClearScriptFile(const ClearScriptFile&) = delete;
    ClearScriptFile& operator=(const ClearScriptFile&) = delete;
    const std::string& path() const { return m_path; }
    void remove();

private:
    std::string m_dir;
    std::string m_path;
};

// Deciphers a ".luax" or ".luaw" script into `outPath`: "" on success, else the text for the user
// ("error deciphering <file>", " (file is malformed)" added for a malformed file), logged as a
// warning on `logModule` without any key.
std::string decipherScript(const std::string& path, const std::string& outPath, int logModule);

} // namespace ZxLua
