// The scanners of the brands whose register maps are built into the program: Fronius and
// SolarEdge (found by the SunSpec scan, then given their brand registers), Huawei of the fourth
// generation (a model-identifier check, unfitted PV inputs removed, optimiser, storage and meter
// blocks added), Cefem (a model-identifier check and an optional block) and the Ingenieurburo
// irradiance sensor (two registers, no check).
#pragma once

#include "discovery/ScannerForModbusDeviceWithDynamicTemplate.h"

namespace Scan {

class FroniusScanner : public ScannerForModbusDeviceWithDynamicTemplate {
public:
    explicit FroniusScanner(int logModule, std::string label = "")
        : ScannerForModbusDeviceWithDynamicTemplate(DeviceFamily::FRONIUS_SUNSPEC, logModule, std::move(label)) {}
    // The generic SunSpec scanner of the same interface finds the device.
    std::vector<WayToScanOne> makeWayToScanOneList(Common::InterfaceType interface) const override;
    ModbusTemplateFoScanner makeBaseTemplate(Common::InterfaceType interface) const override;
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
    makeOptionalTemplates(Common::InterfaceType interface) const override;
};

class SolarEdgeScanner : public ScannerForModbusDeviceWithDynamicTemplate {
public:
    explicit SolarEdgeScanner(int logModule, std::string label = "")
        : ScannerForModbusDeviceWithDynamicTemplate(DeviceFamily::SOLAREDGE_SUNSPEC, logModule, std::move(label)) {}
    std::vector<WayToScanOne> makeWayToScanOneList(Common::InterfaceType interface) const override;
    ModbusTemplateFoScanner makeBaseTemplate(Common::InterfaceType interface) const override;
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
    makeOptionalTemplates(Common::InterfaceType interface) const override;
};

class HuaweiV4Scanner : public ScannerForModbusDeviceWithDynamicTemplate {
public:
    explicit HuaweiV4Scanner(int logModule, std::string label = "")
        : ScannerForModbusDeviceWithDynamicTemplate(DeviceFamily::HUAWEI_MODBUS, logModule, std::move(label)) {}
    ModbusTemplateFoScanner makeBaseTemplate(Common::InterfaceType interface) const override;
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
    makeOptionalTemplates(Common::InterfaceType interface) const override;
    // Removes the voltage and current of the PV inputs that read 0xFFFF (not fitted).
    void preOnDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal, Common::InterfaceType interface,
                          DeviceFamily family, unsigned timeout, unsigned char address, const std::string& ipAddr,
                          unsigned short port) override;
};

class CefemScanner : public ScannerForModbusDeviceWithDynamicTemplate {
public:
    explicit CefemScanner(int logModule, std::string label = "")
        : ScannerForModbusDeviceWithDynamicTemplate(DeviceFamily::CEFEM_MODBUS, logModule, std::move(label)) {}
    ModbusTemplateFoScanner makeBaseTemplate(Common::InterfaceType interface) const override;
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
    makeOptionalTemplates(Common::InterfaceType interface) const override;
};

class IngenieurburoModbusScanner : public ScannerForModbusDeviceWithSimpleTemplate {
public:
    explicit IngenieurburoModbusScanner(int logModule, std::string label = "")
        : ScannerForModbusDeviceWithSimpleTemplate(DeviceFamily::INGENIEURBURO_MODBUS, logModule, std::move(label)) {}
    // The plain first free default name of the template's model (no hash).
    std::string getNonExistingDefFileName(DeviceFamily family, const Modbus::ModbusTemplate& templateForDevice,
                                          const ScannedDevice& device) override;
    std::vector<ModbusTemplateFoScanner> makeTemplateConfigs(Common::InterfaceType interface) const override;
};

} // namespace Scan
