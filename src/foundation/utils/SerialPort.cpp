#include "foundation/utils/SerialPort.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

#include <cstring>
#include <memory>
#include <new>

namespace UtilsCpp {
namespace {

constexpr const char* kSimulationMsg = "Simulation d'erreurs IO";
constexpr unsigned char kCorruptedByte = 0x7D;
// Short replies (the modem's AT answers) are read through a buffer on the stack.
constexpr size_t kFixedReadBufferSize = 1024;

std::shared_ptr<char[]> AllocateReadBuffer(size_t size) {
    char* buf = new (std::nothrow) char[size];
    if (buf == nullptr)
        throw NoMemException("MakeSharedForArray", __FILE__, __LINE__);
    return std::shared_ptr<char[]>(buf);
}

} // namespace

std::string GetSerialPortExceptionMsg(const char* operation, const SerialPort& port) {
    std::string msg;
    msg.reserve(64);
    msg += "Thrown in ";
    msg += operation;
    msg += "() for serial port ";
    const char* path = port.GetPath();
    msg += path != nullptr ? path : "";
    return msg;
}

SerialPort::SerialPort(std::string_view path, int logModule) {
    U_ASSERT(IsNullTerminated(path));
    // A view that does not end on a NUL goes down as a terminated copy rather than overrun.
    std::string copy;
    int ret = U_SerialPortInit(&m_sp, Internal::TerminatedText(path, copy), logModule);
    if (ret != 0) {
        (void)U_SerialPortClean(&m_sp); // the init failure is what to report
        throw SystemException(GetStdExceptionMsg("SerialPort", __FILE__, __LINE__), ret);
    }
}

SerialPort::~SerialPort() {
    int ret = U_SerialPortClean(&m_sp);
    U_ASSERT(ret == 0);
}

void SerialPort::Open(bool apply) {
    int ret = U_SerialPortOpen(&m_sp, apply);
    if (ret != 0)
        throw IOException(GetSerialPortExceptionMsg("Open", *this), ret);
}

void SerialPort::Close() {
    int ret = U_SerialPortClose(&m_sp);
    if (ret != 0)
        throw IOException(GetSerialPortExceptionMsg("Close", *this), ret);
}

void SerialPort::SetConf(const U_SerialPortConf& conf) {
    int ret = U_SerialPortSetConf(&m_sp, &conf);
    if (ret != 0)
        throw IOException(GetSerialPortExceptionMsg("SetConf", *this), ret);
}

void SerialPort::PurgeBuffer() {
    if (m_simIOErrors)
        throw IOException(kSimulationMsg, EWIO);
    int ret = U_SerialPortPurgeBuffer(&m_sp);
    if (ret != 0)
        throw IOException(GetSerialPortExceptionMsg("PurgeBuffer", *this), ret);
}

void SerialPort::WriteTimed(const void* data, unsigned size, unsigned timeoutMs) {
    if (m_simIOErrors)
        throw IOException(kSimulationMsg, EWIO);
    if (m_simNoResponse)
        return;
    size_t written = 0;
    int ret = U_SerialPortWriteTimed(&m_sp, data, size, &written, timeoutMs);
    if (ret != 0)
        ThrowTransferFailure(ret, "WriteTimed");
    U_ASSERT(written == size);
}

unsigned SerialPort::ReadTimed(void* buf, unsigned bufSz, unsigned timeoutMs) {
    SimulateReadFaults(timeoutMs);
    size_t nread = 0;
    int ret = U_SerialPortReadTimed(&m_sp, buf, bufSz, &nread, timeoutMs);
    if (ret != 0)
        ThrowTransferFailure(ret, "ReadTimed");
    Corrupt(buf, nread);
    return static_cast<unsigned>(nread);
}

std::string SerialPort::ReadTimed(unsigned maxLength, unsigned timeoutMs) {
    SimulateReadFaults(timeoutMs);
    if (maxLength == 0 || maxLength == 0xFFFFFFFFu)
        throw InvalidArgumentException(GetStdExceptionMsg("ReadTimed", __FILE__, __LINE__));

    size_t size = static_cast<size_t>(maxLength) + 1; // room for the NUL of the library
    char fixed[kFixedReadBufferSize];
    std::shared_ptr<char[]> allocated;
    char* buf = fixed;
    if (size > kFixedReadBufferSize) {
        allocated = AllocateReadBuffer(size);
        buf = allocated.get();
    }

    size_t nread = 0;
    int ret = U_SerialPortReadTimedStr(&m_sp, buf, size, &nread, timeoutMs);
    if (ret != 0)
        ThrowTransferFailure(ret, "ReadTimed");
    U_ASSERT(nread <= maxLength);
    if (nread > maxLength)
        nread = maxLength;
    Corrupt(buf, nread);
    return std::string(buf, nread);
}

bool SerialPort::WaitReadableQuietly(unsigned timeoutMs) {
    if (m_simNoResponse) {
        U_Sleep(timeoutMs);
        return false;
    }
    int ret = 0;
    bool b = U_SerialPortWaitReadable(&m_sp, timeoutMs, &ret);
    U_ASSERT(b || ret == EWTIMEDOUT);
    return b;
}

bool SerialPort::WaitWritableQuietly(unsigned timeoutMs) {
    int ret = 0;
    bool b = U_SerialPortWaitWritable(&m_sp, timeoutMs, &ret);
    U_ASSERT(b || ret == EWTIMEDOUT);
    return b;
}

// I/O errors first, then no response; a silent device is never read.
void SerialPort::SimulateReadFaults(unsigned timeoutMs) const {
    if (m_simIOErrors)
        throw IOException(kSimulationMsg, EWIO);
    if (m_simNoResponse) {
        U_Sleep(timeoutMs);
        throw TimeoutException(kSimulationMsg);
    }
}

void SerialPort::ThrowTransferFailure(int status, const char* operation) const {
    if (status == EWTIMEDOUT)
        throw TimeoutException(GetSerialPortExceptionMsg(operation, *this));
    throw IOException(GetSerialPortExceptionMsg(operation, *this), status);
}

void SerialPort::Corrupt(void* buf, size_t count) const {
    if (m_simCorruptedResponse && count > 0)
        memset(buf, kCorruptedByte, count);
}

} // namespace UtilsCpp
