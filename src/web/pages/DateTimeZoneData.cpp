#include "web/pages/DateTimeZoneData.h"

#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/NtpOutput.h"
#include "settings/ConfigManager.h"

#include <exception>

namespace DateTime {

namespace {

platform::ConfigManager* Manager() {
    return platform::ConfigManager::getConcreteInstance();
}

} // namespace

std::string CheckNtpRecord(const platform::NtpConfig& record) {
    for (const auto& [key, host] : {std::pair<const char*, const std::string*>{"ntp1", &record.m_ntp1},
                                    std::pair<const char*, const std::string*>{"ntp2", &record.m_ntp2}})
        if (!host->empty() && !TimeMod::IsValidNtpHost(*host))
            return std::string(key) + " Invalid argument: a host name or an IPv4 address expected";
    if (!record.m_timezone.empty() && !platform::NtpConfig::isValidTimeZone(record.m_timezone))
        return "timezone Invalid argument: unknown time zone";
    return "";
}

std::string StoreNtpRecord(const platform::NtpConfig& record, const std::function<void()>& republish) {
    std::string refusal = CheckNtpRecord(record);
    if (!refusal.empty()) {
        republish();
        return refusal;
    }
    auto stored = std::make_shared<platform::NtpConfig>();
    stored->copyFrom(record);
    try {
        Manager()->setNtpConfig(stored);
    } catch (...) {
        republish();
        throw;
    }
    return "";
}

DateTimeTimeZoneData::DateTimeTimeZoneData(int logModule)
    : Pages::GuardedSettingRw<platform::NtpConfig>(PATH), m_logModule(logModule) {
    apply(Manager()->getNtpConfig());
}

void DateTimeTimeZoneData::apply(std::shared_ptr<platform::NtpConfig> config) {
    if (!config)
        return;
    LockScope lock(m_mutex);
    m_settings.copyFrom(*config);
    updated(&m_settings);
}

std::string DateTimeTimeZoneData::shownTimeZone() {
    LockScope lock(m_mutex);
    return m_settings.m_timezone;
}

std::string DateTimeTimeZoneData::set(platform::NtpConfig* merged) {
    const unsigned log = static_cast<unsigned>(m_logModule);
    try {
        std::string refusal = StoreNtpRecord(*merged, [this] { apply(Manager()->getNtpConfig()); });
        if (!refusal.empty())
            return refusal;
        U_LogNotice(log, "1============================================> set TIMEZONE %s", shownTimeZone().c_str());
        return "";
    } catch (const std::exception& e) {
        U_LogNotice(log, "-----------------------ERRROR OF SETTING DATETIME ------------ %s ", e.what());
        return UtilsCpp::GetUserMsg(e);
    }
}

} // namespace DateTime
