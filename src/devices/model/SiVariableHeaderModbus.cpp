#include "devices/model/SiVariableHeaderModbus.h"

#include "devices/model/DefVariable2.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/StringToNum.h"

#include <climits>

namespace Modbus {

SiVariableHeaderModbus::SiVariableHeaderModbus(std::shared_ptr<DefVariable2> defVariable)
    : m_defVariable2(std::move(defVariable)) {
    U_ASSERT(m_defVariable2);
}

std::string SiVariableHeaderModbus::getName() const {
    return m_defVariable2 ? m_defVariable2->m_name : std::string();
}

std::string SiVariableHeaderModbus::getTag() {
    return m_defVariable2 ? m_defVariable2->m_tag : std::string();
}

long long SiVariableHeaderModbus::getDataIndex() {
    return m_defVariable2 ? m_defVariable2->m_index : 0;
}

Common::VariableType2 SiVariableHeaderModbus::getType() const {
    return m_defVariable2 ? m_defVariable2->m_variableType : Common::VAR2_UINT8;
}

std::string SiVariableHeaderModbus::getUnit() {
    return m_defVariable2 ? m_defVariable2->m_unit : std::string();
}

long long SiVariableHeaderModbus::action() const {
    return m_defVariable2 ? m_defVariable2->m_action : 0;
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

uint16_t SiVariableHeaderModbus::getAddress() const {
    U_ASSERT(m_defVariable2);
    const int64_t tmp = m_defVariable2 ? m_defVariable2->m_address : 0;
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(tmp));
    return static_cast<uint16_t>(tmp & 0xFFFF);
}

int64_t SiVariableHeaderModbus::getSize() const {
    U_ASSERT(m_defVariable2);
    const int64_t tmp = m_defVariable2 ? m_defVariable2->m_size : 0;
    U_ASSERT(tmp >= 0 && tmp < INT_MAX);
    return tmp;
}

int32_t SiVariableHeaderModbus::getStartBit() const {
    U_ASSERT(m_defVariable2);
    const int64_t tmp = m_defVariable2 ? m_defVariable2->m_startBit : 0;
    U_ASSERT(tmp >= 0 && tmp < INT_MAX);
    return static_cast<int32_t>(tmp);
}

int32_t SiVariableHeaderModbus::getNumberOfBits() const {
    U_ASSERT(m_defVariable2);
    const int64_t tmp = m_defVariable2 ? m_defVariable2->m_numberOfBits : 0;
    U_ASSERT(tmp >= 0 && tmp < INT_MAX);
    return static_cast<int32_t>(tmp);
}

int SiVariableHeaderModbus::getAction() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 ? m_defVariable2->m_action : 0;
}

std::string SiVariableHeaderModbus::getScaleFactor() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 ? m_defVariable2->m_scaleFactor : std::string();
}

double SiVariableHeaderModbus::getCoefA() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 ? m_defVariable2->m_coeffA : 1.0;
}

double SiVariableHeaderModbus::getCoefB() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 ? m_defVariable2->m_coeffB : 0.0;
}

bool SiVariableHeaderModbus::isSignedInteger() const {
    U_ASSERT(m_defVariable2);
    const Common::VariableType2 type = getType();
    return type >= Common::VAR2_INT8 && type <= Common::VAR2_INT64;
}

bool SiVariableHeaderModbus::needSwapBytes() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 && m_defVariable2->m_swapBytes;
}

bool SiVariableHeaderModbus::needSwapWords() const {
    U_ASSERT(m_defVariable2);
    return m_defVariable2 && m_defVariable2->m_swapWords;
}

} // namespace Modbus
