#include "web/pages/CurrentDeviceCommunicationErrorsTable.h"

#include <utility>

namespace Device {

CurrentDeviceCommunicationErrorsRow::CurrentDeviceCommunicationErrorsRow(
    const std::shared_ptr<jsonCtrl::IfWebValueOwner>&) {}

CurrentDeviceCommunicationErrorsTable::CurrentDeviceCommunicationErrorsTable(int logModule) : m_logModule(logModule) {}

void CurrentDeviceCommunicationErrorsTable::onNewError(std::shared_ptr<CurrentDeviceCommunicationErrorsRowFields> fields) {
    if (!fields)
        return;
    const std::string key = fields->m_index.getIndex();
    LockScope lock(m_mutex);
    if (auto found = m_rows.find(key); found != m_rows.end() && found->second)
        return;
    auto made = std::make_shared<CurrentDeviceCommunicationErrorsRow>(m_owner);
    // The index by hand: the field copy carries values, not the index's kind.
    made->m_settings.copyFrom(*fields, "index");
    made->m_settings.m_index = fields->m_index;
    addJsonSource(key, made);
    made->updated(&made->m_settings);
    ++m_nbRows;
}

void CurrentDeviceCommunicationErrorsTable::onDeletedError(std::string index) {
    LockScope lock(m_mutex);
    if (removeJsonSource(index))
        --m_nbRows;
}

} // namespace Device
