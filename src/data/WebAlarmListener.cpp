#include "data/WebAlarmListener.h"

#include "data/AlarmListElement.h"

namespace sidata {

using UtilsCpp::JsonFields;

CurrentAlarmsRowFields::CurrentAlarmsRowFields() {
    bind();
}

CurrentAlarmsRowFields::CurrentAlarmsRowFields(const std::shared_ptr<AlarmListElement>& alarm) {
    bind();
    if (!alarm)
        return;
    // The same text as the alarm's, so that the row's web identifier names the alarm.
    m_index = alarm->m_index;
    m_value = alarm->m_value;
    m_startTime = alarm->m_dateTime;
    m_deviceName = alarm->m_deviceName;
    m_variableName = alarm->m_variableName;
}

void CurrentAlarmsRowFields::bind() {
    m_fields["index"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INDEX, &m_index);
    m_fields["value"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_value);
    m_fields["startTime"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_startTime);
    m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_deviceName);
    m_fields["variableName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_variableName);
}

} // namespace sidata
