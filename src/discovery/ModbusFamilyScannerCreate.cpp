// The creation of devices and templates from the results of a scanner's last walk.
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "discovery/ModbusFamilyScanner.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"

#include <utility>

namespace Scan {

namespace {

// A device acquired every 10 minutes, answering within 5 s.
constexpr long long kNewDeviceAcqPeriod = 600;
constexpr long long kNewDeviceRespTimeout = 5000;

} // namespace

ScannedDevices ModbusFamilyScanner::createDevices(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                                  DeviceFamily family, const std::vector<InfoToCreateDevice>* infos,
                                                  bool templateOnly, ScanCallback& callback, bool topLevel) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_ASSERT(!m_terminate.WaitQuietly(0));
    ScannedDevices result;
    if (m_chainedScanner) {
        ModbusFamilyScanner* modbusScanner = chainedModbusScanner();
        if (modbusScanner != nullptr) {
            result = modbusScanner->createDevices(hal, interface, modbusScanner->m_expectedFamily, infos, templateOnly,
                                                  callback, false);
            U_LogNotice(module, "Create devices is going to continue with %s\n",
                        toStringCode(m_expectedFamily).c_str());
            family = m_expectedFamily;
        }
    }
    m_lastUserLogTick = m_tick();
    try {
        result.append(doCreateDevices(hal, interface, family, infos, templateOnly, callback));
    } catch (const std::exception& e) {
        U_LogErr(module, "Exception during creation : %s\n", e.what());
        logToUser(callback, UtilsCpp::GetWebMsg(e), SCAN_CODE_IN_PROGRESS);
    }
    logToUser(callback, "", SCAN_CODE_IN_PROGRESS, std::make_unique<ScannedDevices>(result));
    if (topLevel)
        logToUser(callback, "", SCAN_CODE_DONE);
    return result;
}

ScannedDevices ModbusFamilyScanner::doCreateDevices(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                                    DeviceFamily family, const std::vector<InfoToCreateDevice>* infos,
                                                    bool templateOnly, ScanCallback& callback) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    if (infos == nullptr) {
        std::vector<InfoToCreateDevice> all;
        for (const auto& [index, scanResult] : m_scanResults) {
            InfoToCreateDevice info;
            info.m_index = index;
            all.push_back(std::move(info));
        }
        return doCreateDevices(std::move(hal), interface, family, &all, templateOnly, callback);
    }
    if (infos->empty()) {
        U_LogNotice(module, "Nothing to create for this scanner\n");
        return {};
    }
    U_ASSERT(Common::isInterfaceTypeSerial(interface) || interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    U_ASSERT(isCompatibleFamily(family));
    U_ASSERT(m_lastScanFamily != DeviceFamily::EOL || m_scanResults.empty());
    U_ASSERT(m_lastScanInterface != Common::InterfaceType::EOL || m_scanResults.empty());
    // The results belong to the walk that made them: another family or interface would create
    // devices where they were never found.
    if (m_lastScanFamily != DeviceFamily::EOL && m_lastScanFamily != family)
        throw UtilsCpp::InvalidStateException("Scan results are of family " + toStringCode(m_lastScanFamily) +
                                              ", not " + toStringCode(family));
    if (m_lastScanInterface != Common::InterfaceType::EOL && m_lastScanInterface != interface)
        throw UtilsCpp::InvalidStateException("Scan results are of interface " +
                                              Common::getInterfaceTypeString(m_lastScanInterface) + ", not " +
                                              Common::getInterfaceTypeString(interface));

    const std::string word = templateOnly ? "template" : "device";
    const std::string title = "Create " + word + "s";
    U_LogNotice(module, "%s...\n", title.c_str());
    logToUser(callback, title + "...", SCAN_CODE_IN_PROGRESS);
    ScannedDevices result;
    for (const InfoToCreateDevice& info : *infos) {
        try {
            std::unique_ptr<ScannedDevice> created = createOneDevice(interface, family, info, templateOnly, callback);
            if (created)
                result.m_sunSpecDevices[info.m_index] = std::shared_ptr<ScannedDevice>(std::move(created));
        } catch (const std::exception& e) {
            const std::string failed = "Failed to create " + word;
            U_LogErr(module, "%s : %s\n", failed.c_str(), e.what());
            logToUser(callback, failed + " : " + UtilsCpp::GetWebMsg(e), SCAN_CODE_IN_PROGRESS);
        }
    }
    U_LogNotice(module, "%s\n", (title + " -> done").c_str());
    logToUser(callback, title + " -> done", SCAN_CODE_IN_PROGRESS);
    return result;
}

