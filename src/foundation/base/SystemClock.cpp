#include "foundation/base/SystemClock.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Status.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kNsPerSec = 1000000000;
// The latest second the kernel lets the clock be set to (TIME_SETTOD_SEC_MAX): nanoseconds since
// the epoch fit 64 bits, with 30 years to spare for the uptime. The sandbox keeps the same rule, so
// that its offset arithmetic never overflows either.
constexpr int64_t kLastSettableSec = INT64_MAX / kNsPerSec - int64_t(30) * 365 * 24 * 3600;

// Nanoseconds added to the host's clock under a sandbox root.
std::atomic<int64_t> s_sandboxOffsetNs{0};

int64_t ToNs(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

int RecordSandboxClock(const struct timespec& time) {
    std::string dir = U_BoardPath("/sandbox");
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    std::string file = U_BoardPath(U_SANDBOX_CLOCK_FILE);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    char line[64];
    int len = snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(time.tv_sec), time.tv_nsec);
    int ret = 0;
    if (write(fd, line, static_cast<size_t>(len)) != len)
        ret = EWWRITE;
    if (close(fd) != 0 && ret == 0)
        ret = errno;
    return ret;
}

} // namespace

int U_SetSystemClock(const struct timespec* time) {
    if (time == nullptr || time->tv_nsec < 0 || time->tv_nsec >= kNsPerSec || time->tv_sec < 0 ||
        static_cast<int64_t>(time->tv_sec) >= kLastSettableSec)
        return EWINVAL;
    if (!U_IsSandboxRoot())
        return clock_settime(CLOCK_REALTIME, time) == 0 ? 0 : errno;

    struct timespec host = {};
    if (clock_gettime(CLOCK_REALTIME, &host) != 0)
        return errno;
    int ret = RecordSandboxClock(*time);
    if (ret != 0)
        return ret;
    s_sandboxOffsetNs.store(ToNs(*time) - ToNs(host), std::memory_order_relaxed);
    return 0;
}

int U_GetSystemClock(struct timespec* time) {
    if (time == nullptr)
        return EWINVAL;
    struct timespec host = {};
    if (clock_gettime(CLOCK_REALTIME, &host) != 0)
        return errno;
    int64_t offset = s_sandboxOffsetNs.load(std::memory_order_relaxed);
    if (offset == 0) {
        *time = host;
        return 0;
    }
    int64_t ns = ToNs(host) + offset;
    time->tv_sec = static_cast<time_t>(ns / kNsPerSec);
    time->tv_nsec = static_cast<long>(ns % kNsPerSec);
    if (time->tv_nsec < 0) {
        time->tv_nsec += kNsPerSec;
        time->tv_sec -= 1;
    }
    return 0;
}

int64_t U_GetSystemClockMs() {
    struct timespec now = {};
    if (U_GetSystemClock(&now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

time_t U_Time() {
    struct timespec now = {};
    // With a valid pointer only the clock read can fail, and then the time stays 0.
    (void)U_GetSystemClock(&now);
    return now.tv_sec;
}
