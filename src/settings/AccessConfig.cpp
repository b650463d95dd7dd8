#include "settings/AccessConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

#include <exception>

#ifndef TOLM_WEB_DEFAULT_LOGIN
#error "TOLM_WEB_DEFAULT_LOGIN must be set by the build"
#endif
#ifndef TOLM_WEB_DEFAULT_PASSWORD
#error "TOLM_WEB_DEFAULT_PASSWORD must be set by the build"
#endif

namespace platform {

AccessConfig::AccessConfig() : JsonConfig("access"), m_login(getDefaultLogin()), m_password(getDefaultPassword()) {
    BindField(m_fields, "password", UtilsCpp::FIELD_STRING, &m_password);
    // The operator's password as stored serves as it did: a factory one in its place would let in
    // whoever knows the factory value and keep the operator out.
    m_fields["password"]->setKeptAsStored();
}

std::string AccessConfig::getDefaultLogin() {
    return TOLM_WEB_DEFAULT_LOGIN;
}

std::string AccessConfig::getDefaultPassword() {
    return TOLM_WEB_DEFAULT_PASSWORD;
}

bool AccessConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1 ? configV1->getValue("WEB") : nullptr;
    if (section) {
        try {
            // The manager gives a record for a server's file the password in force
            // (VornaConfigGroup::keepInForceOf), so that a server that sends no password never
            // puts the published one back.
            m_password = ConfigManager::getConcreteInstance()->getSecretFromIdentifier(
                "WEB", section, "Password", m_password, ftpConnection, false);
        } catch (const std::exception& e) {
            U_ASSERT_MSG("%s", e.what());
            return false;
        }
    }
    U_ASSERT(!m_password.empty());
    return true;
}

void AccessConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(configV1);
    U_ASSERT(!m_password.empty());
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    section->setAttribString("Password", m_password);
    configV1->setAttribObject("WEB", section);
}

} // namespace platform
