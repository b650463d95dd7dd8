#include "foundation/base/IOGeneric.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>

#include "foundation/base/Assert.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"

using namespace base_internal;

namespace {

// Longest wait between two reads or writes of one timed transfer once it has started.
constexpr uint32_t kInterCharMaxMs = 10;
constexpr uint16_t kInterCharDefault = 65535;

constexpr short kFailEvents = POLLERR | POLLHUP | POLLNVAL;

// poll with a finite limit of 1..INT_MAX ms; an interrupted poll goes on with what remains.
int PollFinite(struct pollfd* fds, nfds_t count, int limitMs) {
    uint32_t start = U_GetTickCount();
    int remaining = limitMs;
    for (;;) {
        int r = poll(fds, count, remaining);
        if (r >= 0 || errno != EINTR) {
            return r;
        }
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        remaining = elapsed >= static_cast<uint32_t>(limitMs) ? 0 : limitMs - static_cast<int>(elapsed);
    }
}

// poll with any time limit; the result and errno are those of poll.
int PollTimed(struct pollfd* fds, nfds_t count, uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        return poll(fds, count, 0);
    }
    if (timeoutMs == U_INFINITE_TIMEOUT) {
        int r;
        do {
            r = poll(fds, count, -1);
        } while (r < 0 && errno == EINTR);
        return r;
    }
    if (timeoutMs <= static_cast<uint32_t>(INT_MAX)) {
        return PollFinite(fds, count, static_cast<int>(timeoutMs));
    }
    int r = PollFinite(fds, count, INT_MAX);
    if (r != 0) {
        return r;
    }
    U_ASSERT((timeoutMs - INT_MAX) < INT_MAX);
    return PollFinite(fds, count, static_cast<int>(timeoutMs - static_cast<uint32_t>(INT_MAX)));
}

// The status of a descriptor that reported events other than those asked for.
int FailStatus(short revents) {
    if (revents & POLLERR) {
        return EWPOLLERR;
    }
    if (revents & POLLHUP) {
        return EWPOLLHUP;
    }
    if (revents & POLLNVAL) {
        return EWPOLLNVAL;
    }
    return EWSTATE;
}

bool WaitSingle(int fd, short events, uint32_t timeoutMs, int* err) {
    if (fd < 0 || events == 0) {
        SetErr(err, EWINVAL);
        return false;
    }
    struct pollfd p {
        fd, events, 0
    };
    int r = PollTimed(&p, 1, timeoutMs);
    if (r < 0) {
        SetErr(err, errno);
        return false;
    }
    if (r == 0) {
        SetErr(err, EWTIMEDOUT);
        return false;
    }
    if (p.revents & events) {
        SetErr(err, 0);
        return true;
    }
    SetErr(err, FailStatus(p.revents));
    return false;
}

inline short RecEvents(const U_IOWaitRec& rec) {
    return static_cast<short>((rec.readable ? POLLIN : 0) | (rec.urgent ? POLLPRI : 0));
}

// Poll records of a multi-descriptor wait: on the stack up to U_IO_MAX_OBSERVABLE, else on the heap.
class PollArray {
public:
    explicit PollArray(int count) {
        if (count > U_IO_MAX_OBSERVABLE) {
            heap_.reset(new (std::nothrow) struct pollfd[static_cast<size_t>(count)]);
            fds_ = heap_.get();
        }
    }
    struct pollfd* get() {
        return fds_;
    }
    struct pollfd& operator[](int i) {
        return fds_[i];
    }

private:
    struct pollfd local_[U_IO_MAX_OBSERVABLE] {};
    std::unique_ptr<struct pollfd[]> heap_;
    struct pollfd* fds_ = local_;
};

// Waits until one of the prepared records reports something; see U_IOWaitOneReadable.
int WaitOneOf(PollArray& fds, int count, uint32_t timeoutMs, int* err) {
    int r = PollTimed(fds.get(), static_cast<nfds_t>(count), timeoutMs);
    if (r < 0) {
        *err = errno;
        return -1;
    }
    if (r == 0) {
        *err = EWTIMEDOUT;
        return -1;
    }
    for (int i = 0; i < count; i++) {
        short revents = fds[i].revents;
        if (revents == 0) {
            continue;
        }
        if (revents & fds[i].events) {
            *err = 0;
            return i;
        }
        *err = FailStatus(revents);
        return ~i;
    }
    *err = EWSTATE;
    return -1;
}

