#include "foundation/base/Socket.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Internal.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Time.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/tcp.h>

#include <cstring>

using namespace base_internal;

namespace {

// Longest single wait of U_SocketWaitConnected between two looks at the abort handle.
constexpr uint32_t kConnectSliceMs = 1000;
constexpr size_t kPurgeBlock = 512;

int SetIntOption(int sock, int level, int name, int value) {
    return setsockopt(sock, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int CreateTcp(int family, int nodelay, int* err) {
    int sock = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        SetErr(err, errno);
        return U_SOCKET_INVALID;
    }
    if (nodelay != 0) {
        int r = SetIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1);
        if (r != 0)
            U_ASSERT_MSG("setsockopt(TCP_NODELAY) %d", r);
    }
    SetErr(err, 0);
    return sock;
}

// The pending error of a connect: 0 once connected.
int PendingError(int sock) {
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) != 0)
        return errno;
    return pending;
}

// Waits until the pending connect has completed, then gives its outcome.
int DoWaitConnected(int sock, uint32_t timeoutMs) {
    int err = 0;
    if (!U_IOWaitWritable(sock, timeoutMs, &err)) {
        // A failed connect can show as an error condition without writability: its own error
        // says more than the poll condition.
        if (err == EWPOLLERR || err == EWPOLLHUP) {
            int pending = PendingError(sock);
            if (pending != 0)
                return pending;
        }
        return err;
    }
    return PendingError(sock);
}

} // namespace

int U_SocketCreateTCPEx(int nodelay, int* err) {
    return CreateTcp(AF_INET, nodelay, err);
}

int U_SocketCreateTCP6Ex(int nodelay, int* err) {
    return CreateTcp(AF_INET6, nodelay, err);
}

int U_SocketCreateIp6icmpEx(unsigned icmpType, int* err) {
    if (icmpType > 255) {
        U_ASSERT(icmpType <= 255);
        SetErr(err, EWINVAL);
        return U_SOCKET_INVALID;
    }
    int sock = U_SocketCreateIp6icmp(err);
    if (sock < 0)
        return U_SOCKET_INVALID;
    struct icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(icmpType, &filter);
    if (setsockopt(sock, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0)
        U_ASSERT_MSG("setsockopt(ICMP6_FILTER) %d", errno);
    return sock;
}

int U_SocketCreateIp6rawForMulticast(const char* ifName, int* err) {
    unsigned index = 0;
    if (ifName != nullptr) {
        if (!U_NetIfNameIsValid(ifName)) {
            SetErr(err, EWINVAL);
            return U_SOCKET_INVALID;
        }
        index = if_nametoindex(ifName);
        if (index == 0) {
            SetErr(err, errno != 0 ? errno : ENODEV);
            return U_SOCKET_INVALID;
        }
    }
    int sock = U_SocketCreateIp6raw(err);
    if (sock < 0)
        return U_SOCKET_INVALID;
    if (ifName != nullptr) {
        int r = SetIntOption(sock, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index));
        if (r != 0)
            U_ASSERT_MSG("setsockopt(IPV6_MULTICAST_IF) %d", r);
    }
    int r = SetIntOption(sock, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0);
    if (r != 0)
        U_ASSERT_MSG("setsockopt(IPV6_MULTICAST_LOOP) %d", r);
    return sock;
}

int U_SocketSetOptionTcpNodelay(int sock, int on) {
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    return SetIntOption(sock, IPPROTO_TCP, TCP_NODELAY, on);
}

int U_SocketSetOptionIpTypeOfService(int sock, int tos) {
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    return SetIntOption(sock, IPPROTO_IP, IP_TOS, tos);
}

int U_SocketConnect(int sock, const struct sockaddr* addr, socklen_t addrSz, int timeoutMs) {
    if (sock == U_SOCKET_INVALID || addr == nullptr ||
        (addrSz != sizeof(struct sockaddr_in) && addrSz != sizeof(struct sockaddr_in6)))
        return EWINVAL;
    if (connect(sock, addr, addrSz) == 0)
        return 0;
    // An interrupted connect goes on in the background like a pending one.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    return DoWaitConnected(sock, timeoutMs < 0 ? U_INFINITE_TIMEOUT : static_cast<uint32_t>(timeoutMs));
}

bool U_SocketWaitConnected(int sock, unsigned timeoutMs, int abortHandle, int* err) {
    if (sock == U_SOCKET_INVALID || abortHandle == U_WAITHANDLE_INVALID) {
        U_ASSERT(sock != U_SOCKET_INVALID && abortHandle != U_WAITHANDLE_INVALID);
        SetErr(err, EWINVAL);
        return false;
    }
    uint32_t start = U_GetTickCount();
    for (;;) {
        uint32_t slice = kConnectSliceMs;
        if (timeoutMs != U_INFINITE_TIMEOUT) {
            uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
            uint32_t remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
            if (remaining < slice)
                slice = remaining;
        }
        int status = DoWaitConnected(sock, slice);
        if (status != EWTIMEDOUT) {
            SetErr(err, status);
            return status == 0;
        }
        if (timeoutMs != U_INFINITE_TIMEOUT && U_TickElapsed(start, U_GetTickCount()) >= timeoutMs) {
            SetErr(err, EWTIMEDOUT);
            return false;
        }
        if (U_IOWaitReadable(abortHandle, 0, nullptr)) {
            SetErr(err, EWCANCELED);
            return false;
        }
    }
}

