/*
 * Ties four JSON keys to the record's own strings through bind, which both constructors call once
 * those strings exist.
 */
#include "data/RestAlarmFields.h"

#include "data/AlarmListElement.h"
#include "devices/model/Tools.h"

namespace sidata {

using UtilsCpp::JsonFields;

RestAlarmFields::RestAlarmFields() {
    bind();
}

RestAlarmFields::RestAlarmFields(const AlarmListElement& alarm)
    : m_startTime(Tools::timeStampToDate(alarm.m_dateTime, false)), m_deviceName(alarm.m_deviceName),
      m_variableName(alarm.m_variableName), m_value(alarm.m_value) {
    bind();
}

// The fields hold addresses, not texts, so a string changed later needs no new binding.
void RestAlarmFields::bind() {
    m_fields["startTime"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_startTime);
    m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_deviceName);
    m_fields["variableName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_variableName);
    m_fields["value"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_value);
}

} // namespace sidata
