// The failures of the Modbus layer as exceptions of the common tree, the texts of the standard
// Modbus exception codes, and the one function that turns a frame's final state back into the
// exception a synchronous caller receives. Stateless; any thread.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusFrame.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Modbus {

// Base of the Modbus failures; never thrown as such.
class ModbusException : public UtilsCpp::ExceptionRoot {
protected:
    ModbusException(std::string_view message, int code, const char* tag) : ExceptionRoot(message, code, tag) {}
};

// "Invalid CRC for Modbus frame", code 30050 (EWMALFORMED).
class InvalidCrcException : public ModbusException {
public:
    InvalidCrcException();
};

// "Unexpected Modbus frame received " and the detail, code 30020 (EWSTATE). Without a detail
// the text has no trailing blank.
class UnexpectedFrameException : public ModbusException {
public:
    UnexpectedFrameException();
    explicit UnexpectedFrameException(std::string_view detail);
};

// "Modbus TCP connection has failed " and the detail (the peer), with the I/O code of the
// failed connect. Without a detail: no trailing blank.
class TcpConnectionFailureException : public ModbusException {
public:
    explicit TcpConnectionFailureException(int code);
    TcpConnectionFailureException(std::string_view detail, int code);
};

// "Modbus exception response received " and the detail; the code is the Modbus exception code.
class ErrorResponseException : public ModbusException {
public:
    ErrorResponseException(std::string_view detail, int code);
};

// The text of a Modbus exception code; `function` (the request's function code, or -1) only
// completes "Illegal function". A function above 255 is asserted.
std::string GetExceptionCodeMsg(uint8_t code, int function);

// Throws what stands for `error`: UtilsCpp::TimeoutException, InvalidCrcException,
// ErrorResponseException, UnexpectedFrameException, TcpConnectionFailureException,
// UtilsCpp::SocketClosedException or UtilsCpp::SystemException; returns for MODBUSE_PENDING,
// MODBUSE_OK and any value above MODBUSE_OTHER_ERROR.
void ThrowModbusException(ModbusError error, uint8_t exceptionCode, int function);

} // namespace Modbus
