// The entry of the protocol layers: a fresh data set of a device, the status table and the
// scripts' variable listeners.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiVariable.h"
#include "devices/model/VariableType.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"

#include <exception>

namespace sidata {

void DataManager::recordDataSet(const std::shared_ptr<si::SiDevice>& siDevice,
                                const std::vector<std::shared_ptr<si::SiVariable>>& readings, bool countErrors,
                                const std::shared_ptr<platform::DeviceConfig>& config) {
    recordInto(siDevice, [&](DataDevice& device) {
        device.updateVariablesFromReadings(readings, countErrors, config, m_logModule);
    });
}

void DataManager::recordDataSet(const std::shared_ptr<si::SiDevice>& siDevice,
                                std::vector<std::shared_ptr<DataVariable>>&& candidates, bool countErrors,
                                const std::shared_ptr<platform::DeviceConfig>& config) {
    recordInto(siDevice, [&](DataDevice& device) {
        device.updateVariables(std::move(candidates), countErrors, config, m_logModule);
    });
}

template <class Update> void DataManager::recordInto(const std::shared_ptr<si::SiDevice>& siDevice, Update&& update) {
    U_ASSERT(siDevice);
    if (!siDevice)
        return;
    const std::string name = siDevice->getName();
    const uint32_t start = DataTickMs();
    // Read when leaving, by return or by exception; a guard of its own, so that a recording
    // allocates nothing for it.
    struct TimingReport {
        DataManager& manager;
        const std::string& name;
        uint32_t start;
        ~TimingReport() { manager.reportRecordingTime(name, U_TickElapsed(start, DataTickMs())); }
    } timingReport{*this, name, start};
    const std::shared_ptr<RecordingTarget> target = getRecordingTarget(*siDevice, name);
    if (!target) {
        U_ASSERT_MSG("DataDevice null for %s", name.c_str());
        return;
    }
    DataDevice* const dataDevice = target->dataDevice.get();
    update(*dataDevice);
    reportDeviceStatus(*target, *siDevice, name);
    // The copies of the tagged variables are made only for someone to tell.
    if (hasVarListeners()) {
        const std::string category = dataDevice->getCategoryName();
        triggerVarListeners(name, category, dataDevice->getTaggedVariables());
    }
}

std::shared_ptr<DataManager::RecordingTarget> DataManager::getRecordingTarget(const si::SiDevice& siDevice,
                                                                              const std::string& name) {
    LockScope lock(m_devicesMutex);
    auto found = m_recordingTargets.find(&siDevice);
    if (found != m_recordingTargets.end() && found->second->dataDevice->getDeviceName() == name)
        return found->second;
    std::shared_ptr<DataDevice> dataDevice = getRealDataDeviceNoLock(name);
    if (!dataDevice)
        return nullptr;
    // Layers that record through short-lived SiDevices would only fill the map: it starts again.
    if (m_recordingTargets.size() > 2 * m_realDataDevices.size() + 16)
        m_recordingTargets.clear();
    auto target = std::make_shared<RecordingTarget>();
    target->dataDevice = std::move(dataDevice);
    m_recordingTargets[&siDevice] = target;
    return target;
}

void DataManager::reportDeviceStatus(RecordingTarget& target, si::SiDevice& siDevice, const std::string& name) {
    LockScope lock(m_deviceStatusMutex);
    const Device::e_DeviceStatusValue status = target.dataDevice->getDeviceStatus();
    const uint64_t dropped = target.dataDevice->getDroppedDatasetLines();
    // The row holds them already, as it does after most recordings.
    if (target.reportedGeneration == m_statusTableGeneration && target.reportedStatus == status &&
        target.reportedDropped == dropped)
        return;
    Device::DeviceStatusArray::getConcreteInstance()->UpdateDeviceStatus(
        siDevice.getInterfaceType(), name, static_cast<unsigned>(siDevice.getSlaveNumber()), status, dropped);
    target.reportedGeneration = m_statusTableGeneration;
    target.reportedStatus = status;
    target.reportedDropped = dropped;
}

void DataManager::reportRecordingTime(const std::string& name, uint32_t elapsed) noexcept {
    const bool slow = elapsed >= kRecordDataSetReportMs;
    // Only slow devices are kept: a recording within its budget looks for its name, and takes the
    // lock, only while some device is over it.
    if (!slow && !m_anySlowRecording.load(std::memory_order_acquire))
        return;
    bool changed = false;
    try {
        LockScope lock(m_slowRecordingsMutex);
        if (slow)
            changed = m_slowRecordings.insert(name).second;
        else if (!m_slowRecordings.empty())
            changed = m_slowRecordings.erase(name) != 0;
        m_anySlowRecording.store(!m_slowRecordings.empty(), std::memory_order_release);
    } catch (...) {
        return; // a report that cannot be kept is not worth leaving a recording for
    }
    if (changed && slow)
        U_LogWarning(m_logModule, "recordDataSet(%s) in %u ms, over its budget of %u ms\n", name.c_str(), elapsed,
                     kRecordDataSetReportMs);
    else if (changed)
        U_LogNotice(m_logModule, "recordDataSet(%s) in %u ms, back within its budget of %u ms\n", name.c_str(), elapsed,
                    kRecordDataSetReportMs);
}

bool DataManager::hasVarListeners() const {
    return m_anyVarListener.load(std::memory_order_acquire);
}

void DataManager::registerVarListeners(const std::shared_ptr<VarListener>& listener) {
    U_ASSERT(listener);
    if (!listener)
        return;
    LockScope lock(m_varListenersMutex);
    m_varListeners[reinterpret_cast<uint64_t>(listener.get())] = listener;
    m_anyVarListener.store(true, std::memory_order_release);
}

void DataManager::unRegisterVarListeners(const std::shared_ptr<VarListener>& listener) {
    if (!listener)
        return;
    LockScope lock(m_varListenersMutex);
    m_varListeners.erase(reinterpret_cast<uint64_t>(listener.get()));
    m_anyVarListener.store(!m_varListeners.empty(), std::memory_order_release);
}

void DataManager::triggerVarListeners(const std::string& deviceName, const std::string& categoryName,
                                      const std::vector<DataVariable>& variables) const {
    LockScope lock(m_varListenersMutex);
    for (const auto& variable : variables) {
        U_ASSERT(!variable.getTag().empty());
        const Common::VariableType2 type = variable.getVariableType();
        const bool numeric = Common::isNumericOrBitsType(type);
        for (const auto& [key, listener] : m_varListeners) {
            try {
                if (numeric)
                    listener->varChanged(categoryName, deviceName, variable.getTag(), variable.getDoubleValue());
                else
                    listener->varChanged(categoryName, deviceName, variable.getTag(), variable.getStringValue());
            } catch (const std::exception& e) {
                // One failing script must not keep the others from their values.
                U_LogErr(m_logModule, "Variable listener failed for %s.%s: %s\n", deviceName.c_str(),
                         variable.getTag().c_str(), e.what());
            } catch (...) {
                U_LogErr(m_logModule, "Variable listener failed for %s.%s\n", deviceName.c_str(),
                         variable.getTag().c_str());
            }
        }
    }
}

} // namespace sidata
