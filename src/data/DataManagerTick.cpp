// The one-second data cycle: which devices write a standard line at this epoch second.
//
// The tick is handed the epoch second each time it changes. Every second in (last, current] is
// tested: normally just one, after a forward clock jump all of them, after a backward step none.
// A device is acquired once per tick, at the earliest tested second that is a multiple of its
// period; that second is found by arithmetic, so a jump of years costs what one second costs.
// Seconds are 64-bit: the cycle keeps working after 2038.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/model/SiDevice.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "gateway/Mutex.h"
#include "hal/DataStoreExceptions.h"
#include "hal/Hal.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace sidata {

namespace {

// The earliest multiple of period in [first, last]; none when there is none.
std::optional<int64_t> hasAcqTimeCome(int64_t first, int64_t last, uint32_t period) {
    if (period == 0 || first > last)
        return std::nullopt;
    const int64_t p = period;
    int64_t remainder = first % p;
    if (remainder < 0)
        remainder += p;
    const int64_t candidate = remainder == 0 ? first : first + (p - remainder);
    if (candidate > last || candidate < first)
        return std::nullopt;
    return candidate;
}

} // namespace

void DataManager::refreshTickPeriods() const {
    if (m_tickPeriodsValid)
        return;
    m_tickPeriods.clear();
    for (const DataDeviceMap* map : {&m_realDataDevices, &m_virtualDataDevices})
        for (const auto& [name, device] : *map)
            if (device &&
                std::find(m_tickPeriods.begin(), m_tickPeriods.end(), device->getAcqPeriodS()) == m_tickPeriods.end())
                m_tickPeriods.push_back(device->getAcqPeriodS());
    m_tickPeriodsValid = true;
}

void DataManager::invalidateTickPeriods() {
    m_tickPeriodsValid = false;
    wakeTick();
}

long DataManager::nextSecondDue(long currentSecTick, long limit) const {
    const int64_t current = currentSecTick;
    if (limit <= 1 || DataDevice::requestedCollects() != 0)
        return static_cast<long>(current + 1);
    int64_t next = current + limit;
    LockScope lock(m_devicesMutex);
    refreshTickPeriods();
    for (uint32_t period : m_tickPeriods)
        if (const std::optional<int64_t> due = hasAcqTimeCome(current + 1, next, period))
            next = *due;
    return static_cast<long>(next);
}

namespace {

std::mutex s_tickWakeMutex;
std::function<void()> s_tickWake;

} // namespace

void DataManager::setTickWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(s_tickWakeMutex);
    s_tickWake = std::move(wake);
}

void DataManager::wakeTick() {
    // Held across the call: the sleeper's setTickWake(nullptr) returns only once no wake of it runs.
    std::lock_guard<std::mutex> lock(s_tickWakeMutex);
    if (s_tickWake)
        s_tickWake();
}

void DataManager::writeCollects(const std::vector<std::shared_ptr<DataDevice>>& devices, bool parameters,
                                unsigned& count) {
    for (const auto& device : devices) {
        if (!getHal(device->getDeviceName()).first) {
            U_LogWarning(m_logModule, "No HAL for device %s\n", device->getDeviceName().c_str());
            continue; // the collect stays pending
        }
        try {
            if (parameters)
                device->updateParameterDataset(m_logModule);
            else
                device->updateVariable67Dataset(m_logModule);
            ++count;
        } catch (const std::exception& e) {
            U_LogWarning(m_logModule,
                         parameters ? "Exception updating dataset for parameters : %s\n"
                                    : "Exception updating dataset for variables 6-7 : %s\n",
                         e.what());
        }
    }
}

void DataManager::collectDevicesToCheck(std::vector<DeviceToCheck>& devices,
                                        std::vector<std::shared_ptr<DataDevice>>& parameterDevices,
                                        std::vector<std::shared_ptr<DataDevice>>& variable67Devices,
                                        int64_t firstSecond, int64_t currentSecTick) const {
    // Most ticks acquire nothing and write no collect: the devices are walked only when one of
    // their periods has a multiple among the tested seconds or some device has a collect
    // requested, and then a device that is not due costs one division, not a copy of its name
    // and a look-up of its configured device.
    const auto due = [&](const DataDevice& device) {
        return hasAcqTimeCome(firstSecond, currentSecTick, device.getAcqPeriodS()).has_value();
    };
    LockScope lock(m_devicesMutex);
    refreshTickPeriods();
    const bool anyDue = std::any_of(m_tickPeriods.begin(), m_tickPeriods.end(), [&](uint32_t period) {
        return hasAcqTimeCome(firstSecond, currentSecTick, period).has_value();
    });
    if (!anyDue && DataDevice::requestedCollects() == 0)
        return;
    for (const auto& [name, device] : m_realDataDevices) {
        if (!device)
            continue;
        U_ASSERT(device->getDeviceName() == name);
        U_ASSERT(!device->isVirtualDevice());
        if (due(*device))
            devices.push_back({name, false, device->getAcqPeriodS(), getDeviceForNameNoLock(name)});
        if (device->isParameterCollectReady())
            parameterDevices.push_back(device);
        if (device->isVariable67CollectReady())
            variable67Devices.push_back(device);
    }
    for (const auto& [name, device] : m_virtualDataDevices) {
        if (!device)
            continue;
        U_ASSERT(device->getDeviceName() == name);
        U_ASSERT(device->isVirtualDevice());
        U_ASSERT(!device->isParameterCollectRequested());
        U_ASSERT(!device->isVariable67CollectReady());
        if (due(*device))
            devices.push_back({name, true, device->getAcqPeriodS(), nullptr});
    }
}

