/*
 * Wraps a libmodbus TCP context for the tests, adding raw requests and direct socket access to the
 * ordinary register read. Failures are not thrown: the calls return false or an empty vector, and
 * those made through the library also store errno in m_error.
 */
#include "LibmodbusClient.h"

#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tolmtest {

namespace {

modbus_t* ctxOf(void* p) {
    return static_cast<modbus_t*>(p);
}

} // namespace

int LibmodbusClient::exceptionError(uint8_t code) {
    return MODBUS_ENOBASE + code;
}

// Construction never throws on a failed connection, so the caller has to check connected().
LibmodbusClient::LibmodbusClient(uint16_t port, int unit) : m_ctx(modbus_new_tcp("127.0.0.1", port)) {
    if (m_ctx == nullptr) {
        m_error = errno;
        return;
    }
    modbus_set_slave(ctxOf(m_ctx), unit);
    // The time-out is given as whole seconds plus microseconds, so a fraction of a second in
    // kReplyTimeoutMs would be dropped.
    modbus_set_response_timeout(ctxOf(m_ctx), kReplyTimeoutMs / 1000, 0);
    m_connected = modbus_connect(ctxOf(m_ctx)) == 0;
    if (!m_connected)
        m_error = errno;
}

LibmodbusClient::~LibmodbusClient() {
    if (m_ctx == nullptr)
        return;
    modbus_close(ctxOf(m_ctx));
    modbus_free(ctxOf(m_ctx));
}

bool LibmodbusClient::reconnect() {
    if (m_ctx == nullptr)
        return false;
    modbus_close(ctxOf(m_ctx));
    m_connected = modbus_connect(ctxOf(m_ctx)) == 0;
    if (!m_connected)
        m_error = errno;
    return m_connected;
}

std::vector<uint16_t> LibmodbusClient::readHolding(int address, int count) {
    // A negative count must not be converted to size_t, where it would become a huge allocation.
    std::vector<uint16_t> values(static_cast<size_t>(count > 0 ? count : 0));
    m_error = 0;
    if (m_ctx == nullptr || modbus_read_registers(ctxOf(m_ctx), address, count, values.data()) != count) {
        m_error = errno;
        return {};
    }
    return values;
}

std::vector<uint8_t> LibmodbusClient::rawExchange(const std::vector<uint8_t>& request) {
    m_error = 0;
    if (m_ctx == nullptr ||
        modbus_send_raw_request(ctxOf(m_ctx), request.data(), static_cast<int>(request.size())) < 0) {
        m_error = errno;
        return {};
    }
    std::vector<uint8_t> answer(MODBUS_TCP_MAX_ADU_LENGTH);
    // An exception answer is returned here as plain bytes, whereas readHolding() reports it as an
    // error.
    const int got = modbus_receive_confirmation(ctxOf(m_ctx), answer.data());
    if (got < 0) {
        m_error = errno;
        return {};
    }
    answer.resize(static_cast<size_t>(got));
    return answer;
}

bool LibmodbusClient::sendBytes(const std::vector<uint8_t>& bytes) {
    const int fd = m_ctx == nullptr ? -1 : modbus_get_socket(ctxOf(m_ctx));
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    return fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool LibmodbusClient::closedByPeer() const {
    const int fd = m_ctx == nullptr ? -1 : modbus_get_socket(ctxOf(m_ctx));
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1)
        return false;
    uint8_t byte = 0;
    // A result of 0 means an orderly close. Peeking leaves a waiting byte in the stream for the
    // library to read.
    return recv(fd, &byte, 1, MSG_PEEK) == 0;
}

std::string LibmodbusClient::errorText() const {
    return modbus_strerror(m_error);
}

} // namespace tolmtest
