#include "discovery/SunSpecScanner.h"

#include "devices/model/TemplateManager.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "protocols/modbus/ModbusSunSpecRecords.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <array>
#include <memory>

namespace Scan {

const std::string& SunSpecScanner::resultText(int status) {
    static const std::array<std::string, 5> s_codes{"no device found", "device found", "TCP connection failed",
                                                    "timeout", "invalid slave address"};
    static const std::string none;
    return status >= 0 && static_cast<size_t>(status) < s_codes.size() ? s_codes[static_cast<size_t>(status)] : none;
}

ModbusFamilyScanner::ScanResult SunSpecScanner::scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface,
                                                        DeviceFamily family, unsigned timeout, unsigned char address,
                                                        const std::string& ipAddr, unsigned short port,
                                                        ScanCallback& callback) {
    using Modbus::ModbusSunSpec;
    const unsigned module = static_cast<unsigned>(m_logModule);
    const std::string code = toStringCode(family);
    U_LogNotice(module, "Scan device %s @%s...\n", code.c_str(), Common::getStrAddr(ipAddr, port, address).c_str());
    auto service = ModbusSunSpec::getConcreteInstance();
    // The service takes a shared HAL; this one is the caller's and stays so.
    std::shared_ptr<Modbus::ModbusHal> borrowed(&hal, [](Modbus::ModbusHal*) {});
    auto [sunspecRes, sunspecTemplate] =
        service->CreateTemplate(borrowed, ipAddr, port, address, timeout, [this, &callback](const std::string& line) {
            logToUser(callback, line, SCAN_CODE_IN_PROGRESS);
        });
    if (sunspecRes == ModbusSunSpec::ScanResult::SUNSPEC_TCP_CONNECTION_FAILED)
        throw Modbus::TcpConnectionFailureException("Modbus TCP connection has failed", 30100);
    U_ASSERT(sunspecRes != ModbusSunSpec::ScanResult::SUNSPEC_FOUND || sunspecTemplate);
    U_ASSERT(sunspecRes == ModbusSunSpec::ScanResult::SUNSPEC_FOUND || !sunspecTemplate);
    ScanResult result;
    if (sunspecTemplate) {
        const auto& sunSpecDevice = sunspecTemplate;
        U_ASSERT(sunSpecDevice->m_protocol == getModbusProtocolForInterface(interface));
        U_ASSERT(sunSpecDevice->m_address == address);
        U_ASSERT(sunSpecDevice->m_ipAddress == ipAddr);
        U_ASSERT(sunSpecDevice->m_port == port);
        const std::string defFileName = platform::TemplateManager::getNonExistingDefaultDefFileNameForSunspec(
            sunSpecDevice->m_protocol, sunSpecDevice->m_category, sunSpecDevice->m_manufacturer, sunSpecDevice->m_model,
            sunSpecDevice->m_version);
        auto modbusTemplate = std::make_shared<Modbus::ModbusTemplate>(defFileName);
        modbusTemplate->m_categoryName = sunSpecDevice->m_category;
        modbusTemplate->m_manufacturerName = sunSpecDevice->m_manufacturer;
        modbusTemplate->m_templateName = sunSpecDevice->m_model;
        modbusTemplate->m_protocolName = sunSpecDevice->m_protocol;
        // Rebuilds the read requests of the SunSpec models.
        modbusTemplate->setVariables({sunSpecDevice->m_variables.begin(), sunSpecDevice->m_variables.end()});

        auto device = std::make_shared<ScannedDevice>();
        ScannedDeviceHelper::setMainInfos(*device, address, ipAddr, port, *modbusTemplate);
        device->m_serial = sunSpecDevice->m_serial;
        device->m_version = sunSpecDevice->m_version;
        device->m_model = sunSpecDevice->m_model;
        ScannedDeviceHelper::populateCompatibleDefFiles(*device, *modbusTemplate, m_logModule);
        ScannedDeviceHelper::finalizeDevice(*device, interface);
        result.device = std::move(device);
        result.templateForDevice = std::move(modbusTemplate);
    }
    U_LogNotice(module, "Scan device %s -> %s\n", code.c_str(), resultText(sunspecRes).c_str());
    return result;
}

std::string SunSpecScanner::getNonExistingDefFileName(DeviceFamily family,
                                                      const Modbus::ModbusTemplate& templateForDevice,
                                                      const ScannedDevice& device) {
    U_ASSERT(isIdentifiedByStandardSunspec(family));
    return platform::TemplateManager::updateWithNonExistingDefaultDefFileNameForSunspec(templateForDevice,
                                                                                        device.m_version);
}

} // namespace Scan
