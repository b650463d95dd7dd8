#include "devices/model/NumericEncoding.h"

#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace si {

namespace {

using namespace Common;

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

// 2^bits as a double, exact for the widths used here.
constexpr double powerOfTwo(unsigned bits) {
    double p = 1.0;
    for (unsigned i = 0; i < bits; ++i)
        p *= 2.0;
    return p;
}

// A value is encoded on every register of every reading: the byte order is worked out here with
// the width known at compile time, so that each kind comes down to a store and a byte swap rather
// than a byte loop behind calls into the base library. The library is built for size, which would
// keep these helpers as calls: they are inlined by force (the decoding side is in the header).

template <unsigned N> TOLM_ENCODING_INLINE BinBuffer storeBig(uint64_t value) {
    static_assert(N == 2 || N == 4 || N == 8);
    BinBuffer out(N);
    if constexpr (N == 2) {
        const uint16_t bits = __builtin_bswap16(static_cast<uint16_t>(value));
        std::memcpy(out.data(), &bits, N);
    } else if constexpr (N == 4) {
        const uint32_t bits = __builtin_bswap32(static_cast<uint32_t>(value));
        std::memcpy(out.data(), &bits, N);
    } else {
        const uint64_t bits = __builtin_bswap64(value);
        std::memcpy(out.data(), &bits, N);
    }
    return out;
}

// An unsigned kind of `bytes` bytes (1, 2, 4 or 8), stored in `N` bytes (an 8-bit value takes a
// whole register).
template <unsigned bytes, unsigned N> TOLM_ENCODING_INLINE BinBuffer encodeUnsigned(double value, VariableType2 kind) {
    // Checked on the double before any conversion: a cast of NaN or of a value out of range to an
    // integer is undefined.
    if (std::isnan(value) || value >= powerOfTwo(8 * bytes))
        return getInvalidValueForModbusSlave(kind);
    return storeBig<N>(value <= 0.0 ? 0 : static_cast<uint64_t>(value));
}

template <unsigned bytes, unsigned N> TOLM_ENCODING_INLINE BinBuffer encodeSigned(double value, VariableType2 kind) {
    constexpr double limit = powerOfTwo(8 * bytes - 1);
    // Truncation toward zero keeps -limit - 0.5 in range: compare the truncated value.
    const double whole = std::trunc(value);
    if (std::isnan(value) || whole >= limit || whole < -limit)
        return getInvalidValueForModbusSlave(kind);
    uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    if constexpr (bytes < 8)
        bits &= (uint64_t{1} << (8 * bytes)) - 1;
    return storeBig<N>(bits);
}

template <class Float, class Bits> TOLM_ENCODING_INLINE BinBuffer encodeFloat(Float value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    return storeBig<sizeof bits>(bits);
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
    switch (kind) {
    case VAR2_UINT8:
        return encodeUnsigned<1, 2>(value, kind);
    case VAR2_UINT16:
    case VAR2_BITFIELD:
        return encodeUnsigned<2, 2>(value, kind);
    case VAR2_UINT32:
        return encodeUnsigned<4, 4>(value, kind);
    case VAR2_UINT64:
        return encodeUnsigned<8, 8>(value, kind);
    case VAR2_INT8:
        return encodeSigned<1, 2>(value, kind);
    case VAR2_INT16:
        return encodeSigned<2, 2>(value, kind);
    case VAR2_INT32:
        return encodeSigned<4, 4>(value, kind);
    case VAR2_INT64:
        return encodeSigned<8, 8>(value, kind);
    case VAR2_FLOAT32:
        return encodeFloat<float, uint32_t>(nearestFloat(value));
    case VAR2_FLOAT64:
        return encodeFloat<double, uint64_t>(value);
    default:
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    }
}

namespace encoding_detail {

void throwUnexpectedSize(unsigned expected, unsigned size) {
    throw UnexpectedDataSizeException(expected, size);
}

void throwNotNumeric() {
    throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
}

} // namespace encoding_detail

float nearestFloat(double x) {
    // FLT_MAX and half its last step (2^103): from there on a double rounds to infinity. Checked
    // first, as converting a double outside the single range is undefined.
    constexpr double kOverflow = 340282356779733661637539395458142568448.0;
    if (std::isfinite(x) && std::fabs(x) >= kOverflow)
        return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (std::isfinite(x) && std::fabs(x) > FLT_MAX)
        return x > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(x);
}

double floatAsDecimalOfText(float f) {
    if (!std::isfinite(f))
        return f;
    // A float whose exact value has at most seven significant digits (every whole number below ten
    // million, 230.5, 0.25) is its own shortest decimal: any decimal of fewer digits lies farther
    // from it, relatively, than 1e-7, beyond half a unit of its last place (under 6e-8), and of its
    // own digits it is the closest. Its value as a double is then the answer, without the text.
    // Each product is exact: 24 bits times a power of ten of at most 24 bits.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const double exact = f;
    for (const double p : kPow10) {
        const double scaled = exact * p;
        if (!(std::fabs(scaled) < 1e7))
            break;
        if (static_cast<double>(static_cast<int32_t>(scaled)) == scaled)
            return exact;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, f); // the shortest that reads back as f
    double d = f;
    (void)std::from_chars(text, written.ptr, d); // cannot fail on to_chars' own text
    return d;
}

} // namespace si
