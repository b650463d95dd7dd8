// TCP on 127.0.0.1 for the test peers: a socket on a free port, one connection attempt to see
// whether a server accepts, and a listener that accepts on demand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolmtest {

// A TCP socket bound to a port of 127.0.0.1 that the kernel chose free, its port in `*port`; it
// listens with `backlog` unless that is 0. Throws std::runtime_error when it cannot be made.
// With `reuse` set, the port given in `*port` is bound instead (the port of a peer that the test
// just stopped, whose connections may linger in TIME_WAIT).
inline int BindLoopback(uint16_t* port, int backlog, bool reuse = false) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("loopback socket: ") + strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (reuse) {
        int one = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        addr.sin_port = htons(*port);
    }
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (backlog > 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        close(fd);
        throw std::runtime_error(std::string(reuse ? "loopback port not bound: " : "no free loopback port: ") +
                                 strerror(err));
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// True when one TCP connection to 127.0.0.1:port, or else to [::1]:port (a peer that listens on
// the IPv6 loopback), succeeds (it is closed at once).
inline bool LoopbackAccepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok)
        return true;
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(port);
    addr6.sin6_addr = in6addr_loopback;
    ok = connect(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0;
    close(fd);
    return ok;
}

// A listener on a free loopback port whose connections the test accepts one by one: the far end
// of a client under test. Not for concurrent use.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8) : m_fd(BindLoopback(&m_port, backlog)) {}
    ~LoopbackListener() { close(m_fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return m_port; }
    // The next connection as a blocking, close-on-exec descriptor the caller closes; -1 when none
    // came within the limit.
    int accept(int timeoutMs = 2000) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return -1;
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    uint16_t m_port = 0;
    int m_fd;
};

} // namespace tolmtest
