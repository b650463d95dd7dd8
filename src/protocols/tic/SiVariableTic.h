// One TIC value as the TIC layer hands it to the data store: the data text received for a label,
// the time it was taken, and the label's header from the meter's template. TIC values are never
// converted: the type is text and the numeric value 0; receivers interpret the text.
//
// Made by the TIC thread and held through std::shared_ptr<si::SiVariable>; never changed after
// construction, so any thread may read it.
#pragma once

#include "devices/model/SiVariable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tic {

class SiVariableHeaderTic;

class SiVariableTic : public si::SiVariable {
public:
    // Stamped now, on the process's wall clock (milliseconds since 1970 UTC).
    SiVariableTic(std::shared_ptr<SiVariableHeaderTic> header, const std::string& text);

    bool isNull() const override { return false; }
    int64_t getTimestamp() const override { return m_timestamp; }
    std::string getRawValue() const override { return m_text; }
    std::string getStringValue() const override { return m_text; }
    double getRawDoubleValue() const override { return 0.0; }
    double getDoubleValue() const override { return 0.0; }
    // The text's bytes, in order, without terminator.
    std::vector<uint8_t> getRawValueAsBinBuffer() const override;

    const std::string m_text;
    const int64_t m_timestamp;
};

} // namespace tic
