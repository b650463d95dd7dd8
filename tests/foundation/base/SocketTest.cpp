#include "foundation/base/Socket.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/AssertCapture.h"
#include "support/ScopedFd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace socket_test {

namespace {

using tolmtest::AssertCapture;

using Fd = tolmtest::ScopedFd;

struct sockaddr_in Loopback4(uint16_t port) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

const struct sockaddr* Sa(const struct sockaddr_in& a) {
    return reinterpret_cast<const struct sockaddr*>(&a);
}

uint16_t PortOf(int sock) {
    struct sockaddr_in a {};
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(sock, reinterpret_cast<struct sockaddr*>(&a), &len), 0);
    return ntohs(a.sin_port);
}

// A TCP socket bound to a free loopback port. Without listen the port stays taken by this test
// and a connect to it is refused.
Fd BoundSocket() {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in a = Loopback4(0);
    EXPECT_EQ(bind(s.get(), Sa(a), sizeof a), 0);
    return s;
}

Fd Listener(int backlog = 8) {
    Fd s = BoundSocket();
    EXPECT_EQ(listen(s.get(), backlog), 0);
    return s;
}

int GetIntOption(int sock, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(sock, level, name, &value, &len), 0);
    return value;
}

// A listener that never accepts and whose queue is full: a connect to it stays pending, the
// loopback stand-in for an unreachable peer.
class FullListener {
public:
    FullListener() : m_listen(Listener(0)) {
        struct sockaddr_in a = Loopback4(port());
        for (int i = 0; i < 8; ++i) {
            Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            int r = connect(c.get(), Sa(a), sizeof a);
            EXPECT_TRUE(r == 0 || errno == EINPROGRESS);
            bool done = U_IOWaitWritable(c.get(), 300, nullptr);
            m_fillers.push_back(std::move(c));
            if (!done)
                return; // this one stays pending: the queue is full
        }
        ADD_FAILURE() << "the listen queue never filled";
    }
    uint16_t port() const { return PortOf(m_listen.get()); }

private:
    Fd m_listen;
    std::vector<Fd> m_fillers;
};

// A connected pair over loopback: `client` made by the library, `server` accepted (both
// non-blocking).
struct Pair {
    Fd listener = Listener();
    Fd client;
    Fd server;
    Pair() {
        int err = -1;
        client.reset(U_SocketCreateTCPEx(1, &err));
        EXPECT_EQ(err, 0);
        struct sockaddr_in a = Loopback4(PortOf(listener.get()));
        EXPECT_EQ(U_SocketConnect(client.get(), Sa(a), sizeof a, 2000), 0);
        EXPECT_TRUE(U_IOWaitReadable(listener.get(), 2000, nullptr));
        server.reset(U_SocketAccept(listener.get(), nullptr, &err));
        EXPECT_EQ(err, 0);
    }
};

void SendAll(int sock, const std::string& data) {
    int written = 0;
    ASSERT_EQ(U_SocketSend(sock, data.data(), data.size(), &written), 0);
    ASSERT_EQ(written, static_cast<int>(data.size()));
}

// Waits until `size` bytes are pending on the socket.
void WaitPending(int sock, size_t size) {
    uint32_t start = U_GetTickCount();
    std::vector<char> buf(size + 1);
    while (U_TickElapsed(start, U_GetTickCount()) < 3000) {
        ssize_t n = recv(sock, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n >= static_cast<ssize_t>(size))
            return;
        U_Sleep(5);
    }
    ADD_FAILURE() << "data did not arrive";
}

