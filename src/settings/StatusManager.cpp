/*
 * Keeps a start counter and one status record per connection in memory, backed by a JSON file.
 * loadConfig has to run first: it builds the record the accessors work on and sizes m_passing to
 * match. A status that marks a step goes to m_passing alone, while any other replaces the stored
 * record and is saved. Both saving paths change the record first, then save, and put the old value
 * back if the save throws.
 */
#include "settings/StatusManager.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "settings/ConnectionStatusSetter.h"
#include "settings/RecordFields.h"

#include <utility>

namespace platform {

namespace {

constexpr uint32_t kLockTimeoutMs = 5000;
using Lock = UtilsCpp::TimedLockGuard<>;

// Whether a status code is a step of a run (the route opening, open, the exchange running) rather
// than its outcome: such a status is shown, not saved.
bool IsPassingStep(int64_t code) {
    return code == RSI2Mod::ROUTE_OPENING || code == RSI2Mod::ROUTE_OPEN || code == RSI2Mod::CONNECTED;
}

} // namespace

} // namespace platform

namespace rsi {

// BindField is handed the addresses of this object's own members, so the entries of m_fields fit
// this object and not a copy of it.
ConnectionStatus::ConnectionStatus() : platform::JsonConfig("connection_status") {
    platform::BindField(m_fields, "datetime", UtilsCpp::FIELD_INT64, &m_datetime);
    platform::BindField(m_fields, "code", UtilsCpp::FIELD_INT64, &m_code);
    platform::BindField(m_fields, "message", UtilsCpp::FIELD_STRING, &m_message);
}

} // namespace rsi

namespace platform {

StatusConfig::StatusConfig() : JsonConfig("status") {
    BindField(m_fields, "startupNb", UtilsCpp::FIELD_INT64, &m_startupNb);
    // The cast selects the vector's JsonMap base part, whose address may differ from that of the
    // vector itself.
    BindField(m_fields, "connections", UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_connections));
    for (unsigned i = 0; i < NB_CONNECTIONS; ++i)
        m_connections.push_back(std::make_shared<rsi::ConnectionStatus>());
}

StatusManager::StatusManager() : ConfigFile(LOCAL_STATUS_FILE) {}

void StatusManager::loadConfig() {
    readConfig();
    // The new record is built aside and takes over only at the end, so an exception while it is
    // filled leaves the earlier one in place.
    auto currentConf = std::make_unique<StatusConfig>();
    currentConf->JsonConfig::loadConfig(m_configHeader);
    // A file with two connection records gets two default ones appended, at index 2 and 3.
    while (currentConf->m_connections.size() < NB_CONNECTIONS)
        currentConf->m_connections.push_back(std::make_shared<rsi::ConnectionStatus>());
    U_ASSERT(currentConf->m_connections.size() == NB_CONNECTIONS);
    // One slot per record held: the accessors check an index against m_connections alone, then use
    // it on m_passing too.
    m_passing.assign(currentConf->m_connections.size(), nullptr);
    m_localStatusConfig = std::move(currentConf);
}

void StatusManager::checkLoaded() const {
    U_ASSERT(m_localStatusConfig);
    if (!m_localStatusConfig)
        throw UtilsCpp::InvalidStateException("Status file not loaded");
    U_ASSERT(m_localStatusConfig->m_connections.size() == NB_CONNECTIONS);
}

unsigned long long StatusManager::getStartupNb() const {
    Lock lock(m_statusMutex, kLockTimeoutMs);
    checkLoaded();
    return static_cast<unsigned long long>(m_localStatusConfig->m_startupNb);
}

void StatusManager::setStartupNb(unsigned long long startupNb) {
    Lock lock(m_statusMutex, kLockTimeoutMs);
    checkLoaded();
    int64_t previous = m_localStatusConfig->m_startupNb;
    // saveConfig is given no record, so the new number must already be in m_localStatusConfig,
    // where preSaveConfig reads it.
    m_localStatusConfig->m_startupNb = static_cast<int64_t>(startupNb);
    try {
        saveConfig(true);
    } catch (...) {
        // The record must keep agreeing with the file, which still holds the previous value.
        m_localStatusConfig->m_startupNb = previous;
        throw;
    }
}

std::shared_ptr<const rsi::ConnectionStatus> StatusManager::getConnectionStatus(unsigned int index) const {
    Lock lock(m_statusMutex, kLockTimeoutMs);
    checkLoaded();
    if (index >= m_localStatusConfig->m_connections.size())
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    if (m_passing[index])
        return m_passing[index];
    return m_localStatusConfig->m_connections[index];
}

void StatusManager::setConnectionStatus(unsigned int index, std::unique_ptr<rsi::ConnectionStatus> status) {
    Lock lock(m_statusMutex, kLockTimeoutMs);
    checkLoaded();
    // The null test has to come before IsPassingStep, which reads the record's code.
    if (index >= m_localStatusConfig->m_connections.size() || !status)
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    if (IsPassingStep(status->m_code)) {
        m_passing[index] = std::move(status);
        return;
    }
    std::shared_ptr<rsi::ConnectionStatus> stored(std::move(status));
    // After the swap `stored` holds the former record, which keeps it alive for the catch block to
    // swap back.
    stored.swap(m_localStatusConfig->m_connections[index]);
    try {
        saveConfig(true);
    } catch (...) {
        // The record keeps agreeing with the file; the step held, if any, is still shown.
        stored.swap(m_localStatusConfig->m_connections[index]);
        throw;
    }
    // Reached only after a successful save. With CONNECTED and then code 9 on index 1, the first
    // sits in m_passing[1], the second replaces m_connections[1], and from here
    // getConnectionStatus(1) returns the 9.
    m_passing[index].reset();
}

void StatusManager::preSaveConfig() {
    // Without a loaded record the header is left as it stands.
    if (m_localStatusConfig)
        m_localStatusConfig->saveConfig(m_configHeader);
}

std::string StatusManager::getV1FtpPath(ConnectionPtr) {
    U_ASSERT(false);
    return {};
}

std::string StatusManager::getV1FtpFileName(ConnectionPtr) {
    U_ASSERT(false);
    return {};
}

std::shared_ptr<FtpOutFile> StatusManager::createV1FtpOutFile(ConnectionPtr) {
    U_ASSERT(false);
    return {};
}

bool StatusManager::getFutureConfigFromV1File(ConnectionPtr, unsigned int) {
    U_ASSERT(false);
    return false;
}

void StatusManager::getFutureConfigFromLocal(ConnectionPtr) {
    U_ASSERT(false);
}

} // namespace platform
