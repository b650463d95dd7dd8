#include "web/pages/DeviceFamilyTable.h"

#include "discovery/DeviceFamily.h"
#include "settings/RecordFields.h"

#include <utility>

namespace {

// Stores the row under its code and publishes it, under the table mutex.
template <class Row> void Publish(Mutex& mutex, std::map<std::string, std::shared_ptr<Row>>& rows,
                                  std::shared_ptr<Row> row) {
    LockScope lock(mutex);
    rows[row->m_settings.m_id] = row;
    row->updated(&row->m_settings);
}

} // namespace

namespace DeviceFamily {

DeviceFamilyFields::DeviceFamilyFields() {
    platform::BindField(m_fields, "id", UtilsCpp::FIELD_STRING, &m_id);
    platform::BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    platform::BindField(m_fields, "isProprietary", UtilsCpp::FIELD_BOOL, &m_isProprietary);
}

DeviceFamilyRow::DeviceFamilyRow(int logModule, std::string_view code, std::string_view label, bool isProprietary)
    : m_logModule(logModule) {
    m_settings.m_id = code;
    m_settings.m_name = label;
    m_settings.m_isProprietary = isProprietary;
}

DeviceFamilyTable::DeviceFamilyTable(int logModule) {
    for (const auto& info : Scan::getAllDeviceFamilyDisplayInfosForScan()) {
        const bool proprietary =
            Scan::isIdentifiedByProprietaryProtocol(Scan::getDeviceFamilyFromStringCode(info.code));
        Publish(m_mutex, m_rows, std::make_shared<DeviceFamilyRow>(logModule, info.code, info.label, proprietary));
    }
}

size_t DeviceFamilyTable::size() {
    LockScope lock(m_mutex);
    return m_rows.size();
}

} // namespace DeviceFamily

namespace DeviceBrand {

DeviceBrandFields::DeviceBrandFields() {
    platform::BindField(m_fields, "id", UtilsCpp::FIELD_STRING, &m_id);
    platform::BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
}

DeviceBrandRow::DeviceBrandRow(int logModule, std::string_view code, std::string_view label) : m_logModule(logModule) {
    m_settings.m_id = code;
    m_settings.m_name = label;
}

DeviceBrandTable::DeviceBrandTable(int logModule) {
    for (const auto& info : Scan::getBrandForSerialPortDisplayInfos())
        Publish(m_mutex, m_rows, std::make_shared<DeviceBrandRow>(logModule, info.code, info.label));
    Publish(m_mutex, m_rows, std::make_shared<DeviceBrandRow>(logModule, "modbusRTU", "None (Manual modbus settings)"));
}

size_t DeviceBrandTable::size() {
    LockScope lock(m_mutex);
    return m_rows.size();
}

} // namespace DeviceBrand
