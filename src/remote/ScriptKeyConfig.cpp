#include "remote/ScriptKeyConfig.h"

#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

namespace Tolm2_RSI2Mod {

namespace {

constexpr mode_t kPrivateMode = 0600;

} // namespace

ScriptKeyConfig::ScriptKeyConfig() {
    m_fields["key"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_key));
    m_fields["iv"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_iv));
}

bool ScriptKeyConfig::ReadFetched(std::string_view content) {
    m_key.clear();
    m_iv.clear();
    bool read = false;
    if (content.size() <= SCRIPT_KEY_FILE_MAX) {
        try {
            auto tree = std::make_shared<UtilsCpp::JsonVal>();
            tree->parse(content);
            read = tree->m_type == UtilsCpp::JsonVal::TYPE_OBJECT && fromJsonVal(tree).empty();
        } catch (const std::exception&) {
            read = false;
        }
    }
    if (!read) {
        // A half-read record must not pass for a key: "iv" sorts first and may have been set.
        m_key.clear();
        m_iv.clear();
    }
    return read;
}

bool ScriptKeyConfig::ReadFetchedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_key.clear();
        m_iv.clear();
        return false;
    }
    std::string content;
    // One byte beyond the limit is enough to know the file is too long.
    content.resize(SCRIPT_KEY_FILE_MAX + 1);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    return ReadFetched(content);
}

bool ScriptKeyConfig::IsKeyValue(std::string_view value) {
    return value.size() == SCRIPT_KEY_HEX_DIGITS &&
           std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

int ScriptKeyConfig::Store(const std::string& path) {
    ScriptKeyConfig stored;
    stored.m_key = m_key;
    stored.m_iv = m_iv;
    try {
        const std::string text = stored.toJson();
        // The key is a secret: readable by the process's own user only, as the settings files.
        return U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), kPrivateMode) == 0 ? 0 : -1;
    } catch (const std::exception&) { // allocation of the text
        return -1;
    }
}

} // namespace Tolm2_RSI2Mod
