// The report of an exchange to a server's web-services page, as the settings layer sees it: the
// platform core implements it (one HTTP POST to the server's "confirm.php") and the application
// shell installs it on the configuration manager; the firmware check uses it to tell the server
// that a firmware package was taken.
//
// The report is fire-and-forget: an implementation logs its own failures and never throws.
#pragma once

#include <memory>
#include <string>

namespace platform {

class FtpConnection;

class WebServices {
public:
    enum e_webServicesAction {
        WEB_SERVICES_ACTION_UPLOADDATA = 0,
        WEB_SERVICES_ACTION_UPLOADALARM = 1,
        WEB_SERVICES_ACTION_UPLOADGLOBAL = 2,
        WEB_SERVICES_ACTION_CONFIGGLOBAL = 3,
        WEB_SERVICES_ACTION_UPLOADDEF = 4,
        WEB_SERVICES_ACTION_CONFIGDEF = 5,
        WEB_SERVICES_ACTION_CMD = 6,
        WEB_SERVICES_ACTION_CONFIGBIN = 7,
        WEB_SERVICES_ACTION_VERSION = 8,
    };

    virtual ~WebServices() = default;

    // Reports the action for the connection's server, with its data for the actions that take
    // one (UPLOADGLOBAL to CONFIGDEF), "" for the others. True when it was posted; false when the
    // server's web services are disabled or the report failed.
    virtual bool WebServicesSendUrl(e_webServicesAction action, std::shared_ptr<FtpConnection> connection,
                                    const std::string& data) = 0;
};

} // namespace platform
