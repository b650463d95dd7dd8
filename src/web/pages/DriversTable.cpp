#include "web/pages/DriversTable.h"

#include <memory>

namespace Drivers {

DriverFields::DriverFields() {
    m_fields["index"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_index);
    m_fields["name"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_name);
}

DriverRow::DriverRow(int, const std::string& index, const std::string& name) {
    m_settings.m_index = index;
    m_settings.m_name = name;
}

std::string DriverRow::getPath() {
    return "config.drivers." + m_settings.m_index;
}

DriversTable::DriversTable(int logModule) {
    for (const char* code : {"modbusRTU", "SMANET", "DELTA", "KACO", "SOLARMAX"}) {
        const std::string index = code;
        auto row = std::make_shared<DriverRow>(logModule, index, index == "modbusRTU" ? "Modbus" : index);
        addJsonSource(index, row);
        row->updated(&row->m_settings);
    }
}

} // namespace Drivers
