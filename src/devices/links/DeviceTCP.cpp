#include "devices/links/DeviceTCP.h"

#include "devices/links/ReadIntoArguments.h"
#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Socket.h"
#include "foundation/utils/Countdown.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "gateway/Logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <exception>

namespace Device {

namespace {
constexpr const char* kInterface = "ethernet";
constexpr const char* kRemote = "remote";
// How long flush waits for the socket to take output: a link whose send buffer stays full this
// long has a peer that stopped reading.
constexpr uint32_t kWritableWaitMs = 10;
// The first wait of a connect; the rest of the time-out is spent in the cancellable wait.
constexpr int kFirstConnectWaitMs = 100;
constexpr unsigned kPurgeTraceSize = 256;
// What the discard of pending input reads at a time.
constexpr unsigned kPurgeBlockSize = 512;
// IP type of service "low delay": requests and replies are small and latency-bound.
constexpr int kTosLowDelay = 16;

// A read time-out in the unsigned form of the waits; -1 (and any negative) waits for ever.
uint32_t WaitLimit(int milliseconds) {
    return milliseconds < 0 ? U_INFINITE_TIMEOUT : static_cast<uint32_t>(milliseconds);
}

std::string DottedAddress(const sockaddr_in& peer) {
    char buf[U_IP4ADDR_BUF_SZ] = {};
    const char* text = U_In4AddrToStr(&peer.sin_addr, buf, sizeof buf);
    return text != nullptr ? text : "";
}

// send without SIGPIPE that never blocks, whatever the socket's mode, with U_SocketSend's statuses.
int SendNoWait(int sock, const uint8_t* data, unsigned length, int* written) {
    *written = 0;
    const ssize_t n = ::send(sock, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        return errno == EPIPE || errno == ECONNRESET ? EWEOF : errno;
    *written = static_cast<int>(n);
    return static_cast<unsigned>(n) == length ? 0 : EWWRITE;
}

// Clears O_NONBLOCK; false when the flags cannot be read or set.
bool SetBlocking(int sock) {
    const int flags = fcntl(sock, F_GETFL);
    return flags >= 0 && fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The failed step's socket is closed before its exception leaves open.
void CloseQuietly(int sock) {
    (void)U_SocketClose(sock); // a socket that never connected has nothing to lose on close
}
} // namespace

DeviceTCP::DeviceTCP(int socket, bool ownsSocket, int logId)
    : DeviceStreams(kInterface), m_logId(logId), m_host(kRemote), m_port(0), m_name(kRemote), m_socket(socket),
      m_ownsSocket(ownsSocket) {
    U_ASSERT(m_socket != U_SOCKET_INVALID);
    initLabel();
}

DeviceTCP::DeviceTCP(const sockaddr_in& peer, int logId)
    : DeviceTCP(DottedAddress(peer), ntohs(peer.sin_port), logId) {}

DeviceTCP::DeviceTCP(const std::string& host, unsigned port, int logId)
    : DeviceStreams(kInterface), m_logId(logId), m_host(host), m_port(port), m_name(host + ":" + std::to_string(port)),
      m_socket(U_SOCKET_INVALID), m_ownsSocket(true) {
    initLabel();
}

void DeviceTCP::initLabel() {
    m_label = m_name;
}

DeviceTCP::~DeviceTCP() {
    if (isOpened())
        close();
}

void DeviceTCP::open() {
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG,
            "DeviceTCP::open " << m_host << " " << m_port << ", timeout = " << m_readTimeout << " ...");
    UtilsCpp::CountdownBase<unsigned int, false> countdown(WaitLimit(m_readTimeout));
    U_ASSERT(!isOpened());
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(m_port));

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(m_port));
    if (int status = U_In4AddrInit(&peer.sin_addr, m_host.c_str()); status != 0)
        throw UtilsCpp::SystemException(status, UTILS_LOCATION, m_host);