bool DataManager::acquireDevice(const DeviceToCheck& entry, int64_t firstSecond, int64_t currentSecTick) {
    uint32_t period = entry.acqPeriodS;
    if (!entry.isVirtual) {
        const std::shared_ptr<si::SiDevice>& siDevice = entry.siDevice;
        if (!siDevice)
            return false;
        const int configured = siDevice->getAcqPeriod();
        U_ASSERT(configured >= 0);
        U_ASSERT(static_cast<uint32_t>(configured) == entry.acqPeriodS);
        period = configured < 0 ? 0 : static_cast<uint32_t>(configured);
    }
    const std::optional<int64_t> acqTimeCome = hasAcqTimeCome(firstSecond, currentSecTick, period);
    if (!acqTimeCome)
        return false;
    if (*acqTimeCome <= 0) {
        U_ASSERT_MSG("%s failed", "*it > 0");
        return false;
    }
    std::shared_ptr<DataDevice> device;
    try {
        device = entry.isVirtual ? getVirtualDataDeviceThrowing(entry.name) : getRealDataDeviceThrowing(entry.name);
    } catch (const NotFoundInDataManagerException&) {
        return false; // removed since the list was made
    }
    if (!entry.isVirtual && !getHal(entry.name).first) {
        U_LogNotice(m_logModule, "Ignore acquisition for device %s\n", entry.name.c_str());
        return false;
    }
    const Device::e_DeviceStatusValue status = device->getDeviceStatus();
    U_LogNotice(m_logModule, "Acquisition for device %s%s\n", entry.name.c_str(),
                status == Device::DEVICE_STATUS_NOT_READ  ? ", yet it is NOK"
                : status == Device::DEVICE_STATUS_PARTIAL ? ", yet it has errors"
                                                          : "");
    U_ASSERT(*acqTimeCome <= currentSecTick);
    if (*acqTimeCome != currentSecTick)
        U_LogNotice(m_logModule, "Gap for acquisition for device %s is %lld s\n", entry.name.c_str(),
                    static_cast<long long>(currentSecTick - *acqTimeCome));
    device->updateDataset(m_logModule);
    return true;
}

void DataManager::secondTick(long currentSecTick) {
    const uint32_t start = GetDataClock().tickMs();
    unsigned count = 0;
    const int logModule = m_logModule;
    auto report = UtilsCpp::MakeCleanerFromQuietFunction([start, &count, logModule] {
        const uint32_t elapsed = GetDataClock().tickMs() - start;
        if (count != 0)
            U_LogNotice(logModule, ">>> %u acquisitions in %u\n", count, elapsed);
        else if (elapsed >= 100)
            U_ASSERT_MSG("0 acquisitions in %u", elapsed);
    });

    // Before the first line of the process: an export that a stop interrupted after its commit
    // point still names finished datasets to remove, whose names new lines could otherwise take.
    if (m_lastSecTick < 0) {
        for (int serverIndex = 0; serverIndex < 2; ++serverIndex)
            (void)finishInterruptedExport(serverIndex, true);
    }

    // The seconds to test: (last, current], only the current one on the first tick.
    const int64_t current = currentSecTick;
    const int64_t last = m_lastSecTick;
    int64_t firstSecond = current;
    if (last > 0 && current != last + 1) {
        if (current <= last) {
            U_ASSERT_MSG("%s failed", "currentSecTick > lastSecTick");
            U_ASSERT_MSG("%s failed", "v.size() >= 2");
        } else if (current - last > 5) {
            U_ASSERT_MSG("%s failed", "secondsToTest.size() <= 5");
        }
        firstSecond = last + 1;
    }
    m_lastSecTick = current;

    std::vector<DeviceToCheck> devices;
    std::vector<std::shared_ptr<DataDevice>> parameterDevices;
    std::vector<std::shared_ptr<DataDevice>> variable67Devices;
    collectDevicesToCheck(devices, parameterDevices, variable67Devices, firstSecond, current);

    for (const DeviceToCheck& entry : devices) {
        if (firstSecond > current)
            break; // a step back: no second to test, only the completed collects are written
        // One failing device never stops the acquisition of the others.
        try {
            if (acquireDevice(entry, firstSecond, current))
                ++count;
        } catch (const std::exception& e) {
            U_LogErr(m_logModule, "Acquisition for device %s failed : %s\n", entry.name.c_str(), e.what());
        } catch (...) {
            U_LogErr(m_logModule, "Acquisition for device %s failed\n", entry.name.c_str());
        }
    }
    writeCollects(parameterDevices, true, count);
    writeCollects(variable67Devices, false, count);
}

} // namespace sidata
