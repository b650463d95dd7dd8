#include "web/rest/HttpConfigDateTime.h"

#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/NtpOutput.h"
#include "gateway/Time.h"
#include "settings/ConfigManager.h"
#include "settings/NtpConfig.h"
#include "web/http/Request.h"
#include "web/http/RequestLogger.h"
#include "web/pages/DateTimeNtpData.h"

#include <ctime>
#include <memory>

namespace http {

namespace {

using DateTime::NtpRun;

constexpr struct {
    const char* name;
    NtpRun run;
} kNtpActions[] = {
    {"forceSync", NtpRun::ForceSync},
    {"checkNtp1", NtpRun::CheckServer1},
    {"checkNtp2", NtpRun::CheckServer2},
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
    // Every member's problem, not the first alone: a member of the wrong kind ahead of a number
    // out of its bounds must not hide it.
    UtilsCpp::ReadProblems problems;
    (void)config->fromJsonVal(body);
    RefuseReadProblems(problems);
    checkHost(config->m_ntp1, "ntp1");
    checkHost(config->m_ntp2, "ntp2");
    manager().setNtpConfig(config);
    request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(config));
}

void iHttpActionsDateTime::doGet(iRequest& request) {
    const std::string action = request.getStringId();
    for (const auto& ntp : kNtpActions) {
        if (action == ntp.name) {
            DateTime::StartNtpRun(ntp.run);
            request.setResult(std::string("OK"));
            return;
        }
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
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 400, {});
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
