// Modbus peers of the tests, real programs on loopback or on a pty pair:
//   - SocatPtyPair: two linked pseudo-terminals made by socat, one end for the code under test,
//     the other for a peer that opens a serial device by its path;
//   - PymodbusServer: a python3-pymodbus server, Modbus TCP on 127.0.0.1 or RTU on a device;
//   - LibmodbusSlave: the C library's slave (tests/support/peers), TCP or RTU;
//   - PymodbusClient: a python3-pymodbus client that sends one request over Modbus TCP.
// Each is stopped and reaped by its destructor; a missing program throws naming its package.
#pragma once

#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class SocatPtyPair {
public:
    SocatPtyPair();
    // The two ends, as paths of links to the ptys.
    const std::string& endA() const { return m_endA; }
    const std::string& endB() const { return m_endB; }

private:
    TempDir m_dir;
    std::string m_endA, m_endB;
    std::unique_ptr<PeerProcess> m_socat;
};

class PymodbusServer {
public:
    // Holding register i of unit 1 holds 0x4000 + 7 * i, input register i 0x6000 + 13 * i (i < 200).
    static uint16_t holding(unsigned i) { return static_cast<uint16_t>(0x4000 + 7 * i); }
    static uint16_t input(unsigned i) { return static_cast<uint16_t>(0x6000 + 13 * i); }

    // TCP on a free loopback port.
    PymodbusServer();
    // The same, holding register a (below 200) holding v for each a -> v given.
    explicit PymodbusServer(const std::map<uint16_t, uint16_t>& holdings);
    // RTU on the serial device at `path`, 9600 bit/s 8N1.
    explicit PymodbusServer(const std::string& path);
    uint16_t port() const { return m_port; }

private:
    void start(const std::vector<std::string>& args);

    TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<PeerProcess> m_process;
};

class LibmodbusSlave {
public:
    // Holding register i of slave 1 holds 0x1000 + 3 * i, input register i 0x2000 + i (i < 1000).
    static uint16_t holding(unsigned i) { return static_cast<uint16_t>(0x1000 + 3 * i); }
    static uint16_t input(unsigned i) { return static_cast<uint16_t>(0x2000 + i); }

    LibmodbusSlave();
    LibmodbusSlave(const std::string& path, long speed);
    uint16_t port() const { return m_port; }

private:
    TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<PeerProcess> m_process;
};

// One request of a python3-pymodbus client to 127.0.0.1:`port`, run to its end (a 10 s time-out
// for the reply). The outcome is one line: "registers <v>..." (decimal), "exception <function>
// <code>" (decimal, the function without bit 0x80), or what went wrong.
class PymodbusClient {
public:
    // Read device identification (0x2B / 0x0E), basic objects from 0.
    static std::string readDeviceInformation(uint16_t port, uint8_t unit);
    static std::string readHolding(uint16_t port, uint8_t unit, uint16_t address, uint16_t count);

private:
    static std::string run(const std::vector<std::string>& args);
};

} // namespace tolmtest
