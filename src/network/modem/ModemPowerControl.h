// The power controls of the board's two USB cellular modules: the Sierra Wireless HL8 and the
// Quectel EG912Y/EG915U. Each drives three shared GPIO lines (supply, reset, power key), pulses
// them with the module's own timings, and checks through the USB serial device files that the
// module's driver creates and removes (board paths, under the board root) that the module came up
// or went away.
//
// No operation throws for a module that misbehaves: a device file that does not appear or vanish
// within 15 s is logged at warning level and the sequence goes on, so a power-off always ends
// with the supply cut. The GPIO layer reports its own failures.
//
// No lock: the modem module's start and the modem manager's operation thread call them one
// operation at a time. Timings come from the ModemClock given at construction.
#pragma once

#include "gateway/Gpio.h"
#include "network/modem/DevicePowerControl.h"
#include "network/modem/ModemClock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ModemMod {

// The minimum time the module stays unpowered after a power-off, on the clock of its owner.
class OffCountdown {
public:
    void Restart(uint32_t durationMs, uint32_t nowMs) {
        m_startMs = nowMs;
        m_durationMs = durationMs;
    }
    // 0 once it has run out.
    uint32_t Remaining(uint32_t nowMs) const;

private:
    uint32_t m_startMs = 0;
    uint32_t m_durationMs = 0;
};

// Waits until both device files exist (every 500 ms) or neither does (every 100 ms); after more
// than 14999 ms UtilsCpp::InvalidStateException (30020): the files missing joined by ", " and
// " not found", or those still there and " still available".
void WaitForModemFilesAvailable(const std::string& file1, const std::string& file2,
                                const ModemManagerMod::ModemClock& clock);
void WaitForModemFilesLost(const std::string& file1, const std::string& file2,
                           const ModemManagerMod::ModemClock& clock);

// What both modules share: the three lines, the clock and the off countdown.
class Tolm2ModemPowerLines : public Utils2::DevicePowerControl {
public:
    bool IsOff() override;

protected:
    Tolm2ModemPowerLines(const char* className, const std::string& powerSupply, const std::string& reset,
                         const std::string& modemOn, int logId, ModemManagerMod::ModemClock clock);

    // Pulses `line` to 1 for `ms`, then back to 0.
    void Pulse(SharedGpio& line, uint32_t ms);
    void WaitOffCountdown();
    // Logs `what` when one of the lines is not at the level the sequence expects.
    void ExpectLevels(const char* what, int supply, int reset, int modemOn);
    uint32_t Elapsed(uint32_t start) const;
    // The power-off both modules share: `switchOff` when forced and the module is on, the wait
    // for the device files to vanish, the supply cut and, for a module that was on, the off
    // countdown of `offMs`. Returns the tick it began at.
    uint32_t PowerOffSequence(bool force, const std::string& file1, const std::string& file2,
                              const std::function<void()>& switchOff, uint32_t offMs);

    int m_logId;
    SharedGpio m_gpioPowerSupply;
    SharedGpio m_gpioReset;
    SharedGpio m_gpioModemOn;
    OffCountdown m_offCountdown;
    ModemManagerMod::ModemClock m_clock;
};

// Device files "/dev/ttyACM0" (data) and "/dev/ttyACM3" (AT); a power-off removes "/dev/ttyACM0"
// to "/dev/ttyACM6".
class Tolm2ModemSierraPowerControl : public Tolm2ModemPowerLines {
public:
    Tolm2ModemSierraPowerControl(const std::string& powerSupply, const std::string& reset, const std::string& modemOn,
                                 int logId, ModemManagerMod::ModemClock clock = ModemManagerMod::ModemClock::System());

    void PowerOn() override;
    void PowerOff(bool force) override;
    void Reset() override;

private:
    void EmergencyPowerOff();
};

// The two device files are named at construction (both non-empty).
class Tolm2ModemQuectelPowerControl : public Tolm2ModemPowerLines {
public:
    static constexpr int kPowerOnAttempts = 4;

    Tolm2ModemQuectelPowerControl(const std::string& powerSupply, const std::string& reset, const std::string& modemOn,
                                  const std::string& file1, const std::string& file2, int logId,
                                  ModemManagerMod::ModemClock clock = ModemManagerMod::ModemClock::System());

    void PowerOn() override;
    void PowerOff(bool force) override;
    void Reset() override;

private:
    // 0 when the files appeared, else 30020.
    int DoPowerOn();

    std::string m_file1;
    std::string m_file2;
};

} // namespace ModemMod
