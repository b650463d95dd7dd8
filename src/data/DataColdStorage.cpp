#include "data/DataColdStorage.h"

#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "data/StoreFileReader.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sidata {

using std::shared_ptr;

namespace {

template <typename List, typename Less> bool IsNormalized(const List& list, Less less) {
    return std::adjacent_find(list.begin(), list.end(), [&](const auto& a, const auto& b) { return !less(a, b); }) ==
           list.end();
}

std::string noCheck(const JsonDataVariable&) {
    return {};
}

// Reads one device object: its name (a text, never empty) and its variable records.
std::string readDevice(const UtilsCpp::JsonVal& object, DataColdStorageDevice& device) {
    auto name = object.m_attribs.find("deviceName");
    if (name == object.m_attribs.end() || !name->second || name->second->m_type != UtilsCpp::JsonVal::TYPE_STRING)
        return "\"deviceName\" is not a text";
    if (name->second->m_text.empty())
        return "\"deviceName\" is empty";
    device.m_deviceName = name->second->m_text;
    return ReadRecordList(object, "dataVariables", device.m_dataVariables, noCheck);
}

// The device list of the file; stops at the first faulty device or variable, keeping what came
// before it (the faulty device with the variables read before the fault).
std::string readDevices(const UtilsCpp::JsonVal& tree, UtilsCpp::JsonVector<DataColdStorageDevice>& devices) {
    devices.clear();
    auto found = tree.m_attribs.find("dataDevices");
    if (found == tree.m_attribs.end() || !found->second || found->second->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return {};
    const UtilsCpp::JsonVal& array = *found->second;
    if (array.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return "\"dataDevices\" is not an array";
    for (size_t position = 0; position < array.m_items.size(); ++position) {
        const auto& item = array.m_items[position];
        std::string where = "\"dataDevices\" element " + std::to_string(position) + ": ";
        if (!item || item->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
            return where + "not an object";
        auto device = std::make_shared<DataColdStorageDevice>();
        std::string problem = readDevice(*item, *device);
        if (!device->m_deviceName.empty() && !device->m_dataVariables.empty())
            devices.push_back(device);
        if (!problem.empty())
            return where + problem;
    }
    return {};
}

} // namespace

// ---- DataColdStorageDevice ------------------------------------------------------------------

DataColdStorageDevice::DataColdStorageDevice() {
    m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_deviceName);
    m_fields["dataVariables"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_dataVariables);
}

DataColdStorageDevice::DataColdStorageDevice(const DataDevice& device) : DataColdStorageDevice() {
    m_deviceName = device.getDeviceName();
    U_ASSERT(!m_deviceName.empty());
    for (auto& variable : device.getAlarmVariables())
        m_dataVariables.push_back(std::move(variable));
    U_ASSERT(
        IsNormalized(m_dataVariables, [](const shared_ptr<JsonDataVariable>& a, const shared_ptr<JsonDataVariable>& b) {
            return a->getName() < b->getName();
        }));
}

bool DataColdStorageDevice::equalsForDataColdStorage(const DataColdStorageDevice& other) const {
    if (m_deviceName != other.m_deviceName || m_dataVariables.size() != other.m_dataVariables.size())
        return false;
    for (size_t i = 0; i < m_dataVariables.size(); ++i) {
        const auto& a = m_dataVariables[i];
        const auto& b = other.m_dataVariables[i];
        if (!(a && b)) {
            U_ASSERT(a && b);
            return false;
        }
        if (!a->equalsForDataColdStorage(*b))
            return false;
    }
    return true;
}

void DataColdStorageDevice::setDataDeviceVariables(DataDevice& destDevice, int logModule) const {
    if (m_dataVariables.empty())
        return;
    const std::string destDeviceName = destDevice.getDeviceName();
    U_ASSERT(m_deviceName == destDeviceName);
    std::string names;
    std::vector<shared_ptr<DataVariable>> variables;
    for (const auto& record : m_dataVariables) {
        if (!record)
            continue;
        if (!names.empty())
            names += ", ";
        names += record->getName();
        variables.push_back(record->toDataVariable());
    }
    U_LogNotice(static_cast<unsigned>(logModule), "Set initial values for device %s, variables %s\n",
                destDeviceName.c_str(), names.c_str());
    destDevice.mergeVariablesFromColdStorage(variables);
}

// ---- DataColdStorage ------------------------------------------------------------------------

DataColdStorage::DataColdStorage(int logModule) : m_logModule(logModule) {
    m_fields["dataDevices"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_dataDevices);
}

int DataColdStorage::loadFromFile(const std::string& path, const std::string& badPath) {
    m_dataDevices.clear();
    StoreFile file = ReadStoreFile(path);
    if (file.missing)
        return -3;
    int ret = -1;
    std::string problem = file.problem;
    if (problem.empty()) {
        problem = readDevices(*file.tree, m_dataDevices);
        ret = -2;
    }
    if (problem.empty())
        return 0;
    // The devices read before the fault are written back at the next save; the file itself is
    // kept aside so that what could not be read is not lost without a trace.
    std::string moved = MoveAsideStoreFile(path, badPath);
    U_LogErr(static_cast<unsigned>(m_logModule), "Last values %s unreadable (%s): %zu devices kept, %s\n", path.c_str(),
             problem.c_str(), m_dataDevices.size(), moved.c_str());
    m_writePending = true;
    if (file.problem.rfind("cannot be opened", 0) == 0)
        ret = -3;
    return ret;
}

bool DataColdStorage::setContent(const DeviceMap& devices) {
    UtilsCpp::JsonVector<DataColdStorageDevice> dataToStore;
    for (const auto& [name, item] : devices) {
        if (!item) {
            U_ASSERT(item);
            continue;
        }
        auto record = std::make_shared<DataColdStorageDevice>(*item);
        if (!record->m_dataVariables.empty())
            dataToStore.push_back(std::move(record));
    }
    U_ASSERT(IsNormalized(dataToStore,
                          [](const shared_ptr<DataColdStorageDevice>& a, const shared_ptr<DataColdStorageDevice>& b) {
                              return a->m_deviceName < b->m_deviceName;
                          }));
    bool same = dataToStore.size() == m_dataDevices.size();
    for (size_t i = 0; same && i < dataToStore.size(); ++i)
        same = m_dataDevices[i] && dataToStore[i]->equalsForDataColdStorage(*m_dataDevices[i]);
    if (same)
        return false;
    static_cast<std::vector<shared_ptr<DataColdStorageDevice>>&>(m_dataDevices).swap(dataToStore);
    m_writePending = true;
    return true;
}

void DataColdStorage::setDataDeviceVariables(const DeviceMap& devices) const {
    for (const auto& item : m_dataDevices) {
        if (!item) {
            U_ASSERT(item);
            continue;
        }
        auto it = devices.find(item->m_deviceName);
        if (it == devices.end())
            continue;
        if (!it->second) {
            U_ASSERT(it->second);
            continue;
        }
        U_ASSERT(it->second->getDeviceName() == it->first);
        item->setDataDeviceVariables(*it->second, m_logModule);
    }
}

DataColdStorage::WriteOutcome DataColdStorage::writePending(const std::string& path) {
    if (!m_writePending)
        return WriteOutcome::NOT_NEEDED;
    if (save(path, false) != 0) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Cannot write last values to %s, tried again at the next minute\n",
                 path.c_str());
        return WriteOutcome::FAILED;
    }
    m_writePending = false;
    return WriteOutcome::WRITTEN;
}

} // namespace sidata
