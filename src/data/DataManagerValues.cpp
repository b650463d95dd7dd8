// Reading and writing one variable of one device by device name and tag or variable name.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/model/SiVariable.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "hal/Hal.h"

#include <exception>

namespace sidata {

namespace {

// Value is tested for a number, then for text. What is left must be the Pair, and std::get throws
// std::bad_variant_access for anything else, so a further alternative in Value needs its own test
// before the last line.
hal::WriteValue ToWriteValue(const DataManager::Value& value) {
    if (const double* number = std::get_if<double>(&value))
        return *number;
    if (const std::string_view* text = std::get_if<std::string_view>(&value))
        return *text;
    return std::get<DataVariable::Pair>(value);
}

} // namespace

// Null stands for every std::exception of the throwing form, so the caller cannot tell an unknown
// device from a lookup that failed for another reason. Use the throwing form where that matters.
std::shared_ptr<DataVariable> DataManager::getVariableValueByTag(const std::string& deviceName,
                                                                 const std::string& tag) const {
    try {
        return getVariableValueByTagThrowing(deviceName, tag);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<DataVariable> DataManager::getVariableValueByName(const std::string& deviceName,
                                                                  const std::string& name) const {
    try {
        return getVariableValueByNameThrowing(deviceName, name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Answers from the stored device, real or virtual, without going through a hardware layer;
// getVariableValueByTagSync is the form that asks the device itself.
std::shared_ptr<DataVariable> DataManager::getVariableValueByTagThrowing(const std::string& deviceName,
                                                                         const std::string& tag) const {
    return getRealOrVirtualDataDeviceThrowing(deviceName)->getVariableByTag(tag);
}

std::shared_ptr<DataVariable> DataManager::getVariableValueByNameThrowing(const std::string& deviceName,
                                                                          const std::string& name) const {
    return getRealOrVirtualDataDeviceThrowing(deviceName)->getVariableByName(name);
}

// The source depends on the device: the stored value for a virtual device or one of protocol "io",
// a fresh reading through the hardware layer for the others.
std::shared_ptr<DataVariable> DataManager::getVariableValueByTagSync(const std::string& deviceName,
                                                                     const std::string& tag) {
    HalAndDevice devInfo;
    try {
        devInfo = getHalThrowing(deviceName);
    } catch (const NoHalForDeviceException&) {
        // Kept because the lookup below may throw an exception of its own. A name that is neither
        // real nor virtual then reaches the caller as the NoHalForDeviceException, not as the
        // second failure.
        const std::exception_ptr noHal = std::current_exception();
        try {
            return getVirtualDataDeviceThrowing(deviceName)->getVariableByTag(tag);
        } catch (const NotFoundInDataManagerException&) {
            U_ASSERT(false);
            std::rethrow_exception(noHal);
        }
    }
    U_ASSERT(devInfo.first);
    if (devInfo.first->hasProtocol("io")) {
        std::shared_ptr<DataVariable> tmp = getRealDataDeviceThrowing(deviceName)->getVariableByTag(tag);
        // An old value is reported but still returned, and a null one is returned without a
        // report, so the caller has to test the result.
        U_ASSERT(!tmp || DataNowMs() - tmp->getTimestamp() < kIoValueMaxAgeMs);
        return tmp;
    }
    std::shared_ptr<si::SiVariable> tmp = devInfo.first->getVariableValueSync(devInfo.second, tag);
    U_ASSERT(tmp);
    // A layer that read nothing has failed to read: never hand out a default value.
    if (!tmp)
        throw UtilsCpp::IOException("No value read for " + deviceName + " " + tag, EWIO, UTILS_LOCATION);
    // The reading becomes a new DataVariable for the caller; the stored device is not updated
    // here.
    return DataVariable::makeFromValue(tmp);
}

// A real device is written through its hardware layer, a virtual one directly in the store with
// the current time as its timestamp. The sync flag chooses between the two hardware calls and has
// no effect on a virtual device.
void DataManager::setVariableValue(const std::string& deviceName, const si::TagOrVarName& key, const Value& value,
                                   bool sync) {
    HalAndDevice devInfo;
    try {
        devInfo = getHalThrowing(deviceName);
    } catch (const NoHalForDeviceException&) {
        const std::exception_ptr noHal = std::current_exception();
        try {
            getVirtualDataDeviceThrowing(deviceName)
                ->updateVariableForVirtualDevice(key, value, DataNowMs(), m_logModule);
            return;
        } catch (const NotFoundInDataManagerException&) {
            std::rethrow_exception(noHal);
        }
    }
    U_ASSERT(devInfo.first);
    if (sync)
        devInfo.first->setVariableValueSyncNG(devInfo.second, key, ToWriteValue(value));
    else
        devInfo.first->setVariableValueAsyncNG(devInfo.second, key, ToWriteValue(value));
}

void DataManager::setVariableValueSync(const std::string& deviceName, const si::TagOrVarName& key, const Value& value) {
    setVariableValue(deviceName, key, value, true);
}

void DataManager::setVariableValueAsync(const std::string& deviceName, const si::TagOrVarName& key,
                                        const Value& value) {
    setVariableValue(deviceName, key, value, false);
}

// Returns the number of devices whose write did not throw: with three matching devices and one
// failure the result is 2.
unsigned DataManager::setVariableValueForAllDevicesSync(const si::TagOrVarName& key, const Value& value) {
    std::vector<std::string> names;
    {
        // The lock covers the collection of names and is released before the first write, so a
        // slow device does not hold up other users of the maps. A device removed in between makes
        // its own write throw, which the loop below handles.
        LockScope lock(m_devicesMutex);
        U_ASSERT(m_siDevices.size() == m_realDataDevices.size());
        for (const auto& [name, device] : m_realDataDevices)
            if (device && device->hasVariableForTagOrName(key))
                names.push_back(name);
        for (const auto& [name, device] : m_virtualDataDevices)
            if (device && device->hasVariableForTagOrName(key))
                names.push_back(name);
    }
    unsigned count = 0;
    for (const auto& name : names) {
        try {
            setVariableValueSync(name, key, value);
            ++count;
        } catch (const std::exception& e) {
            // A failed device is reported with the text of its exception, and the loop goes on
            // with the remaining names.
            g_assertImpl("***** [ASSERT] %s in %s (%s, %d)\n", e.what(), __func__, __FILE__, __LINE__);
        }
    }
    return count;
}

} // namespace sidata
