// What the alarms manager asks of the web table of current alarms, which lives in the web pages'
// library built on this one: take a new row, drop a row. The application shell makes the table
// the manager's listener at start-up.
//
// Threads: the manager calls the listener with its own lock held; the listener takes its own
// lock inside, so the order is always manager first, web table second. The listener must not call
// back into the manager.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sidata {

class AlarmListElement;

// One row of the web table of current alarms.
class CurrentAlarmsRowFields : public UtilsCpp::JsonFields {
public:
    CurrentAlarmsRowFields();
    // The row of a variable alarm: its index (same number and text), value, time in milliseconds,
    // device and variable names.
    explicit CurrentAlarmsRowFields(const std::shared_ptr<AlarmListElement>& alarm);
    CurrentAlarmsRowFields(const CurrentAlarmsRowFields&) = delete;
    CurrentAlarmsRowFields& operator=(const CurrentAlarmsRowFields&) = delete;

    UtilsCpp::JsonIndex m_index;
    std::string m_value;
    long long m_startTime = 0;
    std::string m_deviceName;
    std::string m_variableName;

private:
    void bind();
};

class WebAlarmListener {
public:
    virtual ~WebAlarmListener() = default;

    // The row with this index text leaves the table; an index the table does not hold changes nothing.
    virtual void onDeletedAlarm(std::string index) = 0;
    // A new row enters the table.
    virtual void onNewAlarm(std::shared_ptr<CurrentAlarmsRowFields> row) = 0;

    // Rows the table holds: raised by the listener on each new row, lowered on each removed one,
    // read by the manager.
    std::atomic<uint32_t> m_count{0};
};

} // namespace sidata
