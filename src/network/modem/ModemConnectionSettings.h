// The translation between the system's modem settings record (the user's words: PIN mode, APN,
// login, password, authentication name, delays, DNS, SMS centre, white list) and the connection
// settings and mode the modem manager works with, and the DNS ping that tells whether a running
// PPP link carries traffic. Stateless; runs on the caller's thread.
#pragma once

#include "network/modem/ModemManagerData.h"
#include "settings/ModemConfig.h"

#include <string>
#include <utility>

namespace ModemManagerMod {
class ModemManager;
}

namespace ModemMod {

// The connection settings of `config`. Mode: "alwaysoff" for an empty APN, "off" for the
// "off"/"off"/"off" triple of APN, login and password, "alwayson" otherwise. A delay outside 0 to
// 65535 s is clamped into it (logged), never wrapped. The allowed SMS senders are the white list.
// With `checkPin`, UtilsCpp::InvalidArgumentException for a PIN mode other than "off" and
// "manual" ("Unknown PIN mode : <mode>") and for "manual" without a code.
ModemManagerMod::ConnectionSettings ModemConfigToConnectionSettings(const platform::ModemConfig& config,
                                                                    bool checkPin, int logId = 0);

// The mode of a mode text and whether the link is permanent; any unknown text reads as "off".
std::pair<ModemManagerMod::Mode, bool> ZxbStringToMode(const std::string& text);
// "none", "pap", "chap", "both" (lower case); any other text reads as "both".
ModemManagerMod::AuthType ZxbStringToAuthType(const std::string& text);

// The link check: 0 when one DNS server of the running link answers a ping sent from the link's
// own address (so a dead PPP link cannot pass over another interface), or when the link lists no
// DNS server; 30020 when every server failed or the link's address is not IPv4 text.
constexpr int kDnsCheckFailed = 30020;
int CheckConnectionPingingDNS(const ModemManagerMod::ModemManager& manager, int logId,
                              unsigned timeoutSec = 20);

} // namespace ModemMod
