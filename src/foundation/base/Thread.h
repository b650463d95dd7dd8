// Joinable threads whose end is an event, detached threads, and the calling thread's identity.
//
// A thread record runs one thread between U_ThreadInit and U_ThreadClean. The thread signals the
// record's `terminated` event itself when its routine has returned, so waiting for a thread with
// a time limit is a descriptor wait, and a thread's end can be watched in one poll together with
// sockets and events (U_ThreadGetWaitHandle). After its routine returned the thread touches only
// its own copy of that event, never the record.
//
// States: zeroed, initialised (U_ThreadInit), started (U_ThreadStart), ended (terminated set),
// joined (U_ThreadWaitEx or U_ThreadIsRunning), cleaned (U_ThreadClean: record zeroed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

#include "foundation/base/Event.h"

// Stack sizes below this keep the system's default.
constexpr unsigned U_THREAD_MIN_STACK_SIZE = 16384;

// Longest kernel thread name; longer names are cut to their first 15 characters.
constexpr size_t U_THREAD_NAME_MAX = 15;

using U_ThreadRoutine = int (*)(void* arg);

struct U_Thread {
    U_ThreadRoutine routine;
    void* arg;
    unsigned stackSize; // applied from U_THREAD_MIN_STACK_SIZE up
    pthread_t handle;   // 0 while never started
    uint8_t joined;     // 0 not joined, 1 joined (result valid), 2 a join is in progress
    int result;         // the routine's return value, valid once joined
    U_Event terminated; // set by the thread when the routine has returned
    uint8_t initialized;
};

// Clears the record's state, stores the routine, argument and stack size, creates `terminated`
// reset and sets the marker. 0; EWINVAL for a null record or routine; the event's creation error.
[[nodiscard]] int U_ThreadInit(U_Thread* thread, U_ThreadRoutine routine, void* arg, unsigned stackSize);

// Starts the system thread. 0; EWINVAL without marker; EWALREADY when the record already holds a
// thread (also one that has ended); the pthread error otherwise.
[[nodiscard]] int U_ThreadStart(U_Thread* thread);

// Waits until the thread has ended and joins it; the join itself gets what remains of the limit,
// at least 100 ms (the last instructions of the ending thread). True with status 0 and the result;
// false with EWTIMEDOUT when the limit passed, EWNOTJOINED when the join did not complete, EWSTATE for an
// unlimited wait on a thread never started (it could never end), EWINVAL without marker, or another
// join error. result and err may be null. Several threads may wait at once; one of them joins.
bool U_ThreadWaitEx(U_Thread* thread, uint32_t timeoutMs, int* result, int* err);

// True when the thread was started and has not ended. A thread that has ended is joined as a side
// effect. False for a record never started, an ended thread and on any error.
bool U_ThreadIsRunning(U_Thread* thread);

// Releases the record: a started thread must have ended (else EWTHREADRUNNING) and be joined (else EWNOTJOINED).
// Then clears the marker, cleans `terminated` and, when that succeeded, zeroes the record. EWINVAL
// without marker. For the record's owner alone.
[[nodiscard]] int U_ThreadClean(U_Thread* thread);

// The descriptor of `terminated` (readable once the routine has returned), or -1.
int U_ThreadGetWaitHandle(const U_Thread* thread);

// Gives the started thread the first 15 characters of name as its kernel name. 0; EWINVAL without
// marker or name; EWSTATE when not started or already joined; the pthread error otherwise (2 when
// the thread has already finished).
[[nodiscard]] int U_ThreadSetName(U_Thread* thread, const char* name);

// Creates a detached thread running routine(arg): nothing to join, no end event. The stack size
// applies from 16384 bytes up; a name (may be null) becomes the thread's kernel name (first 15
// characters) before the routine runs. 0; EWINVAL for a null routine; the pthread error of the
// attribute set-up or of the creation; ENOMEM.
[[nodiscard]] int U_ThreadCreateDetached(void* (*routine)(void*), void* arg, unsigned stackSize, const char* name);

// The kernel thread identifier of the calling thread.
pid_t U_ThreadGetCurrentThreadId();

// The kernel name of the calling thread. 0; EWINVAL for a null buffer; EWBUF2SHORT for a size below 16;
// errno when the name cannot be read.
[[nodiscard]] int U_ThreadGetCurrentThreadName(char* buf, size_t size);
