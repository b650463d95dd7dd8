#include "devices/model/SiVariableHeaderTic.h"

#include "devices/model/TicDefConf.h"
#include "foundation/base/Assert.h"

namespace tic {

SiVariableHeaderTic::SiVariableHeaderTic(std::shared_ptr<si::TicDefConf> defConf) : m_defConf(std::move(defConf)) {
    U_ASSERT(m_defConf);
}

std::string SiVariableHeaderTic::getName() const {
    return m_defConf ? m_defConf->m_label : std::string();
}

std::string SiVariableHeaderTic::getTag() {
    return m_defConf ? m_defConf->m_tag : std::string();
}

long long SiVariableHeaderTic::getDataIndex() {
    return m_defConf ? m_defConf->m_index : 0;
}

Common::VariableType2 SiVariableHeaderTic::getType() const {
    return Common::VAR2_STRING;
}

std::string SiVariableHeaderTic::getUnit() {
    return {};
}

bool SiVariableHeaderTic::isIgnored() {
    return !m_defConf || m_defConf->m_ticAction == si::TicDefConf::TIC_ACTION_IGNORED;
}

} // namespace tic
