// The Modbus values that are not plain numbers: text held in registers, network addresses
// (IPv4, IPv6, EUI-48) and bit fields of coils or of one register.
//
// Text has no byte or word swapping and no "not implemented" pattern; it is cut at its first zero
// byte and its unprintable characters become "_". Addresses are held in wire order; an EUI-48
// occupies four registers, two leading bytes skipped on reading and zero on writing. A bit
// field is a number (coefficients and scale factor apply); only coil bit fields can be written.
#pragma once

#include "protocols/modbus/SiVariableModbus.h"

#include <array>
#include <utility>

namespace Modbus {

class SiVariableModbusString : public SiVariableModbus {
public:
    using SiVariableModbus::SiVariableModbus;
    Common::VariableType2 getType() const override { return Common::VAR2_STRING; }
    void renew() override {
        SiVariableModbus::renew();
        m_value.clear();
    }
    std::string getRawValue() const override { return m_value; }
    std::string getStringValue() const override { return m_value; }
    double getRawDoubleValue() const override { return 0; }
    double getDoubleValue() const override { return 0; }
    // The text's bytes, no terminator; empty when invalid or null.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;
    void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) override;
    // "%f" of the number as text (asserted: not expected).
    std::shared_ptr<ByteArray> getPayloadToWriteValue(double value) const override;
    // The definition's size, the text at its start, cut or zero-padded.
    std::shared_ptr<ByteArray> getPayloadToWriteValue(const std::string& value) const override;
    // Any count: cut or zero-padded to the definition's size.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;
    void setRawValue(const std::string& value) override;
    void setRawValue(double value) override;

private:
    std::shared_ptr<ByteArray> sized(const unsigned char* data, size_t size) const;

    std::string m_value;
};

class SiVariableModbusAddr : public SiVariableModbus {
public:
    using SiVariableModbus::SiVariableModbus;
    std::string getRawValue() const override { return getStringValue(); }
    double getRawDoubleValue() const override { return 0; }
    double getDoubleValue() const override { return 0; }
    // The write payload's bytes; the zero pattern of the type when invalid or null.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;
    void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) override;
    // An address is no number: UtilsCpp::InvalidStateException.
    std::shared_ptr<ByteArray> getPayloadToWriteValue(double value) const override;
    // The text parsed (UtilsCpp::SystemException with the parse code when malformed).
    std::shared_ptr<ByteArray> getPayloadToWriteValue(const std::string& value) const override;
    // Exactly the expected size, taken as it is.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;
    // Parses into the address (UtilsCpp::SystemException, and still null, when malformed).
    void setRawValue(const std::string& value) override;
    void setRawValue(double value) override;

    virtual std::pair<const uint8_t*, size_t> getBufferForAddr() const = 0;
    virtual size_t getExpectedSizeForAddr() const = 0;
    // A zero-filled array of `byteArraySz` with the address bytes at its end.
    std::shared_ptr<ByteArray> getPayloadFromBuffer(size_t byteArraySz, const uint8_t* addr, size_t addrSz) const;

protected:
    virtual uint8_t* addrBytes() = 0;
    // The parse status of the text into `out` (the address's own length).
    virtual int parse(const std::string& text, uint8_t* out) const = 0;
};

// The address bytes of one kind of address, of `N` bytes, and their access for the base.
template <size_t N> class SiVariableModbusAddrOf : public SiVariableModbusAddr {
public:
    using SiVariableModbusAddr::SiVariableModbusAddr;
    std::pair<const uint8_t*, size_t> getBufferForAddr() const override { return {m_addr.data(), m_addr.size()}; }
    void renew() override {
        SiVariableModbusAddr::renew();
        m_addr.fill(0);
    }

protected:
    uint8_t* addrBytes() override { return m_addr.data(); }

    std::array<uint8_t, N> m_addr{};
};

class SiVariableModbusIpV4 : public SiVariableModbusAddrOf<4> {
public:
    using SiVariableModbusAddrOf::SiVariableModbusAddrOf;
    Common::VariableType2 getType() const override { return Common::VAR2_IPV4; }
    std::string getStringValue() const override;
    size_t getExpectedSizeForAddr() const override { return 4; }

protected:
    int parse(const std::string& text, uint8_t* out) const override;
};

class SiVariableModbusIpV6 : public SiVariableModbusAddrOf<16> {
public:
    using SiVariableModbusAddrOf::SiVariableModbusAddrOf;
    Common::VariableType2 getType() const override { return Common::VAR2_IPV6; }
    std::string getStringValue() const override;
    size_t getExpectedSizeForAddr() const override { return 16; }

protected:
    int parse(const std::string& text, uint8_t* out) const override;
};

class SiVariableModbusEui48 : public SiVariableModbusAddrOf<6> {
public:
    using SiVariableModbusAddrOf::SiVariableModbusAddrOf;
    Common::VariableType2 getType() const override { return Common::VAR2_EUI48; }
    // "%02X:%02X:%02X:%02X:%02X:%02X".
    std::string getStringValue() const override;
    size_t getExpectedSizeForAddr() const override { return 8; }

protected:
    int parse(const std::string& text, uint8_t* out) const override;
};

class SiVariableModbusBitField : public SiVariableModbusNumeric {
public:
    using SiVariableModbusNumeric::SiVariableModbusNumeric;
    Common::VariableType2 getType() const override { return Common::VAR2_BITFIELD; }
    // Two bytes, the low 16 bits of the raw value; FF FF when invalid or null.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;
    void readFromRequest(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request) override;
    // Exactly 2 bytes, a big-endian unsigned number.
    std::shared_ptr<ByteArray> getPayloadToWriteRawValue(const unsigned char* data, unsigned size) const override;
    // Coils only, least significant byte first, "numberOfBits" / 8 bytes rounded up; a register
    // bit field throws UtilsCpp::NotAuthorizedException.
    std::shared_ptr<ByteArray> getRawPayload(double x, bool ignoreSwaps) const override;
    // A field is a set of bits, not a number of a power of ten: a "scaleFactor" its template gives
    // it is ignored, on reads and writes alike (the device asks for no factor, none is applied).
    void setScaleFactorValue(int) override {}
    bool hasAScaleFactor() override { return false; }

    void readFromRequestForBits(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request);
    void readFromRequestForRegisters(const std::shared_ptr<ModbusGenericFrame>& response, const DefRequest& request);

protected:
    // A register bit field is never written; a coil field takes 0 to its mask.
    void checkWritable(double raw) const override;

private:
    bool isOnBits() const;
};

} // namespace Modbus
