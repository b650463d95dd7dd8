// One acquired value of a variable together with its description. The protocol layer makes one
// around the variable's shared header for each value it acquires; the data store keeps it.
//
// The header operations forward to the held header (an implementation may answer getType and
// isIgnored itself). A variable is filled by the thread that makes it and read-only once it is
// handed on.
#pragma once

#include "devices/model/SiVariableHeader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace si {

class SiVariable : public SiVariableHeader {
public:
    // The header must not be empty (asserted "header").
    explicit SiVariable(std::shared_ptr<SiVariableHeader> header);
    ~SiVariable() override = default;

    std::string getName() const override { return m_header->getName(); }
    std::string getTag() override { return m_header->getTag(); }
    long long getDataIndex() override { return m_header->getDataIndex(); }
    Common::VariableType2 getType() const override { return m_header->getType(); }
    std::string getUnit() override { return m_header->getUnit(); }
    bool isAggregated() override { return m_header->isAggregated(); }
    bool isOnChangeAlarmImmediate() override { return m_header->isOnChangeAlarmImmediate(); }
    bool isOnChangeAlarmDelayed() override { return m_header->isOnChangeAlarmDelayed(); }
    bool isIgnored() override { return m_header->isIgnored(); }
    bool isParameter() override { return m_header->isParameter(); }
    bool isVariable67() const override { return m_header->isVariable67(); }

    // The variable serves other variables of its device as their scale factor.
    virtual bool isAScaleFactor() { return m_scaleFactor; }
    virtual void setScaleFactor() { m_scaleFactor = true; }
    // True while the variable holds no value.
    virtual bool isNull() const = 0;
    // When the value was taken: milliseconds since the epoch, real-time clock.
    virtual int64_t getTimestamp() const = 0;
    // The value as read from the device.
    virtual std::string getRawValue() const = 0;
    // The value after the template's coefficients.
    virtual std::string getStringValue() const = 0;
    virtual double getRawDoubleValue() const = 0;
    virtual double getDoubleValue() const = 0;
    // The raw value in the slave register map's encoding; the not-valid pattern of the kind when
    // the value is not valid.
    virtual std::vector<uint8_t> getRawValueAsBinBuffer() const = 0;
    // The same bytes into `out`; a kind that can lays them in the room `out` already has.
    virtual void copyRawValueAsBinBuffer(std::vector<uint8_t>& out) const { out = getRawValueAsBinBuffer(); }

    // getRawValue and getStringValue with a whole number's ".000000" dropped.
    std::string getRawValueNicely() const;
    std::string getStringValueNicely() const;

    const std::shared_ptr<SiVariableHeader>& getHeader() const { return m_header; }
    bool isValidValue() const { return m_validValue; }

protected:
    std::shared_ptr<SiVariableHeader> m_header;
    bool m_scaleFactor = false;
    // Cleared when the device's reply lacked the data or held the kind's not-valid pattern.
    bool m_validValue = true;

private:
    std::string nicely(std::string text) const;
};

} // namespace si
