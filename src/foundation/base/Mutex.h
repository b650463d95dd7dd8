// The library's mutex: always recursive, locked with a time limit.
//
// The owning thread may lock it again and must unlock it as many times. Timed locks wait until a
// deadline on the monotonic clock, so setting the system time neither stretches nor cuts a wait.
// The marker byte is not synchronised: init and clean must not race with lock or unlock.
#pragma once

#include <cstdint>
#include <pthread.h>

struct U_Mutex {
    pthread_mutex_t mutex; // recursive
    uint8_t initialized;   // 0xAA (U_RECORD_INITIALIZED) while usable
};

// Creates the recursive mutex and sets the marker. 0; EWINVAL for a null record; the pthread error
// otherwise (no marker then).
[[nodiscard]] int U_MutexInit(U_Mutex* mutex);

// Clears the marker and destroys the mutex; zeroes the record when that succeeded. 0; EWINVAL
// without marker; the pthread error (for example EBUSY while it is locked), in which case the
// marker stays cleared and the record is no longer usable.
[[nodiscard]] int U_MutexClean(U_Mutex* mutex);

// True when the calling thread now holds the mutex. U_INFINITE_TIMEOUT blocks; 0 tries once; any
// other limit waits up to that many milliseconds. False with EWTIMEDOUT when the mutex stayed held by
// another thread, EWINVAL without marker, the pthread error otherwise. err may be null.
bool U_MutexLock(U_Mutex* mutex, uint32_t timeoutMs, int* err);

// 0; EWINVAL without marker; the pthread error (for example EPERM when the caller does not hold it).
[[nodiscard]] int U_MutexUnlock(U_Mutex* mutex);
