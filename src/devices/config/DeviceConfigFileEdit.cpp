// The device acquisition file: adding, changing, duplicating and removing devices and TIC meters
// for the web pages, the REST interface and the discovery, and the follow-ups of a template or a
// concentrator identifier change.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/DeviceName.h"
#include "devices/config/DeviceParams.h"
#include "devices/config/TicConfig.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"

#include <algorithm>

namespace platform {

namespace {

constexpr uint64_t kIoDaqId = 10000;
constexpr uint64_t kTicDaqId = 10001;

using Devices::ThrowRestError;

// The web answer for a record the acquisition file cannot hold; empty when it fits.
std::string WebInputProblem(const Devices::WebDeviceParams& params) {
    return Devices::CheckDeviceInput(params.m_name, params.m_acqPeriod, params.m_respTimeout).message;
}

// The REST refusal (400, naming the attribute) of a record the acquisition file cannot hold.
void CheckRestInput(const Devices::RestDeviceParams& params) {
    const auto problem = Devices::CheckDeviceInput(params.m_name, params.m_acqPeriod, params.m_respTimeout);
    if (problem.attribute != nullptr)
        ThrowRestError(problem.message, 400, problem.attribute);
}

void ReplaceEndBlanks(std::string& name) {
    name = Devices::StoredDeviceName(std::move(name));
}

bool IsBlank(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
}

int IdOf(const UtilsCpp::JsonIndex& daqId) {
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(daqId.getId()));
    return static_cast<int>(daqId.getId());
}

void SetFirstTicPeriod(DaqFileConfig& config, long long acqPeriod) {
    if (!config.m_tic.empty() && config.m_tic.front())
        config.m_tic.front()->m_acqPeriod = acqPeriod;
}

} // namespace

// ---- commits ---------------------------------------------------------------------------------

std::string DeviceConfigFileWritable::shortCommit(const std::function<std::string(DaqFileConfig&)>& change) {
    std::shared_ptr<DaqFileConfig> installed;
    {
        LockScope lock(m_mutex);
        auto copy = std::make_shared<DaqFileConfig>();
        copy->copyFrom(*m_currentConfig);
        std::string refusal = change(*copy);
        if (!refusal.empty())
            return refusal;
        auto previous = m_currentConfig;
        m_currentConfig = copy;
        try {
            saveConfig(true);
        } catch (...) {
            // Reported before any module saw it: the record in force must be the one on disk.
            m_currentConfig = previous;
            throw;
        }
        installed = copy;
    }
    DeviceDataStore::getInstance()->updateDevices(installed);
    m_daqListener.apply(installed);
    return {};
}

void DeviceConfigFileWritable::restCommit(const std::function<void(DaqFileConfig&)>& change) {
    try {
        (void)shortCommit([&](DaqFileConfig& copy) {
            change(copy);
            return std::string();
        });
    } catch (const UtilsCpp::FileSystemException& e) {
        ThrowRestError(e.GetMessage(), 500);
    }
}

// ---- the web device table ----------------------------------------------------------------------

std::string DeviceConfigFileWritable::createWebDevice(Devices::WebDeviceParams& params) {
    auto* table = DefLibrary::DefFileInfoArray::getConcreteInstance();
    if (!params.m_defFileIndex.empty()) {
        DefLibrary::DefFileInfo row;
        const bool found = table->getDefFileInfo(params.m_defFileIndex, &row);
        U_ASSERT(found);
        if (found)
            params.m_defFile = row.m_name;
    } else {
        params.m_defFileIndex = table->getDefFileIndex(params.m_defFile);
    }
    if (params.m_defFile.empty())
        return "Invalid definition file.";
    if (std::string problem = WebInputProblem(params); !problem.empty())
        return problem;
    try {
        return shortCommit([&](DaqFileConfig& copy) -> std::string {
            // Before the device is built: building it may copy a reference file into a template.
            // The name is checked as it will be stored.
            ReplaceEndBlanks(params.m_name);
            if (copy.isDeviceNamePresent(params.m_name))
                return "Device name already exists";
            auto device = std::make_shared<DeviceConfig>(params);
            device->m_daqId.setId(static_cast<uint64_t>(copy.findNewDaqId()));
            if (!device->getTemplate())
                return "Unknown model";
            copy.m_devices.push_back(device);
            copy.updateTemplates();
            return {};
        });
    } catch (const UtilsCpp::FileSystemException& e) {
        return UtilsCpp::GetWebMsg(e);
    }
}

