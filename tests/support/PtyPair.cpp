/*
 * Opens a pseudo-terminal pair and moves bytes through its master end, while the slave end stays
 * open here for attribute reads and readiness checks. The master is non-blocking, so send and
 * receive do their waiting in poll. A failed openpty, write or tcgetattr becomes a test failure
 * rather than an exception.
 */
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace tolmtest {

PtyPair::PtyPair() {
    char name[PATH_MAX];
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed: " << strerror(errno);
        return;
    }
    // Without close-on-exec a child process could keep a copy of the master, and closeMaster would
    // then not hang up the line.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
}

PtyPair::~PtyPair() {
    if (m_slave >= 0)
        close(m_slave);
    if (m_master >= 0)
        close(m_master);
}

void PtyPair::send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "write to pty master failed: " << strerror(errno);
            return;
        }
        // A full buffer gives EAGAIN: wait at most 100 ms for room, then try the rest from `done`
        // again.
        pollfd p{m_master, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

std::string PtyPair::receive(unsigned timeoutMs, unsigned quietMs, size_t maxBytes) const {
    using Clock = std::chrono::steady_clock;
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < maxBytes) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The first byte may take all the time left, later ones only quietMs: with 1000 and 50 ms,
        // a single burst at 300 ms ends the call near 350.
        int wait = out.empty() ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, quietMs));
        pollfd p{m_master, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[4096];
        ssize_t n = read(m_master, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct termios PtyPair::slaveAttributes() const {
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    if (tcgetattr(m_slave, &tio) != 0)
        ADD_FAILURE() << "tcgetattr on pty slave failed: " << strerror(errno);
    return tio;
}

bool PtyPair::waitSlaveReadable(unsigned timeoutMs) const {
    pollfd p{m_slave, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, static_cast<int>(timeoutMs));
    while (r < 0 && errno == EINTR);
    // poll also returns a positive count for error conditions alone, hence the test of POLLIN.
    return r > 0 && (p.revents & POLLIN) != 0;
}

void PtyPair::closeMaster() {
    if (m_master >= 0)
        close(m_master);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // descriptor.
    m_master = -1;
}

} // namespace tolmtest