int U_SocketSendTo(int sock, const void* data, size_t dataSz, const struct sockaddr* addr, socklen_t addrSz,
                   int* written) {
    SetErr(written, 0);
    if (sock == U_SOCKET_INVALID || data == nullptr || dataSz == 0 || (addr == nullptr) != (addrSz == 0))
        return EWINVAL;
    ssize_t n = sendto(sock, data, dataSz, MSG_NOSIGNAL, addr, addrSz);
    if (n < 0) {
        // A reset that arrived before the send shows as ECONNRESET rather than EPIPE: the peer
        // has closed either way.
        return errno == EPIPE || errno == ECONNRESET ? EWEOF : errno;
    }
    SetErr(written, static_cast<int>(n));
    return static_cast<size_t>(n) == dataSz ? 0 : EWWRITE;
}

namespace {

int RecvFrom(int sock, void* buf, size_t bufSz, struct sockaddr* src, socklen_t* srcSz, int* read, int flags) {
    if (read != nullptr)
        *read = 0;
    if (sock == U_SOCKET_INVALID || buf == nullptr || bufSz == 0 || read == nullptr ||
        (src != nullptr && srcSz == nullptr))
        return EWINVAL;
    ssize_t n = recvfrom(sock, buf, bufSz, flags, src, src != nullptr ? srcSz : nullptr);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return errno == ECONNRESET ? EWEOF : errno;
    }
    if (n == 0)
        return EWEOF;
    *read = static_cast<int>(n);
    return 0;
}

} // namespace

int U_SocketRecvFrom(int sock, void* buf, size_t bufSz, struct sockaddr* src, socklen_t* srcSz, int* read) {
    return RecvFrom(sock, buf, bufSz, src, srcSz, read, 0);
}

int U_SocketRecvNoWait(int sock, void* buf, size_t bufSz, int* read) {
    return RecvFrom(sock, buf, bufSz, nullptr, nullptr, read, MSG_DONTWAIT);
}

int U_SocketRecvFromStr(int sock, char* buf, size_t bufSz, struct sockaddr* src, socklen_t* srcSz, int* read) {
    SetErr(read, 0);
    if (buf == nullptr || bufSz < 2) {
        if (buf != nullptr && bufSz == 1)
            buf[0] = '\0';
        return EWINVAL;
    }
    int count = 0;
    int status = U_SocketRecvFrom(sock, buf, bufSz - 1, src, srcSz, &count);
    buf[status == 0 ? count : 0] = '\0';
    SetErr(read, status == 0 ? count : 0);
    return status;
}

int U_SocketPurgeBuffer(int sock, int* dropped) {
    SetErr(dropped, 0);
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    char block[kPurgeBlock];
    int total = 0;
    int status;
    for (;;) {
        int count = 0;
        status = U_SocketRecvFrom(sock, block, sizeof block, nullptr, nullptr, &count);
        total += count;
        if (status != 0 || static_cast<size_t>(count) < sizeof block)
            break;
    }
    SetErr(dropped, total);
    return status;
}

int U_SocketCloseReseting(int sock) {
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    struct linger linger {
        1, 0
    };
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &linger, sizeof linger) != 0)
        U_ASSERT_MSG("setsockopt(SO_LINGER) %d", errno);
    return close(sock) == 0 ? 0 : errno;
}

int U_SocketCloseWaiting(int sock) {
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    int flags = fcntl(sock, F_GETFL);
    U_ASSERT(flags >= 0 && (flags & O_NONBLOCK) != 0);
    if (shutdown(sock, SHUT_WR) == 0) {
        // Each read waits for input with what remains of the bound: a peer that never closes
        // its side must not hold the caller forever.
        uint32_t start = U_GetTickCount();
        char block[kPurgeBlock];
        for (;;) {
            uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
            if (elapsed >= U_SOCKET_CLOSE_WAIT_MS)
                break;
            int err = 0;
            if (!U_IOWaitReadable(sock, U_SOCKET_CLOSE_WAIT_MS - elapsed, &err)) {
                if (err != EWTIMEDOUT && err != EWPOLLHUP)
                    U_ASSERT_MSG("read error %d", err);
                break;
            }
            ssize_t n = read(sock, block, sizeof block);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                if (errno != ENOTCONN)
                    U_ASSERT_MSG("read error %d", errno);
                break;
            }
        }
    } else if (errno != ENOTCONN) {
        U_ASSERT_MSG("shutdown error %d", errno);
    }
    return close(sock) == 0 ? 0 : errno;
}
