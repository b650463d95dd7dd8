#include "web/pages/ConcentratorData.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"

#include <exception>

namespace Concentrator {

void StoreFollower::changeConcentratorId(const std::string& oldId, const std::string& newId, int logChannel) {
    m_store.changeConcentratorId(oldId, newId, logChannel);
}

WebConcentratorSettings::WebConcentratorSettings() {
    m_fields["identifier"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_identifier);
}

ConcentratorData::ConcentratorData(int logModule)
    : Pages::GuardedSettingRw<WebConcentratorSettings>(PATH), m_logModule(logModule) {
    apply(platform::ConfigManager::getConcreteInstance()->getConcentratorConfig());
}

void ConcentratorData::apply(std::shared_ptr<platform::ConcentratorConfig> config) {
    if (!config)
        return;
    LockScope lock(m_mutex);
    m_settings.m_identifier = config->m_identifier;
    updated(&m_settings);
}

std::string ConcentratorData::set(WebConcentratorSettings* merged) {
    const std::string identifier = merged->m_identifier;
    if (identifier.empty())
        return "Identifier is empty";
    if (!platform::ConcentratorConfig::isValidIdentifier(identifier))
        return "Identifier must be alphanumeric character";
    try {
        change(identifier);
    } catch (const UtilsCpp::TryAgainException& e) {
        U_LogNotice(m_logModule, "-----------------------ERRROR OF SETTING CONCENTRATOR ------------ %s ", e.what());
        return platform::kConcurrentOperationWebMsg;
    } catch (const std::exception& e) {
        U_LogNotice(m_logModule, "-----------------------ERRROR OF SETTING CONCENTRATOR ------------ %s ", e.what());
        return UtilsCpp::GetUserMsg(e);
    }
    return "";
}

void ConcentratorData::change(const std::string& identifier) {
    // Borrowed first: a refused change has written nothing, not even this page's record.
    auto store = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(BORROWER, 0);
    auto config = std::make_shared<platform::ConcentratorConfig>();
    config->m_identifier = identifier;
    StoreFollower follower(*store);
    platform::ConfigManager::getConcreteInstance()->setConcentratorConfig(config, follower);
    U_LogNotice(m_logModule, "============================================> set concentrator configuration %s",
                identifier.c_str());
    // The manager's apply has set and published the record; published again for pollers that
    // re-submitted the identifier shown.
    publish();
}

} // namespace Concentrator
