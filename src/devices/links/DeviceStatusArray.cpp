#include "devices/links/DeviceStatusArray.h"

#include "devices/model/IoConfig.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/WebValuePublisher.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"

#include <exception>

namespace Device {

using Common::InterfaceType;
using platform::BindField;

namespace {
// Web key prefixes of the column groups, in group order.
constexpr const char* GROUP_KEYS[DeviceStatusRowFields::GROUP_COUNT] = {"serial1", "serial2", "serial3", "ethernet",
                                                                        "tic"};
// The interfaces of the REST view, in the order the lists are built.
constexpr InterfaceType REST_INTERFACES[] = {
    InterfaceType::INTERFACE_TYPE_SERIAL_1, InterfaceType::INTERFACE_TYPE_SERIAL_2,
    InterfaceType::INTERFACE_TYPE_SERIAL_3, InterfaceType::INTERFACE_TYPE_ETHERNET, InterfaceType::INTERFACE_TYPE_TIC};

std::shared_ptr<RestDeviceStatusFields> restEntry(long long address, const std::string& name,
                                                  const std::string& category, int32_t status) {
    auto entry = std::make_shared<RestDeviceStatusFields>();
    entry->m_deviceAddress = address;
    entry->m_deviceName = name;
    entry->m_deviceCategory = category;
    entry->m_deviceStatus = status;
    return entry;
}
} // namespace

DeviceStatusRowFields::DeviceStatusRowFields() {
    BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
    for (size_t i = 0; i < GROUP_COUNT; ++i) {
        const std::string key = GROUP_KEYS[i];
        Cell& cell = m_cells[i];
        BindField(m_fields, (key + "DeviceAddress").c_str(), UtilsCpp::FIELD_INT64, &cell.address);
        BindField(m_fields, (key + "DeviceName").c_str(), UtilsCpp::FIELD_STRING, &cell.name);
        BindField(m_fields, (key + "DeviceStatus").c_str(), UtilsCpp::FIELD_INT, &cell.status);
        BindField(m_fields, (key + "DaqId").c_str(), UtilsCpp::FIELD_STRING, &cell.daqId);
        BindField(m_fields, (key + "DatasetLinesDropped").c_str(), UtilsCpp::FIELD_INT64, &cell.datasetLinesDropped);
    }
}

int DeviceStatusRowFields::groupOf(InterfaceType type) {
    switch (type) {
    case InterfaceType::INTERFACE_TYPE_SERIAL_1:
        return 0;
    case InterfaceType::INTERFACE_TYPE_SERIAL_2:
        return 1;
    case InterfaceType::INTERFACE_TYPE_SERIAL_3:
        return 2;
    case InterfaceType::INTERFACE_TYPE_ETHERNET:
        return 3;
    case InterfaceType::INTERFACE_TYPE_TIC:
        return 4;
    default:
        return -1;
    }
}

void DeviceStatusRow::updated() {
    jsonCtrl::WebValuePublisher::getInstance()->updated(getPath(), m_fields.toJson());
}

void DeviceStatusRow::deleted() {
    jsonCtrl::WebValuePublisher::getInstance()->deleted(getPath());
}

RestDeviceStatusFields::RestDeviceStatusFields() {
    BindField(m_fields, "deviceAddress", UtilsCpp::FIELD_INT64, &m_deviceAddress);
    BindField(m_fields, "deviceName", UtilsCpp::FIELD_STRING, &m_deviceName);
    BindField(m_fields, "deviceCategory", UtilsCpp::FIELD_STRING, &m_deviceCategory);
    BindField(m_fields, "deviceStatus", UtilsCpp::FIELD_INT, &m_deviceStatus);
}

DeviceStatusArray::Sorted DeviceStatusArray::sortDevices(Devices& devices, bool withCategory) {
    Sorted sorted;
    for (auto& [id, device] : devices) {
        if (!device)
            continue;
        DeviceStatusData data;
        // Compared as unsigned: a slave number stored negative sorts after every positive one.
        data.address = static_cast<uint32_t>(device->getSlaveNumber());
        data.name = device->getName();
        const int dataIndex = device->getDataIndex();
        data.daqId = UtilsCpp::JsonVal::getIndexFromId(dataIndex < 0 ? UtilsCpp::JsonIndex::NEW_ID
                                                                     : static_cast<uint64_t>(dataIndex));
        // A device without a template has no category to show (and must not trip the template check).
        if (withCategory && device->getTemplate())
            data.category = device->getRestCategoryName();
        sorted[device->getInterfaceType()].insert(std::move(data));
    }
    return sorted;
}

void DeviceStatusArray::RebuildDeviceStatusList(Devices& devices,
                                                std::shared_ptr<platform::SiTemplateVorna> ioTemplate) {
    const Sorted sorted = sortDevices(devices, false);
    for (const auto& row : m_rows)
        row->deleted();
    m_rows.clear();
    for (const auto& [type, set] : sorted) {
        const int group = DeviceStatusRowFields::groupOf(type);
        size_t rank = 0;
        for (const DeviceStatusData& data : set) {
            // Devices of interfaces outside the grid fill no cell but still make their row exist.
            if (rank == m_rows.size()) {
                auto row = std::make_shared<DeviceStatusRow>();
                row->m_fields.m_index.setId(rank + 1);
                m_rows.push_back(row);
            }
            if (group >= 0) {
                DeviceStatusRowFields::Cell& cell = m_rows[rank]->m_fields.m_cells[static_cast<size_t>(group)];
                cell.address = data.address;
                cell.name = data.name;
                cell.status = DEVICE_STATUS_NOT_READ;
                cell.daqId = data.daqId;
            }
            ++rank;
        }
    }
    for (auto& byName : m_rowsByName)
        byName.clear();
    for (size_t position = 0; position < m_rows.size(); ++position)
        for (size_t group = 0; group < DeviceStatusRowFields::GROUP_COUNT; ++group)
            m_rowsByName[group][m_rows[position]->m_fields.m_cells[group].name].push_back(position);
    updateRest(devices, std::move(ioTemplate));
    updateWeb();
}

void DeviceStatusArray::updateRest(Devices& devices, std::shared_ptr<platform::SiTemplateVorna> ioTemplate) {
    const Sorted sorted = sortDevices(devices, true);
    LockScope lock(m_restMutex);
    m_restLists.clear();
    m_restByName.clear();
    for (InterfaceType type : REST_INTERFACES) {
        auto found = sorted.find(type);
        if (found == sorted.end() || found->second.empty()) {
            U_LogNotice(static_cast<unsigned>(m_logModule), "No device for interface\n");
            continue;
        }
        auto& list = m_restLists[type];
        for (const DeviceStatusData& data : found->second)
            list.push_back(restEntry(data.address, data.name, data.category, DEVICE_STATUS_NOT_READ));
    }
    auto& ioList = m_restLists[InterfaceType::INTERFACE_TYPE_IO];
    // Without a template the board's channels are unknown: the I/O list stays empty.
    if (ioTemplate) {
        try {
            addIoEntries(*ioTemplate, ioList);
        } catch (const std::exception&) {
            U_LogWarning(static_cast<unsigned>(m_logModule), "DeviceStatus table. WARNING");
        }
    }
    for (const auto& [type, list] : m_restLists) {
        auto& byName = m_restByName[type];
        for (const auto& entry : list)
            byName.emplace(entry->m_deviceName, entry.get()); // the first of a name stays
    }
}

void DeviceStatusArray::addIoEntries(const platform::SiTemplateVorna& ioTemplate,
                                     std::vector<std::shared_ptr<RestDeviceStatusFields>>& list) {
    struct Channels {
        io::PhysIoType type;
        int count;
    };
    constexpr Channels CHANNELS[] = {
        {io::PHYS_IO_TYPE_ANALOG, 4}, {io::PHYS_IO_TYPE_DIGITAL, 3}, {io::PHYS_IO_TYPE_RELAY, 1}};
    for (const Channels& channels : CHANNELS) {
        for (int number = 1; number <= channels.count; ++number) {
            auto config = ioTemplate.getIoConfig(channels.type, number);
            if (!config || config->m_action == 0)
                continue;
            // An analogue input is named by its record ("analog<n>"), the others by their setting.
            const std::string name =
                channels.type == io::PHYS_IO_TYPE_ANALOG ? config->getConfigName() : config->m_name;
            list.push_back(restEntry(number, name, "Io", DEVICE_STATUS_OK));
        }
    }
}

void DeviceStatusArray::updateWeb() {
    for (const auto& row : m_rows)
        row->updated();
}

DeviceStatusRow* DeviceStatusArray::findRow(int group, const std::string& name, unsigned int address) const {
    if (group < 0)
        return nullptr;
    const RowsByName& named = m_rowsByName[static_cast<size_t>(group)];
    const auto found = named.find(name);
    if (found == named.end())
        return nullptr;
    // The first row, in row order, whose cell holds that name at that address.
    for (const size_t position : found->second) {
        DeviceStatusRow* row = m_rows[position].get();
        if (row->m_fields.m_cells[static_cast<size_t>(group)].address == static_cast<long long>(address))
            return row;
    }
    return nullptr;
}

void DeviceStatusArray::UpdateDeviceStatus(InterfaceType iface, const std::string& name, unsigned int address,
                                           e_DeviceStatusValue status, uint64_t datasetLinesDropped) {
    if (iface == InterfaceType::INTERFACE_TYPE_IO)
        return;
    UpdateRestDeviceStatus(iface, name, address, status);
    const auto dropped = static_cast<long long>(datasetLinesDropped);
    const int group = DeviceStatusRowFields::groupOf(iface);
    if (DeviceStatusRow* row = findRow(group, name, address)) {
        DeviceStatusRowFields::Cell& cell = row->m_fields.m_cells[static_cast<size_t>(group)];
        if (cell.status != status || cell.datasetLinesDropped != dropped) {
            cell.status = status;
            cell.datasetLinesDropped = dropped;
            row->updated();
        }
        return;
    }
    U_LogNotice(static_cast<unsigned>(m_logModule),
                "DeviceStatus table. Device %d:%s@%d not found in internal tables\n", static_cast<int>(iface),
                name.c_str(), static_cast<int>(address));
}

void DeviceStatusArray::UpdateRestDeviceStatus(InterfaceType iface, const std::string& name, unsigned int address,
                                               e_DeviceStatusValue status) {
    LockScope lock(m_restMutex);
    auto list = m_restByName.find(iface);
    if (list == m_restByName.end())
        return;
    auto found = list->second.find(name);
    if (found == list->second.end())
        return;
    found->second->m_deviceAddress = address;
    found->second->m_deviceStatus = status;
}

std::shared_ptr<UtilsCpp::JsonVal> DeviceStatusArray::getRestDeviceStatusTable() {
    auto table = std::make_shared<UtilsCpp::JsonVal>();
    table->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    LockScope lock(m_restMutex);
    for (const auto& [type, list] : m_restLists) {
        auto array = table->setAttribArray(Common::getInterfaceTypeString(type));
        array->m_type = UtilsCpp::JsonVal::TYPE_ARRAY; // an existing but empty list is an empty array
        for (const auto& entry : list)
            array->addItem(entry->toJsonVal());
    }
    return table;
}

} // namespace Device
