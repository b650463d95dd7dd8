// A fetched script key file comes from a server, any bytes. Its reader must not read past them,
// must give either a key record or nothing (both values empty), must accept as a key only 32
// hexadecimal digits, and what it accepts must come back unchanged through the stored form.
#include "remote/ScriptKeyConfig.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

bool AllHex(std::string_view value) {
    for (unsigned char c : value)
        if (std::isxdigit(c) == 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    Tolm2_RSI2Mod::ScriptKeyConfig fetched;
    fetched.m_key = "left";
    fetched.m_iv = "over";
    if (!fetched.ReadFetched(content)) {
        Check(fetched.m_key.empty() && fetched.m_iv.empty());
        return 0;
    }
    Check(size <= Tolm2_RSI2Mod::SCRIPT_KEY_FILE_MAX);
    for (const std::string* value : {&fetched.m_key, &fetched.m_iv}) {
        const bool valid = Tolm2_RSI2Mod::ScriptKeyConfig::IsKeyValue(*value);
        Check(valid == (value->size() == Tolm2_RSI2Mod::SCRIPT_KEY_HEX_DIGITS && AllHex(*value)));
    }

    Tolm2_RSI2Mod::ScriptKeyConfig stored;
    stored.m_key = fetched.m_key;
    stored.m_iv = fetched.m_iv;
    const std::string text = stored.toJson();
    Tolm2_RSI2Mod::ScriptKeyConfig back;
    Check(back.ReadFetched(text) || text.size() > Tolm2_RSI2Mod::SCRIPT_KEY_FILE_MAX);
    if (text.size() <= Tolm2_RSI2Mod::SCRIPT_KEY_FILE_MAX)
        Check(back.m_key == fetched.m_key && back.m_iv == fetched.m_iv);
    return 0;
}
