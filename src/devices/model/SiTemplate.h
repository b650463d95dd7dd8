// The model (template) that a device follows, as the data store, the protocol layers and the
// web see it: names, web identifiers, capabilities and the variable headers.
//
// A pure interface. A template is held by std::shared_ptr and never changed once installed
// (every change builds a new one), so holders may read it from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace si {

class SiVariableHeader;

// The refusal of a change of a model whose kind the web may not edit.
inline constexpr const char* NOT_WEB_EDITABLE = "This model can't be changed from the web";

class SiTemplate {
public:
    virtual ~SiTemplate() = default;

    // The identifier in the web interface.
    virtual std::string getWebIndex() = 0;
    virtual std::string getDefinitionFileName() = 0;
    virtual std::string getTemplateName() = 0;
    virtual std::string getCategoryWebIndex() = 0;
    virtual std::string getManufacturerWebIndex() = 0;
    // The canonical protocol name ("modbusRTU", "tic"...).
    virtual std::string getProtocolName() = 0;
    virtual std::string getCategoryName() = 0;
    virtual std::string getManufacturerName() = 0;
    virtual std::string getModelName() = 0;
    virtual std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() = 0;
    // A model this logger made itself, which the web may therefore change.
    virtual bool isLocalModel() = 0;
    // The template holds a usable definition.
    virtual bool isValid() = 0;
    virtual bool isWebCanEditTemplate() = 0;
    virtual bool isWebCanCreateDevice() = 0;
    virtual bool isWebCanDeleteDevice() = 0;
    // The variables in the template's order.
    virtual std::vector<std::shared_ptr<SiVariableHeader>> getVariableHeaders() const = 0;
};

} // namespace si
