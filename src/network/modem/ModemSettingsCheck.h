// The one check of the modem settings (platform::ModemConfig::checkConfig) applied to the values
// a driver or the PPP helper is about to put into an AT command, the dial script or the PPP
// files: a PIN, an access point, a login and password, an SMS service centre.
//
// UtilsCpp::InvalidArgumentException naming the setting (never its value) for a refused value;
// nothing is stripped. No state; any thread.
#pragma once

#include <string>

namespace ModemManagerMod {

void CheckModemSettings(const std::string& pin, const std::string& apn, const std::string& login,
                        const std::string& password, const std::string& smsServer);

} // namespace ModemManagerMod