// A text read: `read(room, &got)` fills the buffer short of the NUL that then ends what came.
template <typename Read> int ReadText(int fd, char* buf, size_t size, size_t* nread, Read read) {
    if (fd < 0 || buf == nullptr || size < 2) {
        return EWINVAL;
    }
    size_t got = 0;
    int status = read(size - 1, &got);
    buf[got] = '\0';
    if (nread != nullptr) {
        *nread = got;
    }
    return status;
}

// U_IOWaitOneReadable over `count` items, each made into its poll record by `toPoll`.
template <typename Item, typename ToPoll>
int WaitOneOfEach(const Item* items, int count, uint32_t timeoutMs, int* err, ToPoll toPoll) {
    int localErr = 0;
    int* status = err != nullptr ? err : &localErr;
    if (items == nullptr || count < 1) {
        *status = EWINVAL;
        return -1;
    }
    PollArray p(count);
    if (p.get() == nullptr) {
        *status = EWNOMEM;
        return -1;
    }
    for (int i = 0; i < count; i++) {
        p[i] = toPoll(items[i]);
    }
    return WaitOneOf(p, count, timeoutMs, status);
}

// A read or write that failed only because the descriptor was not ready after all: another
// reader or writer of it came first between the wait and the call, or a signal interrupted it.
bool NotReadyAfterAll(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// One wait of a timed transfer with its limit, counted from its start, so that a wait begun
// again after a transfer that found the descriptor not ready takes only what the limit leaves.
class LimitedWait {
public:
    explicit LimitedWait(uint32_t limitMs) : m_limitMs(limitMs), m_start(U_GetTickCount()) {}

    bool Readable(int fd, int* err) const { return U_IOWaitReadable(fd, m_nextMs, err); }
    bool Writable(int fd, int* err) const { return U_IOWaitWritable(fd, m_nextMs, err); }
    // Makes the next wait take what the limit leaves; false with EWTIMEDOUT when nothing is left.
    bool Resume(int* err) {
        if (m_limitMs != U_INFINITE_TIMEOUT) {
            const uint32_t elapsed = U_TickElapsed(m_start, U_GetTickCount());
            if (elapsed >= m_limitMs) {
                *err = EWTIMEDOUT;
                return false;
            }
            m_nextMs = m_limitMs - elapsed;
        }
        return true;
    }

private:
    uint32_t m_limitMs;
    uint32_t m_start;
    uint32_t m_nextMs = m_limitMs;
};

} // namespace

bool U_IOWaitReadable(int fd, uint32_t timeoutMs, int* err) {
    return WaitSingle(fd, POLLIN, timeoutMs, err);
}

bool U_IOWaitWritable(int fd, uint32_t timeoutMs, int* err) {
    return WaitSingle(fd, POLLOUT, timeoutMs, err);
}

bool U_IOWaitReadableEx(const U_IOWaitRec* rec, uint32_t timeoutMs, int* err) {
    if (rec == nullptr) {
        SetErr(err, EWINVAL);
        return false;
    }
    return WaitSingle(rec->fd, RecEvents(*rec), timeoutMs, err);
}

int U_IOWaitOneReadable(const int* fds, int count, uint32_t timeoutMs, int* err) {
    U_ASSERT(err != NULL);
    return WaitOneOfEach(fds, count, timeoutMs, err, [](int fd) { return pollfd{fd, POLLIN, 0}; });
}

int U_IOWaitOneReadableEx(const U_IOWaitRec* recs, int count, uint32_t timeoutMs, int* err) {
    U_ASSERT(err != NULL);
    return WaitOneOfEach(recs, count, timeoutMs, err, [](const U_IOWaitRec& rec) {
        return pollfd{rec.fd, RecEvents(rec), 0};
    });
}

