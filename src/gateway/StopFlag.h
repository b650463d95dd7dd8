// The process-wide stop flag. Writing 1 asks the application to stop: the process frame's main
// loop tests it after each inbox wait (at most 1000 ms) and then stops the modules in their fixed
// order; long loops elsewhere read it to end early. It starts at 0 and only ever goes to 1:
// nothing resets it.
//
// One byte, written by whichever thread asks for a stop and read by the others without a lock.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_ZODereAppStopAsked;
