// The states and results of a connection run to a remote server, and the way the settings layer
// reports one to the remote link, which stores the latest status of each connection in the status
// file and tells its status listeners. The remote link lives above this layer: it implements
// ConnectionStatusSetter and the application shell installs it at start-up, before any
// connection run; until then (and in tests that install nothing) a report is dropped.
//
// Threads: the installed setter is read with one atomic load; install it before threads start and
// keep it alive until they have stopped. Reports run on the caller's thread.
#pragma once

namespace RSI2Mod {

enum RSI2_Status : int {
    IDLE = 0,                // no route open: the server is disabled, or the route was closed
    ROUTE_OPENING = 1,       // the route to the server is being opened
    ROUTE_OPEN = 2,          // the route is open
    CONNECTED = 3,           // route and clock done, the exchange with the server runs
    ABORTED = 4,             // the run was aborted
    FAILED = 5,              // the run failed
    SDCARD_MOUNT_FAILED = 6, // the SD card serving as server could not be mounted
    SDCARD_WRITE_FAILED = 7, // writing a file or creating a folder on the SD card failed
    SDCARD_READ_FAILED = 8,  // reading a file from the SD card failed
    SUCCESS = 9,             // the run succeeded
};

class ConnectionStatusSetter {
public:
    virtual ~ConnectionStatusSetter() = default;

    // Stores and announces the status of connection `id` (1 and 2 the two servers). May throw
    // (an id outside 1 to 4, the status file not saved); the failure reaches the reporter.
    virtual void SetConnectionStatus(unsigned id, RSI2_Status status) = 0;
};

// Installs the setter (not owned; null removes it) and returns the previous one.
ConnectionStatusSetter* InstallConnectionStatusSetter(ConnectionStatusSetter* setter);

// Hands the status to the installed setter; nothing happens without one. Whatever the setter
// throws reaches the caller.
void ReportConnectionStatus(unsigned id, RSI2_Status status);

} // namespace RSI2Mod
