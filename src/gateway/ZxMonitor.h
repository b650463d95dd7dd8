// One channel to the board's watchdog daemon, which runs outside the system and watches the named
// FIFOs of "/tmp/zx/" (under the board root). Creating a channel creates its FIFO; each Reset
// tells the daemon that the owner is alive with one short message: "OK " with no time-out, or the
// time-out in decimal and one blank (no line end, no terminating zero).
//
// The folder is made private to the process's user (0700) when it is missing, and each FIFO is
// readable and writable by that user only (0600): no other account can feed or drain the channel.
//
// Nothing reaches the caller: failures are logged on log module 2 at debug level, and a channel
// whose FIFO cannot be made or opened is usable but writes nothing. No lock: a channel has one
// owner, and each message is written with one call.
#pragma once

#include <string>

class ZxMonitor {
public:
    // The board folder of the FIFOs.
    static constexpr const char* m_dir = "/tmp/zx/";

    // Creates the FIFO "/tmp/zx/<name>" (an existing one is kept and used) and opens it for
    // reading and writing, which does not wait for the daemon.
    explicit ZxMonitor(const std::string& name);
    // Closes the FIFO; the FIFO itself stays for the daemon.
    virtual ~ZxMonitor();
    ZxMonitor(const ZxMonitor&) = delete;
    ZxMonitor& operator=(const ZxMonitor&) = delete;

    // The time-out of the following messages, in the daemon's unit; 0 for none. Writes nothing.
    void SetTimeout(int timeout);
    // Writes one message.
    void Reset();

private:
    std::string m_name;
    int m_fd = -1;
    int m_timeout = 0;
};
