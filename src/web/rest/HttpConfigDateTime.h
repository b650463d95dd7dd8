// The clock endpoints of the web pages. "/model/dateTime" reads and replaces the time
// synchronisation settings (the configuration manager's NTP record) and shows the last status
// line of the NTP request log as "lastNptStatus"; a change whose "ntp1" or "ntp2" is no host the
// NTP client may be given, or whose "timezone" the time module cannot take, is refused (400,
// naming the member) and nothing is stored. "/actions/dateTime/<action>" asks the remote link for
// a clock synchronisation or a test of either NTP server ("forceSync", "checkNtp1", "checkNtp2")
// and sets the clock by hand from a UTC text ("setTime"), through the time module, which alone
// writes the clock.
//
// Threads: shared objects without state, run on the server's pool threads; the stores they call
// guard themselves.
#pragma once

#include "web/http/HttpRest.h"

#include <string>

namespace http {

class iHttpDateTime : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/dateTime"; }
};

class iHttpActionsDateTime : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/dateTime/"; }
};

} // namespace http
