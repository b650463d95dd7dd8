#include "discovery/ScannerForModbusDeviceWithZumlexDefFile.h"

#include "devices/model/TemplateManager.h"
#include "discovery/ModbusFamilyUtils.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

namespace Scan {

namespace {

std::shared_ptr<Modbus::ModbusTemplate> makeOneTemplateConfig(Common::InterfaceType interface,
                                                              const std::string& serialDefFileName,
                                                              const std::string& tcpDefFileName) {
    const std::string& defFileName =
        interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET ? tcpDefFileName : serialDefFileName;
    U_ASSERT(!defFileName.empty());
    auto manager = platform::TemplateManager::getConcreteInstance();
    const auto info = manager->getDefFile(defFileName);
    if (!info)
        throw UtilsCpp::FileNotFoundException(defFileName);
    const std::string& expected = Common::getModbusProtocolForInterface(interface);
    if (info->m_protocol != expected)
        throw UtilsCpp::InvalidStateException("Protocol in definition file is " + info->m_protocol + ", but " +
                                              expected + " is expected");
    return Internal::getModbusTemplate(manager->getSiTemplateConfigForDefFile(*info));
}

} // namespace

using Zumlex = ScannerForModbusDeviceWithZumlexDefFile;

Zumlex::ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family,
                                                std::vector<DefFileInfoForScanner> defFileInfos, int logModule)
    : ScannerForModbusDeviceWithSimpleTemplate(family, logModule, ""), m_defFileInfos(std::move(defFileInfos)) {
    checkScanPossibleOnInterface(interface, family);
}

Zumlex::ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family,
                                                DefFileInfoForScanner defFileInfo, int logModule)
    : ScannerForModbusDeviceWithZumlexDefFile(interface, family, "", std::move(defFileInfo), logModule) {}

Zumlex::ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family, std::string label,
                                                DefFileInfoForScanner defFileInfo, int logModule)
    : ScannerForModbusDeviceWithSimpleTemplate(family, logModule, std::move(label)), m_defFileInfos{
                                                                                         std::move(defFileInfo)} {
    checkScanPossibleOnInterface(interface, family);
}

void Zumlex::checkScanPossibleOnInterface(Common::InterfaceType interface, DeviceFamily family) const {
    const bool isInterfaceSerial = Common::isInterfaceTypeSerial(interface);
    U_ASSERT(isInterfaceSerial || interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    for (const DefFileInfoForScanner& info : m_defFileInfos)
        if (!(isInterfaceSerial ? info.serialDefFileName : info.tcpDefFileName).empty())
            return;
    throw UtilsCpp::InvalidArgumentException("No " + toStringLabel(family) + " devices can exist on " +
                                             (isInterfaceSerial ? "serial" : "Ethernet"));
}

std::vector<Zumlex::ModbusTemplateFoScanner> Zumlex::loadTemplateConfigs(Common::InterfaceType interface) const {
    U_ASSERT(!m_defFileInfos.empty());
    std::vector<ModbusTemplateFoScanner> configs;
    configs.reserve(m_defFileInfos.size());
    for (const DefFileInfoForScanner& info : m_defFileInfos)
        configs.push_back(
            {makeOneTemplateConfig(interface, info.serialDefFileName, info.tcpDefFileName), info.constraints});
    return configs;
}

void Zumlex::prepareWalk(Common::InterfaceType interface) {
    m_walkConfigs.reset();
    m_walkConfigs.emplace(interface, loadTemplateConfigs(interface));
}

std::vector<Zumlex::ModbusTemplateFoScanner> Zumlex::makeTemplateConfigs(Common::InterfaceType interface) const {
    if (m_walkConfigs && m_walkConfigs->first == interface)
        return m_walkConfigs->second;
    return loadTemplateConfigs(interface);
}

std::string Zumlex::getNonExistingDefFileName(DeviceFamily family, const Modbus::ModbusTemplate& templateForDevice,
                                              const ScannedDevice& device) {
    (void)device;
    U_ASSERT(isIdentifiedByModbusAndPatterns(family));
    return platform::TemplateManager::updateWithNonExistingDefaultDefFileNameForModbus(templateForDevice, "");
}

unsigned Zumlex::getEstimatedTimeForSerialModbusScan(unsigned timeout, unsigned nbAddresses) {
    return Scan::getEstimatedTimeForSerialModbusScan(timeout, nbAddresses,
                                                     static_cast<uint32_t>(m_defFileInfos.size()));
}

} // namespace Scan
