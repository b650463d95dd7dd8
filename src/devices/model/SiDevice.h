// A configured acquisition device as the protocol layers, the templates and the data store see
// it, with the few answers that every device derives from its template.
//
// An interface without data; implementations live with their configurations (device list, TIC
// meter, the board's inputs and outputs). Held by std::shared_ptr. The template-reading
// operations require a template (asserted "getTemplate()"); without one they answer "".
#pragma once

#include "devices/model/InterfaceType.h"

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace si {

class SiTemplate;

class SiDevice {
public:
    virtual ~SiDevice() = default;

    // Looks the template up again after templates changed.
    virtual void updateTemplate() = 0;
    // Empty when the device has none.
    virtual std::shared_ptr<SiTemplate> getTemplate() const = 0;
    // The protocol settings; empty (pointer or value) when the protocol has none.
    virtual std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() = 0;
    // Non-negative; identifies the device in the data store.
    virtual int getDataIndex() = 0;
    virtual std::string getName() const = 0;
    // Seconds.
    virtual int getAcqPeriod() = 0;
    // The bus address; 0 where the protocol has none.
    virtual int getSlaveNumber() = 0;
    // The response time-out; 0 where none.
    virtual int getTimeout() const = 0;
    // "" unless the device knows one.
    virtual std::string getSerialNumber();
    // The bus number in decimal, or "<address>:<port>"; "" where none.
    virtual std::string getInterface() = 0;
    virtual Common::InterfaceType getInterfaceType() const = 0;

    // False without a template, else the template's own answer.
    bool isValid();
    // The technical name of the interface type ("ethernet", "serial0"...).
    std::string getInterfaceTypeString() const;
    // The category name, with "Inverter", "Meter" and "Io" spelled as the REST interface
    // expects when they match ignoring case.
    std::string getRestCategoryName() const;
    std::string getTemplateWebIndex();
    std::string getCategoryWebIndex();
    std::string getManufactuerWebIndex();
    std::string getProtocolName();
    std::string getCategoryName() const;
    std::string getManufacturerName();
    std::string getModelName();

private:
    // The template after the "getTemplate()" check; empty when there is none.
    std::shared_ptr<SiTemplate> checkedTemplate() const;
};

} // namespace si
