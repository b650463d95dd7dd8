// The home page's two web values: "config.home", who the logger is (site identifier, firmware and
// kernel versions, serial number, time of the last firmware update) and the reboot action, and
// "config.alarm", the read-only alarm flag "timesync".
//
// The process information comes from the shell's firmware information (read once, at
// construction: an update takes effect only through a restart, which builds the page again); the
// site identifier from every apply of the concentrator settings.
//
// Threads: requests on the web server's pool threads, `apply` on whichever thread applies new
// concentrator settings; the page mutex guards the record (GuardedSetting.h). The reboot action
// blocks its pool thread until the reboot command has run.
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigListener.h"
#include "web/model/WebSetting.h"
#include "web/pages/GuardedSetting.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Modbus {
class FirmwareInfoServices;
}

namespace Home {

class HomeDataFields : public UtilsCpp::JsonFields {
public:
    HomeDataFields();
    std::string m_idsite;
    std::string m_pac;
    std::string m_etotal;
    std::string m_firmwareVersion;
    std::string m_kernelVersion;
    std::string m_serialNumber;
    std::string m_lastUpdate;
};

// "Unknown" for a time before 365 days after the epoch (31536000 s), else the local time "%F %T";
// "" when it cannot be formatted.
std::string LastUpdateText(int64_t secondsSinceEpoch);

class HomeData : public Pages::GuardedSettingRw<HomeDataFields>,
                 public platform::ConfigListener<platform::ConcentratorConfig> {
public:
    static constexpr const char* PATH = "config.home";
    static constexpr const char* REBOOT_ACTION = "##reboot##";

    // Fills the record from the firmware information (null: empty texts, "Unknown") and the
    // current concentrator identifier, and publishes it; a failure of the information is logged
    // ("%s", notice) and what was filled is published.
    HomeData(int logModule, Modbus::FirmwareInfoServices* firmware);

    // "idsite" becomes the record's identifier; published.
    void apply(std::shared_ptr<platform::ConcentratorConfig> config) override;
    // "##reboot##" exactly: logs "Reboot requested", reboots (RebootSystem) and answers "";
    // any other name "error:unknown action".
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

private:
    int m_logModule;
};

class HomeAlarmFields : public UtilsCpp::JsonFields {
public:
    HomeAlarmFields();
    std::string m_timesync;
};

// Read-only: published by itself, never registered for requests.
class HomeAlarm : public jsonCtrl::WebSettingReadable<HomeAlarmFields> {
public:
    static constexpr const char* PATH = "config.alarm";

    explicit HomeAlarm(int logModule);
    std::string getPath() override { return PATH; }
    // "timesync" empty, published.
    void OnChange();

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    int m_logModule;
};

} // namespace Home
