// A serial device of the board as an object: the base library's serial port with its statuses
// turned into exceptions whose message names the operation and the device.
//
// Every serial field bus and the modem's AT-command ports are read through it. Three fault
// simulations make the port behave as if the device did not answer, as if the line failed, or as
// if every reply arrived corrupted; they are off at construction and switched only through their
// setters.
//
// The object has no lock: one thread at a time uses a port (its owner serialises its users).
#pragma once

#include "foundation/base/SerialPort.h"

#include <string>
#include <string_view>

namespace UtilsCpp {

class SerialPort {
public:
    // path must end on a NUL character. SystemException (EWINVAL for an empty path, EWNOMEM when the
    // path cannot be copied).
    SerialPort(std::string_view path, int logModule);
    // Closes the port when open; never throws.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const char* GetPath() const { return U_SerialPortGetPath(&m_sp); }
    bool IsOpened() const { return U_SerialPortIsOpened(&m_sp); }
    int GetIOHandle() const { return U_SerialPortGetIOHandle(&m_sp); }

    // Opens the device and, when apply is set, applies the stored configuration (a failed
    // configuration leaves the port closed). IOException: EWALREADY when already open, or the status.
    void Open(bool apply);
    // IOException: EWSTATE when not open, or the status.
    void Close();
    // Validates the configuration, applies it at once when open, then stores it. IOException:
    // EWINVAL for an invalid configuration, or the status of applying it.
    void SetConf(const U_SerialPortConf& conf);
    // Discards the input received and not read yet (the output queue is left alone). IOException.
    void PurgeBuffer();

    // Writes the whole buffer: waits up to timeoutMs until the device takes output. Timeout-
    // Exception (EWTIMEDOUT) when it stops taking output, IOException for other failures.
    void WriteTimed(const void* data, unsigned size, unsigned timeoutMs);
    // Waits up to timeoutMs for the first byte, then reads while bytes keep coming and the buffer
    // is not full; returns the count. TimeoutException when nothing came, IOException otherwise.
    unsigned ReadTimed(void* buf, unsigned bufSz, unsigned timeoutMs);
    // The same into a string of at most maxLength bytes (bytes of value 0 kept).
    // InvalidArgumentException for a maximum length of 0 or 4294967295.
    std::string ReadTimed(unsigned maxLength, unsigned timeoutMs);

    // True when input is waiting (or output possible) before the limit; never throws.
    bool WaitReadableQuietly(unsigned timeoutMs);
    bool WaitWritableQuietly(unsigned timeoutMs);

    // Fault simulations, taking effect at the next operation and kept across Open and Close.
    // I/O errors: reads, writes and purges throw IOException EWIO at once.
    void SetSimIOErrors(bool on) { m_simIOErrors = on; }
    // No response: writes are dropped, reads and readable-waits spend their whole limit and fail.
    void SetSimNoResponse(bool on) { m_simNoResponse = on; }
    // Corrupted response: every byte read comes back as 0x7D.
    void SetSimCorruptedResponse(bool on) { m_simCorruptedResponse = on; }

private:
    void SimulateReadFaults(unsigned timeoutMs) const;
    void ThrowTransferFailure(int status, const char* operation) const;
    void Corrupt(void* buf, size_t count) const;

    U_SerialPort m_sp;
    bool m_simNoResponse = false;
    bool m_simIOErrors = false;
    bool m_simCorruptedResponse = false;
};

// "Thrown in <operation>() for serial port <path>"
std::string GetSerialPortExceptionMsg(const char* operation, const SerialPort& port);

} // namespace UtilsCpp
