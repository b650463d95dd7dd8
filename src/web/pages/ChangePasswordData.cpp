#include "web/pages/ChangePasswordData.h"

#include "foundation/utils/Exceptions.h"
#include "settings/AccessConfig.h"
#include "settings/ConfigManager.h"
#include "web/http/AccessManager.h"

#include <memory>

namespace ChangePassword {

using UtilsCpp::FIELD_STRING;

namespace {
constexpr const char* kBadPassword = "Bad password";
} // namespace

ChangePasswordDataFields::ChangePasswordDataFields() {
    m_fields["oldPassword"] = std::make_shared<JsonField>(FIELD_STRING, &m_oldPassword);
    m_fields[ChangePasswordData::NEW_PASSWORD_KEY] = std::make_shared<JsonField>(FIELD_STRING, &m_newPassword);
    m_fields["newPassword2"] = std::make_shared<JsonField>(FIELD_STRING, &m_newPassword2);
}

ChangePasswordData::ChangePasswordData() : Pages::GuardedSettingRw<ChangePasswordDataFields>(PATH) {
    publish();
}

std::string ChangePasswordData::set(ChangePasswordDataFields* merged) {
    if (merged->m_newPassword != merged->m_newPassword2)
        return "Passwords don't match";
    auto* access = AccessManagerMod::AccessManager::getConcreteInstance();
    if (const long wait = access->LoginWaitSeconds(PATH); wait > 0)
        return AccessManagerMod::AccessManager::LoginWaitText(wait);
    auto config = std::make_shared<platform::AccessConfig>();
    config->m_password = merged->m_newPassword;
    try {
        access->Authenticate(config->m_login, merged->m_oldPassword);
    } catch (const UtilsCpp::NotAuthorizedException&) {
        access->RecordLoginFailure(PATH);
        return kBadPassword;
    }
    access->RecordLoginSuccess(PATH);
    if (config->m_password.empty())
        return kBadPassword;
    platform::ConfigManager::getConcreteInstance()->setAccessConfig(config);
    publish();
    return "";
}

} // namespace ChangePassword
