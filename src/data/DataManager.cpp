#include "data/DataManager.h"

#include "data/DataColdStorage.h"
#include "data/DataOut.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiDevice.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/SysInfo.h"
#include "hal/DataStoreExceptions.h"
#include "hal/Hal.h"

namespace sidata {

DataManager::DataManager() : m_upTime(GetUpTime), m_dataColdStorage(std::make_shared<DataColdStorage>(kLogModule)) {
    // A missing file is a first start: nothing to read yet, which is no fault. A damaged one has
    // been logged and moved aside by the reader.
    const bool written = U_FileExists(LAST_VALUES_FILE);
    const int ret = m_dataColdStorage->loadFromFile();
    if (ret != 0 && !written)
        U_LogInfo(kLogModule, "Last values %s not written yet: no value kept from a previous run\n", LAST_VALUES_FILE);
    else
        U_ASSERT(ret == 0);
}

void DataManager::registerHal(const std::shared_ptr<hal::Hal>& hal) {
    U_ASSERT(hal);
    if (!hal)
        return;
    LockScope lock(m_halsMutex);
    U_ASSERT(m_hals.find(hal->getHalId()) == m_hals.end());
    m_hals[hal->getHalId()] = hal;
}

void DataManager::unRegisterHal(const std::shared_ptr<hal::Hal>& hal) {
    if (!hal)
        return;
    LockScope lock(m_halsMutex);
    m_hals.erase(hal->getHalId());
}

std::shared_ptr<si::SiDevice> DataManager::getDeviceForNameNoLock(std::string_view deviceName) const {
    // The index answers while the device still bears the name it had at the last update; a
    // name it does not know, or no longer holds, is looked for as the index would have found it.
    auto indexed = m_siDevicesByName.find(deviceName);
    if (indexed != m_siDevicesByName.end() && indexed->second->getName() == deviceName)
        return indexed->second;
    for (const auto& [index, device] : m_siDevices)
        if (device && device->getName() == deviceName)
            return device;
    return nullptr;
}

std::shared_ptr<si::SiDevice> DataManager::getDeviceForName(std::string_view deviceName) const {
    LockScope lock(m_devicesMutex);
    return getDeviceForNameNoLock(deviceName);
}

DataManager::HalAndDevice DataManager::getHal(std::string_view deviceName) const {
    std::shared_ptr<si::SiDevice> device = getDeviceForName(deviceName);
    if (!device)
        return {};
    // Never under the devices lock: the two registry locks are not held together.
    LockScope lock(m_halsMutex);
    for (const auto& [id, hal] : m_hals)
        if (hal && hal->isMyDevice(device))
            return {hal, device};
    return {nullptr, device};
}

DataManager::HalAndDevice DataManager::getHalThrowing(std::string_view deviceName) const {
    HalAndDevice found = getHal(deviceName);
    if (!found.first)
        throw NoHalForDeviceException(deviceName, UTILS_LOCATION);
    return found;
}

std::shared_ptr<DataDevice> DataManager::getRealDataDeviceNoLock(const std::string& deviceName) const {
    auto it = m_realDataDevices.find(deviceName);
    if (it == m_realDataDevices.end())
        return nullptr;
    U_ASSERT(it->second);
    U_ASSERT(!it->second || !it->second->isVirtualDevice());
    return it->second;
}

std::shared_ptr<DataDevice> DataManager::getVirtualDataDeviceNoLock(const std::string& deviceName) const {
    auto it = m_virtualDataDevices.find(deviceName);
    if (it == m_virtualDataDevices.end())
        return nullptr;
    U_ASSERT(it->second);
    U_ASSERT(!it->second || it->second->isVirtualDevice());
    return it->second;
}

std::shared_ptr<DataDevice> DataManager::getRealOrVirtualDataDeviceNoLock(const std::string& deviceName) const {
    if (m_realDataDevices.count(deviceName) != 0)
        return getRealDataDeviceNoLock(deviceName);
    return getVirtualDataDeviceNoLock(deviceName);
}

std::shared_ptr<DataDevice> DataManager::getRealDataDevice(const std::string& deviceName) const {
    LockScope lock(m_devicesMutex);
    return getRealDataDeviceNoLock(deviceName);
}

std::shared_ptr<DataDevice> DataManager::getRealDataDeviceThrowing(const std::string& deviceName) const {
    std::shared_ptr<DataDevice> device = getRealDataDevice(deviceName);
    if (!device)
        throw NoDeviceException(": " + deviceName, UTILS_LOCATION);
    return device;
}

std::shared_ptr<DataDevice> DataManager::getVirtualDataDeviceThrowing(const std::string& deviceName) const {
    std::shared_ptr<DataDevice> device;
    {
        LockScope lock(m_devicesMutex);
        device = getVirtualDataDeviceNoLock(deviceName);
    }
    if (!device)
        throw NoDeviceException(" (virtual) : " + deviceName, UTILS_LOCATION);
    return device;
}

std::shared_ptr<DataDevice> DataManager::getRealOrVirtualDataDeviceThrowing(const std::string& deviceName) const {
    std::shared_ptr<DataDevice> device;
    {
        LockScope lock(m_devicesMutex);
        device = getRealOrVirtualDataDeviceNoLock(deviceName);
    }
    if (!device)
        throw NoDeviceException(": " + deviceName, UTILS_LOCATION);
    return device;
}

std::vector<std::shared_ptr<DataDevice>> DataManager::getRealDataDevices() const {
    LockScope lock(m_devicesMutex);
    std::vector<std::shared_ptr<DataDevice>> devices;
    for (const auto& [name, device] : m_realDataDevices)
        devices.push_back(device);
    return devices;
}

std::vector<std::shared_ptr<DataDevice>> DataManager::getVirtualDataDevices() const {
    LockScope lock(m_devicesMutex);
    std::vector<std::shared_ptr<DataDevice>> devices;
    for (const auto& [name, device] : m_virtualDataDevices)
        devices.push_back(device);
    return devices;
}

void DataManager::updateVirtualDevice(std::unique_ptr<DataDevice> device) {
    U_ASSERT(device);
    if (!device || !device->isVirtualDevice())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    std::shared_ptr<DataDevice> shared(std::move(device));
    std::shared_ptr<DataDevice> replaced;
    LockScope lock(m_devicesMutex);
    U_LogNotice(m_logModule, "Add virtual device %s with %zu variables\n", shared->getDeviceName().c_str(),
                static_cast<size_t>(shared->getNbOfVariables()));
    std::shared_ptr<DataDevice>& slot = m_virtualDataDevices[shared->getDeviceName()];
    replaced = std::move(slot);
    slot = std::move(shared);
    invalidateTickPeriods();
}

void DataManager::deleteVirtualDeviceQuietly(const std::string& deviceName) {
    U_ASSERT(!deviceName.empty());
    LockScope lock(m_devicesMutex);
    U_LogNotice(m_logModule, "Delete virtual device %s\n", deviceName.c_str());
    m_virtualDataDevices.erase(deviceName);
    invalidateTickPeriods();
}

void DataManager::initDone() {
    LockScope lock(m_devicesMutex);
    std::vector<std::string> placeholders;
    for (const auto& [name, device] : m_realDataDevices)
        if (!device || device->isDefaultConstructed())
            placeholders.push_back(name);
    for (const auto& name : placeholders)
        m_realDataDevices.erase(name);
    m_recordingTargets.clear();
    invalidateTickPeriods();
    for (int serverIndex = 0; serverIndex < 2; ++serverIndex)
        moveEarlierSetAside(OutDirectoryForServer(serverIndex));
}

std::vector<std::string> DataManager::getDevicesForCategoryIdNoLock(const std::string& categoryIndex) const {
    std::vector<std::string> names;
    for (const auto& [index, device] : m_siDevices) {
        U_ASSERT(device && device->getTemplate());
        if (device && device->getTemplate() && device->getCategoryWebIndex() == categoryIndex)
            names.push_back(device->getName());
    }
    return names;
}

std::vector<std::string> DataManager::getDevicesForCategoryName(const std::string& categoryName) const {
    LockScope lock(m_devicesMutex);
    if (categoryName == "Io")
        return platform::DeviceConfigFile::getInstance()->getIoDeviceList();
    const std::string categoryIndex = platform::TemplateManager::getConcreteInstance()->getCategory(categoryName);
    if (categoryIndex.empty())
        return {};
    return getDevicesForCategoryIdNoLock(categoryIndex);
}

std::vector<std::string> DataManager::getDevicesForCategoryId(const std::string& categoryIndex) const {
    LockScope lock(m_devicesMutex);
    return getDevicesForCategoryIdNoLock(categoryIndex);
}

void DataManager::setDeviceStatus(const std::shared_ptr<si::SiDevice>& device, Device::e_DeviceStatusValue status) {
    U_ASSERT(device);
    if (!device)
        return;
    const std::string name = device->getName();
    const std::shared_ptr<RecordingTarget> target = getRecordingTarget(*device, name);
    if (!target) {
        U_ASSERT_MSG("DataDevice null for %s", name.c_str());
        return;
    }
    target->dataDevice->setStatus(status);
    LockScope lock(m_deviceStatusMutex);
    // Written as it stands, and with no dropped lines: the next recording writes them again.
    target->reportedGeneration = 0;
    Device::DeviceStatusArray::getConcreteInstance()->UpdateDeviceStatus(
        device->getInterfaceType(), name, static_cast<unsigned>(device->getSlaveNumber()),
        target->dataDevice->getDeviceStatus());
}

Device::e_DeviceStatusValue DataManager::getDeviceStatus(const std::string& deviceName) const {
    return getRealOrVirtualDataDeviceThrowing(deviceName)->getDeviceStatus();
}

std::vector<std::shared_ptr<DataVariable>> DataManager::getVariablesValues(const UtilsCpp::JsonIndex& index) const {
    std::shared_ptr<DataDevice> found;
    {
        LockScope lock(m_devicesMutex);
        for (const auto& [name, device] : m_realDataDevices) {
            if (device && static_cast<uint64_t>(device->getDaqId()) == index.getId()) {
                found = device;
                break;
            }
        }
    }
    return found ? found->getVariables() : std::vector<std::shared_ptr<DataVariable>>();
}

std::vector<std::shared_ptr<DataVariable>>
DataManager::getVariableValuesByDeviceName(const std::string& deviceName) const {
    try {
        return getRealOrVirtualDataDeviceThrowing(deviceName)->getVariables();
    } catch (const std::exception&) {
        return {};
    }
}

void DataManager::setUpTimeSource(UpTimeSource source) {
    m_upTime = source ? std::move(source) : UpTimeSource(GetUpTime);
}

bool DataManager::isDevicesUpdatedOnce() const {
    LockScope lock(m_devicesMutex);
    return m_devicesUpdatedOnce;
}

} // namespace sidata
