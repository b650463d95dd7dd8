#include "foundation/base/Time.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

namespace {

// Monotonic milliseconds as a signed count, the way the clock gives them.
inline int64_t MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

uint32_t U_GetTickCount() {
    return static_cast<uint32_t>(MonotonicMs());
}

uint64_t U_GetTickCount64() {
    int64_t tmp = MonotonicMs();
    U_ASSERT(tmp >= 0);
    return static_cast<uint64_t>(tmp);
}

void U_Sleep(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    // Sleeping to an absolute point of the monotonic clock: after a signal the sleep goes on for
    // exactly the time that remained, and setting the system time does not disturb it.
    struct timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

time_t U_GetMidnight(time_t from) {
    struct tm tmp2 {};
    localtime_r(&from, &tmp2);
    struct tm day = tmp2;
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    // Midnight may lie on the other side of a change of the local offset than `from`: let mktime
    // find the offset in force at midnight instead of reusing the one of `from`.
    day.tm_isdst = -1;
    time_t midnight = mktime(&day);
    U_ASSERT(midnight <= from);
    U_ASSERT(midnight == from - tmp2.tm_sec - tmp2.tm_min * U_SEC_IN_MIN - tmp2.tm_hour * U_SEC_IN_HOUR);
    return midnight;
}

int U_StrPrintTime(char* buf, size_t size, const char* format, const struct tm* time) {
    if (buf == nullptr || size == 0 || format == nullptr || time == nullptr) {
        return EWINVAL;
    }
    size_t n = strftime(buf, size - 1, format, time);
    buf[size - 1] = '\0';
    if (n == 0) {
        buf[0] = '\0';
        return format[0] == '\0' ? 0 : EWBUF2SHORT;
    }
    return 0;
}
