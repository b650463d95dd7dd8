#include "protocols/modbus/SiVariableModbusOther.h"

#include "devices/model/NumericEncoding.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/SockAddr.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/RepeatedLog.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Modbus {

namespace {

std::vector<uint8_t> bytesOf(const std::shared_ptr<ByteArray>& b) {
    if (!b)
        return {};
    return std::vector<uint8_t>(b->getData(), b->getData() + b->getSize());
}

uint64_t maskOf(int64_t bits) {
    return bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
}

} // namespace

// ---- text -----------------------------------------------------------------------------------------

void SiVariableModbusString::readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response,
                                             const DefRequest& request) {
    const int64_t size = m_variableHeaderModbus->getSize();
    if (size <= 0) {
        // No text of no bytes: the grouping refuses such definitions.
        U_ASSERT(size > 0);
        m_validValue = false;
        return;
    }
    const auto data = replyData(response); // read where the frame keeps it
    // Text has no not-implemented pattern; the encodings say so, and the read asks them.
    const size_t offset = prepareReadFromRequest(data, request, static_cast<size_t>(size),
                                                 si::getInvalidValueForSunSpec(getType()), false);
    if (offset == NO_OFFSET)
        return;
    const uint8_t* p = data.data + offset;
    std::string buf(p, p + size);
    if (std::all_of(buf.begin(), buf.end(), [](char c) { return c == 0; }))
        m_validValue = false;
    buf.resize(std::min(buf.size(), buf.find('\0')));
    for (char& c : buf) {
        if (c < 0x20 || c > 0x7E)
            c = '_';
    }
    m_value = std::move(buf);
    m_null = false;
}

std::vector<uint8_t> SiVariableModbusString::getRawValueAsBinBuffer() const {
    if (!m_validValue || m_null)
        return si::getInvalidValueForModbusSlave(getType());
    return std::vector<uint8_t>(m_value.begin(), m_value.end());
}

std::shared_ptr<ByteArray> SiVariableModbusString::sized(const unsigned char* data, size_t size) const {
    const int64_t total = std::max<int64_t>(m_variableHeaderModbus->getSize(), 0);
    auto out = std::make_shared<ByteArray>(static_cast<int>(total));
    if (data != nullptr)
        std::memcpy(out->getData(), data, std::min<size_t>(size, static_cast<size_t>(total)));
    return out;
}

std::shared_ptr<ByteArray> SiVariableModbusString::getPayloadToWriteValue(double value) const {
    U_ASSERT_FALSE();
    return getPayloadToWriteValue(formatFixed(value));
}

