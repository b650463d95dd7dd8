#include "web/pages/CurrentAlarmsTable.h"

#include "gateway/Mutex.h"

#include <cstdio>
#include <utility>

namespace Alarms {

CurrentAlarmsRow::CurrentAlarmsRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner)
    : jsonCtrl::WebSettingWritable<sidata::CurrentAlarmsRowFields>(std::move(owner)) {}

// The table logs nothing of its own; it takes the log module as the shell hands it to every page.
CurrentAlarmsTable::CurrentAlarmsTable(int /*logModule*/) {}

void CurrentAlarmsTable::onNewAlarm(std::shared_ptr<sidata::CurrentAlarmsRowFields> record) {
    if (!record)
        return;
    const std::string key = record->m_index.getIndex();
    LockScope lock(m_mutex);
    if (m_rows.count(key) != 0)
        return;
    auto made = std::make_shared<CurrentAlarmsRow>(m_owner);
    // The index by hand: the field copy carries values, not the index's kind.
    made->m_settings.copyFrom(*record, "index");
    made->m_settings.m_index = record->m_index;
    addJsonSource(key, made);
    m_count = static_cast<uint32_t>(m_rows.size());
    // Published under the table mutex, so that a deletion of the row comes after its content.
    made->updated(&made->m_settings);
}

void CurrentAlarmsTable::onDeletedAlarm(std::string index) {
    LockScope lock(m_mutex);
    if (m_rows.count(index) == 0)
        return;
    std::printf("Delete alarm %s\n", index.c_str());
    removeJsonSource(index);
    m_count = static_cast<uint32_t>(m_rows.size());
}

std::shared_ptr<CurrentAlarmsRow> CurrentAlarmsTable::row(const std::string& index) {
    LockScope lock(m_mutex);
    auto found = m_rows.find(index);
    return found == m_rows.end() ? nullptr : found->second;
}

} // namespace Alarms
