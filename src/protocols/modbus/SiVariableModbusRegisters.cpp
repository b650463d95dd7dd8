#include "protocols/modbus/SiVariableModbusRegisters.h"

#include "devices/model/NumericEncoding.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/RegisterWords.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Modbus {

namespace {

constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;

// Truncation toward zero of the whole number the value stands for (snapToWhole), saturated at the
// 32-bit range of the signedness; NaN gives 0.
uint32_t saturate32(double x, bool isSigned) {
    if (std::isnan(x))
        return 0;
    const double t = std::trunc(si::snapToWhole(x));
    if (isSigned) {
        if (t <= -2147483648.0)
            return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
        if (t >= 2147483647.0)
            return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
        return static_cast<uint32_t>(static_cast<int32_t>(t));
    }
    if (t <= 0)
        return 0;
    if (t >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(t);
}

uint64_t saturate64(double x, bool isSigned) {
    if (std::isnan(x))
        return 0;
    const double t = std::trunc(si::snapToWhole(x));
    if (isSigned) {
        if (t < -TWO_POW_63)
            return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
        if (t >= TWO_POW_63)
            return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        return static_cast<uint64_t>(static_cast<int64_t>(t));
    }
    if (t <= 0)
        return 0;
    if (t >= TWO_POW_64)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(t);
}

// Refuses a raw number whose truncation (as saturate32 and saturate64 make it) lies outside [low, high].
void checkRange(const si::SiVariable& var, double raw, double low, double high) {
    const double t = std::trunc(si::snapToWhole(raw));
    if (!std::isfinite(raw) || t < low || t > high)
        throw UtilsCpp::InvalidArgumentException("Value " + formatFixed(raw) + " out of range of " +
                                                     Common::toStringV1(var.getType()) + " variable " + var.getName(),
                                                 UTILS_LOCATION);
}

// The decimal text of a whole number, as "%d" and its kin print it.
template <class Integer> std::string printed(Integer value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end.ptr);
}

const char* const INT8_REFUSED = "Write not allowed for int8 variables";

} // namespace

// ---- 8 bits ---------------------------------------------------------------------------------------

Common::VariableType2 SiVariableModbusInt8::getType() const {
    return isSigned() ? Common::VAR2_INT8 : Common::VAR2_UINT8;
}

void SiVariableModbusInt8::readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response,
                                           const DefRequest& request) {
    const auto data = replyData(response); // read where the frame keeps it
    // The encodings say which kinds have a not-implemented pattern (8-bit values have none): the
    // read asks them rather than holding a copy of that rule.
    const size_t offset = prepareReadFromRequest(data, request, 1, si::getInvalidValueForSunSpec(getType()), true);
    if (offset == NO_OFFSET)
        return;
    const uint8_t byte = data.data[offset];
    const int v = isSigned() ? static_cast<int8_t>(byte) : byte;
    setDecoded(v, printed(v));
}

void SiVariableModbusInt8::checkWritable(double) const {
    throw UtilsCpp::NotAuthorizedException(INT8_REFUSED);
}

std::shared_ptr<ByteArray> SiVariableModbusInt8::getPayloadToWriteRawValue(const unsigned char*, unsigned) const {
    throw UtilsCpp::NotAuthorizedException(INT8_REFUSED);
}

std::shared_ptr<ByteArray> SiVariableModbusInt8::getRawPayload(double, bool ignoreSwaps) const {
    U_ASSERT(!ignoreSwaps);
    throw UtilsCpp::NotAuthorizedException(INT8_REFUSED);
}

std::vector<uint8_t> SiVariableModbusInt8::getRawValueAsBinBuffer() const {
    if (!m_validValue || m_null)
        return si::getInvalidValueForModbusSlave(getType());
    // The register map gives an 8-bit value a register of its own: 00 then the value's byte, the
    // form the slave serves and the "no value" patterns take.
    std::vector<uint8_t> v{0, static_cast<uint8_t>(saturate32(m_rawValue, true))};
    U_ASSERT(v.size() == 2);
    return v;
}

// ---- words ----------------------------------------------------------------------------------------

void SiVariableModbusWords::readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response,
                                            const DefRequest& request) {
    const auto data = replyData(response); // read where the frame keeps it
    const size_t offset =
        prepareReadFromRequest(data, request, 2 * m_words, si::getInvalidValueForSunSpec(getType()), false);
    if (offset == NO_OFFSET)
        return;
    decode(readRegisterWords(data.data + offset, m_words, isSwapByte(), isSwapWord()));
}

std::shared_ptr<ByteArray> SiVariableModbusWords::layout(uint64_t bits, bool ignoreSwaps) const {
    auto out = std::make_shared<ByteArray>(static_cast<int>(2 * m_words));
    writeRegisterWords(out->getData(), m_words, bits, !ignoreSwaps && isSwapByte(), !ignoreSwaps && isSwapWord());
    return out;
}

std::shared_ptr<ByteArray> SiVariableModbusWords::getRawPayload(double x, bool ignoreSwaps) const {
    return layout(encode(x), ignoreSwaps);
}

void SiVariableModbusWords::copyRawValueAsBinBuffer(std::vector<uint8_t>& out) const {
    if (!m_validValue || m_null) {
        const auto& pattern = si::getInvalidValueForModbusSlave(getType());
        out.assign(pattern.begin(), pattern.end());
        return;
    }
    // The slave's form: plain big-endian, whatever the device's swaps (getRawPayload(x, true)).
    out.resize(2 * m_words);
    writeRegisterWords(out.data(), m_words, slaveBits(), false, false);
}

std::vector<uint8_t> SiVariableModbusWords::getRawValueAsBinBuffer() const {
    std::vector<uint8_t> out;
    copyRawValueAsBinBuffer(out);
    return out;
}

