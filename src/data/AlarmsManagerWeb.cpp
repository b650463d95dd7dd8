// The alarm tables of the web interface: the REST dashboard's table, built on each request, and
// the filling of the web table of current alarms at start-up. Both show the newest variable
// alarms, at most MAX_WEB_ROWS of them, oldest first; system alarms appear in neither.
#include "data/AlarmsManager.h"

#include "data/RestAlarmFields.h"
#include "foundation/json/JsonVal.h"

namespace sidata {

size_t AlarmsManager::webWindowStartLocked() const {
    return m_alarms.size() > MAX_WEB_ROWS ? m_alarms.size() - MAX_WEB_ROWS : 0;
}

std::shared_ptr<UtilsCpp::JsonVal> AlarmsManager::getRestAlarmTable() {
    auto table = std::make_shared<UtilsCpp::JsonVal>();
    // An array even with no row: the dashboard reads "[]", never null.
    table->resize(0);
    LockScope lock(m_mutex);
    for (size_t i = webWindowStartLocked(); i < m_alarms.size(); ++i)
        table->addItem(RestAlarmFields(*m_alarms[i]).toJsonVal());
    return table;
}

void AlarmsManager::fillCurrentAlarmsTable() {
    LockScope lock(m_mutex);
    if (!m_webAlarmListener)
        return;
    for (size_t i = webWindowStartLocked(); i < m_alarms.size(); ++i)
        m_webAlarmListener->onNewAlarm(std::make_shared<CurrentAlarmsRowFields>(m_alarms[i]));
}

} // namespace sidata