std::string DeviceConfigFileWritable::updateWebDevice(Devices::WebDeviceParams& params) {
    if (std::string problem = WebInputProblem(params); !problem.empty())
        return problem;
    const int id = IdOf(params.m_daqId);
    try {
        return shortCommit([&](DaqFileConfig& copy) -> std::string {
            if (id == static_cast<int>(kIoDaqId)) {
                copy.m_ioAcqPeriod = params.m_acqPeriod;
                return {};
            }
            if (id == static_cast<int>(kTicDaqId)) {
                SetFirstTicPeriod(copy, params.m_acqPeriod);
                return {};
            }
            auto device = std::make_shared<DeviceConfig>(params);
            if (!device->getTemplate())
                return "Unknown model";
            const int position = copy.getDevicePosition(id);
            if (position < 0)
                return "No device error";
            ReplaceEndBlanks(device->m_name);
            if (copy.isDeviceNamePresent(device->m_name, static_cast<unsigned>(id)))
                return "Device name already exists";
            copy.m_devices[static_cast<size_t>(position)] = device;
            return {};
        });
    } catch (const UtilsCpp::FileSystemException& e) {
        return UtilsCpp::GetWebMsg(e);
    }
}

std::string DeviceConfigFileWritable::removeWebDevice(UtilsCpp::JsonIndex daqId) {
    const int id = IdOf(daqId);
    try {
        return shortCommit([&](DaqFileConfig& copy) -> std::string {
            if (id == static_cast<int>(kTicDaqId)) {
                const int position = copy.getTicPosition(id);
                if (position < 0)
                    return "Device doesn't exists";
                copy.m_tic.erase(copy.m_tic.begin() + position);
                return {};
            }
            const int position = copy.getDevicePosition(id);
            if (position < 0)
                return "Device doesn't exists";
            copy.m_devices.erase(copy.m_devices.begin() + position);
            return {};
        });
    } catch (const UtilsCpp::FileSystemException& e) {
        return UtilsCpp::GetWebMsg(e);
    }
}

std::string DeviceConfigFileWritable::duplicateWebDevice(UtilsCpp::JsonIndex daqId) {
    const int id = IdOf(daqId);
    try {
        return shortCommit([&](DaqFileConfig& copy) -> std::string {
            const int position = copy.getDevicePosition(id);
            if (position < 0)
                return "Device doesn't exists";
            const auto& original = copy.m_devices[static_cast<size_t>(position)];
            if (!original)
                return "Null device !";
            const Devices::WebDeviceParams params(std::static_pointer_cast<si::SiDevice>(original));
            auto device = std::make_shared<DeviceConfig>(params);
            device->m_daqId.setId(static_cast<uint64_t>(copy.findNewDaqId()));
            device->m_name = copy.findCopyName(original->m_name);
            if (std::string refusal = Devices::CheckDeviceName(device->m_name); !refusal.empty())
                return refusal;
            copy.m_devices.push_back(device);
            return {};
        });
    } catch (const UtilsCpp::FileSystemException& e) {
        return UtilsCpp::GetWebMsg(e);
    }
}

// ---- the REST device endpoints ------------------------------------------------------------------

void DeviceConfigFileWritable::createRestDevice(std::shared_ptr<Devices::RestDeviceParams> params) {
    if (!params || IsBlank(params->m_name))
        throw UtilsCpp::InvalidArgumentException("Name can't be empty");
    CheckRestInput(*params);
    // The name is checked as it will be stored, and the caller finds the device under it.
    ReplaceEndBlanks(params->m_name);
    restCommit([&](DaqFileConfig& copy) {
        if (copy.isDeviceNamePresent(params->m_name))
            ThrowRestError("Name already exist", 400, "name");
        auto self = std::shared_ptr<DaqFileConfig>(std::shared_ptr<DaqFileConfig>(), &copy);
        auto device = std::make_shared<DeviceConfig>(self, *params);
        device->m_daqId.setId(static_cast<uint64_t>(copy.findNewDaqId()));
        copy.m_devices.push_back(device);
        copy.updateTemplates();
    });
}

void DeviceConfigFileWritable::updateRestDevice(const std::string& name,
                                                std::shared_ptr<Devices::RestDeviceParams> params) {
    if (!params)
        throw UtilsCpp::InvalidArgumentException("No device record");
    CheckRestInput(*params);
    const auto found = getDaqConfig()->getDeviceConfigByName(name);
    if (!found)
        ThrowRestError("device not found", 404, "name");
    const uint64_t id = found->m_daqId.getId();
    restCommit([&](DaqFileConfig& copy) {
        if (id == kIoDaqId) {
            copy.m_ioAcqPeriod = params->m_acqPeriod;
            return;
        }
        if (id == kTicDaqId) {
            SetFirstTicPeriod(copy, params->m_acqPeriod);
            return;
        }
        auto self = std::shared_ptr<DaqFileConfig>(std::shared_ptr<DaqFileConfig>(), &copy);
        auto device = std::make_shared<DeviceConfig>(self, *params);
        device->m_daqId.setId(id);
        if (!device->getTemplate())
            ThrowRestError("definition file error", 500);
        const int position = copy.getDevicePosition(static_cast<int>(id));
        if (position < 0)
            ThrowRestError("No device error", 500);
        ReplaceEndBlanks(device->m_name);
        if (copy.isDeviceNamePresent(device->m_name, static_cast<unsigned>(id)))
            ThrowRestError("Device name already exist", 400, "name");
        copy.m_devices[static_cast<size_t>(position)] = device;
    });
}

