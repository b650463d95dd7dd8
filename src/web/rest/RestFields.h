// Helpers of this folder's JSON records: binding a member to its key, and the text a stored
// secret is answered as ("********"; a change carrying it keeps the stored secret). Header only,
// no state.
#pragma once

#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <memory>
#include <string>

namespace http {

inline constexpr char kMaskedSecret[] = "********";

// "********" for a set secret; an empty one stays empty.
inline std::string maskedSecret(const std::string& secret) {
    return secret.empty() ? secret : kMaskedSecret;
}

inline void bindString(UtilsCpp::JsonFields::FieldMap& fields, const char* key, std::string* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_STRING, member);
}

inline void bindInt64(UtilsCpp::JsonFields::FieldMap& fields, const char* key, int64_t* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_INT64, member);
}

} // namespace http
