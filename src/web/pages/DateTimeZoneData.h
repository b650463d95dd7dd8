// The web value "config.datetime.timezone": the stored NTP settings record, shown whole for its
// "timezone", changed through the configuration manager, whose listeners apply it (the time
// module links the board's local time to the zone). Any key of the record may be set here, so
// every set is checked as the NTP page's is (CheckNtpRecord): a refused value answers its field
// error, stores nothing and the stored record is published again.
//
// Threads: requests on the web server's pool threads; `apply` on whichever thread stores the NTP
// record; the NTP page reads the shown zone once a minute (shownTimeZone). The page mutex guards
// the shown record.
#pragma once

#include "settings/ConfigListener.h"
#include "settings/NtpConfig.h"
#include "web/pages/GuardedSetting.h"

#include <functional>
#include <memory>
#include <string>

namespace DateTime {

// "" for a record the time module may be given; else "<key> Invalid argument: <reason>" for the
// first refused key: a server that is neither empty nor a host name or IPv4 address
// (TimeMod::IsValidNtpHost), a zone that is neither empty nor a known zone
// (platform::NtpConfig::isValidTimeZone).
std::string CheckNtpRecord(const platform::NtpConfig& record);

// Stores a checked copy of the record through the configuration manager; on any refusal the
// page's `republish` runs before the exception or the field error goes on. "" when stored.
std::string StoreNtpRecord(const platform::NtpConfig& record, const std::function<void()>& republish);

class DateTimeTimeZoneData : public Pages::GuardedSettingRw<platform::NtpConfig>,
                             public platform::ConfigListener<platform::NtpConfig> {
public:
    static constexpr const char* PATH = "config.datetime.timezone";

    explicit DateTimeTimeZoneData(int logModule);

    void apply(std::shared_ptr<platform::NtpConfig> config) override;
    // "" when stored; a field error; the text of a standard exception of the store.
    std::string set(platform::NtpConfig* merged) override;

    // The "timezone" shown.
    std::string shownTimeZone();

private:
    int m_logModule;
};

} // namespace DateTime
