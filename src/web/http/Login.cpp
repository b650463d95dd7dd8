#include "web/http/Login.h"

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/InterfaceTexts.h"
#include "remote/ModemLink.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "web/http/AccessManager.h"
#include "web/http/Request.h"

#include <ctime>
#include <functional>
#include <memory>

namespace http {

namespace {

using AccessManagerMod::AccessManager;

void Bind(UtilsCpp::JsonFields::FieldMap& fields, const char* key, std::string* member) {
    fields[key] = std::make_shared<UtilsCpp::JsonFields::JsonField>(UtilsCpp::FIELD_STRING, member);
}

constexpr const char* kNotReady = "The start is in progress and the account is not loaded yet. Try again...";

struct LoginOutcome {
    // NOT_READY: the start has not put the account in place yet, so no password can be checked.
    // WAIT: the client's failed-login window lasts `waitSeconds` more, the password went unread.
    enum Kind { ANSWERED, ACCEPTED, REFUSED, LOAD_PROBLEM, NOT_READY, WAIT };
    Kind kind = REFUSED;
    long waitSeconds = 0;
    // The problems of the record load.
    std::string problems;
    std::shared_ptr<UtilsCpp::JsonVal> result = std::make_shared<UtilsCpp::JsonVal>();
};

// The steps both logins share: read the body, probe the cookie or check the credentials, make or
// renew the key and record it as the reply cookie.
LoginOutcome RunLogin(iRequest& request, int lifetime, UtilsCpp::JsonFields& record, const std::string& user,
                      const std::string& password) {
    LoginOutcome outcome;
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    if (!request.checkRequest(value, nullptr)) {
        outcome.kind = LoginOutcome::ANSWERED;
        return outcome;
    }
    AccessManager* access = AccessManager::getConcreteInstance();
    if (value->m_type == UtilsCpp::JsonVal::TYPE_NULL) {
        const std::string cookie = request.getCookie(iRequest::SESSION_COOKIE);
        if (cookie.empty())
            return outcome;
        const std::string key = access->CheckKey(cookie, lifetime);
        if (key.empty())
            return outcome;
        request.setCookie(iRequest::SESSION_COOKIE, key);
        outcome.kind = LoginOutcome::ACCEPTED;
        return outcome;
    }
    outcome.problems = record.fromJsonVal(value);
    if (!outcome.problems.empty()) {
        outcome.kind = LoginOutcome::LOAD_PROBLEM;
        return outcome;
    }
    const std::string address = request.getClientAddress();
    try {
        outcome.waitSeconds = access->LoginWaitSeconds(address);
        if (outcome.waitSeconds > 0) {
            outcome.kind = LoginOutcome::WAIT;
            return outcome;
        }
        try {
            access->Authenticate(user, password);
        } catch (const UtilsCpp::NotInitializedException&) {
            // Not the client's fault: it is neither refused nor counted as a failed login.
            outcome.kind = LoginOutcome::NOT_READY;
            return outcome;
        } catch (const std::exception&) {
            access->RecordLoginFailure(address);
            throw;
        }
        access->RecordLoginSuccess(address);
        const std::string key = access->UpdateKey(lifetime);
        request.setCookie(iRequest::SESSION_COOKIE, key);
        outcome.result->setString(key);
        outcome.kind = LoginOutcome::ACCEPTED;
    } catch (const std::exception&) {
        outcome.kind = LoginOutcome::REFUSED;
    }
    return outcome;
}

// The reply of a login; a refusal is the endpoint's own.
void AnswerLogin(iRequest& request, bool restErrors, const LoginOutcome& outcome, const std::function<void()>& refuse) {
    switch (outcome.kind) {
    case LoginOutcome::ANSWERED:
        return;
    case LoginOutcome::ACCEPTED:
        request.setResult(outcome.result, std::string());
        return;
    case LoginOutcome::LOAD_PROBLEM:
        // A text the board refuses to hold (a NUL, bytes that are not UTF-8) is the client's
        // mistake, never a fault of the board.
        if (UtilsCpp::IsRefusedTextProblem(outcome.problems)) {
            request.sendError(400, restErrors
                                       ? UtilsCpp::RestException(outcome.problems, 400,
                                                                 {std::string(UtilsCpp::ProblemKey(outcome.problems))})
                                             .getErrorPayload()
                                       : "error:" + outcome.problems);
            return;
        }
        request.setResult(outcome.result, outcome.problems);
        return;
    case LoginOutcome::REFUSED:
        refuse();
        return;
    case LoginOutcome::NOT_READY:
        request.sendError(503, restErrors ? UtilsCpp::RestException(kNotReady, 503, {}).getErrorPayload()
                                          : std::string("error:") + kNotReady);
        request.addHeader("Retry-After", "5");
        return;
    case LoginOutcome::WAIT:
        AnswerLoginWait(request, restErrors, outcome.waitSeconds);
        return;
    }
}

} // namespace

JsonMapLogin::JsonMapLogin() {
    Bind(m_fields, "user", &m_user);
    Bind(m_fields, "password", &m_password);
}

JsonMapAuth::JsonMapAuth() {
    Bind(m_fields, "user", &m_user);
    Bind(m_fields, "password", &m_password);
}

AuthFields::AuthFields() {
    Bind(m_fields, "idsite", &m_idsite);
    Bind(m_fields, "firmwareVersion", &m_firmwareVersion);
    Bind(m_fields, "kernelVersion", &m_kernelVersion);
    Bind(m_fields, "serialNumber", &m_serialNumber);
    Bind(m_fields, "lastUpdate", &m_lastUpdate);
    Bind(m_fields, "model", &m_model);
}

std::string LastUpdateText(long long secondsSinceEpoch) {
    if (secondsSinceEpoch <= 31535999)
        return "Unknown";
    const time_t when = static_cast<time_t>(secondsSinceEpoch);
    struct tm local {};
    char text[64];
    if (localtime_r(&when, &local) == nullptr || strftime(text, sizeof text, "%F %T", &local) == 0)
        return {};
    return text;
}

void AnswerLoginWait(iRequest& request, bool restErrors, long seconds) {
    const std::string text = AccessManager::LoginWaitText(seconds);
    // 429 Too Many Requests, with the delay in seconds (RFC 6585, section 4).
    request.sendError(429, restErrors ? UtilsCpp::RestException(text, 429, {}).getErrorPayload() : "error:" + text);
    request.addHeader("Retry-After", std::to_string(seconds));
}

std::string BadLoginLabel() {
    return Tolm2_RSI2Mod::InterfaceTexts::getInstance()->getLabelText(Tolm2_RSI2Mod::ZX_BADLOGIN);
}

void iHttpLogin::doGet(iRequest& request) {
    request.sendError(501, "Not Implemented");
}

void iHttpLogin::doPost(iRequest& request) {
    JsonMapLogin record;
    AnswerLogin(request, m_restErrors,
                RunLogin(request, AccessManager::LEGACY_LIFETIME, record, record.m_user, record.m_password),
                [&] { request.setResult(std::make_shared<UtilsCpp::JsonVal>(), BadLoginLabel()); });
}

void iHttpAuth::doPost(iRequest& request) {
    JsonMapAuth record;
    AnswerLogin(request, m_restErrors,
                RunLogin(request, AccessManager::REST_LIFETIME, record, record.m_user, record.m_password), [] {
                    throw UtilsCpp::RestException("Bad login or password", 401, {"user", "password"});
                });
}

void iHttpAuth::doGet(iRequest& request) {
    auto fields = std::make_shared<AuthFields>();
    try {
        fields->m_idsite = platform::ConfigManager::getConcreteInstance()->getConcentratorConfig()->m_identifier;
        auto firmware = platform::vornaProviders().firmwareInfo;
        if (firmware) {
            const Modbus::FirmwareInfos infos = firmware->FwBase_GetInfos();
            fields->m_serialNumber = infos.uniqueId;
            fields->m_firmwareVersion = infos.firmwareVersion;
            fields->m_kernelVersion = infos.kernelVersion;
            fields->m_lastUpdate = LastUpdateText(infos.lastUpdateTime);
        }
        const auto type = Tolm2_RSI2Mod::ModemLink::getInstance()->GetModemType();
        fields->m_model = "ZumlexVorna " + ModemManagerMod::ToString(ModemManagerMod::GetModemTechnology(type));
    } catch (const std::exception&) {
        // What could not be read stays empty.
    }
    request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(fields));
}

} // namespace http