    int err = 0;
    const int sock = U_SocketCreateTCPEx(1, &err);
    if (sock == U_SOCKET_INVALID)
        throw UtilsCpp::SystemException(err, UTILS_LOCATION);
    if (int status = U_SocketSetOptionIpTypeOfService(sock, kTosLowDelay); status != 0) {
        CloseQuietly(sock);
        throw UtilsCpp::SystemException(status, UTILS_LOCATION);
    }
    int status = U_SocketConnect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, kFirstConnectWaitMs);
    if (status != 0 && status != EWTIMEDOUT) {
        CloseQuietly(sock);
        throw UtilsCpp::IOException("Opening connection failed", status, UTILS_LOCATION);
    }

    m_socket = sock;
    // Nothing signals this handle: the wait ends on completion, failure or the time-out only.
    UtilsCpp::Event neverSignalled;
    const bool connected =
        U_SocketWaitConnected(m_socket, countdown.GetRemainingTime(), neverSignalled.GetWaitHandle(), &status);
    if (!connected) {
        close();
        throw UtilsCpp::IOException(status, UTILS_LOCATION);
    }
    U_ASSERT(connected);
    U_ASSERT(isOpened());
    // From now on the socket blocks in a receive only: the wait for a reply is then that one
    // call. A socket whose mode cannot be changed keeps the poll before each receive.
    m_blockingReceive = SetBlocking(m_socket);
    m_receiveLimitMs = -1;
    m_inputSettled = false;
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "DeviceTCP::open " << m_host << " " << m_port << " -> done");
}

void DeviceTCP::close() {
    if (!m_ownsSocket)
        return;
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "DeviceTCP::close " << m_host << " " << m_port << " ...");
    U_ASSERT(isOpened());
    if (commLogInEnabled() && isOpened())
        purge();
    if (isOpened()) {
        const int tmp = U_SocketClose(m_socket);
        U_ASSERT(tmp == 0);
    }
    m_socket = U_SOCKET_INVALID;
    m_mayHoldMore = false;
    m_inputSettled = false;
    m_blockingReceive = false;
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "DeviceTCP::close " << m_host << " " << m_port << " -> done");
}

bool DeviceTCP::isOpened() {
    return m_socket != U_SOCKET_INVALID;
}

void DeviceTCP::write(uint8_t byte) {
    m_output.put(static_cast<char>(byte));
}

void DeviceTCP::writeByteArray(std::shared_ptr<ByteArray> bytes) {
    U_ASSERT(bytes);
    if (!bytes || bytes->getSize() <= 0)
        return;
    m_output.write(reinterpret_cast<const char*>(bytes->getData()), bytes->getSize());
}

void DeviceTCP::clear() {
    m_output.str("");
    m_output.clear();
}

void DeviceTCP::failConnection(int status, const char* function, int line) {
    // A reset by the peer may end a wait as an error on the socket rather than as its end: it is
    // the peer closing all the same.
    if (status == EWPOLLERR && isOpened()) {
        int pending = 0;
        socklen_t size = sizeof pending;
        if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 &&
            (pending == ECONNRESET || pending == EPIPE))
            status = EWEOF;
    }
    close();
    if (status == EWEOF || status == EWPOLLHUP)
        throw UtilsCpp::SocketClosedException("Socket closed", function, __FILE__, line);
    throw UtilsCpp::IOException(status, function, __FILE__, line);
}

void DeviceTCP::flush(std::vector<uint8_t>* sent) {
    U_ASSERT(isOpened());
    const std::string data = m_output.str();
    send(reinterpret_cast<const uint8_t*>(data.data()), static_cast<unsigned>(data.size()), sent);
}

