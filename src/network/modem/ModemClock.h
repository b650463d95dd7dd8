// The clock the modem manager's timed steps go by: the millisecond tick of its time limits, its
// pauses, and the wall-clock seconds it compares the dates of incoming rings with. The running
// program takes the system's; tests give their own, so that a power pulse, a 15 s file wait or a
// 300000 ms registration limit passes at once.
//
// Plain functions, no lock: each holder copies the record, and a test's functions must be safe
// from the threads that call them.
#pragma once

#include <cstdint>
#include <functional>

namespace ModemManagerMod {

struct ModemClock {
    std::function<uint32_t()> tick;      // milliseconds, modulo 2^32, as U_GetTickCount
    std::function<void(uint32_t)> sleep; // suspends the caller for that many milliseconds
    std::function<int64_t()> nowSeconds; // seconds since the epoch, as the rings' dates

    // U_GetTickCount, U_Sleep and U_Time.
    static ModemClock System();
};

} // namespace ModemManagerMod
