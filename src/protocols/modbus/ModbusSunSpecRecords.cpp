#include "protocols/modbus/ModbusSunSpecRecords.h"

#include "foundation/base/Time.h"

#include <memory>

namespace Modbus {

namespace {

using UtilsCpp::JsonFields;

template <class Member>
void bind(JsonFields::FieldMap& fields, const char* key, UtilsCpp::FieldTypes type, Member* member) {
    fields[key] = std::make_shared<JsonFields::JsonField>(type, static_cast<void*>(member));
}

void bindMap(JsonFields::FieldMap& fields, const char* key, UtilsCpp::JsonMap* member) {
    fields[key] = std::make_shared<JsonFields::JsonField>(UtilsCpp::FIELD_MAP, member);
}

// The eleven keys that the template and its definition-file variant share.
template <class Record> void bindDevice(JsonFields::FieldMap& fields, Record& r) {
    using namespace UtilsCpp;
    bind(fields, "model", FIELD_STRING, &r.m_model);
    bind(fields, "manufacturer", FIELD_STRING, &r.m_manufacturer);
    bind(fields, "options", FIELD_STRING, &r.m_options);
    bind(fields, "version", FIELD_STRING, &r.m_version);
    bind(fields, "serial", FIELD_STRING, &r.m_serial);
    bind(fields, "category", FIELD_STRING, &r.m_category);
    bind(fields, "protocol", FIELD_STRING, &r.m_protocol);
    bind(fields, "enable", FIELD_BOOL, &r.m_enable);
    bind(fields, "address", FIELD_INT64, &r.m_address);
    bind(fields, "ipAddress", FIELD_STRING, &r.m_ipAddress);
    bind(fields, "port", FIELD_INT64, &r.m_port);
}

} // namespace

ModbusSunSpecTemplate::ModbusSunSpecTemplate() {
    bindDevice(m_fields, *this);
    bindMap(m_fields, "variables", &m_variables);
}

ModbusSunSpecTemplateFTW::ModbusSunSpecTemplateFTW() {
    using namespace UtilsCpp;
    bindDevice(m_fields, *this);
    bind(m_fields, "defaultDefFileName", FIELD_STRING, &m_defaultDefFileName);
    bind(m_fields, "defFileDiscoveredOnCreate", FIELD_BOOL, &m_defFileDiscoveredOnCreate);
    bind(m_fields, "regCapability", FIELD_BOOL, &m_regCapability);
    bindMap(m_fields, "compatibleDefFiles", &m_compatibleDefFiles);
}

ModbusSunSpecScan::ModbusSunSpecScan() : m_lastLogTick(U_GetTickCount()) {
    using namespace UtilsCpp;
    bind(m_fields, "scanStatus", FIELD_INT, &m_scanStatus);
    bind(m_fields, "scanResult", FIELD_INT, &m_scanResult);
    bind(m_fields, "scanLog", FIELD_STRING, &m_scanLog);
    bind(m_fields, "nbDevices", FIELD_INT64, &m_nbDevices);
    bind(m_fields, "startTime", FIELD_INT64, &m_startTime);
    bind(m_fields, "endTime", FIELD_INT64, &m_endTime);
}

} // namespace Modbus