void DeviceTCP::send(const uint8_t* data, unsigned length, std::vector<uint8_t>* sent) {
    U_ASSERT(isOpened());
    // The send refuses a length of 0; nothing was exchanged, so nothing is traced either.
    if (data == nullptr || length == 0 || !isOpened())
        throw UtilsCpp::IOException(EWINVAL, UTILS_LOCATION);
    if (sent != nullptr)
        sent->assign(data, data + length);
    commLogOutAddToData(data, length, true);
    m_mayHoldMore = false;
    m_inputSettled = false;
    int written = 0;
    int status = EAGAIN;
    // A request goes out on a connection whose last answer was read in full: its send buffer is
    // empty, and a wait for room before the send would be a system call for nothing. The sends on
    // the socket this link opened never block: a full buffer refuses the send (EAGAIN, nothing
    // sent), and the wait for room comes then. A socket handed in may block: it waits first.
    if (m_ownsSocket)
        status = SendNoWait(m_socket, data, length, &written);
    if (status == EAGAIN && written == 0) {
        if (!U_IOWaitWritable(m_socket, kWritableWaitMs, &status)) {
            if (status == EWTIMEDOUT)
                throw UtilsCpp::TimeoutException(UTILS_LOCATION);
            failConnection(status, __func__, __LINE__);
        }
        status = m_ownsSocket ? SendNoWait(m_socket, data, length, &written)
                              : U_SocketSend(m_socket, data, length, &written);
    }
    if (status == 0)
        return;
    // A peer that closed (or reset) before the request went out reads as the socket closed; a
    // connection that lost part of a frame or its peer can carry no further request either.
    failConnection(status, __func__, __LINE__);
}

void DeviceTCP::setReadTimeout(int milliseconds) {
    m_readTimeout = milliseconds;
}

void DeviceTCP::replyTaken() {
    m_inputSettled = !m_mayHoldMore;
}

void DeviceTCP::purge() {
    U_ASSERT(isOpened());
    if (!isOpened())
        return;
    // A receive that finds nothing costs as much as the request's own: on a polled link it is
    // spared while nothing of the last exchange can be left. A traced link always looks, so that
    // what it discards is in the trace.
    const bool traced = commLogInEnabled();
    m_purgeLooked = !(m_inputSettled && m_ownsSocket && !traced);
    if (!m_purgeLooked)
        return;
    if (traced) {
        try {
            if (U_IOWaitReadable(m_socket, 0, nullptr)) {
                uint8_t waiting[kPurgeTraceSize];
                int got = 0;
                if (U_SocketRecv(m_socket, waiting, sizeof waiting, &got) == 0 && got > 0) {
                    commLogInAddToData(waiting, static_cast<unsigned>(got), false);
                    commLogInFlush("*** PURGE ***");
                }
            }
        } catch (const std::exception&) {
            // Tracing the discarded input is best effort; the discard below still happens.
        }
    }
    // A peer that closed meanwhile is found by the next read, which reports it properly. The
    // socket may block in its receives: the discard reads only what is there.
    uint8_t block[kPurgeBlockSize];
    int got = 0;
    while (U_SocketRecvNoWait(m_socket, block, sizeof block, &got) == 0 && got == static_cast<int>(sizeof block)) {
    }
}

unsigned DeviceTCP::readSocket(uint8_t* buffer, unsigned size) {
    // A reply is read in parts (a header, then what it announces), mostly from one segment: once
    // its first part is in, the rest is there too, and a wait before reading it would be a
    // system call for nothing. An empty socket reads as 0 bytes, and the wait follows.
    if (m_mayHoldMore) {
        int rd = 0;
        const int status = U_SocketRecvNoWait(m_socket, buffer, size, &rd);
        if (status != 0)
            failConnection(status, __func__, __LINE__);
        if (rd > 0) {
            U_ASSERT(static_cast<unsigned>(rd) <= size);
            m_mayHoldMore = static_cast<unsigned>(rd) == size;
            return static_cast<unsigned>(rd);
        }
        m_mayHoldMore = false;
    }
    if (m_blockingReceive)
        return waitAndReceive(buffer, size);
    UtilsCpp::CountdownBase<unsigned int, false> countdown(WaitLimit(m_readTimeout));
    for (;;) {
        int status = 0;
        if (!U_IOWaitReadable(m_socket, countdown.GetRemainingTime(), &status)) {
            if (status == EWTIMEDOUT)
                throw UtilsCpp::TimeoutException(UTILS_LOCATION);
            // An error or hang-up ends the wait early: the connection is gone, not slow.
            failConnection(status, __func__, __LINE__);
        }
        int rd = 0;
        status = U_SocketRecv(m_socket, buffer, size, &rd);
        if (status != 0)
            failConnection(status, __func__, __LINE__);
        if (rd == 0) {
            // Woken without data: the rest of the time-out still belongs to this read.
            if (countdown.GetRemainingTime() == 0)
                throw UtilsCpp::TimeoutException(UTILS_LOCATION);
            continue;
        }
        U_ASSERT(rd > 0);
        U_ASSERT(static_cast<unsigned>(rd) <= size);
        m_mayHoldMore = static_cast<unsigned>(rd) == size;
        return static_cast<unsigned>(rd);
    }
}

