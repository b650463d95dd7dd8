// What the acquisition configuration asks of the modules above it: the data store, which
// rebuilds its device table from an installed acquisition record, and the device acquisition
// file, which holds the installed record. Both live in libraries built on this one; each
// implements its interface and the application shell installs it at start-up. Until one is
// installed, the data store does nothing and no record is installed.
//
// Threads: called from any thread. The installed objects are handed out as shared pointers, so
// a call in progress keeps its object alive while another one is installed. The install points
// take a lock of their own only to copy or swap the pointer, never around a call.
#pragma once

#include <memory>

namespace platform {

class DaqFileConfig;

// The data store as the device configuration sees it.
class DeviceDataStore {
public:
    virtual ~DeviceDataStore() = default;

    // Rebuilds the store's device table from the record's getDevices(): new or changed devices
    // get new device objects, unchanged ones keep their values; then the device status table is
    // rebuilt. May throw to refuse the record; the caller then calls it again with the previous
    // record.
    virtual void updateDevices(std::shared_ptr<DaqFileConfig> config) = 0;

    // The installed store; one that does nothing when none is installed. Never empty.
    static std::shared_ptr<DeviceDataStore> getInstance();
    // Installs the store (an empty pointer puts back the one that does nothing) and returns the
    // one it replaces (empty when none was installed).
    static std::shared_ptr<DeviceDataStore> install(std::shared_ptr<DeviceDataStore> store);
};

// The device acquisition file as a holder of the installed acquisition record.
class InstalledDaqConfigSource {
public:
    virtual ~InstalledDaqConfigSource() = default;

    // The installed record, copied under the file's lock; empty when none is installed.
    virtual std::shared_ptr<DaqFileConfig> getDaqConfig() = 0;

    // The installed source; one that answers an empty record when none is installed. Never empty.
    static std::shared_ptr<InstalledDaqConfigSource> getInstance();
    // As DeviceDataStore::install.
    static std::shared_ptr<InstalledDaqConfigSource> install(std::shared_ptr<InstalledDaqConfigSource> source);
};

} // namespace platform