uint64_t SiVariableModbusWords::slaveBits() const {
    return encode(m_rawValue);
}

std::shared_ptr<ByteArray> SiVariableModbusWords::getPayloadToWriteRawValue(const unsigned char* data,
                                                                            unsigned size) const {
    return getPayloadToWriteRawValueForInteger(data, size, static_cast<int8_t>(2 * m_words));
}

// ---- integers -------------------------------------------------------------------------------------

Common::VariableType2 SiVariableModbusInt16::getType() const {
    return isSigned() ? Common::VAR2_INT16 : Common::VAR2_UINT16;
}

void SiVariableModbusInt16::checkWritable(double raw) const {
    if (isSigned())
        checkRange(*this, raw, -32768.0, 32767.0);
    else
        checkRange(*this, raw, 0.0, 65535.0);
}

uint64_t SiVariableModbusInt16::encode(double x) const {
    return saturate32(x, isSigned()) & 0xFFFF;
}

void SiVariableModbusInt16::decode(uint64_t bits) {
    const auto word = static_cast<uint16_t>(bits);
    const int v = isSigned() ? static_cast<int16_t>(word) : word;
    setDecoded(v, printed(v));
}

Common::VariableType2 SiVariableModbusInt32::getType() const {
    return isSigned() ? Common::VAR2_INT32 : Common::VAR2_UINT32;
}

void SiVariableModbusInt32::checkWritable(double raw) const {
    if (isSigned())
        checkRange(*this, raw, -2147483648.0, 2147483647.0);
    else
        checkRange(*this, raw, 0.0, 4294967295.0);
}

uint64_t SiVariableModbusInt32::encode(double x) const {
    return saturate32(x, isSigned());
}

void SiVariableModbusInt32::decode(uint64_t bits) {
    const auto dword = static_cast<uint32_t>(bits);
    const long long v = isSigned() ? static_cast<long long>(static_cast<int32_t>(dword)) : dword;
    setDecoded(static_cast<double>(v), printed(v));
}

Common::VariableType2 SiVariableModbusInt64::getType() const {
    return isSigned() ? Common::VAR2_INT64 : Common::VAR2_UINT64;
}

void SiVariableModbusInt64::checkWritable(double raw) const {
    // The largest doubles below 2^63 and 2^64: the bounds themselves do not fit.
    if (isSigned())
        checkRange(*this, raw, -TWO_POW_63, std::nextafter(TWO_POW_63, 0.0));
    else
        checkRange(*this, raw, 0.0, std::nextafter(TWO_POW_64, 0.0));
}

uint64_t SiVariableModbusInt64::encode(double x) const {
    return saturate64(x, isSigned());
}

void SiVariableModbusInt64::decode(uint64_t bits) {
    m_bits = bits;
    if (isSigned()) {
        const auto v = static_cast<long long>(bits);
        setDecoded(static_cast<double>(v), printed(v));
        return;
    }
    setDecoded(static_cast<double>(bits), printed(static_cast<unsigned long long>(bits)));
}

double SiVariableModbusInt64::numberOf(uint64_t bits) const {
    return isSigned() ? static_cast<double>(static_cast<int64_t>(bits)) : static_cast<double>(bits);
}

uint64_t SiVariableModbusInt64::slaveBits() const {
    // A double holds 53 bits: beyond 2^53 the raw number is only the nearest to what the device
    // sent. The slave serves the device's own bits while the raw number is still theirs (no
    // scale factor or value set since).
    return numberOf(m_bits) == m_rawValue ? m_bits : encode(m_rawValue);
}

// ---- floats ---------------------------------------------------------------------------------------

void SiVariableModbusFloat32::checkWritable(double raw) const {
    // Beyond the single range the value would arrive as an infinity.
    if (!std::isfinite(raw) || std::isinf(si::nearestFloat(raw)))
        throw UtilsCpp::InvalidArgumentException(
            "Value " + formatFixed(raw) + " out of range of F32 variable " + getName(), UTILS_LOCATION);
}

uint64_t SiVariableModbusFloat32::encode(double x) const {
    // A finite double beyond the single range goes as the infinity of its sign, as a float
    // computation that overflowed would give.
    const float f = si::nearestFloat(x);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

void SiVariableModbusFloat32::decode(uint64_t bits) {
    const auto pattern = static_cast<uint32_t>(bits);
    float f = 0;
    std::memcpy(&f, &pattern, sizeof f);
    const double value = si::floatAsDecimal(f);
    setDecoded(value, formatFixed(value));
}

std::shared_ptr<ByteArray> SiVariableModbusFloat32::getPayloadToWriteRawValue(const unsigned char* data,
                                                                              unsigned size) const {
    U_ASSERT(data != nullptr);
    if (data == nullptr || size != 4)
        throw si::UnexpectedDataSizeException(4, size);
    int err = 0;
    const float f = U_BinBufferReadFloat32(data, size, U_ENDIANNESS_BIG, &err);
    U_ASSERT(err == 0);
    checkWritable(f);
    return getRawPayload(f, false);
}

uint64_t SiVariableModbusFloat64::encode(double x) const {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

void SiVariableModbusFloat64::decode(uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    setDecoded(d, formatFixed(d));
}

std::shared_ptr<ByteArray> SiVariableModbusFloat64::getPayloadToWriteRawValue(const unsigned char* data,
                                                                              unsigned size) const {
    U_ASSERT(data != nullptr);
    if (data == nullptr || size != 8)
        throw si::UnexpectedDataSizeException(8, size);
    int err = 0;
    const double d = U_BinBufferReadFloat64(data, size, U_ENDIANNESS_BIG, &err);
    U_ASSERT(err == 0);
    checkWritable(d);
    return getRawPayload(d, false);
}

} // namespace Modbus
