// The time base of the process: the monotonic millisecond tick count, sleeping, and a few
// calendar helpers.
//
// Every time limit, countdown and elapsed-time measurement is taken from U_GetTickCount, which
// setting the system time does not disturb. The 32-bit count wraps after about 49.7 days: users
// compare unsigned differences (now minus start, U_TickElapsed), which stay right across one wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr time_t U_SEC_IN_MIN = 60;
constexpr time_t U_SEC_IN_HOUR = 3600;
constexpr time_t U_SEC_IN_DAY = 86400;

// Low 32 bits of the monotonic clock in milliseconds. One clock read: no lock, no allocation.
uint32_t U_GetTickCount();

// Milliseconds of the monotonic clock as a 64-bit count.
uint64_t U_GetTickCount64();

// Milliseconds from start to now of two U_GetTickCount values, right across one 32-bit wrap.
inline uint32_t U_TickElapsed(uint32_t start, uint32_t now) {
    return now - start;
}

// Sleeps the whole duration: a signal interrupting the sleep does not shorten it.
void U_Sleep(uint32_t ms);

// The epoch time of the local midnight that begins the local day of `from` (mktime's result).
time_t U_GetMidnight(time_t from);

// strftime into buf (size bytes, terminated). 0; EWBUF2SHORT when nothing was produced (did not fit or
// empty result; an empty format gives 0); EWINVAL for a null buffer, zero size, null format or time.
[[nodiscard]] int U_StrPrintTime(char* buf, size_t size, const char* format, const struct tm* time);
