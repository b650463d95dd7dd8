// A Modbus slave simulator standing in for a field device: a register image (coils, discrete
// inputs, holding and input registers) served over RTU on a file descriptor (the master side of
// a pty) or over Modbus TCP on a loopback port, with a script of faults that the next requests
// meet one by one (bad CRC, another slave, an exception, a wrong byte count or function code,
// silence, a stream of garbage, a delay, a closed or reset connection, another transaction
// identifier, a truncated reply, a reply that trickles in), and a standing fault per slave address
// that every request to it meets once the script is spent (a slave that is always late, dead or
// babbling among live ones).
//
// Like a real slave on a bus, the RTU side ignores a request whose CRC is wrong, a request for
// another slave, and a request that began less than 3.5 character times (1.75 ms above 19200
// bit/s) after the last byte on the line; the last is counted as dropped. It acts on a broadcast
// (address 0) without answering, and answers a function it does not know (0x2B, 0x11...) with
// exception 01, taking such a request whole up to the silence that ends it. Its replies are
// written when due, each slave on its own, as on a bus: a late slave's reply comes while the
// others are asked and answer. On request each reply also takes its wire time at the line's
// speed (byte after byte, one character time apart), which a pty does not give.
//
// The simulator runs one thread, started by startRtu or startTcp and joined by stop or the
// destructor. The image, the script and the counters are guarded by one mutex, so a test may
// change them while the thread serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmsim {

struct Fault {
    enum Kind {
        None,
        BadCrc,           // RTU: the reply's CRC is wrong
        WrongSlave,       // the reply comes from slave `value`
        Exception,        // an exception reply of code `value`
        WrongByteCount,   // a read reply with byte count `value` and as many bytes
        WrongFunction,    // the reply's function byte is `value`
        Silence,          // no reply at all
        Garbage,          // `value` bytes of noise instead of the reply (RTU: streamed, 50 bytes every 10 ms)
        Delay,            // the reply after `value` ms
        Close,            // TCP: the connection is closed instead of a reply
        Reset,            // TCP: the connection is reset instead of a reply
        WrongTransaction, // TCP: the reply carries identifier `value`
        Truncate,         // only the first `value` bytes of the reply
        CloseAfterReply,  // TCP: the reply, then the connection is closed
        ResetAfterReply,  // TCP: the reply, then the connection is reset
        Trickle,          // RTU: the reply one byte at a time, each `value` ms after the one before
        Babble,           // RTU: the reply's slave and function, then `value` bytes of noise: its CRC fails
    };
    Kind kind = None;
    int value = 0;
};

class ModbusSlaveSim {
public:
    explicit ModbusSlaveSim(uint8_t slave = 1);
    ~ModbusSlaveSim();
    ModbusSlaveSim(const ModbusSlaveSim&) = delete;
    ModbusSlaveSim& operator=(const ModbusSlaveSim&) = delete;

    // Serves RTU on `fd` (not owned) for a line of that speed and framing.
    void startRtu(int fd, long long speed = 9600, int dataBits = 8, bool parity = false, bool twoStopBits = false);
    // Serves Modbus TCP on 127.0.0.1, on a free port (0) or the one given; returns the port.
    uint16_t startTcp(uint16_t port = 0);
    // The same on another local IPv4 address (one of a test's network namespace).
    uint16_t startTcp(uint16_t port, const std::string& bindAddress);
    // The slave answers at each of these addresses (one register image for all), as several
    // devices on one line would; over TCP it then answers only these unit identifiers and stays
    // silent for the others.
    void setSlaves(std::vector<uint8_t> slaves);
    void stop();

    void setHolding(uint16_t address, uint16_t value);
    void setInput(uint16_t address, uint16_t value);
    void setCoil(uint16_t address, bool value);
    uint16_t holding(uint16_t address) const;
    // The next requests meet these faults, one each, in order.
    void script(std::vector<Fault> faults);
    // Every request to `slave` meets this fault when the script is empty (None clears it).
    void setStandingFault(uint8_t slave, Fault fault);
    // RTU: the line's speed from now on (its silence, and the wire time of paced replies).
    void setSpeed(long long speed);
    // RTU: replies take their wire time at the line's speed.
    void paceReplies(bool paced);
    // RTU: nothing is left to send (every reply written, a trickle or a noise stream ended).
    bool idle() const;

    // Requests parsed (dropped ones included), their PDUs (function code and data), requests
    // dropped for a short silence, and TCP connections accepted.
    int requests() const;
    std::vector<std::vector<uint8_t>> pdus() const;
    int dropped() const;
    int accepts() const;

private:
    void runRtu();
    void runTcp();
    // The reply PDU to a request PDU (no fault applied).
    std::vector<uint8_t> answer(const std::vector<uint8_t>& pdu);
    Fault nextFault(uint8_t slave);
    // RTU: writes what is due; the time until the next write is due (or `longest`).
    std::chrono::microseconds writeDue(std::chrono::microseconds longest);
    // RTU: `bytes` written `after` from now, each `gap` after the one before (whole when zero).
    void schedule(std::chrono::microseconds after, const std::vector<uint8_t>& bytes,
                  std::chrono::microseconds gap = std::chrono::microseconds(0));
    void record(const std::vector<uint8_t>& pdu);
    bool stopping() const;

    // Over TCP without a list of addresses, every unit identifier is answered.
    bool answersAt(uint8_t address, bool tcp) const;

    mutable std::mutex m_mutex;
    uint8_t m_slave;
    // Empty: m_slave over RTU, every unit over TCP.
    std::vector<uint8_t> m_slaves;
    std::vector<uint16_t> m_holding, m_input;
    std::vector<uint8_t> m_coils, m_discrete;
    std::deque<Fault> m_script;
    std::vector<Fault> m_standing = std::vector<Fault>(256);
    // RTU: what is to be written, in the order it is due.
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::vector<uint8_t> bytes;
    };
    std::deque<Due> m_due;
    std::chrono::steady_clock::time_point m_lastWrite{};
    bool m_paced = false;
    long long m_bitsPerCharacter = 10;
    std::vector<std::vector<uint8_t>> m_pdus;
    int m_dropped = 0;
    int m_accepts = 0;

    int m_fd = -1;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::chrono::microseconds m_silence{0};
    std::chrono::microseconds m_characterTime{0};
    std::thread m_thread;
};

} // namespace tolmsim
