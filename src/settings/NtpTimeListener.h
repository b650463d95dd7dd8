// The time module as a listener of the NTP record: every new record is handed over as the plain
// values the module follows. The application shell registers one with the configuration manager.
//
// No state of its own; called on the thread of the settings change.
#pragma once

#include "settings/ConfigListener.h"
#include "settings/NtpConfig.h"

#include <memory>

namespace TimeMod {
class Time;
struct TimeSettings;
} // namespace TimeMod

namespace platform {

class NtpTimeListener : public ConfigListener<NtpConfig> {
public:
    explicit NtpTimeListener(std::shared_ptr<TimeMod::Time> time);

    // Hands the record's values to the time module; a null record is ignored.
    void apply(std::shared_ptr<NtpConfig> config) override;

    // The module's values of a record.
    static std::shared_ptr<const TimeMod::TimeSettings> ToTimeSettings(const NtpConfig& config);

private:
    std::shared_ptr<TimeMod::Time> m_time;
};

} // namespace platform
