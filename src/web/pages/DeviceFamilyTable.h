// The two read-only catalogue lists of the device pages, built once from the discovery's fixed
// lists and never changed: the device families a scan may look for ("config.deviceFamilies.<code>",
// with the label and whether the family is recognised through a maker's own serial protocol), and
// the serial-port brands with known line settings ("config.deviceBrands.<code>"), whose last row
// "modbusRTU" reads "None (Manual modbus settings)". Rows are published, never registered, so every
// browser request on them is answered "Source not found" by the model context.
//
// Locking: built on the start-up thread; the table mutex is held while a row is stored and
// published. Nothing writes the tables afterwards.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <memory>
#include <string>
#include <string_view>

namespace DeviceFamily {

class DeviceFamilyFields : public UtilsCpp::JsonFields {
public:
    DeviceFamilyFields();
    DeviceFamilyFields(const DeviceFamilyFields&) = delete;
    DeviceFamilyFields& operator=(const DeviceFamilyFields&) = delete;

    std::string m_id;
    std::string m_name;
    bool m_isProprietary = false;
};

class DeviceFamilyRow : public jsonCtrl::WebSettingReadable<DeviceFamilyFields> {
public:
    static constexpr const char* PREFIX = "config.deviceFamilies.";

    DeviceFamilyRow(int logModule, std::string_view code, std::string_view label, bool isProprietary);
    std::string getPath() override { return PREFIX + m_settings.m_id; }

private:
    [[maybe_unused]] int m_logModule;
};

class DeviceFamilyTable : public jsonCtrl::WebSettingTable<DeviceFamilyRow, DeviceFamilyFields> {
public:
    // One row per family of the scan list, in its order, each published.
    explicit DeviceFamilyTable(int logModule);
    size_t size();
};

} // namespace DeviceFamily

namespace DeviceBrand {

class DeviceBrandFields : public UtilsCpp::JsonFields {
public:
    DeviceBrandFields();
    DeviceBrandFields(const DeviceBrandFields&) = delete;
    DeviceBrandFields& operator=(const DeviceBrandFields&) = delete;

    std::string m_id;
    std::string m_name;
};

class DeviceBrandRow : public jsonCtrl::WebSettingReadable<DeviceBrandFields> {
public:
    static constexpr const char* PREFIX = "config.deviceBrands.";

    DeviceBrandRow(int logModule, std::string_view code, std::string_view label);
    std::string getPath() override { return PREFIX + m_settings.m_id; }

private:
    [[maybe_unused]] int m_logModule;
};

class DeviceBrandTable : public jsonCtrl::WebSettingTable<DeviceBrandRow, DeviceBrandFields> {
public:
    // One row per brand of the discovery's list, in its order, each published; then the row of
    // "modbusRTU" again with the label of no particular brand.
    explicit DeviceBrandTable(int logModule);
    size_t size();
};

} // namespace DeviceBrand
