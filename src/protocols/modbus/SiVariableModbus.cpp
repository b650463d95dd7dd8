#include "protocols/modbus/SiVariableModbus.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/NumericEncoding.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FixedText.h"
#include "gateway/RepeatedLog.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Modbus {

namespace {

// x × 10^sf, as the decimal a scale factor means: a negative power divides by 10^-sf, which is
// exact, where 10^sf is not (2301 × 0.1 gives 230.10000000000002, 2301 / 10 the double nearest
// 230.1).
double scaledByPowerOfTen(double x, int sf) {
    return sf < 0 ? x / std::pow(10.0, -sf) : x * std::pow(10.0, sf);
}

int64_t nowMs() {
    timespec ts{};
    (void)clock_gettime(CLOCK_REALTIME, &ts); // cannot fail for this clock
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void reportShortReply(size_t needed, int received) {
    static LoggingMod::RepeatedLog shortReplies;
    shortReplies.log(kVariableLogModule, U_LOG_WARNING,
                     "Modbus reply too short for a variable: %zu bytes needed, %d received", needed, received);
}

std::string formatFixed(double x) {
    return UtilsCpp::FixedText(x);
}

SiVariableModbus::SiVariableModbus(std::shared_ptr<SiVariableHeaderModbus> header)
    : si::SiVariable(header), m_timestamp(nowMs()), m_variableHeaderModbus(std::move(header)) {}

void SiVariableModbus::renew() {
    m_scaleFactor = false;
    m_validValue = true;
    m_null = true;
    m_timestamp = nowMs();
}

SiVariableModbus::ReplyBytes SiVariableModbus::replyData(const std::shared_ptr<ModbusGenericFrame>& response) {
    ReplyBytes b;
    if (!response)
        return b;
    unsigned size = 0;
    if (response->viewUtilPayload(&b.data, &size)) {
        b.size = static_cast<int>(size);
        return b;
    }
    b.made = response->getUtilPayload();
    if (!b.made)
        b.made = std::make_shared<ByteArray>(0);
    b.data = b.made->getData();
    b.size = b.made->getSize();
    return b;
}

size_t SiVariableModbus::prepareReadFromRequest(const ReplyBytes& b, const DefRequest& request, size_t dataSz,
                                                const std::vector<unsigned char>* invalidValue, bool oneByte) {
    U_ASSERT(dataSz > 0);
    U_ASSERT(invalidValue == nullptr || dataSz == invalidValue->size());
    U_ASSERT(b.data != nullptr);
    if (b.data == nullptr || !m_variableHeaderModbus) {
        U_ASSERT(m_variableHeaderModbus);
        m_validValue = false;
        return NO_OFFSET;
    }
    U_ASSERT(b.size >= 0);
    size_t offset = SiVariableHeaderModbusRealOne::offsetInResponseForRegisters(
        m_variableHeaderModbus->getDefVariable().get(), request.m_startRegister);
    if (oneByte) {
        U_ASSERT(dataSz == 1);
        if (m_variableHeaderModbus->getStartBit() != 0)
            offset += 1;
    }
    if (offset + dataSz > static_cast<size_t>(b.size)) {
        // A short reply is the device's fault, not ours: no assertion, and a device that keeps
        // answering short does not fill the log.
        reportShortReply(offset + dataSz, b.size);
        m_validValue = false;
        return NO_OFFSET;
    }
    if (invalidValue != nullptr && invalidValue->size() == dataSz &&
        std::memcmp(b.data + offset, invalidValue->data(), dataSz) == 0)
        m_validValue = false;
    return offset;
}

// ---- numbers ------------------------------------------------------------------------------------

SiVariableModbusNumeric::SiVariableModbusNumeric(std::shared_ptr<SiVariableHeaderModbus> header)
    : SiVariableModbus(std::move(header)) {}

double SiVariableModbusNumeric::getDoubleValue() const {
    return m_rawValue * m_variableHeaderModbus->getCoefA() + m_variableHeaderModbus->getCoefB();
}

std::string SiVariableModbusNumeric::getStringValue() const {
    if (!m_validValue)
        return "NaN";
    return formatFixed(getDoubleValue());
}

std::vector<uint8_t> SiVariableModbusNumeric::getRawValueAsBinBuffer() const {
    if (!m_validValue || m_null)
        return si::getInvalidValueForModbusSlave(getType());
    auto tmp = getRawPayload(m_rawValue, true);
    U_ASSERT(tmp && tmp->getSize() > 0);
    if (!tmp)
        return {};
    return std::vector<uint8_t>(tmp->getData(), tmp->getData() + tmp->getSize());
}

void SiVariableModbusNumeric::checkWritable(double raw) const {
    if (!std::isfinite(raw))
        throw UtilsCpp::InvalidArgumentException("Value " + formatFixed(raw) + " cannot be written to " + getName(),
                                                 UTILS_LOCATION);
}

std::shared_ptr<ByteArray> SiVariableModbusNumeric::getPayloadToWriteValue(double value) const {
    const double coeffA = m_variableHeaderModbus->getCoefA();
    if (coeffA == 0)
        throw UtilsCpp::InvalidStateException("coeffA is 0", UTILS_LOCATION);
    double raw = (value - m_variableHeaderModbus->getCoefB()) / coeffA;
    if (m_scaleFactorValue != 0)
        raw = scaledByPowerOfTen(raw, -m_scaleFactorValue);
    checkWritable(raw);
    return getRawPayload(raw, false);
}

std::shared_ptr<ByteArray> SiVariableModbusNumeric::getPayloadToWriteValue(const std::string& value) const {
    U_ASSERT_FALSE();
    return getPayloadToWriteValue(std::stod(value));
}

void SiVariableModbusNumeric::renew() {
    SiVariableModbus::renew();
    m_rawText.clear();
    m_rawValue = 0;
    m_scaleFactorValue = 0;
}

void SiVariableModbusNumeric::setScaleFactorValue(int sf) {
    m_scaleFactorValue = sf;
    if (sf == 0 || !m_validValue)
        return;
    m_rawValue = scaledByPowerOfTen(m_rawValue, sf);
    m_rawText = formatFixed(m_rawValue);
}

std::string SiVariableModbusNumeric::getScaleFactorName() {
    return m_variableHeaderModbus->getScaleFactor();
}

bool SiVariableModbusNumeric::hasAScaleFactor() {
    // Asked of every value read: the definition's text is looked at, not copied.
    const DefVariable2* definition = m_variableHeaderModbus ? m_variableHeaderModbus->getDefVariable().get() : nullptr;
    return definition != nullptr && !definition->m_scaleFactor.empty();
}

void SiVariableModbusNumeric::setRawValue(const std::string&) {
    U_ASSERT_FALSE();
}

void SiVariableModbusNumeric::setRawValue(double value) {
    setDecoded(value, formatFixed(value));
}

void SiVariableModbusNumeric::setDecoded(double raw, std::string rawText) {
    m_rawValue = raw;
    m_rawText = std::move(rawText);
    m_null = false;
}

bool SiVariableModbusNumeric::isSigned() const {
    return m_variableHeaderModbus->isSignedInteger();
}
bool SiVariableModbusNumeric::isSwapByte() const {
    return m_variableHeaderModbus->needSwapBytes();
}
bool SiVariableModbusNumeric::isSwapWord() const {
    return m_variableHeaderModbus->needSwapWords();
}

std::shared_ptr<ByteArray> SiVariableModbusNumeric::getPayloadToWriteRawValueForInteger(const unsigned char* data,
                                                                                        unsigned size,
                                                                                        int8_t expectedSz) const {
    U_ASSERT(data != nullptr);
    U_ASSERT(expectedSz > 0);
    if (data == nullptr || expectedSz <= 0 || size != static_cast<unsigned>(expectedSz))
        throw si::UnexpectedDataSizeException(static_cast<size_t>(expectedSz > 0 ? expectedSz : 0), size);
    int err = 0;
    const int64_t v =
        U_BinBufferReadBigInt(data, size, static_cast<unsigned>(expectedSz), U_ENDIANNESS_BIG, isSigned(), &err);
    U_ASSERT(err == 0);
    // An unsigned 64-bit pattern above 2^63 goes through the double as its unsigned number.
    const double raw = isSigned() ? static_cast<double>(v) : static_cast<double>(static_cast<uint64_t>(v));
    checkWritable(raw);
    return getRawPayload(raw, false);
}

} // namespace Modbus
