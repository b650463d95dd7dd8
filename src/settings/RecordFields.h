// The registration of one member of a settings record under its JSON key: shared by the small
// records of the settings group. Header-only; no state.
#pragma once

#include "foundation/json/JsonFields.h"

#include <memory>

namespace platform {

template <class Member>
void BindField(UtilsCpp::JsonFields::FieldMap& fields, const char* key, UtilsCpp::FieldTypes type, Member* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(type, static_cast<void*>(member));
}

} // namespace platform
