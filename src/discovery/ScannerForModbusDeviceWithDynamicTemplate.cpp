#include "discovery/ScannerForModbusDeviceWithDynamicTemplate.h"

#include "discovery/ModbusFamilyUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"

namespace Scan {

using Dynamic = ScannerForModbusDeviceWithDynamicTemplate;

std::vector<Dynamic::ModbusTemplateFoScanner> Dynamic::makeTemplateConfigs(Common::InterfaceType interface) const {
    return {makeBaseTemplate(interface)};
}

void Dynamic::onDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal,
                            Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                            unsigned char address, const std::string& ipAddr, unsigned short port) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_ASSERT(res.device);
    U_ASSERT(family == DeviceFamily::FRONIUS_SUNSPEC || family == DeviceFamily::SOLAREDGE_SUNSPEC || !vars.empty());
    if (!res.device || !res.templateForDevice)
        return;
    preOnDeviceFound(res, vars, hal, interface, family, timeout, address, ipAddr, port);

    uint32_t start = U_GetTickCount();
    const auto optional = makeOptionalTemplates(interface);
    std::vector<const Modbus::ModbusTemplate*> secondary;
    secondary.reserve(optional.size());
    for (const auto& t : optional)
        secondary.push_back(t.get());
    std::shared_ptr<Modbus::ModbusTemplate> newTemplate = Internal::testDeviceAndGenerateValidTemplate(
        hal, timeout, address, ipAddr, port, *res.templateForDevice, secondary, m_logModule);
    if (newTemplate) {
        const size_t before = res.templateForDevice->getNbOfVariables();
        const size_t after = newTemplate->getNbOfVariables();
        U_ASSERT(after > before);
        res.templateForDevice = std::move(newTemplate);
        U_LogNotice(module, "%u optional variables added in %u ms\n", static_cast<unsigned>(after - before),
                    U_TickElapsed(start, U_GetTickCount()));
    }

    const ScannedDevice& device = *res.device;
    if (!device.m_model.empty()) {
        start = U_GetTickCount();
        res.templateForDevice->m_templateName = device.m_model;
        res.templateForDevice->m_defFileName = getNonExistingDefFileName(family, *res.templateForDevice, device);
        U_LogNotice(module, "Def file name is updated to %s in %u ms\n", res.templateForDevice->m_defFileName.c_str(),
                    U_TickElapsed(start, U_GetTickCount()));
    } else {
        U_LogWarning(module, "Def file name %s should be updated with model name but it's empty !\n",
                     res.templateForDevice->m_defFileName.c_str());
    }
    postOnDeviceFound(res, vars, hal, interface, family, timeout, address, ipAddr, port);
}

void Dynamic::preOnDeviceFound(ScanResult&, const Values&, Modbus::ModbusHal&, Common::InterfaceType, DeviceFamily,
                               unsigned, unsigned char, const std::string&, unsigned short) {}

void Dynamic::postOnDeviceFound(ScanResult&, const Values&, Modbus::ModbusHal&, Common::InterfaceType, DeviceFamily,
                                unsigned, unsigned char, const std::string&, unsigned short) {}

} // namespace Scan
