// The two records of the catalogue of templates: the category (the kind of device) and the
// manufacturer that a template names. Each is a field-mapped record with the single JSON key
// "name", the name as the templates write it (not trimmed, case kept).
//
// Records are held through std::shared_ptr and never change once built: any thread may read
// them. The catalogue itself is the template manager's.
#pragma once

#include "foundation/json/JsonFields.h"

#include <string>

namespace si {

class SiCategory : public UtilsCpp::CopiedRecord<SiCategory, UtilsCpp::JsonFields> {
public:
    explicit SiCategory(std::string name);

    std::string m_name;
};

class SiManufacturer : public UtilsCpp::CopiedRecord<SiManufacturer, UtilsCpp::JsonFields> {
public:
    explicit SiManufacturer(std::string name);

    std::string m_name;
};

} // namespace si
