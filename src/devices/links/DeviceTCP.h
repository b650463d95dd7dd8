// A TCP connection to a field device over IPv4, seen as a device link: writes gather in an
// output buffer that one flush sends in one send; reads wait for input within the read timeout.
// Every TCP link traces under the interface "ethernet" with its peer name ("host:port") as label.
//
// A link to a peer is created closed and owns its socket; open connects it, close (or a failed
// open, or a read or send that finds the connection broken) makes it closed again, and it can be
// opened again. A link over a socket accepted by a server may be told not to own it: its close
// then does nothing, and the server closes the socket.
//
// No lock: one user drives a link at a time (the borrower from the TCP connection repository, or
// the connection handler of the server that accepted the socket).
#pragma once

#include "devices/links/DeviceStreams.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Device {

class DeviceTCP : public DeviceStreams {
public:
    // A link over a connected socket (precondition "m_socket != U_SOCKET_INVALID"); host and
    // name "remote", port 0. With `ownsSocket` false, close leaves the socket to its owner.
    DeviceTCP(int socket, bool ownsSocket, int logId);
    // A closed link to the peer (address and port as stored in the address structure).
    DeviceTCP(const sockaddr_in& peer, int logId);
    // A closed link to a dotted IPv4 address text and a port; the text is checked by open.
    DeviceTCP(const std::string& host, unsigned port, int logId);
    // Closes an open link (a socket it does not own stays open).
    ~DeviceTCP() override;
    DeviceTCP(const DeviceTCP&) = delete;
    DeviceTCP& operator=(const DeviceTCP&) = delete;

    // Connects within the read timeout (-1: no limit). Throws SystemException 30050 for a host
    // text that is no dotted IPv4 address (before any socket is made) and with the system error
    // when the socket cannot be set up; IOException with 30027 when the peer does not complete the
    // connection in time, with the connection's error otherwise. The link stays closed on failure.
    void open();
    // Closes an owned socket, purging its input first while the interface is traced; does nothing
    // at all for a socket the link does not own.
    void close();
    bool isOpened() override;

    void write(uint8_t byte) override;
    void writeByteArray(std::shared_ptr<ByteArray> bytes) override;
    // Empties the output buffer; pending input is left alone.
    void clear() override;
    // Sends the whole buffer in one send and leaves it as it is (callers clear it before the next
    // frame). IOException 30003 for an empty buffer (nothing traced); TimeoutException when the
    // socket takes no output within 10 ms; IOException 30101 when the peer has closed, 30103 for
    // a short send, the system error otherwise; those three close the link.
    void flush(std::vector<uint8_t>* sent) override;
    // The frame straight from the caller's bytes, as flush sends its buffer (the same failures);
    // the output buffer is left alone.
    void send(const uint8_t* data, unsigned length, std::vector<uint8_t>* sent) override;
    void setReadTimeout(int milliseconds) override;
    // Discards every byte waiting on the socket (traced "*** PURGE ***" while the interface is
    // traced). Never throws. On the socket this link opened, untraced, a purge right after a
    // reply taken whole by a read that emptied the socket spares its receive: the input can then
    // hold only what the peer sent unasked, which the protocol passes over (lastPurgeLooked).
    void purge() override;
    void replyTaken() override;
    bool lastPurgeLooked() const override { return m_purgeLooked; }
    // One byte within the read timeout. TimeoutException when none came; SocketClosedException
    // "Socket closed" (30101) when the peer closed or reset the connection; IOException with the
    // error otherwise. The last two close the link; nothing is traced on failure.
    uint8_t read(std::vector<uint8_t>* received) override;
    // Fills the whole array, each wait with the full read timeout; the same failures as read, and
    // then nothing is traced, not even the bytes already received.
    void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) override;
    // Reads of the socket of up to what is left of `room` until `needed` bytes came: a frame that
    // arrived whole takes one read. The same failures and trace as readByteArray.
    unsigned readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) override;

    // The peer as given ("remote" and 0 over an accepted socket), its name "host:port", the read
    // and connect time-out in milliseconds.
    const std::string& getHost() const { return m_host; }
    unsigned getPort() const { return m_port; }
    const std::string& getName() const { return m_name; }
    int getReadTimeout() const { return m_readTimeout; }

private:
    // Up to `size` bytes, at least 1, within the read timeout; throws as read does.
    unsigned readSocket(uint8_t* buffer, unsigned size);
    // The wait of readSocket on the socket this link opened, which blocks in its reads: one
    // receive that waits up to the socket's receive limit, instead of a poll and then a receive.
    unsigned waitAndReceive(uint8_t* buffer, unsigned size);
    // Closes the link and throws the exception of a broken connection for `status`.
    [[noreturn]] void failConnection(int status, const char* function, int line);
    void initLabel();

    int m_logId;
    std::string m_host;
    uint32_t m_port;
    std::string m_name;
    std::stringstream m_output;
    int m_readTimeout = 1000;
    int m_socket;
    bool m_ownsSocket;
    // The last read filled its buffer, so the rest of the frame may already be in the socket: the
    // next read tries the socket before waiting. Cleared by a send, whose answer is yet to come.
    bool m_mayHoldMore = false;
    // The reply to the last request was taken whole and the read that ended it emptied the socket
    // (replyTaken); cleared by a send, an open and a close.
    bool m_inputSettled = false;
    bool m_purgeLooked = true;
    // The socket this link opened blocks in a receive without flags (every other call of the link
    // passes MSG_DONTWAIT); its receive limit is m_receiveLimitMs (-1: not set yet).
    bool m_blockingReceive = false;
    long m_receiveLimitMs = -1;
};

} // namespace Device
