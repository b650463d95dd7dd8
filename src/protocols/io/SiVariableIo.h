// The value of one of the board's inputs or outputs at one instant, as the I/O layer hands it to
// the data store: the raw 32-bit value read from (or written to) the hardware, the value after
// the record's scale and offset, and the real-time clock's time stamp.
//
// Made by the thread that reads or writes, then read-only; it shares the header, whose record is
// never changed once installed.
#pragma once

#include "devices/model/SiVariable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace io {

class SiVariableHeaderIo;

// The value after scale and offset: both narrowed to single precision, each applied only when it
// is not the neutral one, in double precision. A scale or offset that is not finite once narrowed
// is asserted ("IsValidToApply()") and applied as it is.
double scaleIoValue(double raw, double scale, double offset);

class SiVariableIo : public si::SiVariable {
public:
    // The header must not be empty (asserted "header", see si::SiVariable).
    SiVariableIo(std::shared_ptr<SiVariableHeaderIo> header, unsigned int raw);
    ~SiVariableIo() override = default;

    // A value never reports itself ignored: the header still answers for its action code.
    bool isIgnored() override { return false; }
    bool isNull() const override { return false; }
    int64_t getTimestamp() const override { return m_timestamp; }
    // "%u" of the raw value.
    std::string getRawValue() const override;
    // "%f" of the scaled value.
    std::string getStringValue() const override;
    double getRawDoubleValue() const override { return static_cast<double>(m_raw); }
    double getDoubleValue() const override { return m_value; }
    // The raw value, most significant byte first; FF FF FF FF when the value is not valid.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;

private:
    uint32_t m_raw;
    double m_value;
    int64_t m_timestamp;
};

} // namespace io
