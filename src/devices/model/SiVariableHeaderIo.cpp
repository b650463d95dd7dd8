#include "devices/model/SiVariableHeaderIo.h"

#include "devices/model/IoConfig.h"
#include "foundation/base/Assert.h"

namespace io {

SiVariableHeaderIo::SiVariableHeaderIo(std::shared_ptr<IoConfig> ioConfig) : m_ioConfig(std::move(ioConfig)) {
    U_ASSERT(m_ioConfig);
}

std::string SiVariableHeaderIo::getName() const {
    return m_ioConfig ? m_ioConfig->m_name : std::string();
}

std::string SiVariableHeaderIo::getTag() {
    return m_ioConfig ? m_ioConfig->m_tag : std::string();
}

long long SiVariableHeaderIo::getDataIndex() {
    return m_ioConfig ? m_ioConfig->m_index : 0;
}

std::string SiVariableHeaderIo::getUnit() {
    return m_ioConfig ? m_ioConfig->m_unit : std::string();
}

long long SiVariableHeaderIo::action() const {
    return m_ioConfig ? m_ioConfig->m_action : 0;
}

bool SiVariableHeaderIo::isAggregated() {
    return si::ActionFlags::isAggregated(action());
}

bool SiVariableHeaderIo::isOnChangeAlarmImmediate() {
    return si::ActionFlags::isOnChangeAlarmImmediate(action());
}

bool SiVariableHeaderIo::isOnChangeAlarmDelayed() {
    return si::ActionFlags::isOnChangeAlarmDelayed(action());
}

bool SiVariableHeaderIo::isIgnored() {
    return si::ActionFlags::isIgnored(action());
}

bool SiVariableHeaderIo::isParameter() {
    return si::ActionFlags::isParameter(action());
}

bool SiVariableHeaderIo::isVariable67() const {
    return si::ActionFlags::isVariable67(action());
}

} // namespace io
