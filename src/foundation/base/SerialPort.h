// Serial ports: a Linux serial device held as a raw, non-blocking descriptor, its line
// configuration (speed, character format, parity, stop bits, flow control), its electrical mode
// (RS-232 or RS-485 on two or four wires), and timed reads and writes.
//
// The timing of the reads frames the replies of the field buses: a read waits a bounded time for
// the first byte and then gathers bytes as long as they keep coming (see IOGeneric.h).
//
// The record has no lock: one thread at a time uses a port.
#pragma once

#include <cstddef>
#include <cstdint>

struct termios;

// Electrical modes of a line.
constexpr uint32_t U_SP_MODE_RS232 = 0;
constexpr uint32_t U_SP_MODE_RS485_2W = 1; // half duplex: RTS switches the line driver on while sending
constexpr uint32_t U_SP_MODE_RS485_4W = 2; // full duplex: the receiver stays on while sending

constexpr uint32_t U_PARITY_NONE = 0;
constexpr uint32_t U_PARITY_ODD = 1;
constexpr uint32_t U_PARITY_EVEN = 2;
constexpr uint32_t U_PARITY_EOL = 3; // first invalid value

constexpr uint8_t SP_DATA_BITS_MIN = 5;
constexpr uint8_t SP_DATA_BITS_MAX = 8;

constexpr uint32_t U_SP_SPEED_MIN = 1200;
constexpr uint32_t U_SP_SPEED_MAX = 460800;

// The configuration of one line.
struct U_SerialPortConf {
    uint32_t mode;         // U_SP_MODE_...
    uint32_t speed;        // bits per second, one of the standard rates 1200..460800
    uint8_t dataBits;      // 5..8
    uint32_t parity;       // U_PARITY_NONE, U_PARITY_ODD, U_PARITY_EVEN
    uint8_t twoStopBits;   // false: one stop bit
    uint8_t hwFlowControl; // RTS/CTS handshake
};

// RS-232, 115200 bits per second, 8 data bits, no parity, one stop bit, no flow control.
extern const U_SerialPortConf U_SerialPortConfPrototypeDefault;

// One port, owned by the caller (usually inside UtilsCpp::SerialPort).
struct U_SerialPort {
    char* path;            // copy of the device path, owned by the record
    int logModule;         // module on which applied configurations are logged; negative: not logged
    int fd;                // the open device, -1 while closed
    U_SerialPortConf conf; // stored configuration, applied at open time when asked
};

// All operations return a status unless said otherwise: EWINVAL for a null record, EWSTATE for an
// operation that needs an open port on a closed one.

// Zeroes the record, copies the path, sets the default configuration and the log module.
// EWINVAL for a null or empty path; EWNOMEM when the path cannot be copied.
[[nodiscard]] int U_SerialPortInit(U_SerialPort* sp, const char* path, int logModule);

// Closes the descriptor when open and frees the path copy. The record is released even when the
// close reports a failure (Linux frees the descriptor anyway); that failure's errno is returned.
[[nodiscard]] int U_SerialPortClean(U_SerialPort* sp);

// Opens the path (read-write, not as controlling terminal, non-blocking, close-on-exec). With
// apply set, applies the stored configuration and, when that fails, closes the device again and
// returns the configuration's status. EWALREADY when already open; errno when the open fails.
[[nodiscard]] int U_SerialPortOpen(U_SerialPort* sp, bool apply);

// Closes the descriptor. EWSTATE when not open; errno when close reports a failure (the descriptor
// is released all the same: retrying a close could hit a descriptor opened since).
[[nodiscard]] int U_SerialPortClose(U_SerialPort* sp);

// True when open; false for a null record.
bool U_SerialPortIsOpened(const U_SerialPort* sp);

// EWINVAL for an invalid configuration. On an open port applies it first and returns that status
// on failure without storing it; then stores it.
[[nodiscard]] int U_SerialPortSetConf(U_SerialPort* sp, const U_SerialPortConf* conf);

