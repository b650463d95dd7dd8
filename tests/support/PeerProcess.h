// A peer program of a test (a server on loopback), started in the background and always
// stopped: the destructor terminates it, waits a bounded time, kills it if it lingers and reaps
// it. The child also dies with the test process (parent-death signal), so a crashed test leaves
// no server behind.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolmtest {

class PeerProcess {
public:
    // Starts `program` (an absolute path) with `args`. Its standard error, and its standard output
    // unless `pipeStdout`, go to `logPath`. A missing program throws std::runtime_error naming the
    // Debian package that brings it; so does a program that cannot be started.
    PeerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
                const std::string& package, bool pipeStdout);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    const std::string& package() const { return m_package; }
    // False once the program has ended (it is then reaped).
    bool running();
    // One line of the program's standard output (pipeStdout), without its line feed; throws when
    // none came within the limit or the program ended first.
    std::string readLine(unsigned timeoutMs);
    // The port a peer prints as its first line, once it accepts connections there; throws naming
    // `what` and the package when the line is no port.
    uint16_t readPortAndWait(const std::string& what, unsigned timeoutMs);
    // Waits until the log file holds `marker`, then returns the log's text from the marker's
    // line on; throws when the limit passes or the program ends first.
    std::string waitLog(const std::string& marker, unsigned timeoutMs);
    // Waits until a TCP connection to 127.0.0.1:port succeeds; throws after the limit or when the
    // program ended.
    void waitAccepting(uint16_t port, unsigned timeoutMs);
    // The log file's text.
    std::string log() const;

private:
    [[noreturn]] void fail(const std::string& what) const;

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_program;
    std::string m_logPath;
    std::string m_package;
    std::string m_pending;
};

} // namespace tolmtest
