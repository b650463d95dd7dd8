#include "web/pages/HomeData.h"

#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "gateway/System.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/ConfigManager.h"

#include <ctime>
#include <exception>
#include <utility>

namespace Home {

using UtilsCpp::FIELD_STRING;

namespace {
// The first second that counts as a known update time: 365 days after the epoch, as a board
// whose clock was never set stamps its files in 1970.
constexpr int64_t kFirstKnownUpdate = 31536000;
constexpr const char* kRebootReason = "requested by user via web";
} // namespace

HomeDataFields::HomeDataFields() {
    m_fields["idsite"] = std::make_shared<JsonField>(FIELD_STRING, &m_idsite);
    m_fields["pac"] = std::make_shared<JsonField>(FIELD_STRING, &m_pac);
    m_fields["etotal"] = std::make_shared<JsonField>(FIELD_STRING, &m_etotal);
    m_fields["firmwareVersion"] = std::make_shared<JsonField>(FIELD_STRING, &m_firmwareVersion);
    m_fields["kernelVersion"] = std::make_shared<JsonField>(FIELD_STRING, &m_kernelVersion);
    m_fields["serialNumber"] = std::make_shared<JsonField>(FIELD_STRING, &m_serialNumber);
    m_fields["lastUpdate"] = std::make_shared<JsonField>(FIELD_STRING, &m_lastUpdate);
}

std::string LastUpdateText(int64_t secondsSinceEpoch) {
    if (secondsSinceEpoch < kFirstKnownUpdate)
        return "Unknown";
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return "";
    char text[50];
    if (U_StrPrintTime(text, sizeof text, "%F %T", &local) != 0)
        return "";
    return text;
}

HomeData::HomeData(int logModule, Modbus::FirmwareInfoServices* firmware)
    : Pages::GuardedSettingRw<HomeDataFields>(PATH), m_logModule(logModule) {
    m_settings.m_lastUpdate = LastUpdateText(0);
    try {
        if (firmware != nullptr) {
            const Modbus::FirmwareInfos infos = firmware->FwBase_GetInfos();
            LockScope lock(m_mutex);
            m_settings.m_firmwareVersion = infos.firmwareVersion;
            m_settings.m_kernelVersion = infos.kernelVersion;
            m_settings.m_serialNumber = infos.uniqueId;
            m_settings.m_lastUpdate = LastUpdateText(infos.lastUpdateTime);
        }
    } catch (const std::exception& e) {
        U_LogNotice(m_logModule, "%s", e.what());
    }
    // The settings were applied before the page existed: the site is read here, not left empty
    // until its next change.
    apply(platform::ConfigManager::getConcreteInstance()->getConcentratorConfig());
}

void HomeData::apply(std::shared_ptr<platform::ConcentratorConfig> config) {
    LockScope lock(m_mutex);
    if (config)
        m_settings.m_idsite = config->m_identifier;
    updated(&m_settings);
}

std::string HomeData::action(jsonCtrl::JsonPtr, std::string name, jsonCtrl::JsonPtr) {
    if (name != REBOOT_ACTION)
        return "error:unknown action";
    U_LogNotice(m_logModule, "Reboot requested");
    RebootSystem(kRebootReason);
    return "";
}

HomeAlarmFields::HomeAlarmFields() {
    m_fields["timesync"] = std::make_shared<JsonField>(FIELD_STRING, &m_timesync);
}

HomeAlarm::HomeAlarm(int logModule) : m_logModule(logModule) {
    OnChange();
}

void HomeAlarm::OnChange() {
    LockScope lock(m_mutex);
    try {
        m_settings.m_timesync.clear();
    } catch (const std::exception& e) {
        U_LogNotice(m_logModule, "%s", e.what());
    }
    updated(&m_settings);
}

} // namespace Home
