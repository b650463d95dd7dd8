// The modem endpoints of the web pages: "/model/modem" reads and changes the stored modem
// settings, "/views/modem/status" shows the modem's live state, "/actions/modem/scan" lists the
// cells the modem hears.
//
// The settings reply is a reduced form of the record with the scan flag; the PIN and the
// password are answered as "********" when set, and a change carrying "********" for either
// keeps the stored secret. A change reads its body into a copy of the whole record, which the
// record's own checks must pass (400 naming the member), then hands it to the borrowed device
// configuration; the copy, overlay and hand-over run under one lock, so two changes at once both
// take effect.
//
// The status and the scan ask the installed modem module; the scan blocks its pool thread for
// the whole scan and its refusals are answered with their message (400).
//
// Threads: shared objects without state, run on the server's pool threads.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "web/http/HttpRest.h"
#include "web/pages/ModemData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ModemConfig;
} // namespace platform

namespace http {

class ModemConfigRestV2 : public UtilsCpp::JsonFields {
public:
    ModemConfigRestV2();
    // The record's members (secrets masked) and the scan flag.
    ModemConfigRestV2(const platform::ModemConfig& config, bool scanAvailable);

    std::string m_apn;
    std::string m_authType;
    std::string m_dns0;
    std::string m_login;
    std::string m_password;
    std::string m_pinCode;
    std::string m_smsServer;
    bool m_isScanAvailable = true;
    std::shared_ptr<UtilsCpp::JsonVal> m_whiteList;
};

class iHttpConfigModem : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/modem"; }
};

// The page's status record, with the PIN state as its name ("pin_ok", ...) instead of its number.
class ModemStatusRestV2 : public Modem::WebModemStatusFields {
public:
    ModemStatusRestV2();
    // Fills every member from the installed modem module; raises nothing of its own.
    void UpdateStatus();

    std::string m_pinCodeText;
};

class iHttpStatusModem : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/modem/status"; }
};

class iHttpActionModemScan : public iHttpRest {
public:
    void doPost(iRequest& request) override;
    std::string getPath() override { return "/actions/modem/scan"; }
};

} // namespace http