TEST(SocketTest, CreatedSocketsAreNonBlockingAndCloseOnExec) {
    for (int nodelay : {0, 1}) {
        for (bool v6 : {false, true}) {
            SCOPED_TRACE(std::to_string(nodelay) + (v6 ? " v6" : " v4"));
            int err = -1;
            Fd s(v6 ? U_SocketCreateTCP6Ex(nodelay, &err) : U_SocketCreateTCPEx(nodelay, &err));
            ASSERT_GE(s.get(), 0);
            EXPECT_EQ(err, 0);
            EXPECT_NE(fcntl(s.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(s.get(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(GetIntOption(s.get(), SOL_SOCKET, SO_DOMAIN), v6 ? AF_INET6 : AF_INET);
            EXPECT_EQ(GetIntOption(s.get(), SOL_SOCKET, SO_TYPE), SOCK_STREAM);
            EXPECT_EQ(GetIntOption(s.get(), IPPROTO_TCP, TCP_NODELAY) != 0, nodelay != 0);
        }
    }
    Fd s(U_SocketCreateTCPEx(0, nullptr));
    EXPECT_GE(s.get(), 0);
}

TEST(SocketTest, Options) {
    Fd s(U_SocketCreateTCPEx(0, nullptr));
    EXPECT_EQ(U_SocketSetOptionTcpNodelay(s.get(), 1), 0);
    EXPECT_NE(GetIntOption(s.get(), IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(U_SocketSetOptionTcpNodelay(s.get(), 0), 0);
    EXPECT_EQ(GetIntOption(s.get(), IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(U_SocketSetOptionIpTypeOfService(s.get(), 0x10), 0);
    EXPECT_EQ(GetIntOption(s.get(), IPPROTO_IP, IP_TOS), 0x10);

    EXPECT_EQ(U_SocketSetOptionTcpNodelay(U_SOCKET_INVALID, 1), EWINVAL);
    EXPECT_EQ(U_SocketSetOptionIpTypeOfService(U_SOCKET_INVALID, 0), EWINVAL);
    Fd notSocket(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(U_SocketSetOptionTcpNodelay(notSocket.get(), 1), ENOTSOCK);
    EXPECT_EQ(U_SocketClose(U_SOCKET_INVALID), EWINVAL);
    EXPECT_EQ(U_SocketClose(s.release()), 0);
}

TEST(SocketTest, Icmp6FilterPassesOnlyTheAskedType) {
    int err = -1;
    Fd s(U_SocketCreateIp6icmpEx(ICMP6_ECHO_REPLY, &err));
    ASSERT_GE(s.get(), 0) << err;
    EXPECT_EQ(err, 0);
    EXPECT_NE(fcntl(s.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(s.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct icmp6_filter filter;
    socklen_t len = sizeof filter;
    ASSERT_EQ(getsockopt(s.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, &len), 0);
    for (unsigned type = 0; type < 256; ++type)
        EXPECT_EQ(ICMP6_FILTER_WILLPASS(type, &filter) != 0, type == ICMP6_ECHO_REPLY) << type;

    AssertCapture capture;
    EXPECT_EQ(U_SocketCreateIp6icmpEx(256, &err), U_SOCKET_INVALID);
    EXPECT_EQ(err, EWINVAL);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(SocketTest, RawMulticastSocket) {
    int err = -1;
    Fd s(U_SocketCreateIp6rawForMulticast("lo", &err));
    ASSERT_GE(s.get(), 0) << err;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(GetIntOption(s.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF), static_cast<int>(if_nametoindex("lo")));
    EXPECT_EQ(GetIntOption(s.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 0);
    EXPECT_NE(fcntl(s.get(), F_GETFD) & FD_CLOEXEC, 0);

    Fd any(U_SocketCreateIp6rawForMulticast(nullptr, &err));
    ASSERT_GE(any.get(), 0) << err;
    EXPECT_EQ(GetIntOption(any.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF), 0);
    EXPECT_EQ(GetIntOption(any.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 0);

    EXPECT_EQ(U_SocketCreateIp6rawForMulticast("nosuchif0", &err), U_SOCKET_INVALID);
    EXPECT_EQ(err, ENODEV);
    for (const char* bad : {"", "all", "..", "lo lo", "abcdefghijklmnop"}) {
        EXPECT_EQ(U_SocketCreateIp6rawForMulticast(bad, &err), U_SOCKET_INVALID) << bad;
        EXPECT_EQ(err, EWINVAL) << bad;
    }

    Fd plain(U_SocketCreateIp6icmp(&err));
    EXPECT_GE(plain.get(), 0);
    Fd raw(U_SocketCreateIp6raw(&err));
    EXPECT_GE(raw.get(), 0);
}

TEST(SocketTest, ConnectOutcomes) {
    // A listener: connected within the limit, and the listener sees the connection.
    Fd listener = Listener();
    int err = -1;
    Fd c(U_SocketCreateTCPEx(0, &err));
    struct sockaddr_in a = Loopback4(PortOf(listener.get()));
    EXPECT_EQ(U_SocketConnect(c.get(), Sa(a), sizeof a, 2000), 0);
    EXPECT_TRUE(U_IOWaitReadable(listener.get(), 2000, nullptr));

    // A port with no listener: the refusal comes back from the pending connect.
    Fd bound = BoundSocket();
    Fd r(U_SocketCreateTCPEx(0, &err));
    a = Loopback4(PortOf(bound.get()));
    EXPECT_EQ(U_SocketConnect(r.get(), Sa(a), sizeof a, 2000), ECONNREFUSED);
    Fd r2(U_SocketCreateTCPEx(0, &err));
    EXPECT_EQ(U_SocketConnect(r2.get(), Sa(a), sizeof a, -1), ECONNREFUSED);

    // IPv6 loopback.
    Fd l6(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in6 a6 {};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(l6.get(), reinterpret_cast<struct sockaddr*>(&a6), sizeof a6), 0);
    ASSERT_EQ(listen(l6.get(), 4), 0);
    socklen_t len = sizeof a6;
    ASSERT_EQ(getsockname(l6.get(), reinterpret_cast<struct sockaddr*>(&a6), &len), 0);
    Fd c6(U_SocketCreateTCP6Ex(1, &err));
    EXPECT_EQ(U_SocketConnect(c6.get(), reinterpret_cast<struct sockaddr*>(&a6), sizeof a6, 2000), 0);

    // Bad arguments.
    Fd b(U_SocketCreateTCPEx(0, &err));
    EXPECT_EQ(U_SocketConnect(b.get(), Sa(a), sizeof a - 1, 100), EWINVAL);
    EXPECT_EQ(U_SocketConnect(b.get(), nullptr, sizeof a, 100), EWINVAL);
    EXPECT_EQ(U_SocketConnect(U_SOCKET_INVALID, Sa(a), sizeof a, 100), EWINVAL);
}

TEST(SocketTest, ConnectTimesOut) {
    FullListener full;
    struct sockaddr_in a = Loopback4(full.port());
    Fd c(U_SocketCreateTCPEx(0, nullptr));
    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_SocketConnect(c.get(), Sa(a), sizeof a, 300), EWTIMEDOUT);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 300u);
}

TEST(SocketTest, WaitConnectedKeepsItsLimit) {
    FullListener full;
    struct sockaddr_in a = Loopback4(full.port());
    U_Event abort;
    ASSERT_EQ(U_EventInit(&abort, 0), 0);
    Fd c(U_SocketCreateTCPEx(0, nullptr));
    ASSERT_EQ(U_SocketConnect(c.get(), Sa(a), sizeof a, 0), EWTIMEDOUT);

    uint32_t start = U_GetTickCount();
    int err = -1;
    EXPECT_FALSE(U_SocketWaitConnected(c.get(), 1200, U_EventGetWaitHandle(&abort), &err));
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(elapsed, 1200u);
    // The last slice is cut to what remains: no whole extra second after the limit.
    EXPECT_LT(elapsed, 1900u);

    // A limit of 0 looks once.
    EXPECT_FALSE(U_SocketWaitConnected(c.get(), 0, U_EventGetWaitHandle(&abort), &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_EQ(U_EventClean(&abort), 0);
}

TEST(SocketTest, WaitConnectedIsCancelledByTheAbortHandle) {
    FullListener full;
    struct sockaddr_in a = Loopback4(full.port());
    U_Event abort;
    ASSERT_EQ(U_EventInit(&abort, 0), 0);
    Fd c(U_SocketCreateTCPEx(0, nullptr));
    ASSERT_EQ(U_SocketConnect(c.get(), Sa(a), sizeof a, 0), EWTIMEDOUT);

    std::thread signaller([&] {
        U_Sleep(300);
        EXPECT_EQ(U_EventSignalAll(&abort), 0);
    });
    uint32_t start = U_GetTickCount();
    int err = -1;
    EXPECT_FALSE(U_SocketWaitConnected(c.get(), U_INFINITE_TIMEOUT, U_EventGetWaitHandle(&abort), &err));
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    signaller.join();
    EXPECT_EQ(err, EWCANCELED);
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 3000u); // within one slice of the signal
    EXPECT_EQ(U_EventClean(&abort), 0);
}

TEST(SocketTest, WaitConnectedOutcomes) {
    U_Event abort;
    ASSERT_EQ(U_EventInit(&abort, 0), 0);
    int handle = U_EventGetWaitHandle(&abort);

    Fd listener = Listener();
    struct sockaddr_in a = Loopback4(PortOf(listener.get()));
    Fd c(U_SocketCreateTCPEx(0, nullptr));
    int r = connect(c.get(), Sa(a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    int err = -1;
    EXPECT_TRUE(U_SocketWaitConnected(c.get(), 5000, handle, &err));
    EXPECT_EQ(err, 0);

    Fd bound = BoundSocket();
    a = Loopback4(PortOf(bound.get()));
    Fd refused(U_SocketCreateTCPEx(0, nullptr));
    r = connect(refused.get(), Sa(a), sizeof a);
    ASSERT_TRUE(r < 0 && (errno == EINPROGRESS || errno == ECONNREFUSED));
    if (errno == EINPROGRESS) {
        EXPECT_FALSE(U_SocketWaitConnected(refused.get(), 5000, handle, &err));
        EXPECT_EQ(err, ECONNREFUSED);
    }

    AssertCapture capture;
    EXPECT_FALSE(U_SocketWaitConnected(c.get(), 100, U_WAITHANDLE_INVALID, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_SocketWaitConnected(U_SOCKET_INVALID, 100, handle, nullptr));
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_EQ(U_EventClean(&abort), 0);
}

TEST(SocketTest, AcceptGivesNonBlockingSockets) {
    Fd listener = Listener();
    fcntl(listener.get(), F_SETFL, O_NONBLOCK);
    int err = -1;
    EXPECT_EQ(U_SocketAccept(listener.get(), nullptr, &err), -1);
    EXPECT_EQ(err, EAGAIN);

    Fd c(U_SocketCreateTCPEx(0, nullptr));
    struct sockaddr_in a = Loopback4(PortOf(listener.get()));
    ASSERT_EQ(U_SocketConnect(c.get(), Sa(a), sizeof a, 2000), 0);
    ASSERT_TRUE(U_IOWaitReadable(listener.get(), 2000, nullptr));
    struct sockaddr_in peer {};
    Fd s(U_SocketAccept(listener.get(), &peer, &err));
    ASSERT_GE(s.get(), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(c.get()));
    EXPECT_NE(fcntl(s.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(s.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SocketTest, ReceiveReportsNothingPendingAndTheEndOfTheStream) {
    Pair p;
    char buf[64];
    int read = -1;
    EXPECT_EQ(U_SocketRecv(p.client.get(), buf, sizeof buf, &read), 0);
    EXPECT_EQ(read, 0);

    SendAll(p.server.get(), "hello");
    ASSERT_TRUE(U_IOWaitReadable(p.client.get(), 2000, nullptr));
    struct sockaddr_in src {};
    socklen_t srcSz = sizeof src;
    EXPECT_EQ(
        U_SocketRecvFrom(p.client.get(), buf, sizeof buf, reinterpret_cast<struct sockaddr*>(&src), &srcSz, &read), 0);
    EXPECT_EQ(std::string(buf, read), "hello");

    // The peer's orderly close.
    p.server.reset();
    ASSERT_TRUE(U_IOWaitReadable(p.client.get(), 2000, nullptr));
    EXPECT_EQ(U_SocketRecv(p.client.get(), buf, sizeof buf, &read), EWEOF);
    EXPECT_EQ(read, 0);

    EXPECT_EQ(U_SocketRecv(p.client.get(), buf, 0, &read), EWINVAL);
    EXPECT_EQ(U_SocketRecv(p.client.get(), buf, sizeof buf, nullptr), EWINVAL);
    EXPECT_EQ(U_SocketRecv(U_SOCKET_INVALID, buf, sizeof buf, &read), EWINVAL);
}

TEST(SocketTest, ReceiveText) {
    Pair p;
    SendAll(p.server.get(), "0123456789abcdefghij");
    WaitPending(p.client.get(), 20);
    char buf[10];
    int read = -1;
    EXPECT_EQ(U_SocketRecvStr(p.client.get(), buf, sizeof buf, &read), 0);
    EXPECT_EQ(read, 9);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(U_SocketRecvStr(p.client.get(), buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "9abcdefgh");

    buf[0] = 'x';
    EXPECT_EQ(U_SocketRecvStr(p.client.get(), buf, 1, &read), EWINVAL);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(read, 0);

    p.server.reset();
    EXPECT_EQ(U_SocketRecvStr(p.client.get(), buf, sizeof buf, &read), 0); // "ij" still pending
    EXPECT_STREQ(buf, "ij");
    ASSERT_TRUE(U_IOWaitReadable(p.client.get(), 2000, nullptr));
    strcpy(buf, "stale"); // after a failure the text is empty
    EXPECT_EQ(U_SocketRecvStr(p.client.get(), buf, sizeof buf, &read), EWEOF);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(read, 0);
}

TEST(SocketTest, SendToAClosedPeerGivesEndOfStreamWithoutSigpipe) {
    Pair p;
    p.server.reset();
    ASSERT_TRUE(U_IOWaitReadable(p.client.get(), 2000, nullptr));
    // The first send may still be taken (the peer answers it with a reset); a later one fails.
    int status = 0;
    for (int i = 0; i < 50 && status == 0; ++i) {
        int written = -1;
        status = U_SocketSend(p.client.get(), "ping", 4, &written);
        if (status == 0)
            U_Sleep(20);
        else
            EXPECT_EQ(written, 0);
    }
    EXPECT_EQ(status, EWEOF);
}

TEST(SocketTest, ShortSendAndFullBuffer) {
    Pair p;
    // The peer reads nothing: a large send is taken only in part, then nothing more is.
    std::vector<char> big(64 << 20, 'x');
    int written = -1;
    int status = U_SocketSend(p.client.get(), big.data(), big.size(), &written);
    EXPECT_EQ(status, EWWRITE);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    for (int i = 0; i < 100 && status != EAGAIN; ++i)
        status = U_SocketSend(p.client.get(), big.data(), big.size(), &written);
    EXPECT_EQ(status, EAGAIN);
    EXPECT_EQ(written, 0);

    EXPECT_EQ(U_SocketSend(p.client.get(), big.data(), 0, &written), EWINVAL);
    EXPECT_EQ(U_SocketSend(p.client.get(), nullptr, 4, &written), EWINVAL);
    struct sockaddr_in a = Loopback4(1);
    EXPECT_EQ(U_SocketSendTo(p.client.get(), "x", 1, Sa(a), 0, &written), EWINVAL);
}

TEST(SocketTest, SendToWithAddress) {
    Fd receiver(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct sockaddr_in a = Loopback4(0);
    ASSERT_EQ(bind(receiver.get(), Sa(a), sizeof a), 0);
    a = Loopback4(PortOf(receiver.get()));
    Fd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int written = -1;
    EXPECT_EQ(U_SocketSendTo(sender.get(), "datagram", 8, Sa(a), sizeof a, &written), 0);
    EXPECT_EQ(written, 8);
    ASSERT_TRUE(U_IOWaitReadable(receiver.get(), 2000, nullptr));
    char buf[32];
    struct sockaddr_in src {};
    socklen_t srcSz = sizeof src;
    int read = -1;
    EXPECT_EQ(
        U_SocketRecvFromStr(receiver.get(), buf, sizeof buf, reinterpret_cast<struct sockaddr*>(&src), &srcSz, &read),
        0);
    EXPECT_STREQ(buf, "datagram");
    EXPECT_EQ(ntohs(src.sin_port), PortOf(sender.get()));
}

TEST(SocketTest, PurgeDropsPendingInput) {
    Pair p;
    SendAll(p.server.get(), std::string(1300, 'a'));
    WaitPending(p.client.get(), 1300);
    int dropped = -1;
    EXPECT_EQ(U_SocketPurgeBuffer(p.client.get(), &dropped), 0);
    EXPECT_EQ(dropped, 1300);
    EXPECT_EQ(U_SocketPurgeBuffer(p.client.get(), &dropped), 0);
    EXPECT_EQ(dropped, 0);

    // Pending input, then the end of the stream.
    SendAll(p.server.get(), std::string(1024, 'b'));
    WaitPending(p.client.get(), 1024);
    p.server.reset();
    // The end of the stream has arrived behind the data once the socket reports the peer's close.
    pollfd closed{p.client.get(), POLLRDHUP, 0};
    ASSERT_EQ(poll(&closed, 1, 10000), 1);
    ASSERT_TRUE(closed.revents & POLLRDHUP);
    EXPECT_EQ(U_SocketPurgeBuffer(p.client.get(), nullptr), EWEOF);
    EXPECT_EQ(U_SocketPurgeBuffer(U_SOCKET_INVALID, &dropped), EWINVAL);
}

TEST(SocketTest, CloseResetingResetsThePeer) {
    Pair p;
    ASSERT_EQ(U_SocketCloseReseting(p.client.release()), 0);
    ASSERT_TRUE(U_IOWaitReadable(p.server.get(), 2000, nullptr));
    char buf[16];
    EXPECT_EQ(recv(p.server.get(), buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(U_SocketCloseReseting(U_SOCKET_INVALID), EWINVAL);

    // The library's receive sees a reset as the end of the stream too.
    Pair q;
    ASSERT_EQ(U_SocketCloseReseting(q.server.release()), 0);
    ASSERT_TRUE(U_IOWaitReadable(q.client.get(), 2000, nullptr));
    int read = -1;
    EXPECT_EQ(U_SocketRecv(q.client.get(), buf, sizeof buf, &read), EWEOF);
}

TEST(SocketTest, CloseWaitingEndsTheStreamAndWaitsForThePeer) {
    Pair p;
    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    std::thread closer([&] {
        result = U_SocketCloseWaiting(p.client.release());
        done = true;
    });
    // The peer sees the end of the stream, still sends, and only then closes.
    ASSERT_TRUE(U_IOWaitReadable(p.server.get(), 2000, nullptr));
    char buf[16];
    EXPECT_EQ(recv(p.server.get(), buf, sizeof buf, 0), 0);
    SendAll(p.server.get(), std::string(2000, 'z'));
    U_Sleep(100);
    EXPECT_FALSE(done);
    p.server.reset();
    closer.join();
    EXPECT_EQ(result, 0);
}

TEST(SocketTest, CloseWaitingGivesUpOnAPeerThatNeverCloses) {
    Pair p;
    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_SocketCloseWaiting(p.client.release()), 0);
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_GE(elapsed, U_SOCKET_CLOSE_WAIT_MS);
    EXPECT_LT(elapsed, U_SOCKET_CLOSE_WAIT_MS + 5000);
    // The descriptor is closed: the peer sees the end of the stream.
    char buf[16];
    ASSERT_TRUE(U_IOWaitReadable(p.server.get(), 2000, nullptr));
    EXPECT_EQ(recv(p.server.get(), buf, sizeof buf, 0), 0);

    EXPECT_EQ(U_SocketCloseWaiting(U_SOCKET_INVALID), EWINVAL);
}

TEST(SocketTest, CloseWaitingAssertsABlockingSocket) {
    Pair p;
    int fd = p.client.release();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    AssertCapture capture;
    std::thread closer([&] { p.server.reset(); });
    EXPECT_EQ(U_SocketCloseWaiting(fd), 0);
    closer.join();
    EXPECT_EQ(capture.count(), 1u);
}

} // namespace

} // namespace socket_test
