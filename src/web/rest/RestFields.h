// Helpers of this folder's JSON records: binding a member to its key, reading a body member by
// member, and the text a stored secret is answered as ("********"; a change carrying it keeps the
// stored secret). Header only, no state.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "web/http/Request.h"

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

inline void bindBool(UtilsCpp::JsonFields::FieldMap& fields, const char* key, bool* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_BOOL, member);
}

inline void bindArray(UtilsCpp::JsonFields::FieldMap& fields, const char* key,
                      std::shared_ptr<UtilsCpp::JsonVal>* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_ARRAY, member);
}

// Overlays each member of an object body on the record by itself, for the routes whose members
// of the wrong type keep the record's default (the scan's requests): the others are taken. A text
// that holds a NUL or is not UTF-8 is refused (RefuseReadProblem). Not an object: nothing.
inline void overlayEachMember(UtilsCpp::JsonFields& fields, const UtilsCpp::JsonVal& body) {
    if (body.m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        return;
    for (const auto& [key, member] : body.m_attribs) {
        auto one = std::make_shared<UtilsCpp::JsonVal>();
        one->setAttribObject(key, member);
        const std::string problem = fields.fromJsonVal(one);
        if (UtilsCpp::IsRefusedTextProblem(problem))
            RefuseReadProblem(problem);
    }
}

} // namespace http
