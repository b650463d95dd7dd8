// How a numeric value of each variable kind is laid out in the register map of the logger's own
// Modbus slave (big-endian; an 8-bit value takes one register, its first byte 0) and which byte
// patterns mean "no valid value" there and in SunSpec.
//
// The patterns are built once, safely against concurrent first calls, and never change: any
// thread may call these functions.
#pragma once

#include "devices/model/VariableType.h"

#include <vector>

namespace si {

using BinBuffer = std::vector<unsigned char>;

// The not-valid pattern of the kind; a value outside the kinds is asserted and gives no bytes.
const BinBuffer& getInvalidValueForModbusSlave(Common::VariableType2 kind);
// The SunSpec not-implemented pattern of the kind, or nullptr for U8, I8, STRING, IP, IPV6, MAC.
const BinBuffer* getInvalidValueForSunSpec(Common::VariableType2 kind);

// The value encoded for the register map: 2 bytes for U8, I8, U16, I16, BITS, 4 for U32, I32,
// F32 and 8 for U64, I64, F64. For the integer kinds and BITS, NaN and a value out of the
// kind's range give the kind's not-valid pattern (a negative value gives 0 for the unsigned
// kinds); F32 and F64 write every value, NaN and infinities included.
// Throws UtilsCpp::InvalidArgumentException for a kind that is neither numeric nor BITS.
BinBuffer getModbusSlaveBinBufferFromNumericValue(double value, Common::VariableType2 kind);

// The register-map bytes decoded as a number. A not-valid pattern decodes to its number.
// Throws UtilsCpp::InvalidArgumentException for a kind that is neither numeric nor BITS, and
// si::UnexpectedDataSizeException when `size` is not the kind's size in the register map.
double getNumericValueFromModbusSlaveBinBuffer(const unsigned char* buffer, unsigned int size,
                                               Common::VariableType2 kind);

} // namespace si
