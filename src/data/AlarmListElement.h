// The alarm records kept by the alarms manager until the servers have received them: a variable
// alarm (a device variable with an on-change alarm took a new value) and a system alarm (raised
// by the gateway itself or by a script).
//
// Both are field-mapped JSON records, stored in "./data/alarms.json" as they are defined here and
// copied into the alarm out files and the web tables. They are held by shared pointers, shared
// between the manager's lists and the out files being transferred; the manager's lock guards
// every change of a record once it is filed.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sidata {

class DataDevice;
class DataVariable;

// Milliseconds since the epoch of the wall clock: seconds × 1000 + nanoseconds / 1000000.
int64_t AlarmTimeNowMs();

// What both kinds share: the servers that have received the alarm.
class AlarmListElementGeneric : public UtilsCpp::JsonFieldsNG {
public:
    AlarmListElementGeneric();
    // A copy would carry no key bindings (they point into the original): records are shared, never copied.
    AlarmListElementGeneric(const AlarmListElementGeneric&) = delete;
    AlarmListElementGeneric& operator=(const AlarmListElementGeneric&) = delete;

    // Bit 1 << index of each server (index 0 or 1) that has received the alarm; 0: none yet.
    long long m_servers = 0;
};

// A variable alarm.
class AlarmListElement : public AlarmListElementGeneric {
public:
    // The defaults: index "_new", every other member zero or empty. Used when the store is read.
    AlarmListElement();
    // A new alarm numbered `id`, stamped now, of the device's variable holding `value`.
    AlarmListElement(unsigned long long id, DataDevice& device, const DataVariable& variable, std::string value);

    UtilsCpp::JsonIndex m_index;
    long long m_dateTime = 0;
    // "MODBUS" for data type 0, "IO" for data type 1, empty for any other (TIC).
    std::string m_source;
    std::string m_defName;
    std::string m_deviceName;
    long long m_variableIndex = 0;
    std::string m_variableName;
    std::string m_value;
    long long m_deviceIndex = 0;
    // Waits for the next regular connection instead of asking for one.
    bool m_delayed = false;

private:
    void bind();
};

// A system alarm.
class SystemAlarmListElement : public AlarmListElementGeneric {
public:
    SystemAlarmListElement();
    // A new alarm stamped now.
    SystemAlarmListElement(const std::string& type, const std::string& info, bool delayed);

    long long m_dateTime = 0;
    // Category; the gateway's own alarms use "GATEWAY".
    std::string m_type;
    std::string m_info;
    bool m_delayed = false;

private:
    void bind();
};

} // namespace sidata
