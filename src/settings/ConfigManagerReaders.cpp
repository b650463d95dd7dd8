// The V1 ini value readers of the configuration manager.
#include "settings/ConfigManager.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

[[noreturn]] void ThrowInvalid(const std::string& section, const std::string& key, const std::string& text) {
    std::string where = section.empty() ? key : section + "_" + key;
    throw UtilsCpp::InvalidArgumentException("Invalid value for " + where + " (" + text + ").");
}

// The whole non-empty text read by strtoll in base 0; false when it is not a number.
bool ParseInt64(const std::string& text, int64_t& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(text.c_str(), &end, 0);
    // Out of range gives the nearest limit, as the conversion itself does.
    if (end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    double parsed = strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

bool IsIPv4(const std::string& text) {
    in_addr addr{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::string MemberText(const ConfigManager::JsonValPtr& sectionValue, const std::string& key) {
    return sectionValue ? sectionValue->getString(key) : std::string();
}

template <class Pair> const Pair* FindWord(const std::vector<Pair>& list, const std::string& word) {
    for (const Pair& pair : list) {
        if (pair.name == word)
            return &pair;
    }
    return nullptr;
}

template <class Pair> const Pair& DefaultWord(const std::vector<Pair>& list, const std::string& defWord) {
    const Pair* pair = FindWord(list, defWord);
    if (pair == nullptr)
        throw UtilsCpp::InvalidArgumentException("Default value " + defWord + " is not in the list.");
    return *pair;
}

} // namespace

int64_t ConfigManager::getNumberFromString(const std::string& section, const std::string& text, const std::string& key,
                                           int64_t def, ConnectionPtr, bool strict, bool) const {
    int64_t value = 0;
    if (ParseInt64(text, value))
        return value;
    if (strict)
        ThrowInvalid(section, key, text);
    return def;
}

int64_t ConfigManager::getNumberFromIdentifier(const std::string& section, JsonValPtr sectionValue,
                                               const std::string& key, int64_t def, ConnectionPtr connection,
                                               bool strict, bool emptyAllowed) const {
    return getNumberFromString(section, MemberText(sectionValue, key), key, def, connection, strict, emptyAllowed);
}

double ConfigManager::getDoubleFromString(const std::string& section, const std::string& text, const std::string& key,
                                          double def, ConnectionPtr, bool strict, bool) const {
    double value = 0;
    if (ParseDouble(text, value))
        return value;
    if (strict)
        ThrowInvalid(section, key, text);
    return def;
}

std::string ConfigManager::getStringFromString(const std::string& section, const std::string& text,
                                               const std::string& key, const std::string& def, ConnectionPtr,
                                               bool strict, bool emptyAllowed) const {
    if (!text.empty() || emptyAllowed)
        return text;
    if (strict)
        ThrowInvalid(section, key, text);
    return def;
}

std::string ConfigManager::getStringFromIdentifier(const std::string& section, JsonValPtr sectionValue,
                                                   const std::string& key, const std::string& def,
                                                   ConnectionPtr connection, bool strict, bool emptyAllowed) const {
    return getStringFromString(section, MemberText(sectionValue, key), key, def, connection, strict, emptyAllowed);
}

std::string ConfigManager::getSecretFromString(const std::string& section, const std::string& text,
                                               const std::string& key, const std::string& inForce,
                                               ConnectionPtr connection, bool strict) const {
    return getStringFromString(section, text, key, inForce, connection, strict && inForce.empty(), false);
}

std::string ConfigManager::getSecretFromIdentifier(const std::string& section, JsonValPtr sectionValue,
                                                   const std::string& key, const std::string& inForce,
                                                   ConnectionPtr connection, bool strict) const {
    return getSecretFromString(section, MemberText(sectionValue, key), key, inForce, connection, strict);
}

std::string ConfigManager::getIPFromString(const std::string& section, const std::string& text, const std::string& key,
                                           const std::string& def, ConnectionPtr, bool strict,
                                           bool emptyAllowed) const {
    if (text.empty() && emptyAllowed)
        return text;
    const std::string& candidate = text.empty() ? def : text;
    if (IsIPv4(candidate))
        return candidate;
    if (strict)
        ThrowInvalid(section, key, candidate);
    return def;
}

std::string ConfigManager::getIPFromIdentifier(const std::string& section, JsonValPtr sectionValue,
                                               const std::string& key, const std::string& def, ConnectionPtr connection,
                                               bool strict, bool emptyAllowed) const {
    return getIPFromString(section, MemberText(sectionValue, key), key, def, connection, strict, emptyAllowed);
}

int64_t ConfigManager::getNumberInIntervalFromString(const std::string&, const std::string& text, const std::string&,
                                                     int64_t min, int64_t max, int64_t def, ConnectionPtr, bool,
                                                     bool) const {
    int64_t value = 0;
    if (ParseInt64(text, value) && value >= min && value <= max)
        return value;
    return def;
}

int64_t ConfigManager::getNumberFromJsonArray(const std::string& section, JsonValPtr array, uint32_t index,
                                              const std::string& key, int64_t def, ConnectionPtr connection,
                                              bool strict, bool emptyAllowed) const {
    if (!array || index >= array->m_items.size() || !array->m_items[index]) {
        if (!strict)
            return def;
        std::string text = "Missing value for " + (section.empty() ? std::string() : section + " ") + key +
                           ". No default value. Aborting.";
        if (connection && connection->m_statusManagement)
            connection->m_statusManagement->log(text, 5);
        throw UtilsCpp::InvalidArgumentException(text);
    }
    return getNumberFromString(section, array->m_items[index]->m_text, key, def, connection, strict, emptyAllowed);
}

int64_t ConfigManager::getNumberFromStringByList(const std::string& section, const std::string& text,
                                                 const std::string& key, const std::vector<uint64_t>& list, int64_t def,
                                                 ConnectionPtr, bool strict, bool) const {
    int64_t value = 0;
    if (!ParseInt64(text, value)) {
        if (strict)
            ThrowInvalid(section, key, text);
        return def;
    }
    for (uint64_t allowed : list) {
        if (value >= 0 && static_cast<uint64_t>(value) == allowed)
            return value;
    }
    if (strict)
        ThrowInvalid(section, key, text);
    return def;
}

int64_t ConfigManager::getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                                     const std::string& key, const std::vector<uint64_t>& list,
                                                     int64_t def, ConnectionPtr connection, bool strict,
                                                     bool emptyAllowed) const {
    return getNumberFromStringByList(section, MemberText(sectionValue, key), key, list, def, connection, strict,
                                     emptyAllowed);
}

std::string ConfigManager::getStringFromStringByList(const std::string& section, const std::string& text,
                                                     const std::string& key, const std::vector<std::string>& list,
                                                     const std::string& def, ConnectionPtr connection, bool strict,
                                                     bool emptyAllowed) const {
    if (text.empty() && !emptyAllowed) {
        if (strict)
            ThrowInvalid(section, key, text);
        return def;
    }
    for (const std::string& allowed : list) {
        if (allowed == text)
            return text;
    }
    (void)connection;
    if (strict)
        ThrowInvalid(section, key, text);
    return def;
}

std::string ConfigManager::getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                                         const std::string& key, const std::vector<std::string>& list,
                                                         const std::string& def, ConnectionPtr connection, bool strict,
                                                         bool emptyAllowed) const {
    return getStringFromStringByList(section, MemberText(sectionValue, key), key, list, def, connection, strict,
                                     emptyAllowed);
}

int64_t ConfigManager::getNumberFromStringByList(const std::string& section, const std::string& text,
                                                 const std::string& key, const std::vector<numValuePair>& list,
                                                 const std::string& defWord, ConnectionPtr, bool strict, bool) const {
    const numValuePair& fallback = DefaultWord(list, defWord);
    if (const numValuePair* pair = FindWord(list, text))
        return pair->value;
    if (strict)
        ThrowInvalid(section, key, text);
    return fallback.value;
}

int64_t ConfigManager::getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                                     const std::string& key, const std::vector<numValuePair>& list,
                                                     const std::string& defWord, ConnectionPtr connection, bool strict,
                                                     bool emptyAllowed) const {
    return getNumberFromStringByList(section, MemberText(sectionValue, key), key, list, defWord, connection, strict,
                                     emptyAllowed);
}

std::string ConfigManager::getStringFromStringByList(const std::string& section, const std::string& text,
                                                     const std::string& key, const std::vector<strValuePair>& list,
                                                     const std::string& defWord, ConnectionPtr connection, bool strict,
                                                     bool emptyAllowed) const {
    const strValuePair& fallback = DefaultWord(list, defWord);
    std::string word = getStringFromString(section, text, key, defWord, connection, strict, emptyAllowed);
    if (const strValuePair* pair = FindWord(list, word))
        return pair->value;
    if (strict)
        ThrowInvalid(section, key, word);
    return fallback.value;
}

std::string ConfigManager::getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                                         const std::string& key, const std::vector<strValuePair>& list,
                                                         const std::string& defWord, ConnectionPtr connection,
                                                         bool strict, bool emptyAllowed) const {
    return getStringFromStringByList(section, MemberText(sectionValue, key), key, list, defWord, connection, strict,
                                     emptyAllowed);
}

} // namespace platform
