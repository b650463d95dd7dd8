// The last-values store: for every configured device, the last value and last alarm time of each
// variable with an on-change alarm, kept in "./data/config/last_values.json" across restarts, so
// that the first reading after a restart is compared with the value held before it.
//
// The data manager owns one store: it loads it at construction, restores the devices' variables
// from it at its first device update, and refreshes it each minute, writing the file only when a
// stored value part changed (a new time stamp alone does not count) or a former write failed.
//
// Threads: the store has no lock of its own. setContent and setDataDeviceVariables run with the
// data manager's registry mutex held (each device takes its own mutex inside); the file is
// written by the data manager after it released that mutex, on the central module's thread.
#pragma once

#include "data/DataVariable.h" // the vector of variable records needs their whole type
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"

#include <map>
#include <memory>
#include <string>

namespace sidata {

class DataDevice;

// The store's file, relative to the working directory.
inline constexpr const char* LAST_VALUES_FILE = "./data/config/last_values.json";
// Where a store file that could not be read whole is moved before the next save.
inline constexpr const char* LAST_VALUES_BAD_FILE = "./data/config/last_values.json.bad";

// The stored variables of one device.
class DataColdStorageDevice : public UtilsCpp::JsonFieldsNG {
public:
    // An empty record: empty name, no variable.
    DataColdStorageDevice();
    // The device's name and the records of its on-change-alarm variables, in name order.
    explicit DataColdStorageDevice(const DataDevice& device);
    DataColdStorageDevice(const DataColdStorageDevice&) = delete;
    DataColdStorageDevice& operator=(const DataColdStorageDevice&) = delete;

    // Same name, same number of variables and each pair equal for the store (every key but the
    // time stamp; a NaN is never equal).
    bool equalsForDataColdStorage(const DataColdStorageDevice& other) const;
    // Puts the stored values into the device's variables of the same names; names the device
    // does not have are skipped.
    void setDataDeviceVariables(DataDevice& destDevice, int logModule) const;

    std::string m_deviceName;
    UtilsCpp::JsonVector<JsonDataVariable> m_dataVariables;
};

class DataColdStorage : public UtilsCpp::JsonFieldsNG {
public:
    using DeviceMap = std::map<std::string, std::shared_ptr<DataDevice>>;

    // Outcome of writePending.
    enum class WriteOutcome { NOT_NEEDED, WRITTEN, FAILED };

    explicit DataColdStorage(int logModule);
    DataColdStorage(const DataColdStorage&) = delete;
    DataColdStorage& operator=(const DataColdStorage&) = delete;

    // Reads the file: 0 read whole; -3 no file or not readable; -1 not JSON or not an object;
    // -2 a faulty member or element, the devices and variables read before it kept. Anything but
    // a missing file is logged as an error, and a file not read whole is moved to the ".bad" name
    // and written again at the next save.
    int loadFromFile(const std::string& path = LAST_VALUES_FILE, const std::string& badPath = LAST_VALUES_BAD_FILE);

    // Rebuilds the stored list from the registry of real devices: true when it changed, which
    // also marks a write as pending.
    bool setContent(const DeviceMap& devices);
    // Restores the stored values into the registry's devices; stored devices that are not
    // configured are skipped.
    void setDataDeviceVariables(const DeviceMap& devices) const;

    // Writes the store when a write is pending; the pending mark is cleared only by a successful
    // write, so a failure is tried again at the next call.
    WriteOutcome writePending(const std::string& path = LAST_VALUES_FILE);
    bool isWritePending() const { return m_writePending; }

    UtilsCpp::JsonVector<DataColdStorageDevice> m_dataDevices;

private:
    int m_logModule;
    bool m_writePending = false;
};

} // namespace sidata
