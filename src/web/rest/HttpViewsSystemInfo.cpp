#include "web/rest/HttpViewsSystemInfo.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/System.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/AccessConfig.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "settings/PreemptableConfigFile.h"
#include "web/http/AccessManager.h"
#include "web/http/Login.h"
#include "web/http/Request.h"
#include "web/pages/ConcentratorData.h"
#include "web/rest/RestFields.h"
#include "web/rest/RestReplies.h"

#include <exception>
#include <memory>

namespace http {

namespace {

using AccessManagerMod::AccessManager;

constexpr const char kRebootReason[] = "requested by user via web";
constexpr const char kBorrower[] = "ConcentratorData::set()";

platform::ConfigManager& manager() {
    return *platform::ConfigManager::getConcreteInstance();
}

void checkIdentifier(const std::string& identifier) {
    if (identifier.empty())
        throw UtilsCpp::RestException("Identifier is empty", 400, {});
    if (!platform::ConcentratorConfig::isValidIdentifier(identifier))
        throw UtilsCpp::RestException("Identifier must be alphanumeric character", 400, {});
}

void storeIdentifier(const std::string& identifier, int logModule) {
    auto config = std::make_shared<platform::ConcentratorConfig>();
    config->copyFrom(*manager().getConcentratorConfig());
    config->m_identifier = identifier;
    try {
        auto store = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(kBorrower, 0);
        Concentrator::StoreFollower follower(*store);
        manager().setConcentratorConfig(config, follower);
        U_LogNotice(logModule, "============================================> set concentrator configuration %s",
                    identifier.c_str());
    } catch (const UtilsCpp::TryAgainException&) {
        throw;
    } catch (const std::exception& e) {
        U_LogNotice(logModule, "-----------------------ERRROR OF SETTING CONCENTRATOR ------------ %s ", e.what());
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 500, {});
    }
}

// The old password is checked as a login is: a refusal opens the client's failed-login window,
// during which every check is refused unread and answered to wait (false: answered).
bool checkOldPassword(iRequest& request, const std::string& login, const std::string& password) {
    AccessManager* access = AccessManager::getConcreteInstance();
    const std::string address = request.getClientAddress();
    if (const long wait = access->LoginWaitSeconds(address); wait > 0) {
        AnswerLoginWait(request, true, wait);
        return false;
    }
    try {
        access->Authenticate(login, password);
    } catch (const UtilsCpp::NotAuthorizedException&) {
        access->RecordLoginFailure(address);
        throw UtilsCpp::RestException("Bad password", 400, {"oldPassword"});
    }
    access->RecordLoginSuccess(address);
    return true;
}

} // namespace

SystemInfoFields::SystemInfoFields() {
    bindString(m_fields, "idsite", &m_idsite);
    bindString(m_fields, "firmwareVersion", &m_firmwareVersion);
    bindString(m_fields, "kernelVersion", &m_kernelVersion);
    bindString(m_fields, "serialNumber", &m_serialNumber);
    bindString(m_fields, "lastUpdate", &m_lastUpdate);
}

ChangePasswordDataFields::ChangePasswordDataFields() {
    bindString(m_fields, "oldPassword", &m_oldPassword);
    bindString(m_fields, NEW_PASSWORD_KEY, &m_newPassword);
    bindString(m_fields, "newPassword2", &m_newPassword2);
}

void iHttpSystemInfo::doGet(iRequest& request) {
    auto fields = std::make_shared<SystemInfoFields>();
    fields->m_idsite = manager().getConcentratorConfig()->m_identifier;
    try {
        if (auto firmware = platform::vornaProviders().firmwareInfo) {
            const Modbus::FirmwareInfos infos = firmware->FwBase_GetInfos();
            fields->m_firmwareVersion = infos.firmwareVersion;
            fields->m_kernelVersion = infos.kernelVersion;
            fields->m_serialNumber = infos.uniqueId;
            fields->m_lastUpdate = LastUpdateText(infos.lastUpdateTime);
        }
    } catch (const std::exception&) {
        // What could not be read stays empty.
    }
    request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(fields));
}

void iHttpSystemInfo::doPut(iRequest& request) {
    auto body = std::make_shared<SystemInfoFields>();
    request.updateFromBody(body);
    checkIdentifier(body->m_idsite);
    storeIdentifier(body->m_idsite, request.getLogModule());
    doGet(request);
}

void iHttpActionReboot::doGet(iRequest& request) {
    U_LogNotice(request.getLogModule(), "Reboot requested");
    try {
        RebootSystem(kRebootReason);
    } catch (const std::exception&) {
        // The board goes down or not; the client is told the request was taken.
    }
    answerPlainOk(request);
}

void iHttpActionSetPassword::doPut(iRequest& request) {
    auto body = std::make_shared<ChangePasswordDataFields>();
    request.updateFromBody(body);
    if (body->m_newPassword != body->m_newPassword2)
        throw UtilsCpp::RestException("password do not match", 400,
                                      {ChangePasswordDataFields::NEW_PASSWORD_KEY, "newPassword2"});
    auto config = std::make_shared<platform::AccessConfig>();
    config->m_password = body->m_newPassword;
    if (!checkOldPassword(request, config->m_login, body->m_oldPassword))
        return;
    if (config->m_password.empty())
        throw UtilsCpp::RestException("empty password", 400, {ChangePasswordDataFields::NEW_PASSWORD_KEY});
    manager().setAccessConfig(config);
    // The change made a fresh key and ended every session; this client keeps its own.
    request.setCookie(iRequest::SESSION_COOKIE,
                      AccessManager::getConcreteInstance()->UpdateKey(AccessManager::REST_LIFETIME));
    request.setResult(std::string("OK"));
}

} // namespace http
