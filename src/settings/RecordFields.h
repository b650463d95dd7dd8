// Helpers shared by the settings records: the registration of one member under its JSON key, the
// character class of names that end up in file names, and the refusal of a V1 value. No state.
#pragma once

#include "foundation/json/JsonFields.h"

#include <exception>
#include <memory>
#include <string>

namespace platform {

class FtpConnection;

template <class Member>
void BindField(UtilsCpp::JsonFields::FieldMap& fields, const char* key, UtilsCpp::FieldTypes type, Member* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(type, static_cast<void*>(member));
}

// An ASCII letter or digit, whatever the locale.
inline bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Writes the text to the connection's status log at notice level (when the connection has one)
// and throws it as UtilsCpp::InvalidArgumentException (code 30003). The text must hold no secret.
[[noreturn]] void RefuseV1Value(const std::shared_ptr<FtpConnection>& connection, const std::string& text);

// Whether the whole text (NUL and what follows it included) holds a byte below 0x20 or 0x7F.
bool HasControlCharacter(const std::string& text);

// Throws UtilsCpp::InvalidArgumentException "Invalid value for <record> <key>: <rule>": the
// refusal of one field, naming the key and never the value (it may be a secret).
[[noreturn]] void RefuseField(const char* record, const std::string& key, const std::string& rule);
// The key a RefuseField of that record named; "" for any other exception.
std::string RefusedFieldKey(const std::exception& refusal, const char* record);

} // namespace platform
