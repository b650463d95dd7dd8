// The register rules every Modbus part shares: the function codes of a register type, whether a
// type counts bits, how many registers or bits a variable occupies, the largest count one
// function code carries, and the V1 names of the variable types.
//
// Free functions of no state (the name table is built before main and only read): any thread.
// Register types, variable types and function codes outside their ranges are the caller's
// programming errors: reported by assertion, then UtilsCpp::InvalidArgumentException (30003).
#pragma once

#include "devices/model/DefVariable2.h"
#include "devices/model/VariableType.h"
#include "protocols/modbus/ModbusFrame.h"

#include <cstdint>
#include <string>

namespace Modbus {

// Modbus application protocol limits, widened where the gateway's devices allow it: a read of
// coils or discrete inputs carries up to 2008 bits (251 data bytes) instead of 2000, a write of
// coils 1976 bits instead of 1968; registers keep 125 per read and 123 per write.
constexpr uint16_t kMaxReadBits = 2008;
constexpr uint16_t kMaxReadRegisters = 125;
constexpr uint16_t kMaxWriteBits = 1976;
constexpr uint16_t kMaxWriteRegisters = 123;
// A STRING variable holds 1 to 250 bytes (125 registers, one read).
constexpr int64_t kMaxStringBytes = 250;

// The V1 name of a variable type ("U8"...); "" for a value outside the fifteen types.
std::string toString(Common::VariableType2 type);

// 1 for coils, 2 discrete inputs, 3 holding registers, 4 input registers; throws otherwise.
ModbusFunctionCode getReadFunctionCodeForRegisterType(RegisterType type);
// Coils: 15 (never 5). Holding registers: 6 for one-register types (U8, U16, I8, I16, BITS) unless
// `forceMultiple`, else 16. Discrete and input registers: MODBUS_UNKNOWN (not writable). Throws
// for another register type or a variable type above 14.
ModbusFunctionCode getWriteFunctionCodeForRegisterType(RegisterType type, Common::VariableType2 variableType,
                                                       bool forceMultiple);
// True for coils and discrete inputs.
bool isRegisterTypeRelativeToBits(RegisterType type);
// The bits (coils, discrete inputs) or registers (holding, input) a variable occupies. Throws for
// a bit table variable that is not BITS or has 0 or more than 2008 bits, a STRING outside 1 to
// 250 bytes, or a type above 14. A BITS geometry that runs past its register is only asserted.
uint16_t getRequestedNbOfRegistersOrBitsForVariableType(RegisterType type, Common::VariableType2 variableType,
                                                        int64_t size, int64_t startBit, int64_t numberOfBits);
// 2008 for 1 and 2, 125 for 3 and 4, 1 for 5 and 6, 1976 for 15, 123 for 16; throws otherwise.
uint16_t getMaxNbOfRegistersOrBitsForFunctionCode(ModbusFunctionCode code);

} // namespace Modbus
