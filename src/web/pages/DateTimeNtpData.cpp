#include "web/pages/DateTimeNtpData.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "gateway/I18nTexts.h"
#include "settings/ConfigManager.h"
#include "web/http/RequestLogger.h"
#include "web/pages/DateTimeZoneData.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace DateTime {

namespace {

constexpr unsigned kNtpConnection = 10; // counted by the remote link as connection 1

constexpr struct {
    const char* name;
    NtpRun run;
} kNtpActions[] = {
    {"##forceSync##", NtpRun::ForceSync},
    {"##testntp1##", NtpRun::CheckServer1},
    {"##testntp2##", NtpRun::CheckServer2},
};

platform::ConfigManager* Manager() {
    return platform::ConfigManager::getConcreteInstance();
}

bool Digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

void StartNtpRun(NtpRun run) {
    struct Run {
        i18n::langTags text;
        int mode; // the remote link's reason
    };
    static constexpr Run kRuns[] = {
        {i18n::ZX_NTP_SYNC, 4},
        {i18n::ZX_NTP_CHECK_SERVER1, 5},
        {i18n::ZX_NTP_CHECK_SERVER2, 6},
    };
    const Run& chosen = kRuns[static_cast<size_t>(run)];
    Http::WebLogger::getConcreteInstance()
        ->getWebLogger(DateTimeNtpData::NTP_LOG)
        ->logWeb(chosen.text, std::make_shared<UtilsCpp::JsonVal>());
    platform::RemoteLinkService::getInstance()->ApplyStrategy(kNtpConnection, chosen.mode);
}

bool IsManualUtcDate(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS": the fixed shape first, then the ranges by the reader itself.
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < kShape.size())
        return false;
    for (size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? !Digit(text[i]) : text[i] != kShape[i])
            return false;
    const std::string head(text.substr(0, kShape.size()));
    struct tm tm = {};
    const char* end = strptime(head.c_str(), "%FT%T", &tm);
    if (end == nullptr || *end != '\0' || tm.tm_sec > 59)
        return false;
    std::string_view rest = text.substr(kShape.size());
    if (!rest.empty() && rest.front() == '.') {
        size_t digits = 1;
        while (digits < rest.size() && Digit(rest[digits]))
            ++digits;
        if (digits == 1 || digits > 4)
            return false;
        rest.remove_prefix(digits);
    }
    return rest.empty() || rest == "Z";
}

DateTimeNtpData::DateTimeNtpData(int) : Pages::GuardedSettingRw<platform::NtpConfig>(PATH), m_status(STATUS_PATH) {
    apply(Manager()->getNtpConfig());
    apply(std::make_shared<TimeMod::TimeStatus>(TimeMod::Time::getInstance()->GetTimeStatus()));
    periodicUpdateWebTime();
}

void DateTimeNtpData::apply(std::shared_ptr<platform::NtpConfig> config) {
    if (!config)
        return;
    LockScope lock(m_mutex);
    m_settings.copyFrom(*config);
    updated(&m_settings);
}

void DateTimeNtpData::apply(std::shared_ptr<TimeMod::TimeStatus> status) {
    if (!status)
        return;
    LockScope lock(m_mutex);
    m_status.m_settings = *status;
    m_status.updated(&m_status.m_settings);
}

void DateTimeNtpData::publishStatus() {
    LockScope lock(m_mutex);
    m_status.updated(&m_status.m_settings);
}

std::string DateTimeNtpData::set(platform::NtpConfig* merged) {
    std::string refusal = StoreNtpRecord(*merged, [this] { apply(Manager()->getNtpConfig()); });
    if (!refusal.empty())
        return refusal;
    {
        LockScope lock(m_mutex);
        m_status.m_settings.m_status.clear();
    }
    publishStatus();
    return "";
}

std::string DateTimeNtpData::action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) {
    for (const auto& ntp : kNtpActions) {
        if (name == ntp.name) {
            StartNtpRun(ntp.run);
            return "";
        }
    }
    if (name == "##setTime##")
        return synchonizePC(std::move(data), std::move(result));
    return "error:unknown action";
}

std::string DateTimeNtpData::synchonizePC(jsonCtrl::JsonPtr date, jsonCtrl::JsonPtr result) {
    if (!date || date->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return "null date";
    if (date->m_type != UtilsCpp::JsonVal::TYPE_STRING)
        return "date not string";
    const std::string text(date->m_text);
    // The time module reads only the head of the text: the rest is checked here, before anything
    // moves.
    if (!IsManualUtcDate(text))
        throw TimeMod::InvalidConfigException("Unable to set date and time");
    TimeMod::Time::getInstance()->SetManualUtcTime(text, "fr_FR.utf8");
    const time_t now = U_Time();
    struct tm local = {};
    char buffer[50] = {};
    if (localtime_r(&now, &local) == nullptr || U_StrPrintTime(buffer, sizeof buffer, "%F %T", &local) != 0)
        return "Unknown error";
    if (result)
        result->setString(buffer);
    return "";
}

void DateTimeNtpData::periodicUpdateWebTime() {
    std::shared_ptr<DateTimeTimeZoneData> zonePage;
    {
        LockScope lock(m_mutex);
        zonePage = m_timeZone;
    }
    // Read outside the page mutex: the zone page takes its own.
    const std::string zone = zonePage ? zonePage->shownTimeZone() : std::string();
    LockScope lock(m_mutex);
    m_status.m_settings.m_current = std::to_string(static_cast<long long>(U_GetSystemClockMs()));
    if (zonePage)
        m_status.m_settings.m_timezone = zone;
    m_status.updated(&m_status.m_settings);
}

void DateTimeNtpData::setTimeZoneData(std::shared_ptr<DateTimeTimeZoneData> page) {
    LockScope lock(m_mutex);
    m_timeZone = std::move(page);
}

} // namespace DateTime