bool U_IOWaitAllReadable(const int* fds, int count, uint32_t timeoutMs, int* err) {
    if (fds == nullptr || count < 1 || count > U_IO_MAX_OBSERVABLE ||
        (timeoutMs > U_MAX_TIMEOUT && timeoutMs != U_INFINITE_TIMEOUT)) {
        SetErr(err, EWINVAL);
        return false;
    }
    struct pollfd p[U_IO_MAX_OBSERVABLE];
    int index[U_IO_MAX_OBSERVABLE];
    bool marked[U_IO_MAX_OBSERVABLE] = {};

    // Polls all descriptors once with the given limit; true when every one has input.
    auto pollAll = [&](uint32_t limitMs, int* r) {
        for (int i = 0; i < count; i++) {
            p[i] = {fds[i], POLLIN, 0};
        }
        *r = PollTimed(p, static_cast<nfds_t>(count), limitMs);
        bool all = *r > 0;
        for (int i = 0; i < count; i++) {
            all = all && (p[i].revents & POLLIN);
        }
        return all;
    };

    int r = 0;
    if (timeoutMs == 0) {
        if (pollAll(0, &r)) {
            SetErr(err, 0);
            return true;
        }
        SetErr(err, r < 0 ? errno : EWTIMEDOUT);
        return false;
    }

    uint32_t start = U_GetTickCount();
    auto remaining = [&]() -> uint32_t {
        if (timeoutMs == U_INFINITE_TIMEOUT) {
            return U_INFINITE_TIMEOUT;
        }
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    };

    for (;;) {
        // Wait for input on those not seen readable yet.
        int n = 0;
        for (int i = 0; i < count; i++) {
            if (!marked[i]) {
                p[n] = {fds[i], POLLIN, 0};
                index[n] = i;
                n++;
            }
        }
        if (n > 0) {
            r = PollTimed(p, static_cast<nfds_t>(n), remaining());
            if (r < 0) {
                SetErr(err, errno);
                return false;
            }
            if (r == 0) {
                SetErr(err, EWTIMEDOUT);
                return false;
            }
            for (int k = 0; k < n; k++) {
                if (p[k].revents & POLLIN) {
                    marked[index[k]] = true;
                } else if (p[k].revents & kFailEvents) {
                    SetErr(err, FailStatus(p[k].revents));
                    return false;
                }
            }
        }
        bool allMarked = true;
        for (int i = 0; i < count; i++) {
            allMarked = allMarked && marked[i];
        }
        if (!allMarked) {
            continue;
        }
        // Each has had input at some moment: confirm that all have it at the same moment.
        if (pollAll(remaining(), &r)) {
            SetErr(err, 0);
            return true;
        }
        if (r < 0) {
            SetErr(err, errno);
            return false;
        }
        for (int i = 0; i < count; i++) {
            marked[i] = (p[i].revents & POLLIN) != 0;
        }
    }
}

int U_IOReadTimedEx(int fd, void* buf, size_t size, size_t* nread, uint32_t timeout1, uint16_t timeout2) {
    if (fd < 0 || buf == nullptr || nread == nullptr || size == 0) {
        return EWINVAL;
    }
    *nread = 0;
    if (timeout2 == kInterCharDefault) {
        timeout2 = static_cast<uint16_t>(timeout1 < kInterCharMaxMs ? timeout1 : kInterCharMaxMs);
    }
    U_ASSERT(timeout2 <= timeout1);

    auto* p = static_cast<unsigned char*>(buf);
    size_t got = 0;
    int status = 0;
    // The wait under way: for the first byte, then for each further piece.
    LimitedWait wait(timeout1);
    if (!wait.Readable(fd, &status)) {
        return status;
    }
    for (;;) {
        ssize_t n = read(fd, p + got, size - got);
        if (n < 0) {
            if (!NotReadyAfterAll(errno)) {
                status = errno;
                break;
            }
            // Another reader took the input, or its readiness went in between: wait again for
            // what the same limit leaves.
            if (!wait.Resume(&status) || !wait.Readable(fd, &status)) {
                break;
            }
            continue;
        }
        if (n == 0) {
            // End of stream: the descriptor said it had input and then gave none.
            U_ASSERT_FALSE();
            status = EWREAD;
            break;
        }
        got += static_cast<size_t>(n);
        if (got == size || timeout2 == 0) {
            break;
        }
        wait = LimitedWait(timeout2);
        if (!wait.Readable(fd, &status)) {
            break;
        }
    }
    *nread = got;
    return got > 0 ? 0 : status;
}

