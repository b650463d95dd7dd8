// A pseudo-terminal pair standing in for a serial line: the code under test opens the slave by
// its name as it would open "/dev/ttymxc1", and the test plays the device on the master side.
//
// The helper keeps a descriptor of the slave open for its whole life, so that the master never
// sees a hang-up while the port under test is closed and opened again.
//
// A pty forces 8 data bits and no parity on its attributes: speed, stop bits, odd parity and
// RTS/CTS read back as set, the character size and the parity-enable bit do not.
#pragma once

#include <string>
#include <termios.h>

namespace tolmtest {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The slave's path ("/dev/pts/N").
    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    // Writes all bytes to the master side (what the device sends).
    void send(const std::string& bytes) const;
    // What reached the master side (what the port sent) within the time limit: stops after
    // quietMs without a new byte, or when maxBytes were read.
    std::string receive(unsigned timeoutMs, unsigned quietMs = 50, size_t maxBytes = 65536) const;
    // The line's attributes as tcgetattr reads them on the slave.
    struct termios slaveAttributes() const;
    // Whether input waits on the slave side (what the port under test would read) within the
    // time limit; the input is left there.
    bool waitSlaveReadable(unsigned timeoutMs) const;
    // The device goes away: the master side closes, so the slave sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace tolmtest
