#include "data/AlarmsManager.h"

#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "data/StoreFileReader.h"
#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <algorithm>
#include <utility>

namespace sidata {

namespace {

// A stored alarm must carry the number the manager gave it: "_" and decimal digits.
std::string checkAlarmIndex(const AlarmListElement& alarm) {
    if (!IsIndexNumberText(alarm.m_index.getIndex()))
        return "index \"" + alarm.m_index.getIndex() + "\" is not \"_<number>\"";
    return {};
}

std::string noCheck(const SystemAlarmListElement&) {
    return {};
}

} // namespace

AlarmsManager::AlarmsManager() {
    m_fields["alarms"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_alarms);
    m_fields["alarmsDevice"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_alarmsDevice);
    load();
    rebuildCountsAndNextId();
}

void AlarmsManager::load() {
    StoreFile file = ReadStoreFile(ALARMS_FILE);
    if (file.missing)
        return;
    std::string problem = file.problem;
    if (problem.empty()) {
        problem = ReadRecordList(*file.tree, "alarms", m_alarms, checkAlarmIndex);
        std::string systemProblem = ReadRecordList(*file.tree, "alarmsDevice", m_alarmsDevice, noCheck);
        if (problem.empty())
            problem = std::move(systemProblem);
        else if (!systemProblem.empty())
            problem += "; " + systemProblem;
    }
    if (m_alarmsDevice.size() > MAX_SYSTEM_ALARMS) {
        // The servers' settings may not be loaded yet: an alarm counts as sent once both took it.
        trimSystemAlarmsLocked(kBothServers);
        m_changed = true;
    }
    if (problem.empty())
        return;
    // What could not be read must not be wiped without a trace by the next save: the file is kept
    // aside, and the alarms read before the fault are written back at the next minute.
    std::string moved = MoveAsideStoreFile(ALARMS_FILE, ALARMS_BAD_FILE);
    U_LogErr(LOG_MODULE, "Alarm store %s unreadable (%s): %zu alarms and %zu system alarms kept, %s\n", ALARMS_FILE,
             problem.c_str(), m_alarms.size(), m_alarmsDevice.size(), moved.c_str());
    m_changed = true;
}

void AlarmsManager::rebuildCountsAndNextId() {
    // The last alarm's number, not the largest: the numbers increase along the list.
    if (!m_alarms.empty())
        m_nextId = m_alarms.back()->m_index.getId() + 1;
    for (const auto& alarm : m_alarms)
        ++m_deviceCounts[static_cast<int32_t>(alarm->m_deviceIndex)];
}

long long AlarmsManager::enabledServersMask() {
    long long mask = 0;
    for (int server = 0; server < 2; ++server)
        if (DataDevice::isServerEnabled(server))
            mask |= 1LL << server;
    return mask;
}

bool AlarmsManager::sentToEvery(const AlarmListElementGeneric& alarm, long long enabledServers) {
    return (alarm.m_servers & enabledServers) == enabledServers;
}

void AlarmsManager::addAlarm(DataDevice& device, const DataVariable& variable) {
    const long long enabled = enabledServersMask();
    LockScope lock(m_mutex);
    addAlarmLocked(std::make_shared<AlarmListElement>(m_nextId, device, variable, variable.getStringValue()), enabled);
}

void AlarmsManager::addAlarm(std::shared_ptr<AlarmListElement> element) {
    if (!element) {
        U_ASSERT(element);
        return;
    }
    const long long enabled = enabledServersMask();
    LockScope lock(m_mutex);
    addAlarmLocked(std::move(element), enabled);
}

void AlarmsManager::addAlarmLocked(std::shared_ptr<AlarmListElement> element, long long enabledServers) {
    m_alarms.push_back(element);
    if (!element->m_delayed)
        m_alarmToSend = true;
    ++m_deviceCounts[static_cast<int32_t>(element->m_deviceIndex)];
    if (m_webAlarmListener)
        m_webAlarmListener->onNewAlarm(std::make_shared<CurrentAlarmsRowFields>(element));
    trimDeviceLocked(element->m_deviceIndex, enabledServers);
    shrinkWebTableLocked();
    ++m_nextId;
    setAlarmsPending();
}

void AlarmsManager::addSystemAlarm(const std::string& type, const std::string& info, bool delayed) {
    addAlarm(std::make_shared<SystemAlarmListElement>(type, info, delayed));
}

void AlarmsManager::addAlarm(std::shared_ptr<SystemAlarmListElement> element) {
    if (!element) {
        U_ASSERT(element);
        return;
    }
    const long long enabled = enabledServersMask();
    LockScope lock(m_mutex);
    m_alarmsDevice.push_back(element);
    if (!element->m_delayed)
        m_alarmToSend = true;
    trimSystemAlarmsLocked(enabled);
    setAlarmsPending();
}

void AlarmsManager::trimSystemAlarmsLocked(long long enabledServers) {
    size_t unsent = 0;
    while (m_alarmsDevice.size() > MAX_SYSTEM_ALARMS) {
        auto victim = std::find_if(m_alarmsDevice.begin(), m_alarmsDevice.end(),
                                   [enabledServers](const std::shared_ptr<SystemAlarmListElement>& a) {
                                       return sentToEvery(*a, enabledServers);
                                   });
        if (victim == m_alarmsDevice.end()) {
            victim = m_alarmsDevice.begin();
            ++unsent;
        }
        m_alarmsDevice.erase(victim);
    }
    m_erasedSystem.add(unsent);
}

void AlarmsManager::ErasedUnsent::add(size_t unsent) {
    if (unsent == 0)
        return;
    count += unsent;
    if (report.note() > 0)
        write();
}

void AlarmsManager::ErasedUnsent::summarise() {
    if (count > 0 && report.due() > 0)
        write();
}

void AlarmsManager::ErasedUnsent::write() {
    U_LogWarning(LOG_MODULE, "%zu %s erased before every enabled server had them (%s)\n", count, what, kept);
    count = 0;
}

void AlarmsManager::trimAlarms(long long deviceIndex) {
    const long long enabled = enabledServersMask();
    LockScope lock(m_mutex);
    trimDeviceLocked(deviceIndex, enabled);
    shrinkWebTableLocked();
}

void AlarmsManager::trimAlarms() {
    const long long enabled = enabledServersMask();
    LockScope lock(m_mutex);
    std::vector<int32_t> devices;
    for (const auto& [device, count] : m_deviceCounts)
        devices.push_back(device);
    for (int32_t device : devices)
        trimDeviceLocked(device, enabled);
    shrinkWebTableLocked();
    trimSystemAlarmsLocked(enabled);
}

void AlarmsManager::trimDeviceLocked(long long deviceIndex, long long enabledServers) {
    uint32_t& count = m_deviceCounts[static_cast<int32_t>(deviceIndex)];
    size_t unsent = 0;
    auto it = m_alarms.begin();
    while (it != m_alarms.end() && count > MAX_ALARMS_PER_DEVICE) {
        const std::shared_ptr<AlarmListElement> alarm = *it;
        if (alarm->m_deviceIndex != deviceIndex) {
            ++it;
            continue;
        }
        if (!sentToEvery(*alarm, enabledServers))
            ++unsent;
        it = m_alarms.erase(it);
        if (m_webAlarmListener)
            m_webAlarmListener->onDeletedAlarm(alarm->m_index.getIndex());
        --count;
    }
    m_erasedAlarms.add(unsent);
}

void AlarmsManager::shrinkWebTableLocked() {
    if (!m_webAlarmListener || m_alarms.size() <= MAX_WEB_ROWS)
        return;
    // Only the web table shrinks: its oldest rows go, the alarms stay in the store.
    for (const auto& alarm : m_alarms) {
        if (m_webAlarmListener->m_count <= MAX_WEB_ROWS)
            break;
        m_webAlarmListener->onDeletedAlarm(alarm->m_index.getIndex());
    }
}

void AlarmsManager::setAlarmsPending() {
    LockScope lock(m_mutex);
    m_changed = true;
}

void AlarmsManager::checkAlarmsToSend() {
    // Asked with no lock held: the link may wait for its scheduler, and an alarm filed meanwhile
    // raises the flag again for the next call.
    if (m_alarmToSend.load(std::memory_order_relaxed) && m_alarmToSend.exchange(false))
        platform::RemoteLinkService::getInstance()->ApplyStrategiesOnAlarmQuietly();
}

void AlarmsManager::minuteTick() {
    LockScope lock(m_mutex);
    m_erasedAlarms.summarise();
    m_erasedSystem.summarise();
    if (!m_changed)
        return;
    if (save(ALARMS_FILE, false) != 0) {
        U_LogErr(LOG_MODULE, "Cannot save alarms to %s, tried again at the next minute\n", ALARMS_FILE);
        return;
    }
    m_changed = false;
}

void AlarmsManager::setWebAlarmListener(std::shared_ptr<WebAlarmListener> listener) {
    LockScope lock(m_mutex);
    m_webAlarmListener = std::move(listener);
}

std::vector<std::shared_ptr<AlarmListElement>> AlarmsManager::getAlarms() {
    LockScope lock(m_mutex);
    return {m_alarms.begin(), m_alarms.end()};
}

std::vector<std::shared_ptr<SystemAlarmListElement>> AlarmsManager::getSystemAlarms() {
    LockScope lock(m_mutex);
    return {m_alarmsDevice.begin(), m_alarmsDevice.end()};
}

uint64_t AlarmsManager::getNextId() {
    LockScope lock(m_mutex);
    return m_nextId;
}

uint32_t AlarmsManager::getDeviceAlarmCount(int32_t deviceIndex) {
    LockScope lock(m_mutex);
    auto found = m_deviceCounts.find(deviceIndex);
    return found == m_deviceCounts.end() ? 0 : found->second;
}

} // namespace sidata
