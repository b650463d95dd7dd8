#include "settings/NtpTimeListener.h"

#include "gateway/Time.h"

namespace platform {

NtpTimeListener::NtpTimeListener(std::shared_ptr<TimeMod::Time> time) : m_time(std::move(time)) {}

void NtpTimeListener::apply(std::shared_ptr<NtpConfig> config) {
    if (!config || !m_time)
        return;
    m_time->apply(ToTimeSettings(*config));
}

std::shared_ptr<const TimeMod::TimeSettings> NtpTimeListener::ToTimeSettings(const NtpConfig& config) {
    auto settings = std::make_shared<TimeMod::TimeSettings>();
    settings->ntp1 = config.m_ntp1;
    settings->ntp2 = config.m_ntp2;
    settings->timezone = config.m_timezone;
    settings->minSynInterval = config.m_minSynInterval;
    settings->sysTimeSyncEnable = config.m_sysTimeSyncEnable;
    settings->sysTimeSyncInterval = config.m_sysTimeSyncInterval;
    return settings;
}

} // namespace platform
