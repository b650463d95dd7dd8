#include "web/rest/HttpConfigDateTime.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/I18nTexts.h"
#include "gateway/NtpOutput.h"
#include "gateway/Time.h"
#include "settings/ConfigManager.h"
#include "settings/NtpConfig.h"
#include "web/http/Request.h"
#include "web/http/RequestLogger.h"

#include <ctime>
#include <memory>

namespace http {

namespace {

constexpr char kNtpLog[] = "status.logs.strategy.ntp";
// The remote link takes 10 as server 1, for the clock runs of its strategy.
constexpr unsigned kNtpConnection = 10;

struct NtpAction {
    const char* name;
    i18n::langTags text;
    int mode; // the remote link's reason
};

constexpr NtpAction kNtpActions[] = {
    {"forceSync", i18n::ZX_NTP_SYNC, 4},
    {"checkNtp1", i18n::ZX_NTP_CHECK_SERVER1, 5},
    {"checkNtp2", i18n::ZX_NTP_CHECK_SERVER2, 6},
};

[[noreturn]] void unknownAction() {
    throw UtilsCpp::RestException("unknown action", 404, {});
}

platform::ConfigManager& manager() {
    return *platform::ConfigManager::getConcreteInstance();
}

// An NTP server may be left empty; a set one must be a host the client can be given.
void checkHost(const std::string& host, const char* member) {
    if (!host.empty() && !TimeMod::IsValidNtpHost(host))
        throw UtilsCpp::RestException(std::string("Invalid ") + member, 400, {member});
}

} // namespace

void iHttpDateTime::doGet(iRequest& request) {
    std::shared_ptr<UtilsCpp::JsonVal> reply = manager().getNtpConfig()->toJsonVal();
    std::shared_ptr<Http::RequestLogger> log = Http::WebLogger::getConcreteInstance()->getRestLogger("ntp");
    reply->setAttribString("lastNptStatus", log ? log->getLogStatus() : std::string());
    request.setResult(reply);
}

void iHttpDateTime::doPut(iRequest& request) {
    auto config = std::make_shared<platform::NtpConfig>();
    config->copyFrom(*manager().getNtpConfig());
    const std::shared_ptr<UtilsCpp::JsonVal> body = request.getBodyJsonVal();
    // The record itself keeps its former zone for one it refuses; the change is refused instead.
    const std::shared_ptr<UtilsCpp::JsonVal> zone = body->getValue("timezone");
    if (zone && zone->m_type == UtilsCpp::JsonVal::TYPE_STRING &&
        !platform::NtpConfig::isValidTimeZone(zone->m_text.str()))
        throw UtilsCpp::RestException("Invalid timezone", 400, {"timezone"});
    (void)config->fromJsonVal(body);
    checkHost(config->m_ntp1, "ntp1");
    checkHost(config->m_ntp2, "ntp2");
    manager().setNtpConfig(config);
    request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(config));
}

void iHttpActionsDateTime::doGet(iRequest& request) {
    const std::string action = request.getStringId();
    for (const NtpAction& ntp : kNtpActions) {
        if (action != ntp.name)
            continue;
        Http::WebLogger::getConcreteInstance()->getWebLogger(kNtpLog)->logWeb(ntp.text,
                                                                              std::make_shared<UtilsCpp::JsonVal>());
        platform::RemoteLinkService::getInstance()->ApplyStrategy(kNtpConnection, ntp.mode);
        request.setResult(std::string("OK"));
        return;
    }
    unknownAction();
}

void iHttpActionsDateTime::doPut(iRequest& request) {
    if (request.getStringId() != "setTime")
        unknownAction();
    // A bare number or null is a whole body: the parser sees where it ends.
    auto body = std::make_shared<UtilsCpp::JsonVal>();
    try {
        body->parse((request.getBody() != nullptr ? *request.getBody() : std::string()) + "\n");
    } catch (const UtilsCpp::JsonParseException& e) {
        throw UtilsCpp::RestException(e.what(), 400, {});
    }
    if (body->m_type != UtilsCpp::JsonVal::TYPE_STRING)
        throw UtilsCpp::RestException("invalid time format", 400, {});
    TimeMod::Time::getInstance()->SetManualUtcTime(body->m_text.str(), "");
    const time_t now = U_Time();
    struct tm local = {};
    char text[50];
    if (localtime_r(&now, &local) == nullptr || U_StrPrintTime(text, sizeof text, "%F %T", &local) != 0)
        throw UtilsCpp::RestException("Unknown error", 500, {});
    request.setResult(std::string(text));
}

} // namespace http
