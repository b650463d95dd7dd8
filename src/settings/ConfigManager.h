// The owner of the system settings. For now it holds the concentrator identifier and the V1 ini
// value readers: the functions through which every settings record reads a value of its V1
// form, turning the text into a number, a text, an IPv4 address or a value picked from a list,
// applying a default, and wording the error when the value is not acceptable.
//
// The readers use none of the manager's state and may be called from any thread. Only strict
// reads fail, always with UtilsCpp::InvalidArgumentException (code 30003) whose text is
// "Invalid value for <section>_<key> (<text>)." ("<key>" alone for an empty section).
//
// Locking: the identifier is guarded by the manager's mutex.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class FtpConnection;

class ConfigManager : public Singleton<ConfigManager, ConfigManager> {
public:
    struct numValuePair {
        std::string name;
        int64_t value;
    };
    struct strValuePair {
        std::string name;
        std::string value;
    };
    using ConnectionPtr = std::shared_ptr<FtpConnection>;
    using JsonValPtr = std::shared_ptr<UtilsCpp::JsonVal>;

    ConfigManager() = default;

    // A copy of the identifier; empty when not set.
    std::string getConcentratorId();
    void setConcentratorId(std::string id);

    // ---- V1 value readers ------------------------------------------------------------------------
    // Arguments: section (messages only), the text (or the section object for *FromIdentifier,
    // whose member named by the key is read as text, absent as ""), the key, the list, the
    // default, the connection, strict, empty-allowed.

    // strtoll base 0 over the whole non-empty text (beyond 64 bits: the nearest limit).
    int64_t getNumberFromString(const std::string& section, const std::string& text, const std::string& key,
                                int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                    int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // strtod over the whole non-empty text.
    double getDoubleFromString(const std::string& section, const std::string& text, const std::string& key, double def,
                               ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // Any non-empty text; the empty text too when empty-allowed.
    std::string getStringFromString(const std::string& section, const std::string& text, const std::string& key,
                                    const std::string& def, ConnectionPtr connection, bool strict,
                                    bool emptyAllowed) const;
    std::string getStringFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                        const std::string& def, ConnectionPtr connection, bool strict,
                                        bool emptyAllowed) const;
    // A dotted IPv4 address. An empty text gives "" when empty-allowed, otherwise the default is
    // tested in its place (a valid default stands even when strict).
    std::string getIPFromString(const std::string& section, const std::string& text, const std::string& key,
                                const std::string& def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getIPFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                    const std::string& def, ConnectionPtr connection, bool strict,
                                    bool emptyAllowed) const;
    // A number between min and max inclusive, else the default; never fails.
    int64_t getNumberInIntervalFromString(const std::string& section, const std::string& text, const std::string& key,
                                          int64_t min, int64_t max, int64_t def, ConnectionPtr connection, bool strict,
                                          bool emptyAllowed) const;
    // The text of the array item at the index. An index past the end is a missing value: the
    // default, or, when strict, "Missing value for <section> <key>. No default value. Aborting."
    // logged to the connection and thrown.
    int64_t getNumberFromJsonArray(const std::string& section, JsonValPtr array, uint32_t index, const std::string& key,
                                   int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // A number that is in the list.
    int64_t getNumberFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                      const std::vector<uint64_t>& list, int64_t def, ConnectionPtr connection,
                                      bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                          const std::vector<uint64_t>& list, int64_t def, ConnectionPtr connection,
                                          bool strict, bool emptyAllowed) const;
    // A text that is in the list.
    std::string getStringFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                          const std::vector<std::string>& list, const std::string& def,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                              const std::string& key, const std::vector<std::string>& list,
                                              const std::string& def, ConnectionPtr connection, bool strict,
                                              bool emptyAllowed) const;
    // The number paired with the word equal to the text. The default word must be one of the
    // list (InvalidArgumentException otherwise: a caller's mistake).
    int64_t getNumberFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                      const std::vector<numValuePair>& list, const std::string& defWord,
                                      ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                          const std::vector<numValuePair>& list, const std::string& defWord,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // The text paired with the word equal to the text (taken through getStringFromString's rules
    // first, the default word standing for an empty text).
    std::string getStringFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                          const std::vector<strValuePair>& list, const std::string& defWord,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                              const std::string& key, const std::vector<strValuePair>& list,
                                              const std::string& defWord, ConnectionPtr connection, bool strict,
                                              bool emptyAllowed) const;

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::string m_concentratorId;
};

// Allowed values of a V1 switch. Each unit that includes this has its own copy.
struct ConfigManagerLists {
    static inline const std::vector<uint64_t> boolValues{0, 1};
};

} // namespace platform
