#include "settings/LogConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

#include <exception>

namespace platform {

LogConfig::LogConfig() : JsonConfig("log") {
    BindField(m_fields, "level", UtilsCpp::FIELD_STRING, &m_level);
}

bool LogConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                             std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1 ? configV1->getValue("LOG") : nullptr;
    if (!section)
        return true;
    try {
        m_level = ConfigManager::getConcreteInstance()->getStringFromIdentifier("LOG", section, "Level", "",
                                                                                ftpConnection, false, true);
    } catch (const std::exception& e) {
        U_ASSERT_MSG("%s", e.what());
        return false;
    }
    return true;
}

void LogConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(configV1);
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    section->setAttribString("Level", m_level);
    configV1->setAttribObject("LOG", section);
}

} // namespace platform
