// The si::SiVariableHeader of one register variable of a Modbus or inverter template: name,
// tag, index, kind and unit come from its definition, the flags from its action code.
//
// Holds the definition through std::shared_ptr; the definition is never changed once the
// template that holds it is installed, so any thread may read the header.
#pragma once

#include "devices/model/SiVariableHeader.h"

#include <memory>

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

private:
    long long action() const;

    std::shared_ptr<DefVariable2> m_defVariable;
};

} // namespace Modbus
