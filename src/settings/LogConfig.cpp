/*
 * Maps one level text to both stored forms, the "level" field and the V1 "LOG" section, whose keys
 * reader and writer both take from v1Keys().
 */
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

std::vector<V1Key> LogConfig::v1Keys() const {
    return {{"LOG", "Level", V1Kind::EmptyText}};
}

bool LogConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                             std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    V1Section section(ftpConnection, "LOG", configV1 ? configV1->getValue("LOG") : nullptr);
    // Each key is read into the same m_level, so a second entry in v1Keys() would need its own
    // target here and in saveV1Config.
    for (const V1Key& key : v1Keys())
        section.read(key, &m_level);
    return section.refused().empty();
}

void LogConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    // The assertion may return, so the check after it still keeps a null tree from being
    // dereferenced.
    U_ASSERT(configV1);
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    for (const V1Key& key : v1Keys())
        section->setAttribString(key.key, m_level);
    configV1->setAttribObject("LOG", section);
}

} // namespace platform
