#include "foundation/base/Event.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// ThreadSanitizer learns nothing from a wait that only polls the descriptor: what the signalling
// thread did before the signal is made to happen before what a waiter does after seeing it set.
// The runtime's own record of the descriptor is left out of the signalling write: a waiter that
// saw the event set may clean it while the signaller is still on its way out of the write, which
// the kernel allows and the runtime would take for a race with the close.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

void AnnounceSignal(const U_Event* event) {
    __tsan_release(const_cast<U_Event*>(event));
}
void AnnounceSeen(const U_Event* event) {
    __tsan_acquire(const_cast<U_Event*>(event));
}
ssize_t WriteSignal(int fd, const uint64_t* value) {
    __tsan_ignore_thread_begin();
    ssize_t n = write(fd, value, sizeof *value);
    int saved = errno;
    __tsan_ignore_thread_end();
    errno = saved;
    return n;
}
#else
void AnnounceSignal(const U_Event*) {}
void AnnounceSeen(const U_Event*) {}
ssize_t WriteSignal(int fd, const uint64_t* value) {
    return write(fd, value, sizeof *value);
}
#endif

bool IsUsable(const U_Event* event) {
    return event != nullptr && event->initialized == U_RECORD_INITIALIZED;
}

// Reads the counter back to zero; a counter already at zero is not an error.
int ResetDescriptor(int fd) {
    uint64_t value = 0;
    for (;;) {
        ssize_t n = read(fd, &value, sizeof value);
        if (n >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return errno;
    }
}

} // namespace

int U_EventInit(U_Event* event, int initialState) {
    if (event == nullptr)
        return EWINVAL;
    memset(event, 0, sizeof *event);
    event->fd = -1;
    int fd = eventfd(initialState != 0 ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return errno;
    event->fd = fd;
    event->initialized = U_RECORD_INITIALIZED;
    return 0;
}

int U_EventClean(U_Event* event) {
    if (!IsUsable(event))
        return EWINVAL;
    event->initialized = 0;
    // Linux releases the descriptor even when close reports a failure; retrying could close a
    // descriptor that another thread has opened meanwhile.
    if (close(event->fd) != 0)
        return errno;
    event->fd = -1;
    return 0;
}

int U_EventSignalAll(U_Event* event) {
    if (!IsUsable(event))
        return EWINVAL;
    const uint64_t one = 1;
    // Nothing of the record is read after the announcement: a waiter may clean it from then on.
    const int fd = event->fd;
    AnnounceSignal(event);
    for (;;) {
        ssize_t n = WriteSignal(fd, &one);
        if (n == static_cast<ssize_t>(sizeof one))
            return 0;
        if (n >= 0)
            return EWWRITE;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The counter is at its maximum: the event is as set as it can be.
            U_ASSERT_FALSE();
            return 0;
        }
        return errno;
    }
}

int U_EventReset(U_Event* event) {
    if (!IsUsable(event))
        return EWINVAL;
    return ResetDescriptor(event->fd);
}

int U_EventResetByHandle(int handle) {
    if (handle < 0)
        return EWINVAL;
    return ResetDescriptor(handle);
}

bool U_EventWait(const U_Event* event, uint32_t timeoutMs, int* err) {
    if (!IsUsable(event)) {
        if (err != nullptr)
            *err = EWINVAL;
        return false;
    }
    if (!U_IOWaitReadable(event->fd, timeoutMs, err))
        return false;
    AnnounceSeen(event);
    return true;
}

int U_EventGetWaitHandle(const U_Event* event) {
    if (!IsUsable(event))
        return U_WAITHANDLE_INVALID;
    return event->fd;
}

bool U_WaitNG(int handle, uint32_t timeoutMs, int* err) {
    return U_IOWaitReadable(handle, timeoutMs, err);
}

int U_WaitOneNG(const int* handles, int count, uint32_t timeoutMs, int* err) {
    int local = 0;
    return U_IOWaitOneReadable(handles, count, timeoutMs, err != nullptr ? err : &local);
}

bool U_WaitAllNG(const int* handles, int count, uint32_t timeoutMs, int* err) {
    return U_IOWaitAllReadable(handles, count, timeoutMs, err);
}
