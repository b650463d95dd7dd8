// The system's wall clock, read and set in one place.
//
// On the real board U_SetSystemClock sets CLOCK_REALTIME. Under a sandbox board root it never
// touches the host's clock: it appends the requested time to "<root>/sandbox/system_clock" and
// keeps an offset that U_GetSystemClock adds, so that the process behaves as if its clock had
// been set. Deadlines never use this clock: they use the monotonic tick count.
#pragma once

#include <cstdint>
#include <ctime>

// The file under the board root that records every requested clock setting in a sandbox.
constexpr const char* U_SANDBOX_CLOCK_FILE = "/sandbox/system_clock";

// Sets the wall clock. 0; EWINVAL for a null or invalid time, or one past what the kernel sets
// (about 30 years short of year 2262); errno of the failing call.
[[nodiscard]] int U_SetSystemClock(const struct timespec* time);

// Reads the wall clock (with the sandbox offset). 0; EWINVAL for a null pointer; errno.
[[nodiscard]] int U_GetSystemClock(struct timespec* time);

// Wall-clock milliseconds since the epoch (with the sandbox offset); 0 when the clock cannot be
// read, a stamp that shows it.
int64_t U_GetSystemClockMs();

// Wall-clock seconds since the epoch (with the sandbox offset).
time_t U_Time();