unsigned DeviceTCP::waitAndReceive(uint8_t* buffer, unsigned size) {
    UtilsCpp::CountdownBase<unsigned int, false> countdown(WaitLimit(m_readTimeout));
    for (bool first = true;; first = false) {
        const unsigned remaining = countdown.GetRemainingTime();
        if (remaining == 0) {
            // A read with no time at all still takes what is there, as a poll without wait did.
            int rd = 0;
            if (first) {
                if (const int status = U_SocketRecvNoWait(m_socket, buffer, size, &rd); status != 0)
                    failConnection(status, __func__, __LINE__);
            }
            if (rd <= 0)
                throw UtilsCpp::TimeoutException(UTILS_LOCATION);
            m_mayHoldMore = static_cast<unsigned>(rd) == size;
            return static_cast<unsigned>(rd);
        }
        // The limit changes only with the read timeout, or for what remains of it after a wake
        // without data: most reads set nothing.
        const long limitMs = remaining == U_INFINITE_TIMEOUT ? 0 : static_cast<long>(remaining);
        if (limitMs != m_receiveLimitMs) {
            timeval limit{};
            limit.tv_sec = limitMs / 1000;
            limit.tv_usec = (limitMs % 1000) * 1000;
            if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
                failConnection(errno, __func__, __LINE__);
            m_receiveLimitMs = limitMs;
        }
        const ssize_t rd = ::recv(m_socket, buffer, size, 0);
        if (rd > 0) {
            U_ASSERT(static_cast<unsigned>(rd) <= size);
            m_mayHoldMore = static_cast<unsigned>(rd) == size;
            return static_cast<unsigned>(rd);
        }
        if (rd == 0)
            failConnection(EWEOF, __func__, __LINE__);
        // The limit passed (EAGAIN), or a signal came: the rest of the time-out still belongs to
        // this read. Other errors are the receive's, as after a poll.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        failConnection(errno == ECONNRESET ? EWEOF : errno, __func__, __LINE__);
    }
}

uint8_t DeviceTCP::read(std::vector<uint8_t>* received) {
    U_ASSERT(isOpened());
    if (!isOpened())
        throw UtilsCpp::IOException(EWINVAL, UTILS_LOCATION);
    uint8_t byte = 0;
    const unsigned rd = readSocket(&byte, 1);
    U_ASSERT(rd == 1);
    commLogInAddToData(&byte, 1, false);
    if (received != nullptr)
        received->push_back(byte);
    return byte;
}

void DeviceTCP::readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) {
    U_ASSERT(bytes);
    if (!bytes || bytes->getSize() <= 0)
        return;
    const unsigned size = static_cast<unsigned>(bytes->getSize());
    (void)readInto(bytes->getData(), size, size, received);
}

unsigned DeviceTCP::readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) {
    if (!ReadIntoWanted(buffer, needed, room))
        return 0;
    U_ASSERT(isOpened());
    if (!isOpened())
        throw UtilsCpp::IOException(EWINVAL, UTILS_LOCATION);
    unsigned filled = 0;
    while (filled < needed)
        filled += readSocket(buffer + filled, room - filled);
    commLogInAddToData(buffer, filled, true);
    if (received != nullptr)
        received->insert(received->end(), buffer, buffer + filled);
    return filled;
}

} // namespace Device
