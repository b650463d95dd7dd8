#include "devices/model/SiVariableHeaderModbus.h"

#include "devices/model/DefVariable2.h"
#include "foundation/base/Assert.h"

namespace Modbus {

SiVariableHeaderModbus::SiVariableHeaderModbus(std::shared_ptr<DefVariable2> defVariable)
    : m_defVariable(std::move(defVariable)) {
    U_ASSERT(m_defVariable);
}

std::string SiVariableHeaderModbus::getName() const {
    return m_defVariable ? m_defVariable->m_name : std::string();
}

std::string SiVariableHeaderModbus::getTag() {
    return m_defVariable ? m_defVariable->m_tag : std::string();
}

long long SiVariableHeaderModbus::getDataIndex() {
    return m_defVariable ? m_defVariable->m_index : 0;
}

Common::VariableType2 SiVariableHeaderModbus::getType() const {
    return m_defVariable ? m_defVariable->m_variableType : Common::VAR2_UINT8;
}

std::string SiVariableHeaderModbus::getUnit() {
    return m_defVariable ? m_defVariable->m_unit : std::string();
}

long long SiVariableHeaderModbus::action() const {
    return m_defVariable ? m_defVariable->m_action : 0;
}

bool SiVariableHeaderModbus::isAggregated() {
    return si::ActionFlags::isAggregated(action());
}

bool SiVariableHeaderModbus::isOnChangeAlarmImmediate() {
    return si::ActionFlags::isOnChangeAlarmImmediate(action());
}

bool SiVariableHeaderModbus::isOnChangeAlarmDelayed() {
    return si::ActionFlags::isOnChangeAlarmDelayed(action());
}

bool SiVariableHeaderModbus::isIgnored() {
    return si::ActionFlags::isIgnored(action());
}

bool SiVariableHeaderModbus::isParameter() {
    return si::ActionFlags::isParameter(action());
}

bool SiVariableHeaderModbus::isVariable67() const {
    return si::ActionFlags::isVariable67(action());
}

} // namespace Modbus
