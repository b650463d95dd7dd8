// The remote-link module as the lower layers see it: the remote-link service of the schedules
// and the alarms (connection requests) and the connection-status setter of the settings layer
// (statuses of the file-server transports). The application shell installs both once at
// start-up, before the modules that use them start, and removes them on its way out after they
// have stopped.
#pragma once

namespace RSI2Mod {

// Installs the module's adapters in place of whatever was installed; a second call changes
// nothing.
void installRemoteLinkServices();
// Puts back the services that do nothing.
void uninstallRemoteLinkServices();

} // namespace RSI2Mod
