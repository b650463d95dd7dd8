// The si::SiVariableHeader of one register variable of a Modbus or inverter template: name,
// tag, index, kind and unit come from its definition, the flags from its action code.
//
// The register geometry (address, size, start bit, number of bits) and the decoding settings
// (action, scale factor, coefficients, signedness, swaps) are read from the definition too; a
// value out of its range is asserted and returned converted to the result type.
//
// Holds the definition through std::shared_ptr; the definition is never changed once the
// template that holds it is installed, so any thread may read the header.
#pragma once

#include "devices/model/SiVariableHeader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Modbus {

class DefVariable2;

class SiVariableHeaderModbus : public si::SiVariableHeader {
public:
    // The definition must not be empty (asserted "defVariable"); an empty one answers as an
    // ignored U8 variable without name.
    explicit SiVariableHeaderModbus(std::shared_ptr<DefVariable2> defVariable);

    std::string getName() const override;
    std::string getTag() override;
    long long getDataIndex() override;
    Common::VariableType2 getType() const override;
    std::string getUnit() override;
    bool isAggregated() override;
    bool isOnChangeAlarmImmediate() override;
    bool isOnChangeAlarmDelayed() override;
    bool isIgnored() override;
    bool isParameter() override;
    bool isVariable67() const override;

    // The register or bit address (0 to 65535; the low 16 bits otherwise).
    uint16_t getAddress() const;
    // The length in bytes of a STRING.
    int64_t getSize() const;
    int32_t getStartBit() const;
    int32_t getNumberOfBits() const;
    int getAction() const;
    // The name of the variable that holds this one's power-of-ten scale; empty: none.
    std::string getScaleFactor() const;
    double getCoefA() const;
    double getCoefB() const;
    // I8, I16, I32 and I64; the floating-point types are not.
    bool isSignedInteger() const;
    bool needSwapBytes() const;
    bool needSwapWords() const;
    // The definition the header reads (shared, read-only).
    const std::shared_ptr<DefVariable2>& getDefVariable() const { return m_defVariable2; }

protected:
    std::shared_ptr<DefVariable2> m_defVariable2;

private:
    long long action() const;
};

} // namespace Modbus
