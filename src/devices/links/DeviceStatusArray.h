// The process-wide table of the communication state of every configured acquisition device, in
// two views of the same facts:
// - the web grid under "status.communicationStatus._<row>": row N holds, for each of the three
//   serial lines, Ethernet and TIC, the N-th device of that interface by ascending slave number;
// - the REST lists, one per interface, plus the board's own I/O channels, served as one object.
//
// The data store rebuilds the table after each change of its devices and reports statuses after
// each data set, both while holding its own lock: that lock serialises every change of the rows,
// which take no lock here. The REST lock guards the REST lists, which HTTP threads read. Each
// publication hands the web model the row's JSON at that moment; rows are read-only web values.
// The REST lock is never held while rows are published.
#pragma once

#include "devices/model/InterfaceType.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace si {
class SiDevice;
}

namespace platform {
class SiTemplateVorna;
}

namespace Device {

enum e_DeviceStatusValue : int32_t {
    DEVICE_STATUS_NONE = 0,    // no device in this cell
    DEVICE_STATUS_OK = 1,      // no variable of the last acquisition in error; I/O channels always
    DEVICE_STATUS_PARTIAL = 2, // some variables read, some in error
    DEVICE_STATUS_NOT_READ = 3 // nothing read, or not reported since the last rebuild
};

// One web row: the row index and one column group per interface of the grid.
class DeviceStatusRowFields : public UtilsCpp::JsonFields {
public:
    // The column groups in key order: "serial1", "serial2", "serial3", "ethernet", "tic".
    static constexpr size_t GROUP_COUNT = 5;
    struct Cell {
        long long address = 0;
        std::string name;
        int32_t status = DEVICE_STATUS_NONE;
        std::string daqId;                 // "_" and the device's data index
        long long datasetLinesDropped = 0; // lines its dataset files could not take (a full disk)
    };

    DeviceStatusRowFields();
    DeviceStatusRowFields(const DeviceStatusRowFields&) = delete;
    DeviceStatusRowFields& operator=(const DeviceStatusRowFields&) = delete;

    // The group of an interface type; -1 for unknown and I/O, which the grid does not show.
    static int groupOf(Common::InterfaceType type);

    UtilsCpp::JsonIndex m_index;
    std::array<Cell, GROUP_COUNT> m_cells;
};

// One read-only web value holding one row.
class DeviceStatusRow {
public:
    static constexpr const char* PATH_PREFIX = "status.communicationStatus.";

    std::string getIndex() const { return m_fields.m_index.getIndex(); }
    std::string getPath() const { return PATH_PREFIX + getIndex(); }
    // Hands the row's JSON to the web model under its path.
    void updated();
    // The web model records the path as deleted.
    void deleted();

    DeviceStatusRowFields m_fields;
};

// One entry of a REST list.
class RestDeviceStatusFields : public UtilsCpp::JsonFields {
public:
    RestDeviceStatusFields();
    RestDeviceStatusFields(const RestDeviceStatusFields&) = delete;
    RestDeviceStatusFields& operator=(const RestDeviceStatusFields&) = delete;

    long long m_deviceAddress = 0;
    std::string m_deviceName;
    std::string m_deviceCategory;
    int32_t m_deviceStatus = DEVICE_STATUS_NONE;
};

// One configured device as sorted during a rebuild: by address as unsigned, ascending; equal
// addresses keep their insertion order (the device map's record order).
struct DeviceStatusData {
    uint32_t address = 0;
    std::string name;
    std::string daqId;
    std::string category;
    bool operator<(const DeviceStatusData& other) const { return address < other.address; }
};

class DeviceStatusArray : public Singleton<DeviceStatusArray, DeviceStatusArray> {
public:
    using Devices = std::map<UtilsCpp::JsonIndex, std::shared_ptr<si::SiDevice>>;
    using RestLists = std::map<Common::InterfaceType, std::vector<std::shared_ptr<RestDeviceStatusFields>>>;

    // Empty until the first rebuild; notices go to the given log module (0 by default).
    DeviceStatusArray() = default;
    explicit DeviceStatusArray(int logModule) : m_logModule(logModule) {}
    DeviceStatusArray(const DeviceStatusArray&) = delete;
    DeviceStatusArray& operator=(const DeviceStatusArray&) = delete;

    // Records a device's status in both views, and the count of its dataset lines dropped since
    // the start in its web row; publishes the row when a stored value changed. Reports for the
    // I/O interface are ignored; a device no row holds is logged.
    void UpdateDeviceStatus(Common::InterfaceType iface, const std::string& name, unsigned int address,
                            e_DeviceStatusValue status, uint64_t datasetLinesDropped = 0);
    // The REST half: the first entry of that name on the interface takes the address and status.
    void UpdateRestDeviceStatus(Common::InterfaceType iface, const std::string& name, unsigned int address,
                                e_DeviceStatusValue status);
    // Replaces every row (old paths deleted, new rows numbered from 1, statuses 3) and every REST
    // list, then publishes every row. An empty I/O template lists no channel.
    void RebuildDeviceStatusList(Devices& devices, std::shared_ptr<platform::SiTemplateVorna> ioTemplate);
    void updateRest(Devices& devices, std::shared_ptr<platform::SiTemplateVorna> ioTemplate);
    // Publishes every row again.
    void updateWeb();
    // An object with one array per interface that has a list, keyed by technical name.
    std::shared_ptr<UtilsCpp::JsonVal> getRestDeviceStatusTable();

    const std::vector<std::shared_ptr<DeviceStatusRow>>& rows() const { return m_rows; }

private:
    using Sorted = std::map<Common::InterfaceType, std::multiset<DeviceStatusData>>;
    static Sorted sortDevices(Devices& devices, bool withCategory);
    // The first row whose cell of `group` holds the device; null when none (or no group).
    DeviceStatusRow* findRow(int group, const std::string& name, unsigned int address) const;
    void addIoEntries(const platform::SiTemplateVorna& ioTemplate,
                      std::vector<std::shared_ptr<RestDeviceStatusFields>>& list);

    // The positions in m_rows of the rows whose cell of a group bears a name, in row order: a
    // report finds its row without walking every row's names (made with the rows).
    using RowsByName = std::unordered_map<std::string, std::vector<size_t>>;
    // The first entry of each name in each REST list (made with the lists, under m_restMutex).
    using RestByName = std::map<Common::InterfaceType, std::unordered_map<std::string, RestDeviceStatusFields*>>;

    int m_logModule = 0;
    std::vector<std::shared_ptr<DeviceStatusRow>> m_rows;
    std::array<RowsByName, DeviceStatusRowFields::GROUP_COUNT> m_rowsByName;
    Mutex m_restMutex{Mutex::MUTEX_TYPE_PLAIN};
    RestLists m_restLists;
    RestByName m_restByName;
};

} // namespace Device
