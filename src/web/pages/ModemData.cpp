#include "web/pages/ModemData.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "network/modem/ModemManagerData.h"

#include <cstdlib>
#include <exception>

namespace Modem {

WebModemStatusFields::WebModemStatusFields() {
    m_fields["model"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_model);
    m_fields["firmware"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_firmware);
    m_fields["imei"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_imei);
    m_fields["msisdn"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_msisdn);
    m_fields["rssi"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_rssi);
    m_fields["csq"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_csq);
    m_fields["dbm"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_dbm);
    m_fields["ip"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_ip);
    m_fields["dns"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_dns);
    m_fields["smsServer"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_smsServer);
    m_fields["pinCodeState"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_pinCodeState);
    m_fields["networkType"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_networkType);
    m_fields["carrierName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_carrierName);
}

void WebModemStatusFields::FillModemDeviceData(const Tolm2_RSI2Mod::ModemDeviceData& data) {
    m_model = data.model;
    m_firmware = data.firmware;
    m_imei = data.imei;
    m_msisdn.clear();
    m_smsServer = data.smsCenterAddress;
    m_pinCodeState = static_cast<int64_t>(data.pinCodeState);
}

void WebModemStatusFields::FillNetworkState(const Tolm2_RSI2Mod::ModemNetworkState& state) {
    m_rssi = state.rssi;
    m_csq = LeadingNumber(state.csq);
    m_dbm = state.csqValue;
    m_networkType = ModemManagerMod::ToString(state.networkConnectionType);
    m_carrierName = state.carrierName;
}

void WebModemStatusFields::FillConnectionState(const Tolm2_RSI2Mod::ModemConnectionState& state) {
    m_ip = state.ipAddress;
    m_dns = state.dnsServers.empty() ? std::string() : state.dnsServers.front();
}

int64_t WebModemStatusFields::LeadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

ModemData::ModemData(int logModule)
    : Pages::GuardedSettingRw<platform::ModemConfig>("config.modem"), m_logModule(logModule), m_status("status.modem") {
    try {
        auto stored = platform::DeviceConfigFile::getInstance()->getModemConfig();
        if (stored) {
            LockScope lock(m_mutex);
            m_settings.copyFrom(*stored);
        }
        const auto modem = Tolm2_RSI2Mod::ModemLink::getInstance();
        LockScope lock(m_mutex);
        FillModemDeviceData(modem->GetModemDeviceData());
        FillNetworkState(modem->GetNetworkState());
        FillConnectionState(modem->GetConnectionState());
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "%s", e.what());
    }
    publishSettings();
    publishStatus();
}

void ModemData::listen() {
    const auto modem = Tolm2_RSI2Mod::ModemLink::getInstance();
    std::weak_ptr<ModemData> page = weak_from_this();
    modem->AddNetworkStateListener([page](const Tolm2_RSI2Mod::ModemNetworkState& state) {
        if (auto held = page.lock())
            held->NetworkStateChanged(state);
    });
    modem->AddConnectionStateListener([page](const Tolm2_RSI2Mod::ModemConnectionState& state) {
        if (auto held = page.lock())
            held->ConnectionStateChanged(state);
    });
    modem->AddModemDeviceDataListener([page](const Tolm2_RSI2Mod::ModemDeviceData& data) {
        if (auto held = page.lock())
            held->ModemDeviceDataChanged(data);
    });
    modem->AddModemDeviceStateListener([page](const Tolm2_RSI2Mod::ModemDeviceState& state) {
        if (auto held = page.lock())
            held->ModemDeviceStateChanged(state);
    });
}

void ModemData::publishSettings() {
    LockScope lock(m_mutex);
    auto json = m_settings.toJsonVal();
    json->removeAttrib("pinCode");
    json->removeAttrib("password");
    updated(json->toJson(0));
}

void ModemData::publishStatus() {
    LockScope lock(m_mutex);
    m_status.updated(&m_status.m_settings);
}

void ModemData::apply(std::shared_ptr<platform::ModemConfig> config) {
    if (!config)
        return;
    {
        LockScope lock(m_mutex);
        m_settings.copyFrom(*config);
    }
    publishSettings();
}

std::string ModemData::set(platform::ModemConfig* merged) {
    auto record = std::make_shared<platform::ModemConfig>(*merged);
    record->m_pinMode = record->m_pinCode.empty() ? "off" : "manual";
    try {
        record->checkChoices();
        record->checkConfig();
        auto store = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(BORROWER, 0);
        store->setModemConfig(record);
    } catch (...) {
        // The browser may have shown the values it sent: show the stored ones again.
        apply(platform::DeviceConfigFile::getInstance()->getModemConfig());
        throw;
    }
    return "";
}

void ModemData::FillModemDeviceData(const Tolm2_RSI2Mod::ModemDeviceData& data) {
    m_status.m_settings.FillModemDeviceData(data);
}

void ModemData::FillNetworkState(const Tolm2_RSI2Mod::ModemNetworkState& state) {
    m_status.m_settings.FillNetworkState(state);
}

void ModemData::FillConnectionState(const Tolm2_RSI2Mod::ModemConnectionState& state) {
    const unsigned log = static_cast<unsigned>(m_logModule);
    U_LogDebug(log, "FillConnectionState...");
    m_status.m_settings.FillConnectionState(state);
    U_LogDebug(log, "FillConnectionState...DNS=%s", m_status.m_settings.m_dns.c_str());
}

void ModemData::NetworkStateChanged(const Tolm2_RSI2Mod::ModemNetworkState& state) {
    LockScope lock(m_mutex);
    FillNetworkState(state);
    m_status.updated(&m_status.m_settings);
}

void ModemData::ConnectionStateChanged(const Tolm2_RSI2Mod::ModemConnectionState& state) {
    LockScope lock(m_mutex);
    FillConnectionState(state);
    m_status.updated(&m_status.m_settings);
}

void ModemData::ModemDeviceDataChanged(const Tolm2_RSI2Mod::ModemDeviceData& data) {
    LockScope lock(m_mutex);
    FillModemDeviceData(data);
    m_status.updated(&m_status.m_settings);
}

void ModemData::ModemDeviceStateChanged(const Tolm2_RSI2Mod::ModemDeviceState& state) {
    LockScope lock(m_mutex);
    if (!state.poweredOn)
        FillNetworkState(Tolm2_RSI2Mod::ModemNetworkState{});
    m_status.updated(&m_status.m_settings);
}

} // namespace Modem