std::shared_ptr<ByteArray> SiVariableModbusString::getPayloadToWriteValue(const std::string& value) const {
    return sized(reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

std::shared_ptr<ByteArray> SiVariableModbusString::getPayloadToWriteRawValue(const unsigned char* data,
                                                                             unsigned size) const {
    U_ASSERT(data != nullptr);
    return sized(data, size);
}

void SiVariableModbusString::setRawValue(const std::string& value) {
    m_value = value;
    m_null = false;
}

void SiVariableModbusString::setRawValue(double) {
    U_ASSERT_FALSE();
}

// ---- addresses ------------------------------------------------------------------------------------

void SiVariableModbusAddr::readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response,
                                           const DefRequest& request) {
    const size_t expected = getExpectedSizeForAddr();
    const auto data = replyData(response); // read where the frame keeps it
    // Addresses have no not-implemented pattern; the encodings say so, and the read asks them.
    const size_t offset =
        prepareReadFromRequest(data, request, expected, si::getInvalidValueForSunSpec(getType()), false);
    if (offset == NO_OFFSET)
        return;
    const size_t addrSz = getBufferForAddr().second;
    U_ASSERT(getExpectedSizeForAddr() >= addrSz);
    std::memcpy(addrBytes(), data.data + offset + (expected - addrSz), addrSz);
    m_null = false;
}

std::shared_ptr<ByteArray> SiVariableModbusAddr::getPayloadFromBuffer(size_t byteArraySz, const uint8_t* addr,
                                                                      size_t addrSz) const {
    U_ASSERT(byteArraySz >= addrSz && addrSz > 0 && addr != nullptr);
    auto out = std::make_shared<ByteArray>(static_cast<int>(byteArraySz));
    if (byteArraySz >= addrSz && addr != nullptr)
        std::memcpy(out->getData() + (byteArraySz - addrSz), addr, addrSz);
    return out;
}

std::vector<uint8_t> SiVariableModbusAddr::getRawValueAsBinBuffer() const {
    if (!m_validValue || m_null)
        return si::getInvalidValueForModbusSlave(getType());
    const auto [addr, addrSz] = getBufferForAddr();
    auto b = getPayloadFromBuffer(getExpectedSizeForAddr(), addr, addrSz);
    U_ASSERT(b);
    auto v = bytesOf(b);
    U_ASSERT(v.size() == getExpectedSizeForAddr());
    return v;
}

std::shared_ptr<ByteArray> SiVariableModbusAddr::getPayloadToWriteValue(double) const {
    throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
}

std::shared_ptr<ByteArray> SiVariableModbusAddr::getPayloadToWriteValue(const std::string& value) const {
    uint8_t tmp[16] = {};
    const int err = parse(value, tmp);
    if (err != 0)
        throw UtilsCpp::SystemException("Invalid address " + value, err, UTILS_LOCATION);
    return getPayloadFromBuffer(getExpectedSizeForAddr(), tmp, getBufferForAddr().second);
}

std::shared_ptr<ByteArray> SiVariableModbusAddr::getPayloadToWriteRawValue(const unsigned char* data,
                                                                           unsigned size) const {
    if (data == nullptr || size != getExpectedSizeForAddr())
        throw si::UnexpectedDataSizeException(getExpectedSizeForAddr(), size);
    return getPayloadFromBuffer(getExpectedSizeForAddr(), data, size);
}

void SiVariableModbusAddr::setRawValue(const std::string& value) {
    uint8_t tmp[16] = {};
    const int err = parse(value, tmp);
    if (err != 0)
        throw UtilsCpp::SystemException("Invalid address " + value, err, UTILS_LOCATION);
    std::memcpy(addrBytes(), tmp, getBufferForAddr().second);
    m_null = false;
}

void SiVariableModbusAddr::setRawValue(double) {
    U_ASSERT_FALSE();
}

std::string SiVariableModbusIpV4::getStringValue() const {
    char buf[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, m_addr.data(), buf, sizeof buf) != nullptr ? buf : "";
}

int SiVariableModbusIpV4::parse(const std::string& text, uint8_t* out) const {
    in_addr a{};
    const int err = U_In4AddrInit(&a, text.c_str());
    if (err == 0)
        std::memcpy(out, &a, 4);
    return err;
}

std::string SiVariableModbusIpV6::getStringValue() const {
    char buf[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, m_addr.data(), buf, sizeof buf) != nullptr ? buf : "";
}

int SiVariableModbusIpV6::parse(const std::string& text, uint8_t* out) const {
    in6_addr a{};
    const int err = U_In6AddrInit(&a, text.c_str());
    if (err == 0)
        std::memcpy(out, &a, 16);
    return err;
}

std::string SiVariableModbusEui48::getStringValue() const {
    char buf[U_MAC48_STR_BUF_SZ] = {};
    const char* tmp = U_Mac48AddrToStr(m_addr.data(), m_addr.size(), buf, sizeof buf);
    U_ASSERT(tmp != nullptr);
    return tmp != nullptr ? tmp : "";
}

int SiVariableModbusEui48::parse(const std::string& text, uint8_t* out) const {
    return U_Mac48AddrInit(out, 6, text.c_str());
}

// ---- bit fields -----------------------------------------------------------------------------------

bool SiVariableModbusBitField::isOnBits() const {
    return SiVariableHeaderModbusRealOne(m_variableHeaderModbus->getDefVariable()).isRelativeToBits();
}

void SiVariableModbusBitField::readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response,
                                               const DefRequest& request) {
    if (isOnBits())
        readFromRequestForBits(response, request);
    else
        readFromRequestForRegisters(response, request);
}

