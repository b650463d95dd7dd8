// The scanner of brands whose devices share a fixed base register set and add optional blocks
// only some models or installations answer. A device is found by the base template alone; the
// optional templates are then tested against that device, the variables that answered are added
// to its template, and the template is named after the model read from the device.
#pragma once

#include "discovery/ScannerForModbusDeviceWithSimpleTemplate.h"

#include <memory>
#include <vector>

namespace Scan {

class ScannerForModbusDeviceWithDynamicTemplate : public ScannerForModbusDeviceWithSimpleTemplate {
public:
    using ScannerForModbusDeviceWithSimpleTemplate::ScannerForModbusDeviceWithSimpleTemplate;

    // The base template alone.
    std::vector<ModbusTemplateFoScanner> makeTemplateConfigs(Common::InterfaceType interface) const override;
    void onDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal, Common::InterfaceType interface,
                       DeviceFamily family, unsigned timeout, unsigned char address, const std::string& ipAddr,
                       unsigned short port) override;

    virtual ModbusTemplateFoScanner makeBaseTemplate(Common::InterfaceType interface) const = 0;
    virtual std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
    makeOptionalTemplates(Common::InterfaceType interface) const = 0;
    // Before the optional variables are added (a brand may trim the base template here), and
    // after the template got its name.
    virtual void preOnDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal,
                                  Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                                  unsigned char address, const std::string& ipAddr, unsigned short port);
    virtual void postOnDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal,
                                   Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                                   unsigned char address, const std::string& ipAddr, unsigned short port);
};

} // namespace Scan
