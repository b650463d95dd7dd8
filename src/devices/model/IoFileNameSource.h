// What the device model reads of the device acquisition configuration, which lives in a library
// above it: the name of the I/O definition file that the configuration uses, which is also the
// name of the I/O template. The device acquisition file implements this and the application
// shell installs it at start-up; until one is installed, every name is empty.
//
// Threads: called from any thread (the web handlers, the connection runs of the remote link),
// never while the caller holds a lock of its own. The installed source is handed out as a shared
// pointer, so a call in progress keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>

namespace platform {

class FtpConnection;

class IoFileNameSource {
public:
    virtual ~IoFileNameSource() = default;

    // "ioFileName" of the current acquisition configuration, read under the device acquisition
    // file's lock; "" when it names none.
    virtual std::string getIoFileName() = 0;
    // "ioFileName" of the acquisition configuration that the connection is receiving from its
    // server in a V1 exchange (its pending acquisition configuration); "" when it holds none.
    virtual std::string getPendingIoFileName(const FtpConnection& connection) = 0;

    // The installed source; one that answers "" when none is installed. Never empty.
    static std::shared_ptr<IoFileNameSource> getInstance();
    // Installs the source (an empty pointer puts back the one that answers "") and returns the
    // one it replaces (empty when none was installed).
    static std::shared_ptr<IoFileNameSource> install(std::shared_ptr<IoFileNameSource> source);
};

} // namespace platform
