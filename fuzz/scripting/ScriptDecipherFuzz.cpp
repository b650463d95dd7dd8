// Enciphered scripts and key files come from servers: the key text reader and the deciphering
// must take any bytes, refuse what is not theirs with an exception and never write past a buffer.
// The first line is read as a key text, the rest as the Base64 ciphertext.
#include "../FuzzQuiet.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/ScriptCipher.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t lineEnd = text.find('\n');
    std::string keyText = text.substr(0, lineEnd);
    std::string cipher = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    std::array<uint8_t, 16> key{}, iv{};
    try {
        key = ZxLua::keyBytesFromHex(keyText);
    } catch (const UtilsCpp::InvalidArgumentException&) {
    }
    try {
        std::string clear = ZxLua::decipherBase64(key.data(), iv.data(), cipher);
        // PKCS#7 removes 1 to 16 bytes of whole blocks.
        if (clear.size() + 1 > cipher.size())
            abort();
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
    return 0;
}
