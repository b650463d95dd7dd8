// One row of the alarm table of the REST dashboard: when the alarm was raised (local date text,
// no milliseconds), on which device and variable, and the value that raised it.
//
// A plain field-mapped record, built by the alarms manager under its lock and dropped once its
// JSON value is in the table.
#pragma once

#include "foundation/json/JsonFields.h"

#include <string>

namespace sidata {

class AlarmListElement;

class RestAlarmFields : public UtilsCpp::JsonFields {
public:
    RestAlarmFields();
    // The row of a variable alarm: "startTime" is its "dateTime" as "yy/mm/dd-hh:mm:ss" in local time.
    explicit RestAlarmFields(const AlarmListElement& alarm);
    // A copy would carry no key bindings (they point into the original).
    RestAlarmFields(const RestAlarmFields&) = delete;
    RestAlarmFields& operator=(const RestAlarmFields&) = delete;

    std::string m_startTime;
    std::string m_deviceName;
    std::string m_variableName;
    std::string m_value;

private:
    void bind();
};

} // namespace sidata
