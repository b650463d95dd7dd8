// The rebuild of the configured devices from an acquisition configuration, and the clean-up of
// the definition files that no configured device uses any more.
#include "data/DataManager.h"

#include "data/DataColdStorage.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceParams.h"
#include "devices/config/VornaDeviceConfig.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/WebdevicesUpdater.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Cleaner.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <string>

namespace sidata {

namespace {

UtilsCpp::JsonIndex IndexOf(si::SiDevice& device) {
    UtilsCpp::JsonIndex index;
    index.setId(static_cast<uint64_t>(static_cast<int64_t>(device.getDataIndex())));
    return index;
}

} // namespace

void DataManager::updateDevices(const std::shared_ptr<platform::DaqFileConfig>& config) {
    U_ASSERT(config);
    if (!config)
        return;
    const uint32_t start = U_GetTickCount();
    const int logModule = m_logModule;
    std::shared_ptr<void> timing = UtilsCpp::MakeCleanerFromQuietFunction(
        [start, logModule] { U_LogNotice(logModule, ">>> Update devices in %us ms\n", U_GetTickCount() - start); });
    LockScope lock(m_devicesMutex);
    // Empty until m_siDevices is whole again: an update cut short by an exception leaves the
    // look-ups to the walk. The tick's periods are made again after any update, whole or not.
    m_siDevicesByName.clear();
    invalidateTickPeriods();

    std::vector<UtilsCpp::JsonIndex> previous;
    for (const auto& [index, device] : m_siDevices)
        previous.push_back(index);
    std::vector<UtilsCpp::JsonIndex> current;

    // Names whose data device this update rebuilt, and names a kept data index no longer bears.
    std::set<std::string> rebuilt;
    std::set<std::string> renamedAway;
    for (const std::shared_ptr<si::SiDevice>& device : config->getDevices()) {
        if (!device)
            continue;
        if (!device->isValid()) {
            std::printf("INVALID %s\n", device->getName().c_str());
            std::fflush(stdout);
            continue;
        }
        const UtilsCpp::JsonIndex index = IndexOf(*device);
        previous.erase(std::remove(previous.begin(), previous.end(), index), previous.end());
        current.push_back(index);
        std::shared_ptr<si::SiDevice>& slot = m_siDevices[index];
        if (slot && slot->getName() != device->getName())
            renamedAway.insert(slot->getName());
        slot = device;
        auto dataDevice = std::make_shared<DataDevice>(device);
        if (std::shared_ptr<DataDevice> old = getRealDataDeviceNoLock(dataDevice->getDeviceName()))
            dataDevice->mergeVariables(old);
        // A board of an earlier release may hold its lines where another device's are kept now.
        dataDevice->takeStoredDatasets();
        rebuilt.insert(dataDevice->getDeviceName());
        m_realDataDevices[dataDevice->getDeviceName()] = std::move(dataDevice);
    }

    m_recordingTargets.clear();

    const std::shared_ptr<Devices::WebdevicesUpdater> web = Devices::WebdevicesUpdater::getInstance();
    for (const UtilsCpp::JsonIndex& index : previous) {
        web->delDevice(index.getIndex());
        auto it = m_siDevices.find(index);
        U_ASSERT(it != m_siDevices.end());
        if (it == m_siDevices.end())
            continue;
        // A device that moved to another data index keeps its name, and the data device just
        // rebuilt under it must stay.
        if (it->second && rebuilt.count(it->second->getName()) == 0)
            m_realDataDevices.erase(it->second->getName());
        m_siDevices.erase(it);
    }
    // A data index that now bears another name: the data device of the former name has no
    // configured device left, unless another device took that name in this update.
    for (const std::string& name : renamedAway)
        if (rebuilt.count(name) == 0)
            m_realDataDevices.erase(name);

    for (const auto& [index, device] : m_siDevices)
        if (device)
            m_siDevicesByName.emplace(device->getName(), device); // the first of a name stays

    for (const UtilsCpp::JsonIndex& index : current) {
        auto it = m_siDevices.find(index);
        if (it != m_siDevices.end())
            web->addDevice(std::make_shared<Devices::WebDeviceParams>(it->second));
    }

    {
        LockScope statusLock(m_deviceStatusMutex);
        // Every row the recordings wrote before is out of date from here on.
        ++m_statusTableGeneration;
        std::shared_ptr<platform::SiTemplateVorna> ioTemplate =
            config->m_ioDevice ? config->m_ioDevice->getTemplateVorna() : nullptr;
        Device::DeviceStatusArray::getConcreteInstance()->RebuildDeviceStatusList(m_siDevices, ioTemplate);
    }
    // The values held before the restart go back into the devices once, before their first
    // readings, so that the first on-change comparison is made against them.
    if (!m_devicesUpdatedOnce && m_dataColdStorage)
        m_dataColdStorage->setDataDeviceVariables(m_realDataDevices);
    m_devicesUpdatedOnce = true;
}

void DataManager::deleteOldDefFiles(bool force) {
    U_LogNotice(m_logModule, "Delete old DEF files...\n");
    const long now = m_upTime();

    std::vector<DefLibrary::DefFileInfo> files;
    {
        platform::TemplateManager* templates = platform::TemplateManager::getConcreteInstance();
        LockScope lock(templates->getMutex());
        platform::TemplateManager::appendStdDefFiles(templates->getTemplates(), files);
        templates->appendIoDefFile(files);
        templates->appendTicDefFiles(files);
    }
    for (const auto& file : files)
        m_userFileList.emplace(file.m_name, now); // a name already listed keeps its first time

    {
        LockScope lock(m_devicesMutex);
        for (const auto& [index, device] : m_siDevices) {
            try {
                std::shared_ptr<si::SiTemplate> modelTemplate = device ? device->getTemplate() : nullptr;
                if (modelTemplate)
                    m_userFileList.erase(modelTemplate->getDefinitionFileName());
            } catch (const std::exception& e) {
                U_ASSERT_MSG("%s", e.what());
            }
        }
    }

    for (auto it = m_userFileList.begin(); it != m_userFileList.end();) {
        if (!force && it->second + kUnusedDefFileGraceS >= now) {
            ++it;
            continue;
        }
        U_LogInfo(m_logModule, "Delete old DEF file : %s\n", it->first.c_str());
        try {
            platform::TemplateManager::getConcreteInstance()->deleteUserDefFile(it->first);
            it = m_userFileList.erase(it);
        } catch (const std::exception& e) {
            // The I/O and TIC files are listed too but are no user files: refused, kept listed.
            U_ASSERT_MSG("%s", e.what());
            ++it;
        }
    }
    U_LogNotice(m_logModule, "Delete old DEF files -> done\n");
}

} // namespace sidata
