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

std::vector<V1Key> AccessConfig::v1Keys() const {
    return {{"WEB", "Password", V1Kind::Secret}};
}

bool AccessConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    // Read over the record in force (VornaConfigGroup::copyInForce): a server that sends no
    // password, or an empty one, never puts the published one back.
    V1Section section(ftpConnection, "WEB", configV1 ? configV1->getValue("WEB") : nullptr);
    for (const V1Key& key : v1Keys())
        section.read(key, &m_password);
    U_ASSERT(!m_password.empty());
    return section.refused().empty();
}

void AccessConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(configV1);
    U_ASSERT(!m_password.empty());
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    for (const V1Key& key : v1Keys())
        section->setAttribString(key.key, m_password);
    configV1->setAttribObject("WEB", section);
}

} // namespace platform
