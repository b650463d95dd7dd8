// The web catalogue's record of one device model, as the web and REST send it when a model is
// created or changed: its web index, names, catalogue keys, protocol, definition-file name and
// the template parameters, whose content depends on the protocol (for a TIC model an object with
// "defConfig" and "defFileName").
//
// A field-mapped record read by one thread for one request; no lock. Nothing throws.
#pragma once

#include "foundation/json/JsonFields.h"

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class ModelFields : public UtilsCpp::JsonFieldsNG {
public:
    ModelFields();
    // A copy would carry no field bindings (see UtilsCpp::JsonFields).
    ModelFields(const ModelFields&) = delete;
    ModelFields& operator=(const ModelFields&) = delete;

    std::string m_index; // the model's web index
    std::string m_name;
    bool m_isGeneric = false;
    std::string m_manufacturerId;
    std::string m_categoryId;
    std::string m_protocol;
    // The template parameters; empty when the request carries none (or null).
    std::shared_ptr<UtilsCpp::JsonVal> m_parameters;
    std::string m_defFileName;
    bool m_canCreateDevice = false;
};

} // namespace platform
