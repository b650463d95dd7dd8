// The C library's Modbus TCP client in this process, as the users' own programs talk to the
// logger: to 127.0.0.1 at a port, one unit, a reply time-out of 10 s. A failure leaves the
// library's error number (errno, or MODBUS_ENOBASE + the exception code) in error().
// The library's header stays in LibmodbusClient.cpp: its names would meet the logger's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolmtest {

class LibmodbusClient {
public:
    // The error number of an exception answer with that code.
    static int exceptionError(uint8_t code);
    static constexpr int kReplyTimeoutMs = 10000;

    LibmodbusClient(uint16_t port, int unit);
    ~LibmodbusClient();
    LibmodbusClient(const LibmodbusClient&) = delete;
    LibmodbusClient& operator=(const LibmodbusClient&) = delete;

    bool connected() const { return m_connected; }
    // Closes the connection and opens a new one.
    bool reconnect();
    // The holding registers, or nothing when the request failed.
    std::vector<uint16_t> readHolding(int address, int count);
    // A request given as unit, function and data, sent under the library's own header (which
    // counts these bytes in its length); the whole answer as received, or nothing.
    std::vector<uint8_t> rawExchange(const std::vector<uint8_t>& request);
    // Bytes sent as they are on the connection, behind the library's back.
    bool sendBytes(const std::vector<uint8_t>& bytes);
    // True when the far end closes the connection with no byte before, within 60 s.
    bool closedByPeer() const;
    int error() const { return m_error; }
    std::string errorText() const;

private:
    void* m_ctx = nullptr;
    bool m_connected = false;
    int m_error = 0;
};

} // namespace tolmtest