std::unique_ptr<ScannedDevice> ModbusFamilyScanner::createOneDevice(Common::InterfaceType interface,
                                                                    DeviceFamily family, const InfoToCreateDevice& info,
                                                                    bool templateOnly, ScanCallback& callback) {
    (void)interface;
    const unsigned module = static_cast<unsigned>(m_logModule);
    const char* word = templateOnly ? "template for device" : "device";
    U_LogNotice(module, "Create %s, index %s...\n", word, info.m_index.c_str());
    auto it = m_scanResults.find(info.m_index);
    if (it == m_scanResults.end()) {
        U_LogErr(module, "Scanned device with index %s not found\n", info.m_index.c_str());
        return nullptr;
    }
    const ScanResult& scanResult = it->second;
    U_ASSERT(scanResult.device);
    U_ASSERT(scanResult.templateForDevice);
    if (!scanResult.device || !scanResult.templateForDevice)
        throw UtilsCpp::InvalidStateException("Scan result without device or template");

    const std::string title = std::string("Create ") + word + ", " + scanResult.device->getDescription(info.m_index);
    U_LogNotice(module, "%s...\n", title.c_str());
    logToUser(callback, title + "...", SCAN_CODE_IN_PROGRESS);

    auto* manager = platform::TemplateManager::getConcreteInstance();
    const bool userDefFile = !info.m_defFileName.empty() && manager->getDefFile(info.m_defFileName).has_value();
    // The same device asked again keeps the name its template got while that template is there.
    std::string templateFileName;
    auto named = m_templateNameForIndex.find(info.m_index);
    if (named != m_templateNameForIndex.end() && manager->checkTemplateFromDefFile(named->second))
        templateFileName = named->second;
    else
        templateFileName = getNonExistingDefFileName(family, *scanResult.templateForDevice, *scanResult.device);

    std::shared_ptr<si::SiTemplateFile> templateFile;
    if (!userDefFile) {
        registerTemplateForDevice(templateFileName, info.m_index);
        m_templateNameForIndex[info.m_index] = templateFileName;
        templateFile = manager->getTemplateFromDefFile(templateFileName);
    } else {
        templateFile = manager->manageSiTemplateFileCreatingDeviceFromDefFile(info.m_defFileName, templateFileName);
    }
    if (!templateFile)
        throw UtilsCpp::InvalidStateException("No template file " + templateFileName);
    if (!templateOnly)
        registerNewDevice(templateFile, info.m_index);
    U_LogNotice(module, "Create one %s, index %s -> done\n", word, info.m_index.c_str());

    auto created = std::make_unique<ScannedDevice>(*scanResult.device);
    created->m_defaultDefFileName = templateFile->getDefinitionFileName();
    created->m_compatibleDefFiles.clear();
    return created;
}

void ModbusFamilyScanner::registerTemplateForDevice(const std::string& templateFileName, const std::string& index) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_ASSERT(!templateFileName.empty());
    U_LogNotice(module, "Add template %s...\n", templateFileName.c_str());
    auto* manager = platform::TemplateManager::getConcreteInstance();
    // Skipped only while the manager still has it: a template deleted since is installed again.
    if (m_templatesAdded.count(templateFileName) != 0 && manager->checkTemplateFromDefFile(templateFileName)) {
        U_LogNotice(module, "Template %s already added -> ignore it\n", templateFileName.c_str());
        return;
    }
    auto it = m_scanResults.find(index);
    U_ASSERT(it != m_scanResults.end());
    U_ASSERT(it != m_scanResults.end() && it->second.templateForDevice);
    if (it == m_scanResults.end() || !it->second.templateForDevice)
        throw UtilsCpp::InvalidStateException("No scanned template for index " + index);
    auto copy = std::make_shared<Modbus::ModbusTemplate>(*it->second.templateForDevice);
    copy->m_defFileName = templateFileName;
    auto file = std::make_shared<si::SiTemplateFile>(templateFileName);
    file->setLocalConfig(copy);
    manager->updateTemplate(file);
    m_templatesAdded.insert(templateFileName);

    auto tmp = manager->checkTemplateFromDefFile(templateFileName);
    U_ASSERT(tmp);
    U_ASSERT(tmp && tmp->getDefinitionFileName() == templateFileName);
    U_ASSERT(tmp && tmp->getTemplateConfig());
    U_ASSERT(tmp && tmp->getTemplateConfig() && tmp->getTemplateConfig()->getDefinitionFileName() == templateFileName);
    U_LogNotice(module, "Add template %s -> done\n", templateFileName.c_str());
}

void ModbusFamilyScanner::registerNewDevice(const std::shared_ptr<si::SiTemplateFile>& templateFile,
                                            const std::string& index) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "Add device %s...\n", index.c_str());
    auto it = m_scanResults.find(index);
    U_ASSERT(it != m_scanResults.end() && it->second.device);
    std::shared_ptr<platform::SiTemplateConfig> config = templateFile ? templateFile->getTemplateConfig() : nullptr;
    U_ASSERT(config);
    if (it == m_scanResults.end() || !it->second.device || !config)
        throw UtilsCpp::InvalidStateException("No scanned device or template for index " + index);
    U_ASSERT(Common::isProtocolModbus(config->getProtocolName(), false));
    const ScannedDevice& device = *it->second.device;
    const Common::InterfaceType interface = m_lastScanInterface;

    auto record = std::make_unique<platform::DeviceConfig>();
    record->m_name = Common::getDeviceUniqueName(interface, device.m_address, device.m_ipAddress, device.m_port);
    record->m_acqPeriod = kNewDeviceAcqPeriod;
    record->m_defFileName = templateFile->getDefinitionFileName();
    if (Common::isInterfaceTypeSerial(interface)) {
        record->m_modbusRTU.m_bus = static_cast<long long>(Common::getInterfaceTypeSerialIndex(interface));
        record->m_modbusRTU.m_slave = device.m_address;
        record->m_modbusRTU.m_respTimeout = kNewDeviceRespTimeout;
    } else {
        U_ASSERT(interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
        if (interface != Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
            throw UtilsCpp::InvalidStateException("No device can be created on " +
                                                  Common::getInterfaceTypeString(interface));
        record->m_modbusTCP.m_ipAddress = device.m_ipAddress;
        record->m_modbusTCP.m_port = device.m_port;
        record->m_modbusTCP.m_slave = device.m_address;
        record->m_modbusTCP.m_respTimeout = kNewDeviceRespTimeout;
    }
    record->m_siTemplate = templateFile;
    {
        auto deviceConfigFileWr = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(
            "ModbusFamilyScanner::registerNewDevice()", m_deviceFileLendMs);
        U_ASSERT(deviceConfigFileWr);
        deviceConfigFileWr->createDeviceAndSetLocalDaqFile(std::move(record), m_logModule);
    }
    U_LogNotice(module, "Add device %s -> done\n", index.c_str());
}

} // namespace Scan
