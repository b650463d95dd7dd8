#include "network/modem/ModemSettingsCheck.h"

#include "settings/ModemConfig.h"

namespace ModemManagerMod {

void CheckModemSettings(const std::string& pin, const std::string& apn, const std::string& login,
                        const std::string& password, const std::string& smsServer) {
    platform::ModemConfig config;
    config.m_pinCode = pin;
    config.m_apn = apn;
    config.m_login = login;
    config.m_password = password;
    config.m_smsServer = smsServer;
    config.checkConfig();
}

} // namespace ModemManagerMod
