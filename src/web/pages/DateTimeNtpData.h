// The web values of time synchronisation: "config.datetime.ntp", the stored NTP settings record,
// changed through the configuration manager (checked as the time zone page checks it), and
// "status.datetime", the time status: the time now in milliseconds ("current", refreshed by the
// central module's minute tick through periodicUpdateWebTime), the time module's last
// synchronisation and status, and the zone the time zone page shows.
//
// Actions: "##forceSync##", "##testntp1##" and "##testntp2##" log their text on the web log
// "status.logs.strategy.ntp" and ask the remote link for the NTP run of connection 10;
// "##setTime##" sets the clock from a UTC date "YYYY-MM-DDTHH:MM:SS", optionally followed by
// ".f" to ".fff" and "Z" (IsManualUtcDate; anything else is refused before the clock is touched)
// and answers the new local time "%F %T" as the request's result.
//
// Threads: requests on the web server's pool threads; `apply` on whichever thread stores the NTP
// record or the time module's status; the minute tick on the central module's thread. The page
// mutex guards both records and the time zone page's pointer.
#pragma once

#include "gateway/Time.h"
#include "platform/VornaProviders.h"
#include "settings/ConfigListener.h"
#include "settings/NtpConfig.h"
#include "web/model/WebSetting.h"
#include "web/pages/GuardedSetting.h"

#include <memory>
#include <string>
#include <string_view>

namespace DateTime {

class DateTimeTimeZoneData;

// The clock runs of the remote link's strategy that the web interface starts.
enum class NtpRun { ForceSync, CheckServer1, CheckServer2 };
// Logs the run's text on the web log "status.logs.strategy.ntp" and asks the remote link for the
// NTP run of connection 10.
void StartNtpRun(NtpRun run);

// A date "%FT%T" with an optional fraction of one to three digits and an optional "Z", nothing
// before or after it.
bool IsManualUtcDate(std::string_view text);

class DateTimeNtpData : public Pages::GuardedSettingRw<platform::NtpConfig>,
                        public platform::ConfigListener<platform::NtpConfig>,
                        public platform::ConfigListener<TimeMod::TimeStatus>,
                        public platform::WebTimeRefresh {
public:
    static constexpr const char* PATH = "config.datetime.ntp";
    static constexpr const char* STATUS_PATH = "status.datetime";
    static constexpr const char* NTP_LOG = "status.logs.strategy.ntp";

    // The page writes no log line of its own: the log module is not kept.
    explicit DateTimeNtpData(int logModule);

    void apply(std::shared_ptr<platform::NtpConfig> config) override;
    void apply(std::shared_ptr<TimeMod::TimeStatus> status) override;
    // "" when stored (the time status's "status" is then emptied); a field error; the store's
    // refusals pass as exceptions.
    std::string set(platform::NtpConfig* merged) override;
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;
    // "null date", "date not string", "Unknown error" or "" with the local time in `result`; the
    // time module's refusals pass as exceptions (a text IsManualUtcDate refuses as its
    // "Unable to set date and time").
    std::string synchonizePC(jsonCtrl::JsonPtr date, jsonCtrl::JsonPtr result);
    void periodicUpdateWebTime() override;

    // From then on the minute tick shows that page's zone.
    void setTimeZoneData(std::shared_ptr<DateTimeTimeZoneData> page);

private:
    void publishStatus();

    jsonCtrl::WebObjectRo<TimeMod::TimeStatus> m_status;
    std::shared_ptr<DateTimeTimeZoneData> m_timeZone;
};

} // namespace DateTime
