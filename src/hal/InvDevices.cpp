#include "hal/InvDevices.h"

#include "settings/RecordFields.h"

#include <string>

namespace inv {

v1Device::v1Device() {
    bindFields();
}

void v1Device::bindFields() {
    using platform::BindField;
    BindField(m_fields, "enable", UtilsCpp::FIELD_BOOL, &m_enable);
    BindField(m_fields, "deviceIndex", UtilsCpp::FIELD_INT64, &m_deviceIndex);
    BindField(m_fields, "serialNumber", UtilsCpp::FIELD_STRING, &m_serialNumber);
    BindField(m_fields, "famille", UtilsCpp::FIELD_STRING, &m_famille);
    BindField(m_fields, "networkAddress", UtilsCpp::FIELD_INT64, &m_networkAddress);
    BindField(m_fields, "manufacturer", UtilsCpp::FIELD_STRING, &m_manufacturer);
    BindField(m_fields, "category", UtilsCpp::FIELD_STRING, &m_category);
    BindField(m_fields, "regCapability", UtilsCpp::FIELD_BOOL, &m_regCapability);
    BindField(m_fields, "defaultDefFileName", UtilsCpp::FIELD_STRING, &m_defaultDefFileName);
    BindField(m_fields, "defFileDiscoveredOnCreate", UtilsCpp::FIELD_BOOL, &m_defFileDiscoveredOnCreate);
    m_fields["compatibleDefFiles"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_compatibleDefFiles));
}

InvDevices::InvDevices() {
    m_fields["invDevices"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_invDevices));
}

Scan::ScannedDevices InvDevices::toScannedDevices(const std::string& protocol) const {
    Scan::ScannedDevices result;
    for (const auto& entry : m_invDevices) {
        if (!entry)
            continue;
        auto device = std::make_shared<Scan::ScannedDevice>();
        device->m_enable = entry->m_enable;
        device->m_address = entry->m_networkAddress;
        device->m_serial = entry->m_serialNumber;
        device->m_model = entry->m_famille;
        device->m_manufacturer = entry->m_manufacturer;
        device->m_category = entry->m_category;
        device->m_protocol = protocol;
        device->m_regCapability = entry->m_regCapability;
        device->m_defaultDefFileName = entry->m_defaultDefFileName;
        device->m_compatibleDefFiles.assign(entry->m_compatibleDefFiles.begin(), entry->m_compatibleDefFiles.end());
        result.m_sunSpecDevices[std::to_string(entry->m_deviceIndex)] = std::move(device);
    }
    return result;
}

} // namespace inv
