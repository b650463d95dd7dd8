// Status-returning wrappers over BSD sockets: non-blocking TCP sockets (IPv4 and IPv6), raw
// ICMPv6 and raw IPv6 multicast sockets, options, connecting within a time limit or until a
// cancel handle is signalled, sending without SIGPIPE, receiving with a clear end-of-stream
// status, discarding pending input, and closing with a reset or gracefully.
//
// A socket is an int descriptor; every socket created here is non-blocking and close-on-exec. A
// peer that closed the connection is always EWEOF; a short send is EWWRITE; a
// receive with nothing pending is success with 0 bytes. No function retries and none keeps
// state; one socket is used by one thread at a time. EWINVAL for U_SOCKET_INVALID or a missing
// required pointer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "foundation/base/Status.h"

constexpr int U_SOCKET_INVALID = -1;

// ---- creation ---------------------------------------------------------------------------------
// Each returns the descriptor with *err 0, or -1 with *err = errno and nothing left open. A
// failing option after a successful creation is reported through the assertion output and the
// socket is returned all the same. `err` may be null.

// AF_INET, SOCK_STREAM, IPPROTO_TCP; with `nodelay` non-zero TCP_NODELAY is set.
int U_SocketCreateTCPEx(int nodelay, int* err);
// The same with AF_INET6.
int U_SocketCreateTCP6Ex(int nodelay, int* err);
// A raw ICMPv6 socket whose filter lets only messages of `icmpType` (0 to 255) through.
int U_SocketCreateIp6icmpEx(unsigned icmpType, int* err);
// A raw IPv6 socket (IPPROTO_RAW) for sending multicast: with an interface, IPV6_MULTICAST_IF
// is set to it; own multicast is never looped back (IPV6_MULTICAST_LOOP 0). `ifName` may be
// null; an invalid name gives EWINVAL and an unknown one errno (ENODEV), before any socket is made.
int U_SocketCreateIp6rawForMulticast(const char* ifName, int* err);

// ---- options ----------------------------------------------------------------------------------

// TCP_NODELAY = `on`: 0 or errno.
[[nodiscard]] int U_SocketSetOptionTcpNodelay(int sock, int on);
// IP_TOS = `tos`: 0 or errno.
[[nodiscard]] int U_SocketSetOptionIpTypeOfService(int sock, int tos);

// ---- connecting -------------------------------------------------------------------------------

// Connects to an IPv4 (addrSz 16) or IPv6 (addrSz 28) address: 0 at once or once the pending
// connect completed within `timeoutMs` (negative: no limit); EWTIMEDOUT after the limit; the
// connection's error (ECONNREFUSED...) otherwise.
[[nodiscard]] int U_SocketConnect(int sock, const struct sockaddr* addr, socklen_t addrSz, int timeoutMs);

// Waits for a pending connect (after U_SocketConnect with a limit of 0, or a connect of one's own)
// in slices of at most one second, looking at `abortHandle` (a wait handle, not -1) between
// slices. True when connected; false with the status in *err (may be null): EWTIMEDOUT once
// `timeoutMs` (U_INFINITE_TIMEOUT: no limit) has passed, EWCANCELED when the abort handle was
// signalled, the connection's error otherwise. The limit is never overrun by more than the
// scheduling delay.
bool U_SocketWaitConnected(int sock, unsigned timeoutMs, int abortHandle, int* err);

// ---- sending and receiving ----------------------------------------------------------------------

// sendto without SIGPIPE; `addr` null with `addrSz` 0 on a connected socket. 0 when everything
// was sent; EWWRITE when only part was; EWEOF when the peer has closed (EPIPE, ECONNRESET); errno otherwise
// (EAGAIN when the send buffer is full). `written` (may be null) gets the count sent.
[[nodiscard]] int U_SocketSendTo(int sock, const void* data, size_t dataSz, const struct sockaddr* addr,
                                 socklen_t addrSz, int* written);

// One recvfrom: 0 with the count; 0 with 0 bytes when nothing is pending; EWEOF at the end of
// the stream or on a reset; errno otherwise. `src`/`srcSz` may be null.
[[nodiscard]] int U_SocketRecvFrom(int sock, void* buf, size_t bufSz, struct sockaddr* src, socklen_t* srcSz,
                                   int* read);

// U_SocketRecvFrom on a connected socket that never blocks, whatever the socket's own mode: 0 with
// 0 bytes when nothing is pending.
[[nodiscard]] int U_SocketRecvNoWait(int sock, void* buf, size_t bufSz, int* read);

// U_SocketRecvFrom of at most bufSz - 1 bytes, then a NUL after them (at position 0 after a
// failure). bufSz below 2 gives EWINVAL. `read` may be null.
[[nodiscard]] int U_SocketRecvFromStr(int sock, char* buf, size_t bufSz, struct sockaddr* src, socklen_t* srcSz,
                                      int* read);

// Reads and discards pending input 512 bytes at a time while full blocks come. `dropped` (may be
// null) gets the total; the last read's status is returned (EWEOF when the peer closed).
[[nodiscard]] int U_SocketPurgeBuffer(int sock, int* dropped);

// ---- closing ----------------------------------------------------------------------------------

// Closes with SO_LINGER 0: the peer sees a reset instead of an orderly close. errno of close.
[[nodiscard]] int U_SocketCloseReseting(int sock);

// Graceful close of a non-blocking socket: ends the sending direction so that the peer sees the
// end of the stream, discards what the peer still sends until it closes its side (for at most
// U_SOCKET_CLOSE_WAIT_MS), then closes. errno of close.
constexpr unsigned U_SOCKET_CLOSE_WAIT_MS = 5000;
[[nodiscard]] int U_SocketCloseWaiting(int sock);

// ---- inline helpers -------------------------------------------------------------------------

// accept4 of a listening socket; the new socket is non-blocking and close-on-exec. The
// descriptor, or -1 with *err = errno (EAGAIN when no connection is waiting). `addr` and `err`
// may be null.
inline int U_SocketAccept(int sock, struct sockaddr_in* addr, int* err) {
    socklen_t addrSz = sizeof(struct sockaddr_in);
    int fd = accept4(sock, reinterpret_cast<struct sockaddr*>(addr), addr != nullptr ? &addrSz : nullptr,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (err != nullptr)
        *err = fd >= 0 ? 0 : errno;
    return fd;
}

// close: 0, errno, or EWINVAL for U_SOCKET_INVALID.
[[nodiscard]] inline int U_SocketClose(int sock) {
    if (sock == U_SOCKET_INVALID)
        return EWINVAL;
    return close(sock) == 0 ? 0 : errno;
}

[[nodiscard]] inline int U_SocketSend(int sock, const void* data, size_t dataSz, int* written) {
    return U_SocketSendTo(sock, data, dataSz, nullptr, 0, written);
}

[[nodiscard]] inline int U_SocketRecv(int sock, void* buf, size_t bufSz, int* read) {
    return U_SocketRecvFrom(sock, buf, bufSz, nullptr, nullptr, read);
}

[[nodiscard]] inline int U_SocketRecvStr(int sock, char* buf, size_t bufSz, int* read) {
    return U_SocketRecvFromStr(sock, buf, bufSz, nullptr, nullptr, read);
}

// The raw sockets without filter or multicast options.
inline int U_SocketCreateIp6icmp(int* err) {
    int fd = socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (err != nullptr)
        *err = fd >= 0 ? 0 : errno;
    return fd;
}

inline int U_SocketCreateIp6raw(int* err) {
    int fd = socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_RAW);
    if (err != nullptr)
        *err = fd >= 0 ? 0 : errno;
    return fd;
}
