#include "devices/links/DeviceCommunicationErrors.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/Tools.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"

#include <algorithm>

namespace Device {

using sidata::DeviceCommunicationErrorListElementDevice;

namespace {
std::string describe(const DeviceCommunicationErrorListElementDevice& error) {
    return error.getErrorTypeString() + ": " + error.m_info;
}
} // namespace

RestDeviceErrorFields::RestDeviceErrorFields() {
    using platform::BindField;
    BindField(m_fields, "startTime", UtilsCpp::FIELD_STRING, &m_startTime);
    BindField(m_fields, "deviceName", UtilsCpp::FIELD_STRING, &m_deviceName);
    BindField(m_fields, "description", UtilsCpp::FIELD_STRING, &m_description);
}

DeviceCommunicationErrors::DeviceCommunicationErrors() {
    m_fields["errors"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_errors));
    m_fields["errorsDevice"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_errorsDevice));
    // A missing, unreadable or faulty file leaves what could be read; the next save rewrites it.
    (void)load(FILE_PATH);
    // The largest id, not the last one: a file whose records are out of order must not make the
    // next error reuse an id still in the list.
    for (const auto& error : m_errorsDevice) {
        const uint64_t id = error->m_index.getId();
        if (id != UtilsCpp::JsonIndex::NEW_ID)
            m_nextErrorId = std::max<unsigned long long>(m_nextErrorId, id + 1);
        ++m_nbErrorsPerDevice[static_cast<int32_t>(error->m_daqId)];
    }
}

void DeviceCommunicationErrors::addError(std::shared_ptr<platform::DeviceConfig> device,
                                         sidata::DeviceCommunicationErrorType type, const std::string& info) {
    if (!device)
        return;
    LockScope lock(m_mutex);
    if (errorExists(device, type))
        return;
    addError(std::make_shared<DeviceCommunicationErrorListElementDevice>(m_nextErrorId, device, type, info));
}

void DeviceCommunicationErrors::addError(std::shared_ptr<DeviceCommunicationErrorListElementDevice> error) {
    if (!error)
        return;
    LockScope lock(m_mutex);
    m_errorsDevice.push_back(error);
    ++m_nbErrorsPerDevice[static_cast<int32_t>(error->m_daqId)];
    if (m_webErrorListener)
        m_webErrorListener->onNewError(makeWebRow(*error));
    trimErrors(error->m_daqId, false);
    ++m_nextErrorId;
    setErrorsPending();
}

bool DeviceCommunicationErrors::errorExists(std::shared_ptr<platform::DeviceConfig> device,
                                            sidata::DeviceCommunicationErrorType type) {
    if (!device)
        return false;
    const auto daqId = static_cast<long long>(device->m_daqId.getId());
    LockScope lock(m_mutex);
    return std::any_of(m_errorsDevice.begin(), m_errorsDevice.end(),
                       [&](const auto& error) { return error->m_daqId == daqId && error->m_type == type; });
}

void DeviceCommunicationErrors::setWebErrorListener(std::shared_ptr<WebErrorListener> listener) {
    LockScope lock(m_mutex);
    m_webErrorListener = std::move(listener);
}

size_t DeviceCommunicationErrors::firstShown() const {
    return m_errorsDevice.size() > m_maxShownErrors ? m_errorsDevice.size() - m_maxShownErrors : 0;
}

void DeviceCommunicationErrors::fillCurrentErrorsTable() {
    LockScope lock(m_mutex);
    if (!m_webErrorListener)
        return;
    for (size_t i = firstShown(); i < m_errorsDevice.size(); ++i)
        m_webErrorListener->onNewError(makeWebRow(*m_errorsDevice[i]));
}

std::shared_ptr<UtilsCpp::JsonVal> DeviceCommunicationErrors::getRestErrorsTable() {
    auto table = std::make_shared<UtilsCpp::JsonVal>();
    table->m_type = UtilsCpp::JsonVal::TYPE_ARRAY; // an empty list is an empty array, not null
    LockScope lock(m_mutex);
    for (size_t i = firstShown(); i < m_errorsDevice.size(); ++i) {
        const auto& error = *m_errorsDevice[i];
        RestDeviceErrorFields row;
        row.m_startTime = Tools::timeStampToDate(error.m_dateTime, false);
        row.m_deviceName = error.m_deviceName;
        row.m_description = describe(error);
        table->addItem(row.toJsonVal());
    }
    return table;
}

void DeviceCommunicationErrors::clearLog() {
    LockScope lock(m_mutex);
    trimErrors(true);
    setErrorsPending();
}

void DeviceCommunicationErrors::trimErrors(long long daqId, bool all) {
    LockScope lock(m_mutex);
    trimPerDevice(daqId, all ? 0 : m_maxErrorsPerDevice);
    trimShown(all ? 0 : m_maxShownErrors);
}

void DeviceCommunicationErrors::trimErrors(bool all) {
    LockScope lock(m_mutex);
    // Trimming never adds a key, so the walk over the map stays valid.
    for (const auto& [daqId, count] : m_nbErrorsPerDevice)
        trimErrors(daqId, all);
}

void DeviceCommunicationErrors::trimPerDevice(long long daqId, uint32_t limit) {
    uint32_t& count = m_nbErrorsPerDevice[static_cast<int32_t>(daqId)];
    for (size_t i = 0; i < m_errorsDevice.size() && count > limit;) {
        if (m_errorsDevice[i]->m_daqId != daqId) {
            ++i;
            continue;
        }
        if (m_webErrorListener)
            m_webErrorListener->onDeletedError(m_errorsDevice[i]->m_index.getIndex());
        m_errorsDevice.erase(m_errorsDevice.begin() + static_cast<std::ptrdiff_t>(i));
        --count;
    }
}

void DeviceCommunicationErrors::trimShown(uint32_t limit) {
    // The oldest rows leave the web table; their records stay in the list and the file. A record
    // whose row is already gone costs one call that changes nothing.
    if (!m_webErrorListener || m_errorsDevice.size() <= m_maxShownErrors || m_webErrorListener->m_nbRows <= limit)
        return;
    for (const auto& error : m_errorsDevice) {
        m_webErrorListener->onDeletedError(error->m_index.getIndex());
        if (m_webErrorListener->m_nbRows <= limit)
            return;
    }
}

void DeviceCommunicationErrors::setErrorsPending() {
    LockScope lock(m_mutex);
    m_errorsPending = true;
}

void DeviceCommunicationErrors::minuteTick() {
    LockScope lock(m_mutex);
    if (!m_errorsPending)
        return;
    // The save replaces the file whole; only a written file ends the pending change.
    if (save(FILE_PATH, false) == 0)
        m_errorsPending = false;
}

unsigned long long DeviceCommunicationErrors::nextErrorId() {
    LockScope lock(m_mutex);
    return m_nextErrorId;
}

size_t DeviceCommunicationErrors::deviceErrorCount() {
    LockScope lock(m_mutex);
    return m_errorsDevice.size();
}

std::shared_ptr<CurrentDeviceCommunicationErrorsRowFields>
DeviceCommunicationErrors::makeWebRow(const DeviceCommunicationErrorListElementDevice& error) const {
    auto row = std::make_shared<CurrentDeviceCommunicationErrorsRowFields>();
    row->m_index = error.m_index; // same id and text, so a later deletion finds the row
    row->m_value = describe(error);
    row->m_startTime = error.m_dateTime;
    row->m_deviceName = error.m_deviceName;
    row->m_deviceIndex = error.m_deviceIndex;
    return row;
}

} // namespace Device
