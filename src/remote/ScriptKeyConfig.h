// The key file of the enciphered scripts, "./data/scriptKey": a JSON object with the cipher key
// "key" and the initialisation vector "iv", each 32 hexadecimal digits (16 bytes). The script
// module reads it when it loads an enciphered script; the script-key download, the web's set-key
// action and the deleteKey command write or remove it.
//
// A fetched key file comes from a server: ReadFetched takes any bytes and never throws, and
// Store keeps the file in force unless both values have the right form, so that a bad download
// never leaves the enciphered scripts without a usable key. The values are secrets: nothing here
// writes them to a log. No lock: one record is used by one thread.
#pragma once

#include "foundation/json/JsonFields.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Tolm2_RSI2Mod {

constexpr const char* SCRIPT_KEY_FILE = "./data/scriptKey";
// 16 bytes, two hexadecimal digits each.
constexpr size_t SCRIPT_KEY_HEX_DIGITS = 32;
// A key record is a few dozen bytes; a fetched file beyond this is no key record.
constexpr size_t SCRIPT_KEY_FILE_MAX = 64 * 1024;

class ScriptKeyConfig : public UtilsCpp::JsonFieldsNG {
public:
    ScriptKeyConfig();

    // Reads a fetched key file's content. Anything that is not a JSON object whose "key" and
    // "iv" read as texts (other members are ignored), or that is longer than SCRIPT_KEY_FILE_MAX,
    // leaves both values empty: false then.
    bool ReadFetched(std::string_view content);
    // The same from a file; a missing or unreadable file gives false and empty values.
    bool ReadFetchedFile(const std::string& path);

    // 32 hexadecimal digits, either case.
    static bool IsKeyValue(std::string_view value);
    bool IsKeyValid() const { return IsKeyValue(m_key); }
    bool IsIvValid() const { return IsKeyValue(m_iv); }

    // Replaces the file at `path` (a working-directory path as given) with the two values as
    // compact JSON, atomically and readable by the owner only: 0, or -1 when it could not be
    // written (the previous file then stays).
    int Store(const std::string& path = SCRIPT_KEY_FILE);

    std::string m_key;
    std::string m_iv;
};

} // namespace Tolm2_RSI2Mod