void SiVariableModbusBitField::readFromRequestForBits(const std::shared_ptr<ModbusGenericFrame>& response,
                                                      const DefRequest& request) {
    U_ASSERT(response);
    if (!response) {
        m_validValue = false;
        return;
    }
    const auto b = replyData(response);
    U_ASSERT(b.size >= 0);
    const SiVariableHeaderModbusRealOne varHeader(m_variableHeaderModbus->getDefVariable());
    U_ASSERT(varHeader.isRelativeToBits());
    // A coil field's own start bit is not looked at: its first coil is its address. The grouping
    // of the template reported one that is not 0, once; each read does not say it again.
    const auto [byteIndex, startBit] = varHeader.getOffsetInResponseForBits(request.m_startRegister);
    U_ASSERT(startBit >= 0 && startBit <= 7);
    if (byteIndex >= b.size) {
        reportShortReply(static_cast<size_t>(byteIndex) + 1, b.size);
        m_validValue = false;
        return;
    }
    const int32_t width = varHeader.getNumberOfBits();
    if (width < 1 || width > 32) {
        // A request may hold up to 2008 coils, a value only 32 of them: a wider field has no
        // value, whatever the reply.
        static LoggingMod::RepeatedLog wideFields;
        wideFields.log(kVariableLogModule, U_LOG_WARNING,
                       "Modbus bit field %s of %d bits: a value takes 1 to 32 coils, not read",
                       getName().c_str(), static_cast<int>(width));
        m_validValue = false;
        return;
    }
    int err = 0;
    const uint32_t v = U_BinBufferReadBitfield(b.data + byteIndex, static_cast<size_t>(b.size - byteIndex), startBit,
                                               static_cast<unsigned>(width), &err);
    if (err != 0) {
        // The field runs past the data: a short reply.
        reportShortReply(static_cast<size_t>(byteIndex) + (static_cast<size_t>(startBit) + width + 7) / 8, b.size);
        m_validValue = false;
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u", v);
    setDecoded(v, text);
}

void SiVariableModbusBitField::readFromRequestForRegisters(const std::shared_ptr<ModbusGenericFrame>& response,
                                                           const DefRequest& request) {
    U_ASSERT(!isOnBits());
    // The register holds the field: SunSpec marks a bit-field register that is not implemented
    // with FF FF, the pattern of BITS, and so does the slave for a field without a value. The
    // field's bits are still decoded; the value is not valid.
    const auto data = replyData(response); // read where the frame keeps it
    const size_t offset = prepareReadFromRequest(data, request, 2, si::getInvalidValueForSunSpec(getType()), false);
    if (offset == NO_OFFSET)
        return;
    const uint8_t* p = data.data + offset;
    const unsigned reg = p[0] << 8 | p[1];
    // A field the register cannot hold was reported by the grouping of the template, once; each
    // read takes what of it lies in the register, without saying it again.
    const int32_t start = m_variableHeaderModbus->getStartBit();
    const int32_t bits = m_variableHeaderModbus->getNumberOfBits();
    const unsigned shift = start >= 0 && start <= 15 ? static_cast<unsigned>(start) : 0;
    const uint64_t value = (reg >> shift) & maskOf(std::clamp<int64_t>(bits, 0, 16));
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    setDecoded(static_cast<double>(value), text);
}

std::vector<uint8_t> SiVariableModbusBitField::getRawValueAsBinBuffer() const {
    if (!m_validValue || m_null)
        return si::getInvalidValueForModbusSlave(getType());
    // The raw value is checked before it is converted: a number beyond 64 bits has no integer.
    const double t = std::trunc(m_rawValue);
    const uint64_t whole = !(t > 0) ? 0 : t >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(t);
    const auto v = static_cast<uint16_t>(whole);
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void SiVariableModbusBitField::checkWritable(double raw) const {
    if (!isOnBits())
        throw UtilsCpp::NotAuthorizedException("Write not allowed for bitfield variables and registers");
    const int32_t bits = m_variableHeaderModbus->getNumberOfBits();
    const double t = std::trunc(si::snapToWhole(raw));
    if (!std::isfinite(raw) || t < 0 || bits < 1 || bits > 64 || t > static_cast<double>(maskOf(bits)))
        throw UtilsCpp::InvalidArgumentException(
            "Value " + formatFixed(raw) + " out of range of bit field " + getName(), UTILS_LOCATION);
}

std::shared_ptr<ByteArray> SiVariableModbusBitField::getRawPayload(double x, bool ignoreSwaps) const {
    U_ASSERT(!ignoreSwaps);
    if (!isOnBits())
        throw UtilsCpp::NotAuthorizedException("Write not allowed for bitfield variables and registers");
    const int32_t bits = m_variableHeaderModbus->getNumberOfBits();
    U_ASSERT(m_variableHeaderModbus->getStartBit() == 0);
    U_ASSERT(bits >= 1 && bits <= 64);
    const int32_t width = std::clamp(bits, 1, 64);
    const uint64_t mask = maskOf(width);
    const double whole = std::trunc(si::snapToWhole(x));
    const uint64_t v = whole > 0 && whole < 18446744073709551616.0 ? static_cast<uint64_t>(whole) : 0;
    U_ASSERT(v <= mask);
    const uint64_t masked = v & mask;
    const int n = (width + 7) / 8;
    auto out = std::make_shared<ByteArray>(n);
    for (int i = 0; i < n; ++i)
        out->getData()[i] = static_cast<uint8_t>(masked >> (8 * i));
    return out;
}

std::shared_ptr<ByteArray> SiVariableModbusBitField::getPayloadToWriteRawValue(const unsigned char* data,
                                                                               unsigned size) const {
    return getPayloadToWriteRawValueForInteger(data, size, 2);
}

} // namespace Modbus
