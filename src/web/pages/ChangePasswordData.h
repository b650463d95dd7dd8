// The web value "config.password": the form that changes the password of the web interface's
// built-in account. A set request carries the current password and the new one twice; the access
// manager confirms the current one and the configuration manager stores the new one, from where
// it reaches the access manager, which then makes a fresh session key (sessions opened before the
// change end). The value itself never holds a password: it always reads as the empty form.
//
// No password reaches a log line. A refused current password opens the same doubling window as
// a failed login (AccessManager, keyed by this page's path rather than a client address), during
// which every change is answered "Bad password" without a check.
//
// Threads: requests on the web server's pool threads; the access and configuration managers take
// their own locks. Two changes at once may both pass the check; the one stored last stays.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/pages/GuardedSetting.h"

#include <string>

namespace ChangePassword {

class ChangePasswordDataFields : public UtilsCpp::JsonFields {
public:
    ChangePasswordDataFields();
    std::string m_oldPassword;
    std::string m_newPassword;
    std::string m_newPassword2;
};

class ChangePasswordData : public Pages::GuardedSettingRw<ChangePasswordDataFields> {
public:
    static constexpr const char* PATH = "config.password";
    // The JSON key of the new password, as the web page sends it.
    static constexpr const char* NEW_PASSWORD_KEY = "xwsLlxxfknh6";

    // Publishes the empty form.
    ChangePasswordData();

    // "" when changed; "Passwords don't match" when the two new ones differ; "Bad password" for a
    // refused current password or an empty new one. Other failures (the access manager's lock,
    // saving the settings) are exceptions.
    std::string set(ChangePasswordDataFields* merged) override;
};

} // namespace ChangePassword
