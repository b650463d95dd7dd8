#include "platform/RegulationHelper.h"

#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"

#include <cinttypes>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

class ConcurrentOperationException : public UtilsCpp::TryAgainException {
public:
    ConcurrentOperationException(const char* function, const char* file, int line)
        : UtilsCpp::TryAgainException("Concurrent operation already running", EWTRYAGAIN,
                                      "[ConcurrentOperationException]", function, file, line, {}) {}
};

class DeviceOnErrorException : public UtilsCpp::RuntimeException {
public:
    DeviceOnErrorException(const char* function, const char* file, int line)
        : UtilsCpp::RuntimeException("Device errors", EWSTATE, "[DeviceOnErrorException]", function, file, line, {}) {
        SetWebMsg("Errors exists, check device");
    }
};

class MeterTimeoutException : public UtilsCpp::TimeoutException {
public:
    MeterTimeoutException(const char* function, const char* file, int line)
        : UtilsCpp::TimeoutException("Timeout exception", EWTIMEDOUT, "[MeterTimeoutException]", function, file, line,
                                     {}) {
        SetWebMsg("System response time too long");
    }
};

// Holds m_operationMutex for the scope; the constructor has already taken it.
class OperationLock {
public:
    explicit OperationLock(Mutex& mutex) : m_mutex(mutex) {}
    ~OperationLock() { m_mutex.Unlock(); }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace

RegulationHelper::RegulationHelper(int logModule) : m_logModule(logModule) {
    setClock({});
}

void RegulationHelper::setClock(Clock clock) {
    if (!clock.realTimeMs)
        clock.realTimeMs = [] { return sidata::DataNowMs(); };
    if (!clock.sleepMs)
        clock.sleepMs = [](uint32_t ms) { sidata::GetDataClock().sleepMs(ms); };
    m_clock = std::move(clock);
}

void RegulationHelper::checkThreshold(double threshold) const {
    // Written so that NaN fails too: every comparison with it is false.
    if (!(threshold >= 0.0))
        throw UtilsCpp::InvalidArgumentException("Invalid threshold (" + std::to_string(threshold) + ")",
                                                 UTILS_LOCATION);
}

int RegulationHelper::computeRegulationSpeed(double threshold) {
    checkThreshold(threshold);
    if (!m_operationMutex.Lock(kLockWaitMs))
        throw ConcurrentOperationException(UTILS_LOCATION);
    OperationLock lock(m_operationMutex);

    auto* data = sidata::DataManager::getConcreteInstance();
    if (data->getDeviceStatus(kMainMeter) != Device::DEVICE_STATUS_OK)
        throw DeviceOnErrorException(UTILS_LOCATION);

    // From the first write on, whatever happens, the plant is given its full power back; the
    // guard is dismissed once every inverter has accepted 100 %.
    std::shared_ptr<void> restore = UtilsCpp::MakeCleanerFromQuietFunction([this] { restoreFullPower(); });
    setInvertersPower(0);
    m_clock.sleepMs(kSettlingPauseMs);

    getMeterStableValue(threshold);
    const int64_t start = m_clock.realTimeMs();
    setInvertersPower(100);
    restore = UtilsCpp::MakeCleanerFromQuietFunction([] {});
    getMeterStableValue(threshold);
    const int64_t end = m_clock.realTimeMs();

    const long delay = static_cast<long>(end - start);
    U_LogDebug(m_logModule, "Delta time %ld\n", delay);
    const long seconds = (2 * delay + 999) / 1000;
    U_LogDebug(m_logModule, "Delta time %ld\n", seconds);
    return static_cast<int>(seconds);
}

void RegulationHelper::restoreFullPower() {
    try {
        setInvertersPower(100);
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "Inverters not restored to full power: %s\n", e.what());
    }
}

void RegulationHelper::setInvertersPower(double percent) {
    const std::string category = TemplateManager::getConcreteInstance()->getCategory(kInverterCategory);
    if (category.empty())
        throw UtilsCpp::DataNotFoundException(std::string("category ") + kInverterCategory, UTILS_LOCATION);

    auto* data = sidata::DataManager::getConcreteInstance();
    const std::vector<std::string> inverters = data->getDevicesForCategoryId(category);
    U_LogDebug(m_logModule, "set power to %f to %u inverters\n", percent, static_cast<unsigned>(inverters.size()));

    // Every inverter gets the command even when one refuses it: stopping at the first failure
    // would leave the plant split between two power levels.
    std::exception_ptr firstFailure;
    for (const std::string& name : inverters) {
        U_LogDebug(m_logModule, "set power to %f to %s\n", percent, name.c_str());
        try {
            data->setVariableValueSync(name, si::TagOrVarName{kPowerCommandTag, false}, percent);
        } catch (const std::exception& e) {
            U_LogErr(m_logModule, "set power to %f to %s failed: %s\n", percent, name.c_str(), e.what());
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

RegulationHelper::MeterReading RegulationHelper::readMeter() const {
    // The stored copy, never a read of the meter itself: a new time stamp marks a new reading.
    const auto variable =
        sidata::DataManager::getConcreteInstance()->getVariableValueByTagThrowing(kMainMeter, kActivePowerTag);
    return MeterReading{variable->getDoubleValue(), variable->getTimestamp(), variable->isNull()};
}

int RegulationHelper::getMeterStableValue(double threshold) {
    checkThreshold(threshold);
    MeterReading previous = readMeter();
    for (unsigned poll = 0; poll < kMaxMeterPolls; ++poll) {
        const MeterReading current = readMeter();
        // A value the meter never delivered is not a reading to settle on.
        if (current.isNull || current.timestamp == previous.timestamp) {
            U_LogDebug(m_logModule, "Old value %f\n", current.value);
        } else {
            const double change = std::fabs(current.value - previous.value);
            if (!previous.isNull && change <= threshold) {
                U_LogDebug(m_logModule, "New value %f\n", current.value);
                return static_cast<int>(current.value);
            }
            previous = current;
            U_LogDebug(m_logModule, "Not stable %f\n", change);
        }
        m_clock.sleepMs(kMeterPollMs);
    }
    throw MeterTimeoutException(UTILS_LOCATION);
}

void RegulationHelper::waitForMeterChange(double threshold) {
    checkThreshold(threshold);
    const MeterReading reference = readMeter();
    for (unsigned poll = 0; poll < kMaxMeterPolls; ++poll) {
        const MeterReading current = readMeter();
        if (current.isNull || current.timestamp == reference.timestamp) {
            U_LogDebug(m_logModule, "Old value %f\n", current.value);
        } else {
            const double change = std::fabs(current.value - reference.value);
            if (!reference.isNull && change < threshold) {
                U_LogDebug(m_logModule, "Still stable %f\n", change);
            } else {
                U_LogDebug(m_logModule, "New value %f\n", current.value);
                return;
            }
        }
        m_clock.sleepMs(kMeterPollMs);
    }
    throw MeterTimeoutException(UTILS_LOCATION);
}

} // namespace platform