int U_IOReadTimed(int fd, void* buf, size_t size, size_t* nread, uint32_t timeoutMs) {
    uint32_t interChar = timeoutMs < kInterCharMaxMs ? timeoutMs : kInterCharMaxMs;
    return U_IOReadTimedEx(fd, buf, size, nread, timeoutMs, static_cast<uint16_t>(interChar));
}

int U_IOReadTimedStr(int fd, char* buf, size_t size, size_t* nread, uint32_t timeoutMs) {
    return ReadText(fd, buf, size, nread,
                    [&](size_t room, size_t* got) { return U_IOReadTimed(fd, buf, room, got, timeoutMs); });
}

int U_IOReadFast(int fd, void* buf, size_t size, size_t* nread) {
    if (fd < 0 || buf == nullptr || nread == nullptr || size == 0) {
        return EWINVAL;
    }
    *nread = 0;
    ssize_t n = read(fd, buf, size);
    if (n < 0) {
        return errno;
    }
    *nread = static_cast<size_t>(n);
    return 0;
}

int U_IOReadFastStr(int fd, char* buf, size_t size, size_t* nread) {
    return ReadText(fd, buf, size, nread, [&](size_t room, size_t* got) { return U_IOReadFast(fd, buf, room, got); });
}

int U_IOReadPolling(int fd, void* buf, size_t size, size_t* nread, uint32_t timeoutMs, uint16_t pauseMs) {
    if (fd < 0 || buf == nullptr || nread == nullptr || size == 0) {
        return EWINVAL;
    }
    *nread = 0;
    uint32_t start = U_GetTickCount();
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n < 0) {
            return errno;
        }
        if (n > 0) {
            *nread = static_cast<size_t>(n);
            return 0;
        }
        if (timeoutMs != U_INFINITE_TIMEOUT && U_TickElapsed(start, U_GetTickCount()) >= timeoutMs) {
            return EWTIMEDOUT;
        }
        U_Sleep(pauseMs);
    }
}

int U_IOWriteTimed(int fd, const void* buf, size_t size, size_t* nwritten, uint32_t timeoutMs) {
    if (fd < 0 || buf == nullptr || nwritten == nullptr || size == 0) {
        return EWINVAL;
    }
    *nwritten = 0;
    const auto* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    int status = 0;
    LimitedWait wait(timeoutMs);
    while (done < size) {
        if (!wait.Writable(fd, &status)) {
            break;
        }
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (!NotReadyAfterAll(errno)) {
                status = errno;
                break;
            }
            // Another writer filled the room first: wait again for what the same limit leaves.
            if (!wait.Resume(&status)) {
                break;
            }
            continue;
        }
        if (n == 0) {
            U_ASSERT_FALSE();
            status = EWWRITE;
            break;
        }
        done += static_cast<size_t>(n);
        wait = LimitedWait(timeoutMs < kInterCharMaxMs ? timeoutMs : kInterCharMaxMs);
    }
    *nwritten = done;
    return done == size ? 0 : status;
}

int U_IOWriteFast(int fd, const void* buf, size_t size, size_t* nwritten) {
    if (fd < 0 || buf == nullptr || nwritten == nullptr || size == 0) {
        return EWINVAL;
    }
    *nwritten = 0;
    ssize_t n = write(fd, buf, size);
    if (n < 0) {
        return errno;
    }
    *nwritten = static_cast<size_t>(n);
    return static_cast<size_t>(n) == size ? 0 : EWWRITE;
}

int U_IOFlushPendingInput(int fd) {
    if (fd < 0) {
        return EWINVAL;
    }
    return tcflush(fd, TCIFLUSH) == 0 ? 0 : errno;
}
