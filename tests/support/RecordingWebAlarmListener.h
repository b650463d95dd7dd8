// A web table of current alarms that records the rows it is given and removed, keeps them as the
// real table does (removing an index it does not hold changes nothing) and counts them in the
// listener's row count. Header only.
#pragma once

#include "data/WebAlarmListener.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebAlarmListener : public sidata::WebAlarmListener {
public:
    void onDeletedAlarm(std::string index) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deleted.push_back(index);
        if (m_rows.erase(index) != 0)
            --m_count;
    }
    void onNewAlarm(std::shared_ptr<sidata::CurrentAlarmsRowFields> row) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!row)
            return;
        m_added.push_back(row);
        if (m_rows.emplace(row->m_index.getIndex(), row).second)
            ++m_count;
    }

    std::vector<std::shared_ptr<sidata::CurrentAlarmsRowFields>> added() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_added;
    }
    std::vector<std::string> deleted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted;
    }
    // The index texts of the rows held, in index order.
    std::vector<std::string> rows() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> indexes;
        for (const auto& [index, row] : m_rows)
            indexes.push_back(index);
        return indexes;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<sidata::CurrentAlarmsRowFields>> m_added;
    std::vector<std::string> m_deleted;
    std::map<std::string, std::shared_ptr<sidata::CurrentAlarmsRowFields>> m_rows;
};

} // namespace tolmtest