// Speed 1200..460800, data bits 5..8, parity and mode 0..2; the flags are not checked. False for
// null.
bool U_SerialPortConfIsValid(const U_SerialPortConf* conf);
// True for a speed a line can be set to: one of the standard rates 1200..460800.
bool U_SerialPortSpeedIsStandard(uint32_t bps);

// Builds the terminal attributes of a configuration on the attributes read from the device: raw
// mode, VMIN and VTIME 0, control flags from the configuration alone, input and output speed.
// 0; EWINVAL for a null argument or an invalid configuration; EINVAL for a speed that is not one of
// the standard rates. This is the step of applying a configuration that does no I/O.
[[nodiscard]] int U_SerialPortConfToTermios(const U_SerialPortConf* conf, struct termios* tio);

// True when input (or room for output) is there within the limit; false with *err (may be null)
// set to EWTIMEDOUT on time-out, EWSTATE when closed, EWINVAL for a null record, or the wait's status.
bool U_SerialPortWaitReadable(U_SerialPort* sp, uint32_t timeoutMs, int* err);
bool U_SerialPortWaitWritable(U_SerialPort* sp, uint32_t timeoutMs, int* err);

// Writes everything: waits up to timeoutMs until the device takes output, then at most
// min(timeoutMs, 10) ms per further chunk. 0 with the whole size, else the failing status (EWTIMEDOUT
// when the device stopped taking output) with the count written so far.
[[nodiscard]] int U_SerialPortWriteTimed(U_SerialPort* sp, const void* buf, size_t size, size_t* nwritten,
                                         uint32_t timeoutMs);

// Waits up to timeoutMs for the first byte, then reads while more comes within min(timeoutMs, 10)
// ms and the buffer is not full. 0 with the count once anything was read; else the status of the
// first wait (EWTIMEDOUT) or of the read.
[[nodiscard]] int U_SerialPortReadTimed(U_SerialPort* sp, void* buf, size_t size, size_t* nread, uint32_t timeoutMs);

// As U_SerialPortReadTimed with an inter-character limit timeout2: 65535 selects the default
// min(timeout1, 10), 0 returns after the first read; timeout2 <= timeout1 is asserted.
[[nodiscard]] int U_SerialPortReadTimedEx(U_SerialPort* sp, void* buf, size_t size, size_t* nread, uint32_t timeout1,
                                          uint16_t timeout2);

// U_SerialPortReadTimed of at most size - 1 bytes, then a NUL after them (bytes of value 0 may be
// among them: use the count). size < 2 gives EWINVAL; nread may be null.
[[nodiscard]] int U_SerialPortReadTimedStr(U_SerialPort* sp, char* buf, size_t size, size_t* nread, uint32_t timeoutMs);

// Discards the input received and not yet read (the output queue is left alone). errno on failure.
[[nodiscard]] int U_SerialPortPurgeBuffer(U_SerialPort* sp);

// State of the CTS input: 1 asserted, 0 otherwise; 0 with *err (may be null) set to errno when
// the modem-status query fails, EWSTATE when closed, EWINVAL for a null record.
int U_SerialPortGetCts(U_SerialPort* sp, int* err);

// The path copy; null for a null record.
const char* U_SerialPortGetPath(const U_SerialPort* sp);

// The descriptor, for a multi-descriptor wait of the same thread; -1 when closed or null.
int U_SerialPortGetIOHandle(const U_SerialPort* sp);

// Texts of the web and REST pages: modes "rs232", "rs485_2", "rs485_4"; parities "none", "odd",
// "even". ToStr gives null for a value above 2; FromStr compares exactly (case-sensitive) and
// gives 3 for null or any other text.
const char* U_ModeToStr(uint32_t mode);
uint32_t U_ModeFromStr(const char* text);
const char* U_ParityToStr(uint32_t parity);
uint32_t U_ParityFromStr(const char* text);
