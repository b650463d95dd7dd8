#include "protocols/tic/TicSerial.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tic {

std::string TicSerialFailure::reason() const {
    return m_error == 0 ? std::string(what()) : std::string(what()) + ": " + strerror(m_error);
}

namespace {

using Clock = std::chrono::steady_clock;

// The five speeds of the TIC line, and only those.
bool SpeedCode(int baudrate, speed_t* code) {
    switch (baudrate) {
    case 1200:
        *code = B1200;
        return true;
    case 2400:
        *code = B2400;
        return true;
    case 4800:
        *code = B4800;
        return true;
    case 9600:
        *code = B9600;
        return true;
    case 19200:
        *code = B19200;
        return true;
    default:
        return false;
    }
}

// The TIC character format on top of raw mode: 7 data bits, even parity, modem lines ignored, no
// hardware flow control; a read returns at the first byte or after a second without any. The
// receiver is switched on explicitly: the port only ever receives.
void SetTicFormat(struct termios& attributes) {
    cfmakeraw(&attributes);
    attributes.c_cflag &= ~(CSIZE | PARODD | CRTSCTS);
    attributes.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
    attributes.c_cc[VMIN] = 0;
    attributes.c_cc[VTIME] = TicSerial::kReadTimeoutMs / 100;
}

} // namespace

TicSerial::TicSerial(AttributeSetter setAttributes) : m_setAttributes(std::move(setAttributes)) {
    if (U_EventInit(&m_stopEvent, 0) != 0)
        throw std::runtime_error("TIC port: no stop event");
}

TicSerial::~TicSerial() {
    Close();
    (void)U_EventClean(&m_stopEvent);
}

void TicSerial::Open(const std::string& device) {
    if (m_fd.load() != -1) {
        std::cerr << "Device already opened, close it" << std::endl;
        Close();
    }
    (void)U_EventReset(&m_stopEvent);
    // Without O_NONBLOCK an open may wait for the carrier of a line that has none.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (!m_openErrorReported)
            std::cerr << "Failed to open serial port error: " << err << ": " << strerror(err) << std::endl;
        m_openErrorReported = true;
        throw TicSerialOpenError("Failed to open serial port", err);
    }
    m_fd.store(fd);
    m_openErrorReported = false;
    m_device = device;

    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowSetupError("fcntl failed with ", "fcntl failed", errno);
    struct termios attributes;
    if (tcgetattr(fd, &attributes) != 0)
        ThrowSetupError("tcgetattr failed with ", "tcgetattr failed", errno);
    if (cfsetispeed(&attributes, B1200) != 0)
        ThrowSetupError("cfsetospeed error ", "cfsetospeed failed", errno);
    SetTicFormat(attributes);
    if (SetAttributes(attributes) != 0)
        ThrowSetupError("tcsetattr error ret: ", "tcsetattr failed", errno);
    m_setupErrorReported = false;
}

unsigned TicSerial::Read(uint8_t* buffer, unsigned* size) {
    if (m_fd.load() == -1)
        ThrowNotOpened();
    if (!WaitInput()) {
        *size = 0;
        return 0;
    }
    const ssize_t n = ::read(m_fd.load(), buffer, *size);
    // A line that hung up reads as ready with nothing in it; counting that as "no byte" would
    // make the reader spin instead of wait.
    if (n < 0 || (n == 0 && *size > 0)) {
        std::cerr << "Failed to read data " << (n < 0 ? errno : EIO) << std::endl;
        throw TicSerialError("failed to read data");
    }
    *size = static_cast<unsigned>(n);
    return *size;
}

void TicSerial::SetBaudrate(int baudrate) {
    const int fd = m_fd.load();
    if (fd == -1)
        ThrowNotOpened();
    struct termios attributes;
    if (tcgetattr(fd, &attributes) != 0)
        ThrowSetupError("tcgetattr failed with ", "tcgetattr failed", errno);
    speed_t code;
    if (!SpeedCode(baudrate, &code))
        throw std::invalid_argument("speed argument invalid");
    if (cfsetispeed(&attributes, code) != 0)
        ThrowSetupError("cfsetospeed error ", "cfsetospeed failed", errno);
    if (SetAttributes(attributes) != 0)
        ThrowSetupError("tcsetattr error ret: ", "tcsetattr failed", errno);
    m_setupErrorReported = false;
    if (tcflush(fd, TCIFLUSH) != 0) {
        std::cerr << "tcflush failed with " << errno << std::endl;
        throw std::runtime_error("tcflush failed");
    }
    int dtr = TIOCM_DTR;
    (void)ioctl(fd, TIOCMBIS, &dtr);
    (void)ioctl(fd, TIOCMBIC, &dtr);
    // What was on its way at the old speed is still arriving: one more read throws it away.
    uint8_t scratch[kDiscardSize];
    if (WaitInput())
        (void)!::read(fd, scratch, sizeof scratch);
}

int TicSerial::Close() {
    const int fd = m_fd.exchange(-1);
    if (fd == -1)
        return -1;
    return ::close(fd);
}

void TicSerial::RequestStop() {
    (void)U_EventSignalAll(&m_stopEvent);
}

bool TicSerial::WaitInput() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fds[2] = {{m_fd.load(), POLLIN, 0}, {U_EventGetWaitHandle(&m_stopEvent), POLLIN, 0}};
        const int n = poll(fds, 2, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if ((fds[1].revents & POLLIN) != 0) {
            (void)U_EventReset(&m_stopEvent);
            Close();
            ThrowNotOpened();
        }
        if (n < 0) {
            std::cerr << "Failed to read data " << errno << std::endl;
            throw TicSerialError("failed to read data");
        }
        return n > 0;
    }
}

void TicSerial::ThrowSetupError(const char* line, const char* what, int error) {
    if (!m_setupErrorReported)
        std::cerr << line << error << std::endl;
    m_setupErrorReported = true;
    throw TicSerialError(what, error);
}

void TicSerial::ThrowNotOpened() const {
    std::cerr << "Serial port not opened" << std::endl;
    throw TicSerialError("Serial port not opened");
}

int TicSerial::SetAttributes(const struct termios& attributes) {
    const int fd = m_fd.load();
    if (m_setAttributes)
        return m_setAttributes(fd, TCSANOW, attributes);
    return tcsetattr(fd, TCSANOW, &attributes);
}

} // namespace tic
