// The permanent routes toward the hosts that are reached over Ethernet, as the configuration
// manager and the remote link see them: after every change of the server or NTP settings the
// manager hands over the whole list of destinations, and a connection run has the routes rebuilt
// before it reaches its server. The Ethernet module implements it; the application shell installs
// it on the manager at start-up, where the remote link finds it. Without one, the list goes
// nowhere and no route is rebuilt.
//
// Threads: called on the thread of the settings change or of the connection run, without the
// manager's mutex held.
#pragma once

#include "foundation/utils/Network.h"

#include <string>
#include <vector>

namespace platform {

class PermanentRoutes {
public:
    virtual ~PermanentRoutes() = default;

    // Deletes every permanent route (forced deletion when `force`), adds one per non-empty
    // destination (a host name or an IPv4 address) and refreshes the routes. Throws an exception
    // derived from std::exception when it fails (the route lock not taken within its time, for one).
    virtual void ReplaceAllPermanentRoutes(const std::vector<std::string>& destinations, bool force) = 0;
    // Resolves the destinations again and rebuilds their host routes; returns what is in place,
    // the names left unresolved and the routes that could not be added. Throws an exception
    // derived from std::exception when the refresh cannot be made (the route lock not taken
    // within its time, for one).
    virtual UtilsCpp::Route4ManageResult RefreshPermanentRoutes() = 0;
};

} // namespace platform
