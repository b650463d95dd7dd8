// The web values of the cellular modem: "config.modem", its settings, which the browser reads and
// changes, and "status.modem", the modem's identity, radio network and data link as the modem
// module last reported them, refreshed by the module's four record listeners.
//
// The settings shown are the device configuration's record without the PIN code and the
// password; a set request that carries neither keeps the stored ones, and "pinMode" follows the
// PIN code kept ("off" without one, "manual" with one). A set is checked as the modem would take
// it (ModemConfig::checkChoices and checkConfig, so a PIN, an access point or a white list the
// module could not use is refused naming its key) and stored through the writable device
// configuration, borrowed without waiting, which applies it to the modem module and to this page.
// After a refused set the page publishes again what the store holds.
//
// Threads: requests on the web server's pool threads, `apply` on whichever thread stores the
// record, the status callbacks on the modem module's threads. The page mutex guards both records.
#pragma once

#include "foundation/json/JsonFields.h"
#include "remote/ModemLink.h"
#include "settings/ConfigListener.h"
#include "settings/ModemConfig.h"
#include "web/model/WebSetting.h"
#include "web/pages/GuardedSetting.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Modem {

// The modem's state as the modem module reports it, for the page's "status.modem" and the REST
// view "/views/modem/status".
class WebModemStatusFields : public UtilsCpp::JsonFields {
public:
    WebModemStatusFields();

    // Each fills the members its report of the modem module gives; "msisdn" stays empty, as the
    // module's identity holds no subscriber number.
    void FillModemDeviceData(const Tolm2_RSI2Mod::ModemDeviceData& data);
    void FillNetworkState(const Tolm2_RSI2Mod::ModemNetworkState& state);
    void FillConnectionState(const Tolm2_RSI2Mod::ModemConnectionState& state);

    // The leading decimal number of a CSQ answer ("18,99" gives 18); 0 when none leads.
    static int64_t LeadingNumber(const std::string& text);

    std::string m_model;
    std::string m_firmware;
    std::string m_imei;
    std::string m_msisdn;
    int64_t m_rssi = 0;
    int64_t m_csq = 0;
    int64_t m_dbm = 0;
    std::string m_ip;
    std::string m_dns;
    std::string m_smsServer;
    int64_t m_pinCodeState = 0;
    std::string m_networkType;
    std::string m_carrierName;
};

class ModemData : public Pages::GuardedSettingRw<platform::ModemConfig>,
                  public platform::ConfigListener<platform::ModemConfig>,
                  public std::enable_shared_from_this<ModemData> {
public:
    static constexpr const char* BORROWER = "ModemData::set()";

    // Shows the stored settings and what the modem module knows. The module's listeners are added
    // by listen(), once the page is held by a shared pointer.
    explicit ModemData(int logModule);
    // Adds the four status listeners to the installed modem module; each holds the page weakly.
    void listen();

    void apply(std::shared_ptr<platform::ModemConfig> config) override;
    // "" when stored; a refused value throws UtilsCpp::InvalidArgumentException naming its key,
    // the store's refusals pass.
    std::string set(platform::ModemConfig* merged) override;

    void NetworkStateChanged(const Tolm2_RSI2Mod::ModemNetworkState& state);
    void ConnectionStateChanged(const Tolm2_RSI2Mod::ModemConnectionState& state);
    void ModemDeviceDataChanged(const Tolm2_RSI2Mod::ModemDeviceData& data);
    void ModemDeviceStateChanged(const Tolm2_RSI2Mod::ModemDeviceState& state);

private:
    void publishSettings();
    void publishStatus();
    void FillModemDeviceData(const Tolm2_RSI2Mod::ModemDeviceData& data);
    void FillNetworkState(const Tolm2_RSI2Mod::ModemNetworkState& state);
    void FillConnectionState(const Tolm2_RSI2Mod::ModemConnectionState& state);

    int m_logModule;
    jsonCtrl::WebObjectRo<WebModemStatusFields> m_status;
};

} // namespace Modem
