// The routes that the Ethernet module has recorded for a host name, as the time module sees
// them: the addresses it asks for an NTP server. The Ethernet module implements it; the
// application shell installs it on the time module at start-up. Without one, no host has a route.
//
// Threads: called on the thread of a synchronisation, without the time module's mutexes held.
#pragma once

#include "foundation/base/Route.h"

#include <string>
#include <vector>

namespace TimeMod {

class HostRoutes {
public:
    virtual ~HostRoutes() = default;

    // The routes recorded for the host. Throws UtilsCpp::IndexOutOfRangeException when none is
    // recorded for the name, and UtilsCpp::LockException when the routes cannot be read in time.
    virtual std::vector<U_Route4> GetRoutes(const std::string& host) = 0;
};

} // namespace TimeMod
