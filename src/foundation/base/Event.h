// Events and the multi-handle waits.
//
// An event is a manual-reset flag that any number of threads can wait on. It is an eventfd, so
// its descriptor (its wait handle) can be watched in one poll together with sockets, serial ports
// and the ends of threads. The eventfd counter is the state: zero is reset, non-zero is set.
// Signalling adds one; resetting reads the counter back to zero however many signals came in;
// waiting leaves the state as it is.
//
// A record is usable between U_EventInit and U_EventClean only: its marker byte (0xAA) makes a
// second clean, or a use after clean, a EWINVAL instead of a use of a stale descriptor.
#pragma once

#include <cstdint>

#include "foundation/base/IOGeneric.h"

// No wait handle.
constexpr int U_WAITHANDLE_INVALID = -1;

// The most wait handles that the layers above put into one wait (thread pools, reactors).
constexpr int U_WAIT_MAX_OBSERVABLE = 16;

// Marker byte of an initialised event, mutex or thread record.
constexpr uint8_t U_RECORD_INITIALIZED = 0xAA;

struct U_Event {
    int fd;              // eventfd, non-blocking and close-on-exec; -1 once cleaned
    uint8_t initialized; // U_RECORD_INITIALIZED while usable
};

// Zeroes the record, creates the eventfd set (initialState non-zero) or reset, sets the marker.
// 0; EWINVAL for a null record; errno when the eventfd cannot be created (no marker then).
[[nodiscard]] int U_EventInit(U_Event* event, int initialState);

// Clears the marker, closes the descriptor and stores -1 in it. 0; EWINVAL without marker; errno
// when close fails (the marker is cleared and the descriptor left as it was). Must not run while
// another thread waits on or signals the event.
[[nodiscard]] int U_EventClean(U_Event* event);

// Sets the event, waking every waiter; it stays set until reset. 0; EWINVAL without marker; EWWRITE
// for a short write; errno of the write. A counter that cannot grow any more is asserted and
// reported as success (the event is set anyway).
[[nodiscard]] int U_EventSignalAll(U_Event* event);

// Resets the event. 0, also when it was not set; EWINVAL without marker; errno of the read.
[[nodiscard]] int U_EventReset(U_Event* event);

// The same on a bare event descriptor. EWINVAL for a negative handle.
[[nodiscard]] int U_EventResetByHandle(int handle);

// Waits until the event is set, without resetting it. True when set; false with EWTIMEDOUT when the
// limit passed, the descriptor wait's status otherwise, EWINVAL without marker. err may be null.
bool U_EventWait(const U_Event* event, uint32_t timeoutMs, int* err);

// The event's descriptor, or U_WAITHANDLE_INVALID for a null record or one without marker.
int U_EventGetWaitHandle(const U_Event* event);

// ---- multi-handle waits ------------------------------------------------------------------
// Wait handles of events, threads and any other readable descriptors mix in these waits.

// True when the handle is signalled (readable) within the limit; U_IOWaitReadable.
bool U_WaitNG(int handle, uint32_t timeoutMs, int* err);

// Index of a signalled handle (the lowest that reported anything); -1 with EWTIMEDOUT when the limit
// passed; the bitwise complement of the index of a handle that reports an error condition (with
// EWPOLLERR/EWPOLLHUP/EWPOLLNVAL). U_IOWaitOneReadable; err may be null here.
int U_WaitOneNG(const int* handles, int count, uint32_t timeoutMs, int* err);

// True once all of at most U_IO_MAX_OBSERVABLE handles are signalled at the same moment within
// the limit (more give false with EWINVAL); U_IOWaitAllReadable.
bool U_WaitAllNG(const int* handles, int count, uint32_t timeoutMs, int* err);
