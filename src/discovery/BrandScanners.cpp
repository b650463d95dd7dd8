#include "discovery/BrandScanners.h"

#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "discovery/BrandTemplates.h"
#include "discovery/FamilyScannerFactory.h"
#include "discovery/ModbusFamilyUtils.h"
#include "discovery/SunSpecScanner.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"

#include <set>

namespace Scan {

namespace {

std::shared_ptr<Modbus::ModbusTemplate> makeTemplate(Common::InterfaceType interface, std::string_view manufacturer,
                                                     std::string_view model, bool forceWriteFunctionCode,
                                                     const std::vector<std::string_view>& lines,
                                                     bool hexAddresses = false) {
    std::shared_ptr<si::SiTemplateFile> file = Internal::makeTemplateFile(interface, "Inverter", manufacturer, model,
                                                                          forceWriteFunctionCode, lines, hexAddresses);
    return Internal::getModbusTemplate(file);
}

// The generic SunSpec scanner of the interface, as the one way of a SunSpec brand.
std::vector<ScannerForModbusDeviceWithSimpleTemplate::WayToScanOne> sunSpecWay(Common::InterfaceType interface,
                                                                               int logModule) {
    std::shared_ptr<FamilyScanner> scanner =
        FamilyScannerFactory::makeFamilyScanner(interface, DeviceFamily::GENERIC_SUNSPEC, logModule);
    auto tmp = std::dynamic_pointer_cast<SunSpecScanner>(scanner);
    U_ASSERT(tmp);
    return {std::shared_ptr<ModbusFamilyScanner>(tmp)};
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<ScannerForModbusDeviceWithSimpleTemplate::WayToScanOne>
FroniusScanner::makeWayToScanOneList(Common::InterfaceType interface) const {
    return sunSpecWay(interface, m_logModule);
}

ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner
FroniusScanner::makeBaseTemplate(Common::InterfaceType) const {
    U_ASSERT(false);
    return {};
}

std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
FroniusScanner::makeOptionalTemplates(Common::InterfaceType interface) const {
    return {makeTemplate(interface, "Fronius", "Optional Fronius", false, BrandTemplates::froniusOptional())};
}

std::vector<ScannerForModbusDeviceWithSimpleTemplate::WayToScanOne>
SolarEdgeScanner::makeWayToScanOneList(Common::InterfaceType interface) const {
    return sunSpecWay(interface, m_logModule);
}

ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner
SolarEdgeScanner::makeBaseTemplate(Common::InterfaceType) const {
    U_ASSERT(false);
    return {};
}

std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
SolarEdgeScanner::makeOptionalTemplates(Common::InterfaceType interface) const {
    return {
        makeTemplate(interface, "SolarEdge", "Optional SolarEdge", false, BrandTemplates::solarEdgeOptional(), true)};
}

ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner
HuaweiV4Scanner::makeBaseTemplate(Common::InterfaceType interface) const {
    return {makeTemplate(interface, "Huawei", "V4", false, BrandTemplates::huaweiV4()),
            {ConstraintForScannedDevice{"ModelId", "", getModelIdsForHuaweiV4()}}};
}

std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
HuaweiV4Scanner::makeOptionalTemplates(Common::InterfaceType interface) const {
    return {makeTemplate(interface, "Huawei", "Optional V4", false, BrandTemplates::huaweiOptionalV4()),
            makeTemplate(interface, "Huawei", "Battery V4", false, BrandTemplates::huaweiBatteryV4()),
            makeTemplate(interface, "Huawei", "Meter V4", false, BrandTemplates::huaweiMeterV4())};
}

void HuaweiV4Scanner::preOnDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal&, Common::InterfaceType,
                                       DeviceFamily, unsigned, unsigned char, const std::string&, unsigned short) {
    U_ASSERT(res.device);
    U_ASSERT(!vars.empty());
    const uint32_t start = U_GetTickCount();
    std::vector<std::string> varsToDelete;
    for (const auto& v : vars) {
        if (!v || v->getRawDoubleValue() != -1.0)
            continue;
        const std::string name = v->getName();
        if (startsWith(name, "Volt inverter_entry ") || startsWith(name, "Current inverter_entry "))
            varsToDelete.push_back(name);
    }
    U_ASSERT(varsToDelete.size() % 2 == 0);
    U_ASSERT(res.templateForDevice);
    if (varsToDelete.empty() || !res.templateForDevice)
        return;
    const std::set<std::string> varNames(varsToDelete.begin(), varsToDelete.end());
    U_ASSERT(varNames.size() == varsToDelete.size());
    const unsigned nb = res.templateForDevice->deleteVariables(varNames, true);
    U_ASSERT(nb == varsToDelete.size());
    U_LogNotice(static_cast<unsigned>(m_logModule), "%u useless PV strings deleted in %u ms\n", nb / 2,
                U_TickElapsed(start, U_GetTickCount()));
}

ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner
CefemScanner::makeBaseTemplate(Common::InterfaceType interface) const {
    return {makeTemplate(interface, "Cefem", "Trio-Sun/Trio-Top", true, BrandTemplates::cefem()),
            {ConstraintForScannedDevice{"DisplayModel", "", getModelIdsForCefem()}}};
}

std::vector<std::shared_ptr<Modbus::ModbusTemplate>>
CefemScanner::makeOptionalTemplates(Common::InterfaceType interface) const {
    return {makeTemplate(interface, "Cefem", "Optional Cefem", true, BrandTemplates::cefemOptional())};
}

std::vector<ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner>
IngenieurburoModbusScanner::makeTemplateConfigs(Common::InterfaceType interface) const {
    // As the other built-in templates, without the ordering check.
    const std::string& protocol = Common::getModbusProtocolForInterface(interface);
    const std::string category = "Sensor", manufacturer = "Ingenieurbüro", model = "Irradiance sensors Si-RS485-TC-T";
    const std::string name = platform::TemplateManager::getNonExistingDefaultDefFileNameForModbus(
        protocol, category, manufacturer, model, "");
    Internal::checkDefFileName(name);
    auto file = std::make_shared<si::SiTemplateFile>(name);
    file->loadFromV1Def(protocol, category, manufacturer, model, false, BrandTemplates::ingenieurburo(), false);
    return {{Internal::getModbusTemplate(file), {}}};
}

std::string IngenieurburoModbusScanner::getNonExistingDefFileName(DeviceFamily,
                                                                  const Modbus::ModbusTemplate& templateForDevice,
                                                                  const ScannedDevice&) {
    return platform::TemplateManager::updateWithNonExistingDefaultDefFileNameForModbus(templateForDevice, "");
}

} // namespace Scan
