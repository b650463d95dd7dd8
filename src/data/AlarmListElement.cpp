#include "data/AlarmListElement.h"

#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "foundation/base/Assert.h"
#include "foundation/base/SystemClock.h"

#include <ctime>

namespace sidata {

using UtilsCpp::JsonFields;

int64_t AlarmTimeNowMs() {
    struct timespec now {};
    if (U_GetSystemClock(&now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

AlarmListElementGeneric::AlarmListElementGeneric() {
    m_fields["servers"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_servers);
}

AlarmListElement::AlarmListElement() {
    bind();
}

AlarmListElement::AlarmListElement(unsigned long long id, DataDevice& device, const DataVariable& variable,
                                   std::string value) {
    bind();
    m_index.setId(id);
    m_dateTime = AlarmTimeNowMs();
    switch (device.getDataType()) {
    case 0:
        m_source = "MODBUS";
        break;
    case 1:
        m_source = "IO";
        break;
    default:
        break; // a TIC device has no source text
    }
    m_deviceIndex = device.getDaqId();
    m_defName = device.getDefFileName();
    m_value = std::move(value);
    m_deviceName = device.getDeviceName();
    m_variableIndex = variable.getDataIndex();
    m_variableName = variable.getName();
    U_ASSERT(variable.isOnChangeAlarmImmediate() || variable.isOnChangeAlarmDelayed());
    m_delayed = variable.isOnChangeAlarmDelayed();
}

void AlarmListElement::bind() {
    m_fields["index"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INDEX, &m_index);
    m_fields["dateTime"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_dateTime);
    m_fields["source"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_source);
    m_fields["defName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_defName);
    m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_deviceName);
    m_fields["variableIndex"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_variableIndex);
    m_fields["variableName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_variableName);
    m_fields["value"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_value);
    m_fields["deviceIndex"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_deviceIndex);
    m_fields["delayed"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_delayed);
}

SystemAlarmListElement::SystemAlarmListElement() {
    bind();
}

SystemAlarmListElement::SystemAlarmListElement(const std::string& type, const std::string& info, bool delayed)
    : m_dateTime(AlarmTimeNowMs()), m_type(type), m_info(info), m_delayed(delayed) {
    bind();
}

void SystemAlarmListElement::bind() {
    m_fields["dateTime"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_dateTime);
    m_fields["type"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_type);
    m_fields["info"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_info);
    m_fields["delayed"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_delayed);
}

} // namespace sidata
