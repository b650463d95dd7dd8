/*
 * Starts a program in the background with fork and exec, then lets a test wait for it through its
 * piped output, its log file or its TCP port. Each wait turns its limit into one steady-clock
 * deadline and ends in fail(), which throws with the tail of the log, when the time runs out or
 * the program ends. The child's pid is the shared state: running() clears it once the child is
 * reaped, and the destructor then has nothing left to signal. Output read past the current line is
 * kept for the next call.
 */
#include "support/PeerProcess.h"

#include "support/Loopback.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolmtest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(unsigned ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Never negative, since poll() would take a negative timeout as no limit; less than a whole
// millisecond left counts as 0, that is, expired.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
                         const std::string& package, bool pipeStdout)
    : m_program(program), m_logPath(logPath), m_package(package) {
    if (access(program.c_str(), X_OK) != 0)
        throw std::runtime_error(program + " is missing: install the Debian package " + package);
    // Truncated at each start, so waitLog() cannot match a marker left by an earlier run.
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0)
        throw std::runtime_error("cannot create " + logPath + ": " + strerror(errno));
    int pipeFds[2] = {-1, -1};
    if (pipeStdout && pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(logFd);
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Linux ties this signal to the thread that forked: the peer is killed when that thread
        // ends, even if the process lives on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no signal would ever come; the changed
        // parent pid shows it.
        if (getppid() != parent)
            _exit(126);
        int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0)
            dup2(nullFd, STDIN_FILENO);
        dup2(pipeStdout ? pipeFds[1] : logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        // The copies made by dup2 stay open across exec; whatever else the test process had open
        // is closed here, even without close-on-exec.
        closefrom(3);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Saved at once, as the close() calls below may overwrite errno.
    int forkErr = errno;
    close(logFd);
    if (pipeStdout) {
        // While the parent held the write end, read() would never report the end of the output
        // when the peer exits.
        close(pipeFds[1]);
        m_stdout = pipeFds[0];
    }
    if (pid < 0) {
        // A throwing constructor runs no destructor, so the pipe is closed by hand.
        if (m_stdout >= 0)
            close(m_stdout);
        throw std::runtime_error(std::string("fork: ") + strerror(forkErr));
    }
    m_pid = pid;
}

PeerProcess::~PeerProcess() {
    if (m_stdout >= 0)
        close(m_stdout);
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    auto deadline = DeadlineIn(3000);
    while (Clock::now() < deadline) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

bool PeerProcess::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Once reaped, the pid may be reused by the system; clearing it keeps the destructor from
        // signalling a stranger.
        m_pid = -1;
        return false;
    }
    return true;
}

void PeerProcess::fail(const std::string& what) const {
    std::string text = log();
    // Keeps the end of a long log: of 5000 bytes, those from offset 3000 on.
    if (text.size() > 2000)
        text = "..." + text.substr(text.size() - 2000);
    throw std::runtime_error(m_program + ": " + what + " (Debian package " + m_package + "); its log:\n" + text);
}

uint16_t PeerProcess::readPortAndWait(const std::string& what, unsigned timeoutMs) {
    std::string line = readLine(timeoutMs);
    uint16_t port = 0;
    try {
        int value = std::stoi(line);
        // Thrown into the handler below, so "70000" and "abc" give the same message.
        if (value <= 0 || value > 65535)
            throw std::out_of_range(line);
        port = static_cast<uint16_t>(value);
    } catch (const std::exception&) {
        throw std::runtime_error(what + " printed no port but \"" + line + "\" (Debian package " + m_package + ")");
    }
    // This limit comes on top of timeoutMs, which covers the port line alone.
    waitAccepting(port, 10000);
    return port;
}

std::string PeerProcess::readLine(unsigned timeoutMs) {
    auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
        // Buffered lines are served before the deadline is looked at. If one read brings
        // "1883\nready\n", this call returns "1883" and the next returns "ready" without polling.
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return line;
        }
        if (m_stdout < 0)
            fail("no output");
        pollfd pfd{m_stdout, POLLIN, 0};
        int left = MsLeft(deadline);
        if (left == 0)
            fail("no output line in time");
        int n = poll(&pfd, 1, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A poll that timed out goes round again, and the check of the time left ends the loop.
        if (n <= 0)
            continue;
        char buf[256];
        ssize_t got = read(m_stdout, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        // End of output: a last piece of text without a line feed is not returned as a line.
        if (got <= 0)
            fail("ended before it was ready");
        m_pending.append(buf, static_cast<size_t>(got));
    }
}

std::string PeerProcess::waitLog(const std::string& marker, unsigned timeoutMs) {
    auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
        std::string text = log();
        size_t at = text.find(marker);
        if (at != std::string::npos)
            return text.substr(at);
        if (!running())
            fail("ended before it was ready");
        if (MsLeft(deadline) == 0)
            fail("not ready in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PeerProcess::waitAccepting(uint16_t port, unsigned timeoutMs) {
    auto deadline = DeadlineIn(timeoutMs);
    while (!LoopbackAccepts(port)) {
        if (!running())
            fail("ended before it accepted connections");
        if (MsLeft(deadline) == 0)
            fail("does not accept connections on port " + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string PeerProcess::log() const {
    std::ifstream in(m_logPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace tolmtest
