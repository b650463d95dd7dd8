// The credentials of the one built-in account of the web interface: a fixed login name and its
// password, the "access" record of the settings group ("WEB" section in the V1 form).
//
// The default login name and the default password are settings of the build
// (TOLM_WEB_DEFAULT_LOGIN, TOLM_WEB_DEFAULT_PASSWORD), not values of the code. The login name is
// never stored: every record carries the default one. No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <string>

namespace platform {

class AccessConfig : public JsonConfig {
public:
    AccessConfig();

    static std::string getDefaultLogin();
    static std::string getDefaultPassword();

    // The keys of the V1 form, for the reader, the writer and their tests.
    std::vector<V1Key> v1Keys() const override;
    // Reads "WEB"."Password". No "WEB" section, or one without "Password" or with an empty one
    // or one refused (not UTF-8), keeps the password in force. True when the value was taken.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Writes "WEB" with the one key "Password", replacing an earlier section.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_login;
    std::string m_password;
};

} // namespace platform
