#include "devices/config/SchedulerManager.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/JsonConfig.h"

#include <utility>

namespace platform {

namespace {

constexpr unsigned kServers = 2;

} // namespace

SchedulerManager::SchedulerManager() : ConfigFile("./data/config/schedules.json") {}

void SchedulerManager::loadConfig() {
    std::shared_ptr<SchedulerConfig> lists[kServers];
    {
        LockScope lock(m_mutex);
        // The board's own file: an entry an earlier release stored with a value a check of this
        // one refuses still loads, and such a value costs itself alone, said once by name.
        StoredFileReading reading(m_logModule);
        readConfig();
        for (unsigned s = 0; s < kServers; ++s) {
            lists[s] = std::make_shared<SchedulerConfig>(static_cast<int>(s), true);
            lists[s]->loadConfig(m_configHeader);
            m_scheduleConfig[s] = lists[s];
        }
    }
    for (unsigned s = 0; s < kServers; ++s)
        m_scheduleConfigListeners[s].apply(lists[s]);
}

std::shared_ptr<SchedulerConfig> SchedulerManager::getSchedulerConfig(unsigned serverNumber) {
    U_ASSERT(serverNumber < kServers);
    if (serverNumber >= kServers)
        return nullptr;
    LockScope lock(m_mutex);
    return m_scheduleConfig[serverNumber];
}

void SchedulerManager::setSchedulerConfig(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list) {
    setAndApply(serverNumber, std::move(list), true);
}

void SchedulerManager::setRemoteSchedulerConfig(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list) {
    setAndApply(serverNumber, std::move(list), false);
}

void SchedulerManager::setAndApply(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list, bool localChange) {
    U_ASSERT(serverNumber < kServers);
    U_ASSERT(list);
    if (serverNumber >= kServers || !list)
        throw UtilsCpp::InvalidArgumentException("Invalid schedules for server " + std::to_string(serverNumber));
    {
        LockScope lock(m_mutex);
        std::shared_ptr<SchedulerConfig> previous = m_scheduleConfig[serverNumber];
        m_scheduleConfig[serverNumber] = list;
        try {
            saveConfig(localChange);
        } catch (...) {
            // The slot must agree with the file: nothing was applied.
            m_scheduleConfig[serverNumber] = previous;
            throw;
        }
    }
    m_scheduleConfigListeners[serverNumber].apply(list);
}

void SchedulerManager::registerSchedulerConfigListener(unsigned serverNumber,
                                                       std::shared_ptr<ConfigListener<SchedulerConfig>> listener) {
    U_ASSERT(serverNumber < kServers);
    U_ASSERT(listener);
    if (serverNumber >= kServers || !listener)
        return;
    m_scheduleConfigListeners[serverNumber].addListener(std::move(listener));
}

void SchedulerManager::preSaveConfig() {
    for (const auto& list : m_scheduleConfig) {
        if (list)
            list->saveConfig(m_configHeader);
    }
}

bool SchedulerManager::isDue(unsigned serverNumber, tm& now) {
    const std::shared_ptr<SchedulerConfig>& list = m_scheduleConfig[serverNumber];
    if (!list)
        return false;
    for (const auto& entry : list->m_schedules) {
        if (!entry)
            continue;
        U_LogDebug(logModule(), "SchedulerManager Evaluate server %u/Scheduler %llu\n", serverNumber + 1,
                   static_cast<unsigned long long>(entry->m_index.getId()));
        // The first due entry decides; the later ones are not even asked.
        if (entry->isNow(m_logModule, now))
            return true;
    }
    return false;
}

bool SchedulerManager::takeRetry(unsigned connectionId) {
    LockScope lock(m_retryMutex);
    RetrySlot& slot = m_retryConfig[connectionId - 1];
    if (!slot.active)
        return false;
    U_LogDebug(logModule(), "SchedulerManager check retries server %u", connectionId);
    if (slot.minutesLeft > 0)
        --slot.minutesLeft;
    U_LogDebug(logModule(), "SchedulerManager minutes left %d", slot.minutesLeft);
    if (slot.minutesLeft != 0)
        return false;
    if (slot.retriesLeft <= 0) {
        // The slot stays active until a success or the next due schedule clears it.
        U_LogDebug(logModule(), "SchedulerManager end of retries %u", connectionId);
        return false;
    }
    const int rank = kRetries + 1 - slot.retriesLeft;
    --slot.retriesLeft;
    slot.minutesLeft = kRetryEveryMinutes;
    U_LogNotice(logModule(), "Retry connect id %u: %d/%d\n", connectionId, rank, kRetries);
    return true;
}

void SchedulerManager::minuteTick(tm& now) {
    U_LogDebug(logModule(), "SchedulerManager start MinuteTick");
    bool due[kServers] = {false, false};
    {
        LockScope lock(m_mutex);
        for (unsigned s = 0; s < kServers; ++s)
            due[s] = isDue(s, now);
    }
    U_LogDebug(logModule(), "SchedulerManager Evaluated server %d/%d", due[0] ? 1 : 0, due[1] ? 1 : 0);
    for (unsigned connectionId = 1; connectionId <= kServers; ++connectionId) {
        int mode = 0;
        if (due[connectionId - 1]) {
            {
                LockScope lock(m_retryMutex);
                m_retryConfig[connectionId - 1] = RetrySlot{};
            }
            U_LogNotice(logModule(), "SchedulerManager Start server %u", connectionId);
            mode = kExecutionModeOnSchedule;
        } else if (takeRetry(connectionId)) {
            mode = kExecutionModeScheduleRetry;
        }
        // With no lock held: the remote link may call back into RetryScheduler at once.
        if (mode != 0)
            RemoteLinkService::getInstance()->ApplyStrategyQuietly(connectionId, mode);
    }
    U_LogDebug(logModule(), "SchedulerManager end MinuteTick");
}

void SchedulerManager::RetryScheduler(unsigned connectionId) {
    if (connectionId < 1 || connectionId > kServers) {
        U_LogErr(logModule(), "Invalid connexionId: %u\n", connectionId);
        return;
    }
    LockScope lock(m_retryMutex);
    RetrySlot& slot = m_retryConfig[connectionId - 1];
    if (slot.active) {
        U_LogNotice(logModule(), "Retry fails for server %u => %d/%d", connectionId - 1, kRetries - slot.retriesLeft,
                    kRetries);
        return;
    }
    U_LogNotice(logModule(), "Retry required for server %u => %d retries every %d minutes", connectionId - 1, kRetries,
                kRetryEveryMinutes);
    slot.active = true;
    slot.minutesLeft = kRetryEveryMinutes;
    slot.retriesLeft = kRetries;
}

void SchedulerManager::SuccessScheduler(unsigned connectionId) {
    U_ASSERT(connectionId - 1 < kServers);
    if (connectionId - 1 >= kServers)
        return;
    U_LogNotice(logModule(), "Scheduled connection successful on server %u", connectionId);
    LockScope lock(m_retryMutex);
    m_retryConfig[connectionId - 1] = RetrySlot{};
}

} // namespace platform
