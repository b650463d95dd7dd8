/*
 * Turns the outcome of a Modbus exchange into exceptions that carry a text, a code and a tag. The
 * constructors fix these for their kind of failure and append the detail where one is given.
 * ThrowModbusException picks the kind from a ModbusError, and for an exception reply it builds the
 * detail with GetExceptionCodeMsg. Nothing is kept between calls.
 */
#include "protocols/modbus/ModbusException.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

namespace Modbus {

namespace {
constexpr const char* kUnexpected = "Unexpected Modbus frame received";
constexpr const char* kTcpFailure = "Modbus TCP connection has failed";

std::string withDetail(const char* message, std::string_view detail) {
    std::string text(message);
    text += ' ';
    text += detail;
    return text;
}
} // namespace

InvalidCrcException::InvalidCrcException()
    : ModbusException("Invalid CRC for Modbus frame", EWMALFORMED, "[InvalidCrcException]") {}

UnexpectedFrameException::UnexpectedFrameException()
    : ModbusException(kUnexpected, EWSTATE, "[UnexpectedFrameException]") {}

UnexpectedFrameException::UnexpectedFrameException(std::string_view detail)
    : ModbusException(withDetail(kUnexpected, detail), EWSTATE, "[UnexpectedFrameException]") {}

TcpConnectionFailureException::TcpConnectionFailureException(int code)
    : ModbusException(kTcpFailure, code, "[TcpConnectionFailureException]") {}

TcpConnectionFailureException::TcpConnectionFailureException(std::string_view detail, int code)
    : ModbusException(withDetail(kTcpFailure, detail), code, "[TcpConnectionFailureException]") {}

ErrorResponseException::ErrorResponseException(std::string_view detail, int code)
    : ModbusException(withDetail("Modbus exception response received", detail), code, "[ErrorResponseException]") {}

// A negative function leaves the number out: code 1 gives "Illegal function" for -1 and "Illegal
// function 43" for 43. Codes without a case, such as 7 or 9, get the default text with their
// number.
std::string GetExceptionCodeMsg(uint8_t code, int function) {
    U_ASSERT(function <= UINT8_MAX);
    switch (code) {
    case 1:
        return function < 0 ? "Illegal function" : "Illegal function " + std::to_string(function);
    case 2:
        return "Illegal data address";
    case 3:
        return "Invalid data value";
    case 4:
        return "Server device failure";
    case 5:
        return "Acknowledge";
    case 6:
        return "Server device busy";
    case 8:
        return "Memory parity error";
    case 10:
        return "Gateway path unavailable";
    case 11:
        return "Gateway target device failed to respond";
    default:
        return "Unstandard exception code " + std::to_string(code);
    }
}

// A normal return does not prove success, since a pending frame returns too; the caller must know
// that the frame is finished. The last two arguments matter for MODBUSE_EXCEPTION alone.
void ThrowModbusException(ModbusError error, uint8_t exceptionCode, int function) {
    switch (error) {
    case MODBUSE_TIMEOUT:
        throw UtilsCpp::TimeoutException(std::string_view());
    case MODBUSE_CRC_ERROR:
        throw InvalidCrcException();
    case MODBUSE_EXCEPTION:
        // Exception code 2 ends as "Modbus exception response received : Illegal data address"
        // with code 2; withDetail adds the blank before the colon.
        throw ErrorResponseException(": " + GetExceptionCodeMsg(exceptionCode, function), exceptionCode);
    case MODBUSE_UNEXPECTED_ANSWER:
        throw UnexpectedFrameException();
    case MODBUSE_TCP_CONNECTION_FAILURE:
        // The ModbusError carries no cause of the failed connect, so the general I/O code is
        // given.
        throw TcpConnectionFailureException(EWIO);
    case MODBUSE_SOCKET_CLOSED:
        throw UtilsCpp::SocketClosedException("Socket closed");
    case MODBUSE_CONGESTION:
    case MODBUSE_OTHER_ERROR:
        throw UtilsCpp::SystemException(getErrorString(error), -1);
    default:
        return; // pending, done, or no state at all: nothing failed
    }
}

} // namespace Modbus
