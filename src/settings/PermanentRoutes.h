// The permanent routes toward the hosts that are reached over Ethernet, as the configuration
// manager sees them: after every change of the server or NTP settings it hands over the whole
// list of destinations. The Ethernet module implements it; the application shell installs it on
// the manager at start-up. Without one, the list goes nowhere.
//
// Threads: called on the thread of the settings change, without the manager's mutex held.
#pragma once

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
};

} // namespace platform
