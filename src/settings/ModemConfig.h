// The settings of the cellular modem ("modem"): SIM PIN handling, the access point with its
// login and password, the PPP authentication, two connection timers, two debug switches, whether
// the modem is the main connection, a DNS server and the SMS service centre. The device
// configuration holds the one record in "./data/config/devices.json" and writes and reads it as
// the MODEM line of the V1 DAQ file.
//
// The PIN, the login and the password are secrets: toString4Log and every message of the V1 read
// leave them out. No text may hold ";", CR or LF (they would break the V1 line).
//
// "whiteList" holds the phone numbers, in international form, whose SMS the gateway obeys and
// answers; it is not part of the V1 line. Empty, no SMS sender is accepted.
//
// No lock: see platform::JsonConfig. Owners hold records by shared pointer and copy them whole.
#pragma once

#include "foundation/json/CopiedMembers.h"
#include "settings/JsonConfig.h"

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

class ModemConfig : public UtilsCpp::CopiedRecord<ModemConfig, JsonConfig> {
public:
    // The defaults: no PIN ("off"), no access point, "None" authentication, 60 s disconnection
    // delay, 300 s automatic connection interval, no debug, main connection, the peer's DNS.
    ModemConfig();
    // "delay" and "autoconnectInterval" are seconds the modem manager keeps in 16 bits.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // Refuses, with UtilsCpp::InvalidArgumentException naming the key (never the value), any
    // value that could change what an AT command, the dial script or the PPP files say: a text
    // holding ";", CR or LF; a PIN other than empty or 4 to 8 digits; an access point other than
    // empty or up to 100 letters, digits, "-", "_" and "."; a login or password with a control
    // character, a quote, "\" or "^" (chat reads "^M" as a carriage return); a DNS server other
    // than empty or an IPv4 address; an SMS centre other than empty or an optional "+" and up to
    // 20 digits; a white list other than an array of "+" and digits; any text starting with "-".
    void checkConfig() const;
    // The same kind of refusal for a PIN mode other than empty, "off" or "manual" and an
    // authentication other than empty, "None", "PAP" or "CHAP" (any letter case): what the web
    // settings may set. Not part of checkConfig: records carried over from the previous
    // generation hold its own PIN modes ("on"), which the modem reads as a PIN to enter.
    void checkChoices() const;
    // The key a refusal of checkConfig names; "" for any other exception.
    static std::string refusedKey(const std::exception& refusal);
    // The numbers of "whiteList", in order; the texts only (checkConfig refuses the rest).
    std::vector<std::string> whiteListNumbers() const;
    void setWhiteList(const std::vector<std::string>& numbers);
    // "apn", "login" and "password" all exactly "off".
    bool isModemOffRequested() const;
    // No DNS server of our own: the servers the peer announces are used.
    bool usePeerDNS() const;
    // Every field equal.
    bool operator==(const ModemConfig& other) const;
    // "modem : apn <apn> / pin mode <mode> / pin code ****", "none" for an empty item; never the
    // PIN, the login or the password.
    std::string toString4Log() const;
    // Appends the column header and the MODEM line, and flushes. Raises nothing of its own.
    void writeV1File(std::ostream& out) const;

    // Reads the MODEM line: `value` holds the texts of PIN, access point, login, password,
    // authentication and, optionally, SMS service centre and DNS. True when read. False, with the
    // record unchanged and the reason written to the connection's status log, for a line of fewer
    // than five texts (or an empty pointer), an authentication other than NONE, PAP or CHAP (any
    // letter case), a text holding ";", CR or LF, or a value checkConfig refuses.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> value) override;
    // Nothing: the V1 form is written only through writeV1File.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_pinMode;
    std::string m_pinCode;
    std::string m_apn;
    std::string m_login;
    std::string m_password;
    std::string m_authType;
    // Seconds.
    int64_t m_delay;
    // Seconds.
    int64_t m_autoconnectInterval;
    bool m_debugConn;
    bool m_debugAt;
    bool m_useAsMainConnection;
    std::string m_dns0;
    std::string m_smsServer;
    // A JSON array of texts; never empty once built (an empty array when none).
    UtilsCpp::JsonValCopied m_whiteList;

private:
    void bindFields();
    // Reads the line's texts into this record; UtilsCpp::ExceptionRoot on a refused value.
    void readV1Values(const std::shared_ptr<FtpConnection>& connection, const std::vector<std::string>& v);
};

} // namespace platform
