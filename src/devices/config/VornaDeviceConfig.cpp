#include "devices/config/VornaDeviceConfig.h"

#include "devices/config/AcquisitionServices.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"

namespace platform {

VornaDeviceConfig::VornaDeviceConfig(const std::string& ioFileName) : m_ioFileName(ioFileName) {}

void VornaDeviceConfig::updateTemplate() {
    try {
        const auto file = TemplateManager::getConcreteInstance()->getTemplateVorna(m_ioFileName);
        m_templateConfig = file ? file->getTemplate() : nullptr;
    } catch (const std::exception& e) {
        U_SyslogWarning("VornaDeviceConfig::updateTemplate(): no I/O template for %s: %s\n", m_ioFileName.c_str(),
                        e.what());
        m_templateConfig.reset();
    }
}

std::shared_ptr<si::SiTemplate> VornaDeviceConfig::getTemplate() const {
    return m_templateConfig;
}

std::shared_ptr<UtilsCpp::JsonVal> VornaDeviceConfig::getProtocolParameters() {
    return std::make_shared<UtilsCpp::JsonVal>();
}

int VornaDeviceConfig::getAcqPeriod() {
    const auto installed = InstalledDaqConfigSource::getInstance()->getDaqConfig();
    if (!installed)
        return kDefaultAcqPeriod;
    return static_cast<int>(static_cast<uint32_t>(installed->m_ioAcqPeriod));
}

std::shared_ptr<io::SiVariableHeaderIo>
VornaDeviceConfig::getVariableForTagOrName(const si::TagOrVarName& tagOrVarName) const {
    U_ASSERT(!tagOrVarName.name.empty());
    U_ASSERT(m_templateConfig);
    if (tagOrVarName.name.empty() || !m_templateConfig)
        return nullptr;
    for (const auto& header : m_templateConfig->getVariableHeaders()) {
        auto variable = std::dynamic_pointer_cast<io::SiVariableHeaderIo>(header);
        if (!variable)
            continue;
        const std::string key = tagOrVarName.isVarName ? variable->getName() : variable->getTag();
        if (key == tagOrVarName.name)
            return variable;
    }
    return nullptr;
}

} // namespace platform
