// The values of Modbus variables: one short-lived object per variable of one read reply (or of
// one write), over the variable's shared header. SiVariableModbus finds the variable's bytes in
// a reply and keeps the null and valid state and the time stamp; SiVariableModbusNumeric is the
// base of every number (integers, floats, bit fields): raw value, scale factor, coefficients,
// text, and the conversion of a value to write into register bytes.
//
// A value object belongs to the thread that made it; the header and definition it points to are
// shared read-only. A reply is read into values as new: made for it, or made as new again by
// renew once nobody holds them any more (the polled device refills its readings pass by pass).
#pragma once

#include "devices/links/ByteArray.h"
#include "devices/model/SiVariable.h"
#include "devices/model/SiVariableHeaderModbus.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {

// The log module of the Modbus layer, where the values' reading faults go.
constexpr unsigned kVariableLogModule = 13;
// Logs that a reply held `received` data bytes where a variable needed `needed`: at most once a
// minute for the whole process, with the count of the others.
void reportShortReply(size_t needed, int received);

class DefRequest;
class ModbusGenericFrame;

class SiVariableModbus : public si::SiVariable {
public:
    // Null, valid, stamped with the real-time clock now.
    explicit SiVariableModbus(std::shared_ptr<SiVariableHeaderModbus> header);
    ~SiVariableModbus() override = default;

    // The value as the constructor makes it over the same header: null, valid, no scale factor,
    // stamped with the real-time clock now. A class that keeps more of a reading resets it too.
    virtual void renew();

    // A value never reports itself ignored: the header still answers for its action code.
    bool isIgnored() override { return false; }
    bool isNull() const override { return m_null; }
    int64_t getTimestamp() const override { return m_timestamp; }

    // Decodes the variable's part of the reply to `request`. Data missing from the reply leaves
    // the value null and invalid; offsets the header cannot compute throw its exception.
    virtual void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) = 0;
    // The register bytes, in wire order, that write `value`.
    virtual std::shared_ptr<ByteArray> getPayloadToWriteValue(double value) const = 0;
    virtual std::shared_ptr<ByteArray> getPayloadToWriteValue(const std::string& value) const = 0;
    // The bytes given big-endian, laid out in the variable's own order. Throws
    // si::UnexpectedDataSizeException for a count the type does not take.
    virtual std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const = 0;
    virtual void setScaleFactorValue(int) {}
    virtual std::string getScaleFactorName() { return {}; }
    virtual bool hasAScaleFactor() { return false; }
    virtual void setRawValue(const std::string& value) = 0;
    virtual void setRawValue(double value) = 0;

    // For a value that must not be taken as a reading (its scale factor is unusable): the unscaled
    // number means nothing either and must not reach what reads the value's number (scripts,
    // regulation, the files), so it goes too.
    void markNoValue() {
        setRawValue(std::numeric_limits<double>::quiet_NaN());
        m_validValue = false;
    }
    const std::shared_ptr<SiVariableHeaderModbus>& getModbusHeader() const { return m_variableHeaderModbus; }

    // Not there: the offset of readFromRequest's missing data.
    static constexpr size_t NO_OFFSET = SIZE_MAX;

protected:
    // The byte offset of the variable's `dataSz` bytes in the reply data, or NO_OFFSET (the valid
    // flag cleared) when the data ends before them. `invalidValue`, when given, is the type's
    // "not implemented" pattern: bytes equal to it clear the valid flag (the caller still decodes
    // them). `oneByte`: an 8-bit value in one byte of its register, the second one for a start
    // bit other than 0.
    // The reply's data bytes, read where the frame keeps them; a frame that keeps none in one
    // piece has them made once, held here.
    struct ReplyBytes {
        const uint8_t* data = nullptr;
        int size = 0;
        std::shared_ptr<ByteArray> made;
    };
    static ReplyBytes replyData(const std::shared_ptr<ModbusGenericFrame>& response);
    size_t prepareReadFromRequest(const ReplyBytes& b, const DefRequest& request, size_t dataSz,
                                  const std::vector<unsigned char>* invalidValue, bool oneByte);

    int64_t m_timestamp;
    std::shared_ptr<SiVariableHeaderModbus> m_variableHeaderModbus;
    bool m_null = true;
};

class SiVariableModbusNumeric : public SiVariableModbus {
public:
    explicit SiVariableModbusNumeric(std::shared_ptr<SiVariableHeaderModbus> header);

    std::string getRawValue() const override { return m_rawText; }
    // "%f" of the value after coefficients; "NaN" for an invalid value.
    std::string getStringValue() const override;
    double getRawDoubleValue() const override { return m_rawValue; }
    // raw × "coeffA" + "coeffB".
    double getDoubleValue() const override;
    // The raw value, plain big-endian, or the slave's "no value" pattern of the type when the
    // value is invalid or null.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;

    // Inverts the read scaling: ((value - coeffB) / coeffA) / 10^sf. Throws
    // UtilsCpp::InvalidStateException "coeffA is 0" (there is no raw number to write), and
    // UtilsCpp::InvalidArgumentException when the raw number is not one the register type can
    // hold (it would reach the device as another set-point).
    std::shared_ptr<ByteArray> getPayloadToWriteValue(double value) const override;
    // The text read as a number (std::stod's exceptions), then as a double.
    std::shared_ptr<ByteArray> getPayloadToWriteValue(const std::string& value) const override;
    void renew() override;
    // Scales a valid value by 10^sf (once per call; a negative sf divides by 10^-sf, so that the
    // raw number is the double nearest the decimal value); an invalid one only keeps sf.
    void setScaleFactorValue(int sf) override;
    std::string getScaleFactorName() override;
    bool hasAScaleFactor() override;
    // Not for numbers: asserted, nothing changes.
    void setRawValue(const std::string& value) override;
    void setRawValue(double value) override;

    // The register bytes of the raw number x: swaps applied unless `ignoreSwaps`. No range test:
    // the slave form and the recording encode values already known.
    virtual std::shared_ptr<ByteArray> getRawPayload(double x, bool ignoreSwaps) const = 0;

    bool isSigned() const;
    bool isSwapByte() const;
    bool isSwapWord() const;
    int getScaleFactorPower() const { return m_scaleFactorValue; }

protected:
    // Refuses, with UtilsCpp::InvalidArgumentException, a raw number to write that the type
    // cannot hold; the base refuses NaN and infinities.
    virtual void checkWritable(double raw) const;
    // The common raw write of the integer types: `size` must be `expectedSz`; the bytes are one
    // big-endian integer of that width.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValueForInteger(const unsigned char* data, unsigned size,
                                                                   int8_t expectedSz) const;
    void setDecoded(double raw, std::string rawText);

    std::string m_rawText;
    double m_rawValue = 0;
    int32_t m_scaleFactorValue = 0;
};

// "%f" (six decimals) of x.
std::string formatFixed(double x);

} // namespace Modbus
