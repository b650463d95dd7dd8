#include "network/modem/ModemPowerControl.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <cstdio>
#include <exception>

namespace ModemMod {

namespace {

constexpr uint32_t kFileWaitLimitMs = 14999;
constexpr uint32_t kAvailablePollMs = 500;
constexpr uint32_t kLostPollMs = 100;
constexpr uint32_t kSettleMs = 1000;

const char* const kSierraData = "/dev/ttyACM0";
const char* const kSierraAt = "/dev/ttyACM3";
constexpr int kSierraFiles = 7; // "/dev/ttyACM0" to "/dev/ttyACM6"

bool BoardFileExists(const std::string& boardPath) {
    return U_FileExists(U_BoardPath(boardPath).c_str());
}

std::string Joined(const std::vector<std::string>& files, const char* tail) {
    std::string text;
    for (const std::string& file : files)
        text += (text.empty() ? "" : ", ") + file;
    return text + tail;
}

std::string SierraFile(int index) {
    return "/dev/ttyACM" + std::to_string(index);
}

} // namespace

uint32_t OffCountdown::Remaining(uint32_t nowMs) const {
    const uint32_t elapsed = U_TickElapsed(m_startMs, nowMs);
    return elapsed >= m_durationMs ? 0 : m_durationMs - elapsed;
}

void WaitForModemFilesAvailable(const std::string& file1, const std::string& file2,
                                const ModemManagerMod::ModemClock& clock) {
    U_ASSERT(!file1.empty() && !file2.empty());
    const uint32_t start = clock.tick();
    for (;;) {
        std::vector<std::string> missing;
        if (!BoardFileExists(file1))
            missing = {file1, file2}; // the second is tested only once the first is there
        else if (!BoardFileExists(file2))
            missing = {file2};
        if (missing.empty())
            return;
        if (U_TickElapsed(start, clock.tick()) > kFileWaitLimitMs)
            throw UtilsCpp::InvalidStateException(Joined(missing, " not found"));
        clock.sleep(kAvailablePollMs);
    }
}

void WaitForModemFilesLost(const std::string& file1, const std::string& file2,
                           const ModemManagerMod::ModemClock& clock) {
    U_ASSERT(!file1.empty() && !file2.empty());
    const uint32_t start = clock.tick();
    for (;;) {
        std::vector<std::string> present;
        if (BoardFileExists(file1))
            present = {file1};
        else if (BoardFileExists(file2))
            present = {file2};
        if (present.empty())
            return;
        if (U_TickElapsed(start, clock.tick()) > kFileWaitLimitMs)
            throw UtilsCpp::InvalidStateException(Joined(present, " still available"));
        clock.sleep(kLostPollMs);
    }
}

// ---- lines shared by both modules ------------------------------------------------------------

Tolm2ModemPowerLines::Tolm2ModemPowerLines(const char* className, const std::string& powerSupply,
                                           const std::string& reset, const std::string& modemOn, int logId,
                                           ModemManagerMod::ModemClock clock)
    : m_logId(logId), m_gpioPowerSupply(powerSupply, std::string(className) + "_" + powerSupply, false, 0),
      m_gpioReset(reset, std::string(className) + "_" + reset, false, 0),
      m_gpioModemOn(modemOn, std::string(className) + "_" + modemOn, false, 0), m_clock(std::move(clock)) {
    m_offCountdown.Restart(0, m_clock.tick());
}

bool Tolm2ModemPowerLines::IsOff() {
    return m_gpioPowerSupply.GetValue() == 0;
}

void Tolm2ModemPowerLines::Pulse(SharedGpio& line, uint32_t ms) {
    line.SetValue(1);
    m_clock.sleep(ms);
    line.SetValue(0);
}

void Tolm2ModemPowerLines::WaitOffCountdown() {
    const uint32_t left = m_offCountdown.Remaining(m_clock.tick());
    if (left > 0)
        m_clock.sleep(left);
}

void Tolm2ModemPowerLines::ExpectLevels(const char* what, int supply, int reset, int modemOn) {
    if (supply >= 0 && m_gpioPowerSupply.GetValue() != supply)
        U_ASSERT_MSG("%s: power supply line not at %d", what, supply);
    if (reset >= 0 && m_gpioReset.GetValue() != reset)
        U_ASSERT_MSG("%s: reset line not at %d", what, reset);
    if (modemOn >= 0 && m_gpioModemOn.GetValue() != modemOn)
        U_ASSERT_MSG("%s: modem on line not at %d", what, modemOn);
}

uint32_t Tolm2ModemPowerLines::PowerOffSequence(bool force, const std::string& file1, const std::string& file2,
                                                const std::function<void()>& switchOff, uint32_t offMs) {
    const uint32_t start = m_clock.tick();
    U_LogNotice(m_logId, "Start modem off %s\n", force ? "(force)" : "");
    ExpectLevels("PowerOff", -1, 0, 0);
    const bool wasOff = IsOff();
    if (force && !wasOff)
        switchOff();
    try {
        WaitForModemFilesLost(file1, file2, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem power OFF will be forced : %s\n", e.what());
    }
    if (!wasOff)
        m_clock.sleep(kSettleMs);
    m_gpioPowerSupply.SetValue(0);
    if (!wasOff)
        m_offCountdown.Restart(offMs, m_clock.tick());
    return start;
}

uint32_t Tolm2ModemPowerLines::Elapsed(uint32_t start) const {
    return U_TickElapsed(start, m_clock.tick());
}

// ---- Sierra Wireless -------------------------------------------------------------------------

Tolm2ModemSierraPowerControl::Tolm2ModemSierraPowerControl(const std::string& powerSupply, const std::string& reset,
                                                           const std::string& modemOn, int logId,
                                                           ModemManagerMod::ModemClock clock)
    : Tolm2ModemPowerLines("Tolm2ModemSierraPowerControl", powerSupply, reset, modemOn, logId, std::move(clock)) {}

void Tolm2ModemSierraPowerControl::PowerOn() {
    const uint32_t start = m_clock.tick();
    U_LogNotice(m_logId, "Start modem on\n");
    WaitOffCountdown();
    ExpectLevels("PowerOn", 0, 0, 0);
    m_gpioPowerSupply.SetValue(1);
    m_clock.sleep(kSettleMs);
    try {
        WaitForModemFilesAvailable(kSierraData, kSierraAt, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem power ON failed : %s\n", e.what());
    }
    m_clock.sleep(kSettleMs);
    U_LogNotice(m_logId, "Finish modem on in %u\n", Elapsed(start));
}

void Tolm2ModemSierraPowerControl::PowerOff(bool force) {
    const uint32_t start = PowerOffSequence(
        force, kSierraData, kSierraAt, [this] { EmergencyPowerOff(); }, 4000);
    // The next power-on must see files made by the new start, never stale ones.
    for (int i = 0; i < kSierraFiles; ++i) {
        const std::string file = SierraFile(i);
        if (!force && BoardFileExists(file))
            U_ASSERT_MSG("force || !File::Exists(\"%s\")", file.c_str());
        (void)U_FileRemoveEx(U_BoardPath(file).c_str(), false);
    }
    U_LogNotice(m_logId, "Finish modem off in %u\n", Elapsed(start));
}

void Tolm2ModemSierraPowerControl::EmergencyPowerOff() {
    ExpectLevels("EmergencyPowerOff", -1, 0, -1);
    Pulse(m_gpioReset, 10);
}

void Tolm2ModemSierraPowerControl::Reset() {
    const uint32_t start = m_clock.tick();
    U_LogNotice(m_logId, "Start modem reset\n");
    ExpectLevels("Reset", 1, 0, 0);
    EmergencyPowerOff();
    try {
        WaitForModemFilesLost(kSierraData, kSierraAt, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem reset failed (A) : %s\n", e.what());
    }
    m_clock.sleep(kSettleMs);
    Pulse(m_gpioModemOn, 25);
    try {
        WaitForModemFilesAvailable(kSierraData, kSierraAt, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem reset failed (B) : %s\n", e.what());
    }
    m_clock.sleep(kSettleMs);
    U_LogNotice(m_logId, "Finish modem reset in %u\n", Elapsed(start));
}

// ---- Quectel ---------------------------------------------------------------------------------

Tolm2ModemQuectelPowerControl::Tolm2ModemQuectelPowerControl(const std::string& powerSupply, const std::string& reset,
                                                             const std::string& modemOn, const std::string& file1,
                                                             const std::string& file2, int logId,
                                                             ModemManagerMod::ModemClock clock)
    : Tolm2ModemPowerLines("Tolm2ModemQuectelPowerControl", powerSupply, reset, modemOn, logId, std::move(clock)),
      m_file1(file1), m_file2(file2) {}

void Tolm2ModemQuectelPowerControl::PowerOn() {
    const uint32_t start = m_clock.tick();
    U_LogNotice(m_logId, "Start modem on\n");
    WaitOffCountdown();
    for (int attempt = 1; attempt <= kPowerOnAttempts; ++attempt) {
        if (DoPowerOn() == 0) {
            m_clock.sleep(kSettleMs);
            break;
        }
        if (attempt == kPowerOnAttempts)
            break; // the device creation that follows fails
        U_LogNotice(m_logId, "Retry %d start modem...\n", attempt);
        m_gpioPowerSupply.SetValue(0);
        m_clock.sleep(2500);
    }
    U_LogNotice(m_logId, "Finish modem on in %u\n", Elapsed(start));
}

int Tolm2ModemQuectelPowerControl::DoPowerOn() {
    ExpectLevels("DoPowerOn", 0, 0, 0);
    m_gpioPowerSupply.SetValue(1);
    m_clock.sleep(kSettleMs);
    Pulse(m_gpioModemOn, 2000);
    try {
        WaitForModemFilesAvailable(m_file1, m_file2, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem power ON failed : %s\n", e.what());
        return EWSTATE;
    }
    return 0;
}

void Tolm2ModemQuectelPowerControl::PowerOff(bool force) {
    const uint32_t start = PowerOffSequence(
        force, m_file1, m_file2, [this] { Pulse(m_gpioModemOn, 3000); }, 1000);
    (void)U_FileRemoveEx(U_BoardPath(m_file1).c_str(), false);
    (void)U_FileRemoveEx(U_BoardPath(m_file2).c_str(), false);
    U_LogNotice(m_logId, "Finish modem off in %u\n", Elapsed(start));
}

void Tolm2ModemQuectelPowerControl::Reset() {
    const uint32_t start = m_clock.tick();
    U_LogNotice(m_logId, "Start modem reset\n");
    ExpectLevels("Reset", 1, 0, 0);
    Pulse(m_gpioReset, 300);
    m_clock.sleep(5000);
    try {
        WaitForModemFilesAvailable(m_file1, m_file2, m_clock);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Modem reset failed : %s\n", e.what());
    }
    m_clock.sleep(kSettleMs);
    U_LogNotice(m_logId, "Finish modem reset in %u\n", Elapsed(start));
}

} // namespace ModemMod
