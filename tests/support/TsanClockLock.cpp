// Built into the test programs of the ThreadSanitizer configuration only.
//
// The ThreadSanitizer runtime of this toolchain does not see pthread_mutex_clocklock, which the
// timed standard mutexes and U_MutexLock with a limit call: a lock taken that way looked unheld to
// it and the unlock that followed was reported as the unlock of an unlocked mutex. This definition
// in the program takes precedence over the C library's and waits through pthread_mutex_timedlock,
// which the runtime does see, once the monotonic deadline has been turned into a wall-clock one.
// A wall-clock step during the wait shortens or stretches it, which a test run can live with.
//
// The runtime does not see the C library's own lock around its time-zone state either: tzset()
// (the time module after a change of zone) and mktime()/localtime_r() on other threads take it,
// yet their accesses to that state were reported as a race. They are suppressed by name.
#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

constexpr long kNanosPerSecond = 1000000000L;

bool IsValid(const struct timespec* ts) {
    return ts->tv_nsec >= 0 && ts->tv_nsec < kNanosPerSecond;
}

} // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* abstime) noexcept {
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, abstime);
    if (clock != CLOCK_MONOTONIC || !IsValid(abstime))
        return EINVAL;
    struct timespec monoNow {
    }, wallNow{};
    if (clock_gettime(CLOCK_MONOTONIC, &monoNow) != 0 || clock_gettime(CLOCK_REALTIME, &wallNow) != 0)
        return EINVAL;
    // The wall-clock deadline is as far from now as the monotonic one; a passed one stays passed,
    // so the lock is still tried once.
    struct timespec wallDeadline {};
    wallDeadline.tv_sec = wallNow.tv_sec + (abstime->tv_sec - monoNow.tv_sec);
    wallDeadline.tv_nsec = wallNow.tv_nsec + (abstime->tv_nsec - monoNow.tv_nsec);
    if (wallDeadline.tv_nsec < 0) {
        wallDeadline.tv_nsec += kNanosPerSecond;
        wallDeadline.tv_sec -= 1;
    } else if (wallDeadline.tv_nsec >= kNanosPerSecond) {
        wallDeadline.tv_nsec -= kNanosPerSecond;
        wallDeadline.tv_sec += 1;
    }
    if (wallDeadline.tv_sec < 0)
        wallDeadline = {};
    return pthread_mutex_timedlock(mutex, &wallDeadline);
}

extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}
