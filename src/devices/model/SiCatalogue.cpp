#include "devices/model/SiCatalogue.h"

#include <memory>

namespace si {

namespace {

void bindName(UtilsCpp::JsonFields::FieldMap& fields, std::string* name) {
    fields["name"] =
        std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(name));
}

} // namespace

SiCategory::SiCategory(std::string name) : m_name(std::move(name)) {
    bindName(m_fields, &m_name);
}

SiCategory::SiCategory(const SiCategory& other) : SiCategory(other.m_name) {}

SiCategory& SiCategory::operator=(const SiCategory& other) {
    m_name = other.m_name;
    return *this;
}

SiManufacturer::SiManufacturer(std::string name) : m_name(std::move(name)) {
    bindName(m_fields, &m_name);
}

SiManufacturer::SiManufacturer(const SiManufacturer& other) : SiManufacturer(other.m_name) {}

SiManufacturer& SiManufacturer::operator=(const SiManufacturer& other) {
    m_name = other.m_name;
    return *this;
}

} // namespace si
