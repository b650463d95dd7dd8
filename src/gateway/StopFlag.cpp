#include "gateway/StopFlag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

std::atomic<uint8_t> g_ZODereAppStopAsked{0};

static_assert(sizeof(g_ZODereAppStopAsked) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "the stop flag is one byte, stored without a lock");

namespace {

// Made before main runs, so that no thread and no signal handler ever sees it being made; -1
// until then, should another file's start-up code ask for a stop first.
constinit std::atomic<int> s_stopEventFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
[[maybe_unused]] const bool s_stopEventMade = [] {
    s_stopEventFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return true;
}();

} // namespace

void AskAppStop() {
    const int savedErrno = errno;
    // The flag first: a waiter woken by the write below, or that reads the write away, then sees it.
    g_ZODereAppStopAsked.store(1);
    const int fd = s_stopEventFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        // Nothing to do on failure: the counter can only be full, and then it is readable anyway.
        ssize_t written = write(fd, &one, sizeof one);
        (void)written;
    }
    errno = savedErrno;
}

int AppStopEventFd() {
    return s_stopEventFd.load();
}

void DrainAppStopEvent() {
    const int fd = s_stopEventFd.load();
    if (fd < 0)
        return;
    uint64_t count = 0;
    // One read empties an eventfd; a non-blocking one fails with EAGAIN when it already is.
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}
