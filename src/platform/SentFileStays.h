// What the exchanges with a server say of an out file they sent that stays on the board (its
// removal failed): the data store skips it from then on, so it is said once, as it is sent once.
// Shared by the file exchange and the MQTT publishing; they run on the connection's thread.
#pragma once

#include <string>

namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}

namespace platform {

// After a file reached the server and its clean-up ran: a file still at `path` (its removal
// failed, and a second try too) is said with the path and the reason, as a warning in the
// connection's status log (which writes the system log too), or under `logModule` without one.
void SayIfSentFileStays(Tolm2_RSI2Mod::ConnectionStatusManagement* status, const std::string& path, int logModule);

} // namespace platform
