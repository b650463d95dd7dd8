/*
 * Wraps a recursive pthread mutex in a record whose marker byte gates clean, lock and unlock. Init
 * sets the marker as its last step and clean drops it before destroying, so a record left halfway
 * by a failure is refused with EWINVAL instead of being handed to pthread. Lock picks a blocking,
 * single-try or deadline wait from the timeout and reports both a busy and a timed-out mutex as
 * EWTIMEDOUT.
 */
#include "foundation/base/Mutex.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

bool IsUsable(const U_Mutex* mutex) {
    return mutex != nullptr && mutex->initialized == U_RECORD_INITIALIZED;
}

bool Fail(int* err, int status) {
    if (err != nullptr)
        *err = status;
    return false;
}

// Now plus the limit on the monotonic clock.
struct timespec Deadline(uint32_t timeoutMs) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, since both parts are below a second: 1500 ms added to 10 s 700000000 ns
    // gives 11 s 1200000000 ns, which becomes 12 s 200000000 ns. The timed lock rejects a
    // nanosecond part outside 0 to 999999999.
    if (ts.tv_nsec > 999999999L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

int U_MutexInit(U_Mutex* mutex) {
    if (mutex == nullptr)
        return EWINVAL;
    mutex->initialized = 0;
    pthread_mutexattr_t attr;
    int ret = pthread_mutexattr_init(&attr);
    if (ret != 0)
        return ret;
    ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (ret == 0)
        ret = pthread_mutex_init(&mutex->mutex, &attr);
    // The attributes are needed only while the mutex is created, so they are released on success
    // and failure alike, and ret keeps the earlier result.
    pthread_mutexattr_destroy(&attr);
    if (ret != 0)
        return ret;
    mutex->initialized = U_RECORD_INITIALIZED;
    return 0;
}

int U_MutexClean(U_Mutex* mutex) {
    if (!IsUsable(mutex))
        return EWINVAL;
    mutex->initialized = 0;
    int ret = pthread_mutex_destroy(&mutex->mutex);
    if (ret != 0)
        return ret;
    memset(mutex, 0, sizeof *mutex);
    return 0;
}

bool U_MutexLock(U_Mutex* mutex, uint32_t timeoutMs, int* err) {
    if (!IsUsable(mutex))
        return Fail(err, EWINVAL);
    int ret;
    if (timeoutMs == U_INFINITE_TIMEOUT) {
        ret = pthread_mutex_lock(&mutex->mutex);
    } else if (timeoutMs == 0) {
        ret = pthread_mutex_trylock(&mutex->mutex);
        if (ret == EBUSY)
            return Fail(err, EWTIMEDOUT);
    } else {
        struct timespec deadline = Deadline(timeoutMs);
        ret = pthread_mutex_clocklock(&mutex->mutex, CLOCK_MONOTONIC, &deadline);
        if (ret == ETIMEDOUT)
            return Fail(err, EWTIMEDOUT);
        U_ASSERT(ret == 0);
    }
    if (ret != 0)
        return Fail(err, ret);
    if (err != nullptr)
        *err = 0;
    return true;
}

int U_MutexUnlock(U_Mutex* mutex) {
    if (!IsUsable(mutex))
        return EWINVAL;
    return pthread_mutex_unlock(&mutex->mutex);
}
