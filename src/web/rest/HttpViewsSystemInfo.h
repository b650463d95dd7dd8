// The endpoints of the system page. "/model/systemInfo" reads the concentrator identifier, the
// firmware and kernel versions, the unique identifier and the date of the last firmware update,
// and changes the identifier (PUT {"idsite"}: 1 to 32 letters, digits, "-" or "_", else 400;
// the device configuration follows the change, borrowed without waiting). "/actions/reboot"
// reboots the board. "/actions/setPassword" changes the web password: the two new passwords
// must match, the old one must be accepted (a refusal opens the client's failed-login window,
// as a refused login does), the new one must not be empty; afterwards the session key is
// renewed, the reply carries the new cookie and every other session ends. No password reaches a
// log line.
//
// Threads: shared objects without state, run on the server's pool threads; the stores they call
// guard themselves.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <string>

namespace http {

class SystemInfoFields : public UtilsCpp::JsonFields {
public:
    SystemInfoFields();
    std::string m_idsite;
    std::string m_firmwareVersion;
    std::string m_kernelVersion;
    std::string m_serialNumber;
    std::string m_lastUpdate;
};

class ChangePasswordDataFields : public UtilsCpp::JsonFields {
public:
    static constexpr const char* NEW_PASSWORD_KEY = "xwsLlxxfknh6";
    ChangePasswordDataFields();
    std::string m_oldPassword;
    std::string m_newPassword;
    std::string m_newPassword2;
};

class iHttpSystemInfo : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/systemInfo"; }
};

class iHttpActionReboot : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/reboot"; }
};

class iHttpActionSetPassword : public iHttpRest {
public:
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/setPassword"; }
};

} // namespace http
