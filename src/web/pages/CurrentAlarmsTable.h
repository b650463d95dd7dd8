// The read-only web table of current alarms: one web value "status.alarms.<index>" per variable
// alarm of the alarm manager's list, made when the manager files the alarm and removed (its path
// published as deleted) when the manager drops it. Rows never change once made; every request on
// one is refused ("error:not implemented (rowSetRequest)" and the like, after a set request's
// data has been read).
//
// Locking: the manager calls the listener under its own mutex; the table takes its recursive
// mutex inside, and the model context's lock inside that (registration and publication), so the
// order is always manager, table, context. The row count m_count equals the rows held.
#pragma once

#include "data/WebAlarmListener.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <memory>
#include <string>

namespace Alarms {

class CurrentAlarmsRow : public jsonCtrl::WebSettingWritable<sidata::CurrentAlarmsRowFields> {
public:
    static constexpr const char* PREFIX = "status.alarms.";

    explicit CurrentAlarmsRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner);
    std::string getPath() override { return PREFIX + getIndex(); }
    std::string getIndex() { return m_settings.m_index.getIndex(); }
};

class CurrentAlarmsTable : public jsonCtrl::WebSettingTable<CurrentAlarmsRow, sidata::CurrentAlarmsRowFields>,
                           public sidata::WebAlarmListener {
public:
    explicit CurrentAlarmsTable(int logModule);

    // Prints "Delete alarm <index>" and removes the row; nothing for an index no row has.
    void onDeletedAlarm(std::string index) override;
    // A row of a copy of the record, registered and published; a row of the same index already
    // there is left as it is.
    void onNewAlarm(std::shared_ptr<sidata::CurrentAlarmsRowFields> record) override;

    // The row of an index text, or none.
    std::shared_ptr<CurrentAlarmsRow> row(const std::string& index);
};

} // namespace Alarms
