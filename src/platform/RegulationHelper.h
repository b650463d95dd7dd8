// Measures how fast the plant answers a power command: every inverter of the site is driven to
// 0 % then to 100 % of its power, and the time the main meter takes to settle after the second
// command, doubled and rounded up to whole seconds, is the regulation speed of the plant.
//
// The helper reaches the devices only through the data store (stored meter readings, inverter
// writes) and the template manager (the inverter category). It holds no data-store lock of its
// own. m_operationMutex (recursive, timed) makes measurements exclusive: a second caller waits
// at most 15 s for it. Once the first power command has been written, every way out of a
// measurement leaves the inverters at 100 %, so a failed measurement never leaves the plant
// throttled.
//
// The waits (settling pause, meter polls) and the real-time clock come from an injectable clock
// so that a test runs a minute-long measurement at once; it is set before the helper is shared.
#pragma once

#include "gateway/Mutex.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class RegulationHelper {
public:
    struct Clock {
        // Milliseconds since 1970-01-01 UTC.
        std::function<int64_t()> realTimeMs;
        std::function<void(uint32_t)> sleepMs;
    };

    // Names the helper relies on.
    static constexpr const char* kInverterCategory = "Inverter";
    static constexpr const char* kPowerCommandTag = "cmdPwrPercent";
    static constexpr const char* kMainMeter = "Main Meter";
    static constexpr const char* kActivePowerTag = "ActivePowSumkW";

    static constexpr unsigned kLockWaitMs = 15000;
    static constexpr uint32_t kSettlingPauseMs = 2000;
    static constexpr uint32_t kMeterPollMs = 500;
    static constexpr unsigned kMaxMeterPolls = 40;

    explicit RegulationHelper(int logModule);
    RegulationHelper(const RegulationHelper&) = delete;
    RegulationHelper& operator=(const RegulationHelper&) = delete;

    // The regulation speed in whole seconds. ConcurrentOperationException (try again) when
    // another measurement holds the helper for 15 s; sidata::NoDeviceException without a main
    // meter and DeviceOnErrorException when it is not communicating, both before any write;
    // UtilsCpp::InvalidArgumentException for a NaN or negative threshold (kW), nothing written;
    // MeterTimeoutException when the meter does not settle; a write failure of the inverters.
    // After the first write, every failure leaves the inverters back at 100 %.
    int computeRegulationSpeed(double threshold);

    // Writes the percent to the power command of every device of the category "Inverter"
    // (ascending data index). Every inverter is written even when one fails; each failure is
    // logged and the first one is rethrown after the last write. UtilsCpp::DataNotFoundException
    // when the category is unknown, nothing written.
    void setInvertersPower(double percent);

    // The stored main-meter power once two successive new readings differ by at most the
    // threshold, truncated toward zero. MeterTimeoutException after 40 polls without settling;
    // InvalidArgumentException for a NaN or negative threshold; the store's look-up failures
    // (no main meter, no active-power tag) unchanged.
    int getMeterStableValue(double threshold);

    // Returns once a new stored reading differs from the first one by at least the threshold.
    // Failures as getMeterStableValue.
    void waitForMeterChange(double threshold);

    // For tests; members left empty take the board's clock (the data store's).
    void setClock(Clock clock);

private:
    struct MeterReading {
        double value = 0.0;
        int64_t timestamp = 0;
        bool isNull = true;
    };

    MeterReading readMeter() const;
    void checkThreshold(double threshold) const;
    void restoreFullPower();

    Mutex m_operationMutex{Mutex::MUTEX_TYPE_RECURSIVE};
    int m_logModule;
    Clock m_clock;
};

} // namespace platform
