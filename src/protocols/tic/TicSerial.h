// The TIC input: a raw, receive-only serial port in the fixed TIC character format (7 data bits,
// even parity) at one of the five TIC speeds. It knows nothing of frames; it reads whatever bytes
// came, waiting at most one second.
//
// One thread owns the port: it opens, reads, changes the speed and closes. Another thread stops
// a read or a speed change in progress only through RequestStop, an event polled beside the port:
// the owning thread then closes the descriptor itself, so a descriptor number is never closed
// while the owner may still use it (nor after the system gave it to someone else).
//
// Every failure is reported twice: a line on the standard error stream and an exception. A port
// that cannot be opened or set up prints its line once until an open or a set-up succeeds: the
// caller that tries again says how it goes.
#pragma once

#include "foundation/base/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <termios.h>

namespace tic {

// The errno value behind a failure of the port, 0 when none; the text stays the short one.
class TicSerialFailure : public std::runtime_error {
public:
    explicit TicSerialFailure(const std::string& what, int error = 0) : std::runtime_error(what), m_error(error) {}
    int error() const { return m_error; }
    // The text followed by the system's reason when there is one: "tcsetattr failed: Invalid argument".
    std::string reason() const;

private:
    int m_error;
};

// The device could not be opened. Not a kind of TicSerialError: callers catch it first.
class TicSerialOpenError : public TicSerialFailure {
public:
    using TicSerialFailure::TicSerialFailure;
};

// Any other failure of the port: attributes, speed, read, not open.
class TicSerialError : public TicSerialFailure {
public:
    using TicSerialFailure::TicSerialFailure;
};

class TicSerial {
public:
    // How the attributes reach the line: tcsetattr by default. A pty keeps neither the character
    // size nor the parity, so tests check the TIC format on what is handed over here.
    using AttributeSetter = std::function<int(int fd, int optionalActions, const struct termios& attributes)>;

    // The bytes a read takes at most when a speed change discards what came meanwhile.
    static constexpr size_t kDiscardSize = 512;
    // The longest a read waits for a first byte (VTIME 10, tenths of a second).
    static constexpr int kReadTimeoutMs = 1000;

    // Closed. std::runtime_error when the stop event cannot be made.
    explicit TicSerial(AttributeSetter setAttributes = {});
    virtual ~TicSerial();
    TicSerial(const TicSerial&) = delete;
    TicSerial& operator=(const TicSerial&) = delete;

    // Opens the device read-only at 1200 baud, 7 data bits, even parity, raw. An open port is
    // closed first ("Device already opened, close it"). TicSerialOpenError "Failed to open serial
    // port" (the errno line printed once until an open succeeds); TicSerialError "tcgetattr
    // failed", "cfsetospeed failed", "tcsetattr failed" with the port left open. A stop requested
    // while the port was closed is forgotten.
    void Open(const std::string& device);
    // One read of at most *size bytes: returns the count (also stored in *size) as soon as a byte
    // is there, 0 after a second without any. TicSerialError "Serial port not opened" when closed
    // or stopped (a stop closes the port), "failed to read data" when the read fails.
    unsigned Read(uint8_t* buffer, unsigned* size);
    // Changes the speed (1200, 2400, 4800, 9600 or 19200), keeping every other attribute, then
    // throws away what the line held and what comes within the next read (up to a second).
    // TicSerialError "Serial port not opened", "tcgetattr failed", "cfsetospeed failed",
    // "tcsetattr failed"; std::invalid_argument "speed argument invalid" (nothing changed);
    // std::runtime_error "tcflush failed".
    void SetBaudrate(int baudrate);
    // Closes the port; the result of close, -1 when it was closed already. Owning thread only.
    int Close();
    // Any thread: the read or speed change in progress, or the next one, closes the port and
    // fails with "Serial port not opened". Returns at once.
    void RequestStop();

    bool IsOpen() const { return m_fd.load() != -1; }
    const std::string& Device() const { return m_device; }

private:
    // Waits up to a second for input; false on time-out. A stop closes the port and throws.
    bool WaitInput();
    [[noreturn]] void ThrowNotOpened() const;
    // The standard-error line and the exception of a failed set-up step, with errno as it was.
    [[noreturn]] void ThrowSetupError(const char* line, const char* what, int error);
    int SetAttributes(const struct termios& attributes);

    std::atomic<int> m_fd{-1};
    std::string m_device;
    bool m_openErrorReported = false;
    bool m_setupErrorReported = false;
    AttributeSetter m_setAttributes;
    U_Event m_stopEvent;
};

} // namespace tic
