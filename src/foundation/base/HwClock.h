// The board's battery-backed hardware clock, which keeps UTC, reached through "/sbin/hwclock"
// run by the process layer (a recording stub under a sandbox root, so the host's clocks are never
// touched).
//
// Failures of the program are 81000 plus its exit status; EWIO when it was ended by a signal;
// the process status when it cannot be run (EWTIMEDOUT when it outlived the process layer's limit for
// board tools and was killed). Nothing here serialises two runs against each other.
#pragma once

#include <ctime>

// Reading the clock, the program prints one line in the local time of its environment's zone, as
// ctime writes it, followed by a fraction: "Sat Jan  2 03:04:05 2027  0.000000 seconds".

// Writes the system time to the hardware clock as UTC ("/sbin/hwclock -wu").
[[nodiscard]] int U_SyncHwClockFromSysTime();

// Reads the hardware clock as UTC ("/sbin/hwclock -ru", run with the zone UTC so that its line is
// UTC and never a local hour that the autumn change repeats) and sets the system clock to it through
// U_SetSystemClock (which under a sandbox root only offsets the process's own wall-clock reads).
// EWMALFORMED when the program's line does not hold a whole date and time (the clock is then left as it
// is); U_SetSystemClock's status otherwise.
[[nodiscard]] int U_SyncSysTimeFromHwClock();

// Reads the hardware clock ("/sbin/hwclock") into the caller's record: weekday, month, day,
// hours, minutes, seconds and year, as far as the first line of the program's output matches that
// layout (the fraction is ignored). 0 once the program has exited with status 0, however much of the record was
// filled: the caller judges the date. The status of making the temporary file for the output;
// EWINVAL for a null record.
[[nodiscard]] int U_HwClockGetTm(struct tm* tm);
