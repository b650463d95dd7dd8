#include "devices/links/DetectionProtocolsTable.h"

#include "devices/model/WebValuePublisher.h"
#include "settings/RecordFields.h"

namespace Device {

DeviceDetectionProtocolsFields::DeviceDetectionProtocolsFields() {
    bind();
}

void DeviceDetectionProtocolsFields::bind() {
    using platform::BindField;
    BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
    BindField(m_fields, "alias", UtilsCpp::FIELD_STRING, &m_alias);
    BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
}

std::string DeviceDetectionProtocolsRow::getPath() const {
    return std::string(DeviceDetectionProtocolsArray::PATH_PREFIX) + getIndex();
}

void DeviceDetectionProtocolsRow::updated() {
    jsonCtrl::WebValuePublisher::getInstance()->updated(getPath(), m_fields.toJson());
}

namespace {
struct Entry {
    const char* alias;
    const char* name;
    const char* protocol;
};
// ABB lists RTU first, every other brand TCP first: the pages show them in this order.
constexpr Entry ENTRIES[] = {
    {"ABB-Sunspec", "SunSpec", "modbusRTU"},
    {"ABB-Sunspec", "SunSpec", "modbusTCP"},
    {"Delta-Solivia", "DELTA", "DELTA"},
    {"Delta-Sunspec", "SunSpec", "modbusTCP"},
    {"Delta-Sunspec", "SunSpec", "modbusRTU"},
    {"Fronius-Sunspec", "SunSpec", "modbusTCP"},
    {"Fronius-Sunspec", "SunSpec", "modbusRTU"},
    {"Kaco-Sunspec", "SunSpec", "modbusTCP"},
    {"Kaco-Sunspec", "SunSpec", "modbusRTU"},
    {"Kostal-Sunspec", "SunSpec", "modbusTCP"},
    {"Kostal-Sunspec", "SunSpec", "modbusRTU"},
    {"Schneider-Sunspec", "SunSpec", "modbusTCP"},
    {"Schneider-Sunspec", "SunSpec", "modbusRTU"},
    {"SMA-Sunspec", "SunSpec", "modbusTCP"},
    {"SMA-Sunspec", "SunSpec", "modbusRTU"},
    {"Sofarsolar-Sunspec", "SunSpec", "modbusTCP"},
    {"Sofarsolar-Sunspec", "SunSpec", "modbusRTU"},
    {"SolarEdge-Sunspec", "SunSpec", "modbusTCP"},
    {"SolarEdge-Sunspec", "SunSpec", "modbusRTU"},
    {"Solarmax", "SOLARMAX", "SOLARMAX"},
    {"Solectria-Sunspec", "SunSpec", "modbusTCP"},
    {"Solectria-Sunspec", "SunSpec", "modbusRTU"},
    {"SunSpec", "SunSpec", "modbusTCP"},
    {"SunSpec", "SunSpec", "modbusRTU"},
};
} // namespace

DeviceDetectionProtocolsArray::DeviceDetectionProtocolsArray() {
    for (const Entry& entry : ENTRIES) {
        DeviceDetectionProtocolsFields fields;
        fields.m_alias = entry.alias;
        fields.m_name = entry.name;
        fields.m_protocol = entry.protocol;
        m_entries.push_back(fields);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        auto row = std::make_shared<DeviceDetectionProtocolsRow>();
        row->m_fields = m_entries[i];
        row->m_fields.m_index.setId(i);
        m_rows.push_back(row);
    }
    updateWeb();
}

DeviceDetectionProtocolsArray::DeviceDetectionProtocolsArray(int logModule) : DeviceDetectionProtocolsArray() {
    m_logModule = logModule;
}

void DeviceDetectionProtocolsArray::updateWeb() {
    for (auto& row : m_rows)
        row->updated();
}

} // namespace Device
