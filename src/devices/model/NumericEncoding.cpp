#include "devices/model/NumericEncoding.h"

#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/utils/Exceptions.h"

#include <cmath>
#include <cstdint>

namespace si {

namespace {

using namespace Common;

unsigned getNumericSize(VariableType2 kind) {
    switch (kind) {
    case VAR2_UINT8:
    case VAR2_INT8:
        return 1;
    case VAR2_UINT16:
    case VAR2_INT16:
    case VAR2_BITFIELD:
        return 2;
    case VAR2_UINT32:
    case VAR2_INT32:
    case VAR2_FLOAT32:
        return 4;
    case VAR2_UINT64:
    case VAR2_INT64:
    case VAR2_FLOAT64:
        return 8;
    default:
        U_ASSERT(false);
        return 0;
    }
}

bool isUnsignedKind(VariableType2 kind) {
    return kind == VAR2_UINT8 || kind == VAR2_UINT16 || kind == VAR2_UINT32 || kind == VAR2_UINT64 ||
           kind == VAR2_BITFIELD;
}

bool isSignedKind(VariableType2 kind) {
    return kind == VAR2_INT8 || kind == VAR2_INT16 || kind == VAR2_INT32 || kind == VAR2_INT64;
}

struct Patterns {
    BinBuffer INVALID_U16{0xFF, 0xFF};
    BinBuffer INVALID_U32{0xFF, 0xFF, 0xFF, 0xFF};
    BinBuffer INVALID_U64{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BinBuffer INVALID_S16{0x80, 0x00};
    BinBuffer INVALID_S32{0x80, 0x00, 0x00, 0x00};
    BinBuffer INVALID_S64{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    BinBuffer INVALID_F32{0x7F, 0xC0, 0x00, 0x00};
    BinBuffer INVALID_F64{0x7F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    BinBuffer EMPTY_V{};
    BinBuffer INVALID_IP4 = BinBuffer(4, 0);
    BinBuffer INVALID_IP6 = BinBuffer(16, 0);
    BinBuffer INVALID_MAC = BinBuffer(8, 0);

    Patterns() {
        U_ASSERT(INVALID_U16.size() == sizeof(uint16_t));
        U_ASSERT(INVALID_U32.size() == sizeof(uint32_t));
        U_ASSERT(INVALID_U64.size() == sizeof(uint64_t));
        U_ASSERT(INVALID_S16.size() == sizeof(int16_t));
        U_ASSERT(INVALID_S32.size() == sizeof(int32_t));
        U_ASSERT(INVALID_S64.size() == sizeof(int64_t));
        U_ASSERT(INVALID_F32.size() == sizeof(float));
        U_ASSERT(INVALID_F64.size() == sizeof(double));
    }
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// 2^n as a double, exact for the widths used here.
double powerOfTwo(unsigned bits) {
    return std::ldexp(1.0, static_cast<int>(bits));
}

} // namespace

const BinBuffer& getInvalidValueForModbusSlave(VariableType2 kind) {
    const Patterns& p = patterns();
    switch (kind) {
    case VAR2_UINT8:
    case VAR2_UINT16:
    case VAR2_BITFIELD:
        return p.INVALID_U16;
    case VAR2_UINT32:
        return p.INVALID_U32;
    case VAR2_UINT64:
        return p.INVALID_U64;
    case VAR2_INT8:
    case VAR2_INT16:
        return p.INVALID_S16;
    case VAR2_INT32:
        return p.INVALID_S32;
    case VAR2_INT64:
        return p.INVALID_S64;
    case VAR2_FLOAT32:
        return p.INVALID_F32;
    case VAR2_FLOAT64:
        return p.INVALID_F64;
    case VAR2_STRING:
        return p.EMPTY_V;
    case VAR2_IPV4:
        return p.INVALID_IP4;
    case VAR2_IPV6:
        return p.INVALID_IP6;
    case VAR2_EUI48:
        return p.INVALID_MAC;
    default:
        U_ASSERT(false);
        return p.EMPTY_V;
    }
}

const BinBuffer* getInvalidValueForSunSpec(VariableType2 kind) {
    switch (kind) {
    case VAR2_UINT16:
    case VAR2_UINT32:
    case VAR2_UINT64:
    case VAR2_INT16:
    case VAR2_INT32:
    case VAR2_INT64:
    case VAR2_FLOAT32:
    case VAR2_FLOAT64:
    case VAR2_BITFIELD:
        return &getInvalidValueForModbusSlave(kind);
    default:
        return nullptr;
    }
}

BinBuffer getModbusSlaveBinBufferFromNumericValue(double value, VariableType2 kind) {
    if (!isNumericOrBitsType(kind))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    const unsigned n = getNumericSize(kind);
    BinBuffer out(n, 0);
    int err = 0;
    if (kind == VAR2_FLOAT32) {
        err = U_BinBufferWriteFloat32(out.data(), out.size(), U_ENDIANNESS_BIG, static_cast<float>(value));
    } else if (kind == VAR2_FLOAT64) {
        err = U_BinBufferWriteFloat64(out.data(), out.size(), U_ENDIANNESS_BIG, value);
    } else if (isUnsignedKind(kind)) {
        // Checked on the double before any conversion: a cast of NaN or of a value out of range
        // to an integer is undefined.
        if (std::isnan(value) || value >= powerOfTwo(8 * n))
            return getInvalidValueForModbusSlave(kind);
        uint64_t number = value <= 0.0 ? 0 : static_cast<uint64_t>(value);
        err = U_BinBufferWriteBigInt(out.data(), out.size(), number, n, U_ENDIANNESS_BIG);
    } else {
        const double limit = powerOfTwo(8 * n - 1);
        // Truncation toward zero keeps -limit - 0.5 in range: compare the truncated value.
        if (std::isnan(value) || std::trunc(value) >= limit || std::trunc(value) < -limit)
            return getInvalidValueForModbusSlave(kind);
        int64_t number = static_cast<int64_t>(value);
        uint64_t bits = static_cast<uint64_t>(number);
        if (n < 8)
            bits &= (uint64_t{1} << (8 * n)) - 1;
        err = U_BinBufferWriteBigInt(out.data(), out.size(), bits, n, U_ENDIANNESS_BIG);
    }
    U_ASSERT(err == 0);
    if (n == 1)
        out.insert(out.begin(), 0);
    return out;
}

double getNumericValueFromModbusSlaveBinBuffer(const unsigned char* buffer, unsigned int size, VariableType2 kind) {
    unsigned int dataSz = size;
    U_ASSERT(buffer != nullptr && dataSz > 0);
    if (!isNumericOrBitsType(kind))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    unsigned n = getNumericSize(kind);
    if (n == 1) {
        if (size != 2)
            throw UnexpectedDataSizeException(2, size);
        U_ASSERT(buffer[0] == 0);
        ++buffer;
    } else if (size != n) {
        throw UnexpectedDataSizeException(n, size);
    }
    int err = 0;
    double result;
    if (kind == VAR2_FLOAT32)
        result = U_BinBufferReadFloat32(buffer, n, U_ENDIANNESS_BIG, &err);
    else if (kind == VAR2_FLOAT64)
        result = U_BinBufferReadFloat64(buffer, n, U_ENDIANNESS_BIG, &err);
    else if (isSignedKind(kind))
        result = static_cast<double>(U_BinBufferReadBigInt(buffer, n, n, U_ENDIANNESS_BIG, true, &err));
    else
        result = static_cast<double>(
            static_cast<uint64_t>(U_BinBufferReadBigInt(buffer, n, n, U_ENDIANNESS_BIG, false, &err)));
    U_ASSERT(err == 0);
    return result;
}

} // namespace si
