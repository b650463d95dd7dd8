// How a numeric value of each variable kind is laid out in the register map of the logger's own
// Modbus slave (big-endian; an 8-bit value takes one register, its first byte 0) and which byte
// patterns mean "no valid value" there and in SunSpec.
//
// The patterns are built once, safely against concurrent first calls, and never change: any
// thread may call these functions.
#pragma once

#include "devices/model/VariableType.h"
#include "foundation/base/Assert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace si {

using BinBuffer = std::vector<unsigned char>;

// The not-valid pattern of the kind; a value outside the kinds is asserted and gives no bytes.
const BinBuffer& getInvalidValueForModbusSlave(Common::VariableType2 kind);
// The SunSpec not-implemented pattern of the kind, or nullptr for U8, I8, STRING, IP, IPV6, MAC.
// BITS has FF FF: a bit-field register that reads FF FF is not implemented (the reading of a
// register bit field applies it), and the slave serves FF FF for a field without a value.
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
// Inline: a decode is a load and a byte swap, which a call and the kind's dispatch would
// outweigh several times over.
double getNumericValueFromModbusSlaveBinBuffer(const unsigned char* buffer, unsigned int size,
                                               Common::VariableType2 kind);

// The double a single-precision reading stands for: the one nearest the float's shortest decimal
// text (229.1f, widened exactly 229.10000610351562, gives 229.1), so that files and documents
// carry the digits the device meant. Rounded back to single precision it is the same float, so
// the slave and a write give the device's bits again. NaN and the infinities pass as they are.
// A whole number below ten million (a counter, most readings) is its own decimal, at once; any
// other float goes through floatAsDecimalOfText, which gives the same for every float.
double floatAsDecimalOfText(float f);
inline double floatAsDecimal(float f) {
    const double exact = f;
    // Below ten million a whole float fits an int32: the cast tells a whole number without a call.
    if (exact > -1e7 && exact < 1e7 && static_cast<double>(static_cast<int32_t>(exact)) == exact)
        return exact;
    return floatAsDecimalOfText(f);
}

// The single nearest x, as IEEE rounding gives it: a finite x beyond FLT_MAX but below the
// midpoint to the next power of two (3.4028235e38, FLT_MAX's own decimal, is one) is FLT_MAX, and
// only beyond it the infinity of its sign. NaN and the infinities pass as they are.
float nearestFloat(double x);

// A quotient worked out in binary floating point lands a hair beside the whole number it stands
// for (33.3 / 0.1 is 332.99999999999994): within a relative 1e-12 of a whole number it is that
// number, so that the truncation of a write to an integer register does not lose a step. The
// bound is far above the few units in the last place that a decimal value, a decimal coefficient
// and a division cost, and far below any fraction a user means (4294967295.5 stays a fraction).
// Any other value (a true fraction, NaN, an infinity) is returned as it is.
inline double snapToWhole(double x) {
    const double whole = std::nearbyint(x);
    if (!std::isfinite(x) || whole == x)
        return x;
    const double scale = std::fabs(x) > 1.0 ? std::fabs(x) : 1.0;
    return std::fabs(x - whole) <= 1e-12 * scale ? whole : x;
}

namespace encoding_detail {

[[noreturn, gnu::cold]] void throwUnexpectedSize(unsigned expected, unsigned size);
[[noreturn, gnu::cold]] void throwNotNumeric();

// Libraries are built for size, which would keep these helpers as calls: inlined by force.
#define TOLM_ENCODING_INLINE [[gnu::always_inline]] inline

// `N` bytes (2, 4 or 8), most significant first. Spelt as a load and a byte swap: a build for size
// keeps a byte loop as a loop.
template <unsigned N> TOLM_ENCODING_INLINE uint64_t loadBig(const unsigned char* in) {
    static_assert(N == 2 || N == 4 || N == 8);
    if constexpr (N == 2) {
        uint16_t bits;
        std::memcpy(&bits, in, N);
        return __builtin_bswap16(bits);
    } else if constexpr (N == 4) {
        uint32_t bits;
        std::memcpy(&bits, in, N);
        return __builtin_bswap32(bits);
    } else {
        uint64_t bits;
        std::memcpy(&bits, in, N);
        return __builtin_bswap64(bits);
    }
}

template <class Float, class Bits> TOLM_ENCODING_INLINE double decodeFloat(const unsigned char* buffer) {
    const Bits bits = static_cast<Bits>(loadBig<sizeof(Bits)>(buffer));
    Float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TOLM_ENCODING_INLINE void checkSize(unsigned expected, unsigned size) {
    if (size != expected) [[unlikely]]
        throwUnexpectedSize(expected, size);
}

} // namespace encoding_detail

inline double getNumericValueFromModbusSlaveBinBuffer(const unsigned char* buffer, unsigned int size,
                                                      Common::VariableType2 kind) {
    using namespace encoding_detail;
    U_ASSERT(buffer != nullptr && size > 0);
    switch (kind) {
    case Common::VAR2_UINT8:
    case Common::VAR2_INT8:
        // An 8-bit value takes a whole register, its first byte 0.
        checkSize(2, size);
        U_ASSERT(buffer[0] == 0);
        return kind == Common::VAR2_INT8 ? static_cast<double>(static_cast<int8_t>(buffer[1])) : buffer[1];
    case Common::VAR2_UINT16:
    case Common::VAR2_BITFIELD:
        checkSize(2, size);
        return static_cast<double>(loadBig<2>(buffer));
    case Common::VAR2_INT16:
        checkSize(2, size);
        return static_cast<int16_t>(loadBig<2>(buffer));
    case Common::VAR2_UINT32:
        checkSize(4, size);
        return static_cast<double>(loadBig<4>(buffer));
    case Common::VAR2_INT32:
        checkSize(4, size);
        return static_cast<int32_t>(loadBig<4>(buffer));
    case Common::VAR2_UINT64:
        checkSize(8, size);
        return static_cast<double>(loadBig<8>(buffer));
    case Common::VAR2_INT64:
        checkSize(8, size);
        return static_cast<double>(static_cast<int64_t>(loadBig<8>(buffer)));
    case Common::VAR2_FLOAT32:
        checkSize(4, size);
        return floatAsDecimal(static_cast<float>(decodeFloat<float, uint32_t>(buffer)));
    case Common::VAR2_FLOAT64:
        checkSize(8, size);
        return decodeFloat<double, uint64_t>(buffer);
    default:
        throwNotNumeric();
    }
}

} // namespace si
