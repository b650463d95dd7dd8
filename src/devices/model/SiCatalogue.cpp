/*
 * Builds the two catalogue records, each binding its own text to the key "name" through one shared
 * helper.
 */
#include "devices/model/SiCatalogue.h"

#include <memory>

namespace si {

namespace {

// The field is given a pointer: the string must outlive it.
void bindName(UtilsCpp::JsonFields::FieldMap& fields, std::string* name) {
    fields["name"] =
        std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(name));
}

} // namespace

SiCategory::SiCategory(std::string name) : m_name(std::move(name)) {
    bindName(m_fields, &m_name);
}

SiManufacturer::SiManufacturer(std::string name) : m_name(std::move(name)) {
    bindName(m_fields, &m_name);
}

} // namespace si
