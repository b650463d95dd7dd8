// The process-wide stop flag. Raising it asks the application to stop: the process frame's main
// loop wakes at once and then stops the modules in their fixed order; long loops elsewhere read it
// to end early. It starts at 0 and only ever goes to 1: nothing resets it.
//
// One byte, raised by whichever thread asks for a stop and read by the others without a lock.
// Every stop request goes through AskAppStop, which also wakes the frame's wait: the frame sleeps
// between its periodic duties instead of looking at the flag on a short timer. A flag stored
// without it is still seen, at the frame's next wake-up.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_ZODereAppStopAsked;

// Raises the stop flag, then makes AppStopEventFd readable. Async-signal-safe (an atomic store and
// one write), errno kept: the stop handlers call it too.
void AskAppStop();

// A non-blocking descriptor, made once when the process starts, that is readable from the first
// AskAppStop on; -1 when the kernel gave none (a waiter then has to look at the flag on a timer).
// A waiter that wakes on it reads it empty (DrainAppStopEvent) and then looks at the flag, so that
// a request left from an earlier run in the same process (tests) wakes it only once.
int AppStopEventFd();
void DrainAppStopEvent();