void DeviceConfigFileWritable::removeRestDevice(const std::string& name) {
    const auto found = getDaqConfig()->getDeviceConfigByName(name);
    if (!found)
        ThrowRestError("device not found", 404, "name");
    const int id = IdOf(found->m_daqId);
    restCommit([&](DaqFileConfig& copy) {
        if (id == static_cast<int>(kTicDaqId)) {
            const int position = copy.getTicPosition(id);
            if (position < 0)
                ThrowRestError("Device doesn't exists", 404);
            copy.m_tic.erase(copy.m_tic.begin() + position);
            return;
        }
        const int position = copy.getDevicePosition(id);
        if (position < 0)
            ThrowRestError("Device doesn't exists", 404);
        copy.m_devices.erase(copy.m_devices.begin() + position);
    });
}

std::string DeviceConfigFileWritable::duplicateRestDevice(const std::string& name) {
    const auto found = getDaqConfig()->getDeviceConfigByName(name);
    if (!found)
        ThrowRestError("device not found", 404, "name");
    const Devices::RestDeviceParams params(std::static_pointer_cast<si::SiDevice>(found));
    std::string copyName;
    restCommit([&](DaqFileConfig& copy) {
        auto self = std::shared_ptr<DaqFileConfig>(std::shared_ptr<DaqFileConfig>(), &copy);
        auto device = std::make_shared<DeviceConfig>(self, params);
        device->m_daqId.setId(static_cast<uint64_t>(copy.findNewDaqId()));
        device->m_name = copy.findCopyName(found->m_name);
        if (const std::string refusal = Devices::CheckDeviceName(device->m_name); !refusal.empty())
            ThrowRestError(refusal, 400, "name");
        copyName = device->m_name;
        copy.m_devices.push_back(device);
    });
    return copyName;
}

void DeviceConfigFileWritable::updateRestTicDevice(const std::string& name,
                                                   std::shared_ptr<Devices::RestDeviceParams> params) {
    if (!params)
        throw UtilsCpp::InvalidArgumentException("No device record");
    CheckRestInput(*params);
    if (!getDaqConfig()->getTicConfigByName(name))
        ThrowRestError("device not found", 404, "name");
    restCommit([&](DaqFileConfig& copy) { SetFirstTicPeriod(copy, params->m_acqPeriod); });
}

void DeviceConfigFileWritable::removeRestTicDevice(const std::string& name) {
    const auto found = getDaqConfig()->getTicConfigByName(name);
    if (!found)
        ThrowRestError("device not found", 404, "name");
    const int id = IdOf(found->m_daqId);
    restCommit([&](DaqFileConfig& copy) {
        const int position = copy.getTicPosition(id);
        if (position < 0)
            ThrowRestError("Device doesn't exists", 404);
        copy.m_tic.erase(copy.m_tic.begin() + position);
    });
}

// ---- discovery, templates, concentrator identifier -------------------------------------------------

void DeviceConfigFileWritable::createDeviceAndSetLocalDaqFile(std::unique_ptr<DeviceConfig> deviceConfig,
                                                              int logChannel) {
    U_ASSERT(deviceConfig);
    if (!deviceConfig)
        throw UtilsCpp::InvalidArgumentException("No device record");
    if (const std::string refusal = Devices::CheckDeviceName(deviceConfig->m_name); !refusal.empty())
        throw UtilsCpp::InvalidArgumentException(refusal + ": " + Devices::ShownDeviceName(deviceConfig->m_name));
    // The lend keeps other writers out until setLocalDaqFile installs the copy.
    ReplaceEndBlanks(deviceConfig->m_name);
    auto copy = std::make_shared<DaqFileConfig>();
    copy->copyFrom(*getDaqConfig());
    if (copy->isDeviceNamePresent(deviceConfig->m_name))
        throw UtilsCpp::AlreadyDoneException("Device with name " + deviceConfig->m_name + " already exists in DAQ");
    deviceConfig->m_daqId.setId(static_cast<uint64_t>(copy->findNewDaqId()));
    copy->m_devices.push_back(std::shared_ptr<DeviceConfig>(std::move(deviceConfig)));
    setLocalDaqFile(copy, logChannel);
}

void DeviceConfigFileWritable::updateTemplates() {
    (void)shortCommit([](DaqFileConfig& copy) {
        copy.updateTemplates();
        return std::string();
    });
}

void DeviceConfigFileWritable::changeConcentratorId(const std::string& oldId, const std::string& newId,
                                                    int logChannel) {
    auto copy = std::make_shared<DaqFileConfig>();
    bool ioFileNameChanged = false;
    {
        LockScope lock(m_mutex);
        copy->copyFrom(*m_currentConfig);
        if (!copy->onChangeConcentratorId(oldId, newId))
            return;
        ioFileNameChanged = copy->m_ioFileName != m_currentConfig->m_ioFileName;
    }
    setLocalDaqFile(copy, logChannel);
    if (ioFileNameChanged)
        TemplateManager::getConcreteInstance()->changeTemplateVornaFileName(copy->m_ioFileName);
}

} // namespace platform
