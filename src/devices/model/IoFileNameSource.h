// What the device model reads of, and asks of, the device acquisition file, which lives in a
// library above it: the name of the I/O definition file that the configuration uses (also the
// name of the I/O template) and of the Modbus slave's file, the refresh of every device's template after a template changed,
// and the lines describing the network configuration. The device acquisition file implements
// this and the application shell installs it at start-up; until one is installed, every name is
// empty and the requests do nothing. The template changes from the web and REST take the lent
// writable file in this form.
//
// Threads: called from any thread (the web handlers, the connection runs of the remote link),
// never while the caller holds a lock of its own. The installed source is handed out as a shared
// pointer, so a call in progress keeps it alive while another one is installed.
#pragma once

#include <functional>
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
    // "modbusSlaveFileName" of the current acquisition configuration (enabled or not); "" when it
    // names none.
    virtual std::string getModbusSlaveFileName() = 0;
    // Every configured device takes its template again from the template manager; the file is
    // saved with its change counter raised and the new configuration applied. Once per call.
    virtual void updateTemplates() = 0;
    // Calls the sink once per line describing the current network configuration.
    virtual void logNetworkConfigs(std::function<void(const std::string&)> sink) = 0;

    // The installed source; one that answers "" when none is installed. Never empty.
    static std::shared_ptr<IoFileNameSource> getInstance();
    // Installs the source (an empty pointer puts back the one that answers "") and returns the
    // one it replaces (empty when none was installed).
    static std::shared_ptr<IoFileNameSource> install(std::shared_ptr<IoFileNameSource> source);
};

} // namespace platform
