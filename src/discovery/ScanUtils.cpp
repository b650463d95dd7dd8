#include "discovery/ScanUtils.h"

#include "devices/config/AcquisitionServices.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/StringToNum.h"
#include "gateway/Mutex.h"

#include <algorithm>
#include <arpa/inet.h>
#include <limits>

namespace Scan {

namespace {

uint32_t clampMs(uint64_t ms) {
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
}

} // namespace

uint32_t getEstimatedTimeForSerialModbusScan(uint32_t timeout, uint32_t nbOfModbusAddresses, uint32_t nbOfTemplates) {
    U_ASSERT(nbOfModbusAddresses > 0 && nbOfModbusAddresses <= U_MODBUS_LAST_STANDARD_SLAVE_ADDR);
    U_ASSERT(nbOfTemplates > 0);
    // Three factors of 32 bits may need 96: held at the largest count of milliseconds once above it.
    const uint64_t twoFactors = uint64_t(timeout) * nbOfModbusAddresses;
    if (nbOfTemplates != 0 && twoFactors > std::numeric_limits<uint64_t>::max() / nbOfTemplates)
        return std::numeric_limits<uint32_t>::max();
    return clampMs(twoFactors * nbOfTemplates);
}

uint32_t getEstimatedTimeForTcpModbusScan(uint32_t timeout, bool walkOneAddressPerHost, uint32_t netmask,
                                          uint32_t excludedAddrs, uint32_t divisor) {
    // The hosts of the subnet, the network and broadcast addresses included, less 4.
    const uint64_t addresses = uint64_t(static_cast<uint32_t>(~ntohl(netmask))) + 1;
    const uint64_t nb = addresses > 4 ? addresses - 4 : 0;
    U_ASSERT(excludedAddrs < nb);
    const uint64_t left = nb > excludedAddrs ? nb - excludedAddrs : 0;
    if (walkOneAddressPerHost)
        return clampMs(divisor == 0 ? 0 : uint64_t(timeout) * left / divisor);
    U_ASSERT(false);
    const uint64_t quotient = divisor == 0 ? 0 : left * 2 * timeout / divisor;
    return clampMs(uint64_t(U_MODBUS_LAST_STANDARD_SLAVE_ADDR) * timeout + quotient);
}

bool ScannedDeviceHelper::setMainInfos(ScannedDevice& device, int address, const std::string& ipAddr, uint16_t port,
                                       const platform::SiTemplateConfig& templateForDevice) {
    device.m_address = address;
    device.m_ipAddress = ipAddr;
    device.m_port = port;
    device.m_category = templateForDevice.m_categoryName;
    device.m_manufacturer = templateForDevice.m_manufacturerName;
    device.m_protocol = templateForDevice.m_protocolName;
    device.m_regCapability = templateForDevice.hasRegCapability();
    return device.m_regCapability;
}

void ScannedDeviceHelper::populateCompatibleDefFiles(ScannedDevice& device,
                                                     const platform::SiTemplateConfig& templateForDevice,
                                                     int logModule) {
    const unsigned module = static_cast<unsigned>(logModule);
    auto list = platform::TemplateManager::getConcreteInstance()->getCompatibleDefFileListForFullScanImpl(
        templateForDevice.m_protocolName);
    device.m_compatibleDefFiles.assign(list.begin(), list.end());
    U_LogNotice(module, "%zu compatible def files\n", device.m_compatibleDefFiles.size());
    U_ASSERT(!templateForDevice.m_defFileName.empty());
    device.m_defaultDefFileName = templateForDevice.m_defFileName;
    auto it = std::find_if(device.m_compatibleDefFiles.begin(), device.m_compatibleDefFiles.end(),
                           [&](const std::shared_ptr<DefLibrary::DefFileInfo>& item) {
                               U_ASSERT(item);
                               return item && item->m_name == device.m_defaultDefFileName;
                           });
    if (it != device.m_compatibleDefFiles.end()) {
        U_ASSERT((*it)->m_zumlexReferenceFile);
        U_LogNotice(module, "Default def file %s is already in compatible def files\n",
                    device.m_defaultDefFileName.c_str());
        return;
    }
    auto own = std::make_shared<DefLibrary::DefFileInfo>();
    own->m_name = device.m_defaultDefFileName;
    own->m_alias = device.m_defaultDefFileName;
    own->m_regCapability = device.m_regCapability;
    device.m_compatibleDefFiles.push_back(std::move(own));
    U_LogNotice(module, "Default def file %s added to compatible def files\n", device.m_defaultDefFileName.c_str());
}

void ScannedDeviceHelper::finalizeDevice(ScannedDevice& device, Common::InterfaceType interface) {
    auto currentDaqConfig = platform::InstalledDaqConfigSource::getInstance()->getDaqConfig();
    U_ASSERT(currentDaqConfig);
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint8_t>(device.m_address));
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(device.m_port));
    if (!currentDaqConfig) {
        device.m_enable = true;
        return;
    }
    device.m_enable = !currentDaqConfig->modbusDeviceExists(interface, static_cast<uint8_t>(device.m_address),
                                                            device.m_ipAddress, static_cast<uint16_t>(device.m_port));
}

int invokeScanCallbackForSunSpec(int logModule, const ScanCallback& callback, int progress, const std::string& message,
                                 int code) {
    return UtilsCpp::InvokeQuietly(logModule, callback, progress, message, code, true,
                                   std::shared_ptr<UtilsCpp::JsonVal>(), std::unique_ptr<ScannedDevices>());
}

void SunSpecScanProgress::invokeScanCallbackForSunSpec(int logModule, bool inProgress, const std::string& scanLog,
                                                       int code) {
    (void)Scan::invokeScanCallbackForSunSpec(logModule, m_callback, inProgress ? 1 : 0, scanLog, code);
}

} // namespace Scan
