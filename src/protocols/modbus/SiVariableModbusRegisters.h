// The numbers Modbus devices keep in holding and input registers: 8-, 16-, 32- and 64-bit
// integers (one class per width, the signedness from the definition) and IEEE-754 singles and
// doubles. Each adds only its byte layout to SiVariableModbusNumeric.
//
// Writes truncate toward zero (12.9 gives 12); a raw number the register type cannot hold is
// refused (UtilsCpp::InvalidArgumentException) before any byte is made. 8-bit values cannot be
// written at all (UtilsCpp::NotAuthorizedException "Write not allowed for int8 variables").
#pragma once

#include "protocols/modbus/SiVariableModbus.h"

namespace Modbus {

class SiVariableModbusInt8 : public SiVariableModbusNumeric {
public:
    using SiVariableModbusNumeric::SiVariableModbusNumeric;
    Common::VariableType2 getType() const override;
    void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) override;
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;
    std::shared_ptr<ByteArray> getRawPayload(double x, bool ignoreSwaps) const override;
    // One register: 00 and the low 8 bits; the two-byte "no value" pattern when invalid or null.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;

protected:
    void checkWritable(double raw) const override;
};

// The common part of the integers of 1, 2 and 4 registers.
class SiVariableModbusWords : public SiVariableModbusNumeric {
public:
    SiVariableModbusWords(std::shared_ptr<SiVariableHeaderModbus> header, unsigned words)
        : SiVariableModbusNumeric(std::move(header)), m_words(words) {}
    void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) override;
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;
    std::shared_ptr<ByteArray> getRawPayload(double x, bool ignoreSwaps) const override;
    // getRawValueAsBinBuffer laid in `out`'s own room: a recording of every pass makes no buffer.
    void copyRawValueAsBinBuffer(std::vector<uint8_t>& out) const override;
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;

protected:
    // The register pattern the slave serves for a valid value: that of the raw number.
    virtual uint64_t slaveBits() const;
    // The register pattern of the raw number x (before the layout).
    virtual uint64_t encode(double x) const = 0;
    // The raw number and its text from the register pattern.
    virtual void decode(uint64_t bits) = 0;
    std::shared_ptr<ByteArray> layout(uint64_t bits, bool ignoreSwaps) const;

    const unsigned m_words;
};

class SiVariableModbusInt16 : public SiVariableModbusWords {
public:
    explicit SiVariableModbusInt16(std::shared_ptr<SiVariableHeaderModbus> header)
        : SiVariableModbusWords(std::move(header), 1) {}
    Common::VariableType2 getType() const override;

protected:
    void checkWritable(double raw) const override;
    uint64_t encode(double x) const override;
    void decode(uint64_t bits) override;
};

class SiVariableModbusInt32 : public SiVariableModbusWords {
public:
    explicit SiVariableModbusInt32(std::shared_ptr<SiVariableHeaderModbus> header)
        : SiVariableModbusWords(std::move(header), 2) {}
    Common::VariableType2 getType() const override;

protected:
    void checkWritable(double raw) const override;
    uint64_t encode(double x) const override;
    void decode(uint64_t bits) override;
};

class SiVariableModbusInt64 : public SiVariableModbusWords {
public:
    explicit SiVariableModbusInt64(std::shared_ptr<SiVariableHeaderModbus> header)
        : SiVariableModbusWords(std::move(header), 4) {}
    Common::VariableType2 getType() const override;

protected:
    void checkWritable(double raw) const override;
    uint64_t encode(double x) const override;
    void decode(uint64_t bits) override;
    // The bits the device sent, while the raw number is still the one decoded from them.
    uint64_t slaveBits() const override;

private:
    double numberOf(uint64_t bits) const;

    uint64_t m_bits = 0; // the pattern last decoded
};

class SiVariableModbusFloat32 : public SiVariableModbusWords {
public:
    explicit SiVariableModbusFloat32(std::shared_ptr<SiVariableHeaderModbus> header)
        : SiVariableModbusWords(std::move(header), 2) {}
    Common::VariableType2 getType() const override { return Common::VAR2_FLOAT32; }
    // Exactly 4 bytes, a big-endian single.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;

protected:
    void checkWritable(double raw) const override;
    uint64_t encode(double x) const override;
    void decode(uint64_t bits) override;
};

class SiVariableModbusFloat64 : public SiVariableModbusWords {
public:
    explicit SiVariableModbusFloat64(std::shared_ptr<SiVariableHeaderModbus> header)
        : SiVariableModbusWords(std::move(header), 4) {}
    Common::VariableType2 getType() const override { return Common::VAR2_FLOAT64; }
    // Exactly 8 bytes, a big-endian double.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;

protected:
    uint64_t encode(double x) const override;
    void decode(uint64_t bits) override;
};

} // namespace Modbus
