/*
 * Carries one connection run from its first wait to its stored result, around the hooks that a
 * strategy supplies. DoExecute groups alarms if the run is for one, hands over to DoExecute2, then
 * looks at the reasons queued meanwhile. DoExecute2 either does a clock-only run or takes the
 * family lock and goes through ExecuteExclusive, which opens the route, runs the attempts, tells
 * the scheduler and sets the final status. Steps report failure by throwing, and DoExecute2 turns
 * what reaches it into a FAILED result. The queue, the cancel event and the family lock belong to
 * the caller and are shared with other threads, so the order of closing, unlocking and saving
 * matters.
 */
#include "remote/ConnectionStrategyImpl.h"

#include "devices/config/RemoteLinkService.h"
#include "devices/config/SchedulerManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/HttpClient.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"
#include "gateway/InstalledService.h"
#include "gateway/WebService.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/ConnectionRoute.h"
#include "remote/ConnectionStatusManagementImpl.h"
#include "remote/InterfaceTexts.h"
#include "settings/ServerConfig.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace Tolm2_RSI2Mod {

using RSI2Mod::ConnectionResult;
using RSI2Mod::ExecutionMode;
using RSI2Mod::IsModeLikeOnRequest;
using RSI2Mod::IsModeLikeOnSchedule;
using RSI2Mod::PendingRequestQueue;
using RSI2Mod::RSI2_Status;

namespace {

// The bound for runs over a route. A run from the SD card leaves the loop in its first pass,
// whatever this number is.
constexpr unsigned kAttempts = 2;

// The result texts, spelled as the callers and the stored results have always read them.
constexpr const char* kResultInterrupted = "Interrupted because of higher prioriyt request";
constexpr const char* kResultAborted = "Connection aborted";
constexpr const char* kResultFailed = "Connection failed";
constexpr const char* kResultNtpFailed = "NTP sync failed";
constexpr const char* kResultLocked = "Other remote access already in progress";
constexpr const char* kResultError = "Error during connection";
// The starting value of a result, and also the text returned for a disabled server, where the
// status is set to IDLE while the result says FAILED.
constexpr const char* kResultUnknown = "Unkonwn state";

class NoFirmwareInfo : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override { return {}; }
};

// A record that cannot be read comes back empty, so the web log header is still written, with
// blank values, and the run goes on.
Modbus::FirmwareInfos ReadFirmwareInfos(int logId) {
    try {
        return InstalledService<Modbus::FirmwareInfoServices>::get<NoFirmwareInfo>()->FwBase_GetInfos();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logId), "Exception invoking quietly : %s\n", e.what());
        return {};
    }
}

// The alarm run that serves the alarms signalled during a run, started once that run has let
// go of its slot: the module waits for the slot's thread to end before it starts the new run,
// so this cannot run on the slot's own thread.
void StartAlarmReconnect(unsigned connectionId, int logId) {
    // The thread outlives the strategy, so it captures the connection number by value and nothing
    // else. The catch covers the creation of the thread, which throws when the system has no room
    // for one; it does not see what happens inside the thread.
    try {
        std::thread([connectionId] {
            // Linux accepts at most 15 characters here; this name has 14, and a longer one would
            // be refused and not set.
            pthread_setname_np(pthread_self(), "AlarmReconnect");
            platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(connectionId, RSI2Mod::ON_ALARM);
        }).detach();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logId), "Exception invoking quietly : %s\n", e.what());
    }
}

} // namespace

std::unique_ptr<UtilsCpp::HttpClient> MakeServerHttpClient(const std::string& url, const std::string& login,
                                                           const std::string& password, unsigned short port) {
    auto client = std::make_unique<UtilsCpp::HttpClient>(url, login, password, port);
    client->SetSslVerifyHostIdentity(true);
    return client;
}

PendingCount ClearAndCount(PendingRequestQueue& pendingRequest) {
    PendingCount count;
    // One hold of the mutex covers the whole emptying, so the counts describe a single moment of
    // the queue. The Do... calls are made with the mutex already held. Example: two alarms and one
    // scheduled reason give alarms 2 and others 1, and leave the queue empty.
    std::lock_guard<std::mutex> lock(pendingRequest.GetMutex());
    while (!pendingRequest.DoIsEmpty()) {
        const ExecutionMode tmp = pendingRequest.DoPop();
        if (tmp == RSI2Mod::ON_ALARM) {
            ++count.alarms;
            continue;
        }
        U_ASSERT(IsModeLikeOnSchedule(tmp) || IsModeLikeOnRequest(tmp));
        ++count.others;
    }
    return count;
}

std::shared_ptr<Modbus::FirmwareInfoServices>
InstallRunFirmwareInfo(std::shared_ptr<Modbus::FirmwareInfoServices> firmwareInfo) {
    return InstalledService<Modbus::FirmwareInfoServices>::swap(std::move(firmwareInfo));
}

// m_status is declared before m_webLog, so it copies the pointer before the last initialiser moves
// it away. Declaring m_webLog first would leave m_status with an empty pointer, and no line would
// reach the web log.
ConnectionStrategyImpl::ConnectionStrategyImpl(int logId, const std::string& name,
                                               std::shared_ptr<rsi::ServerConfig> serverConfig,
                                               std::shared_ptr<Http::WebService> webLog)
    : m_logId(logId), m_name(name), m_serverConfig(std::move(serverConfig)),
      m_status(std::make_shared<ConnectionStatusManagementImpl>(webLog, logId)), m_webLog(std::move(webLog)) {
    if (m_name.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
}

ConnectionStrategyImpl::~ConnectionStrategyImpl() = default;

// Must come before DoExecute: the number goes into the log lines, the status and the scheduler
// calls. Until then it is 0, for which TellScheduler does nothing.
void ConnectionStrategyImpl::DoInit(unsigned id) {
    m_connectionId = id;
}

ConnectionResult ConnectionStrategyImpl::DoExecute(bool withNtp, UtilsCpp::Event& cancel,
                                                   PendingRequestQueue& pendingRequest, ExecutionMode mode,
                                                   std::recursive_timed_mutex& exclusive) {
    U_ASSERT(m_serverConfig);
    // Known to the route step for this run only.
    struct RunCancel {
        UtilsCpp::Event*& slot;
        ~RunCancel() { slot = nullptr; }
    };
    // The event belongs to the caller and may be gone after the run. The guard holds a reference
    // to the member itself and sets it back to null on every way out, exceptions included.
    m_cancel = &cancel;
    RunCancel runCancel{m_cancel};
    // A disabled server is not worth the grouping wait, so such a run goes straight on to be
    // logged as disabled. An interrupted grouping returns before the family lock, the web log
    // header and the scheduler are touched, and leaves the closing of the queue to the guard of
    // MarkRunInProgress.
    if (mode == RSI2Mod::ON_ALARM && m_serverConfig && m_serverConfig->isEnabled() &&
        GroupAlarms(cancel, pendingRequest)) {
        U_LogNotice(m_logId, "Connection %u interrupted because of higher prioriyt request\n", m_connectionId);
        return {RSI2Mod::ABORTED, kResultInterrupted};
    }
    ConnectionResult result = DoExecute2(withNtp, cancel, pendingRequest, mode, exclusive);
    CheckPendingAfterRun(result.first, pendingRequest);
    U_LogNotice(m_logId, "-------------------------------------\n");
    return result;
}

// Waits for further alarms so that one run serves them all. It ends when no alarm comes within the
// gap, when the total time is used up, on a cancel, or when another kind of reason arrives. A
// cancel by itself returns false: the run goes on and its later steps see the event.
bool ConnectionStrategyImpl::GroupAlarms(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest) {
    U_LogNotice(m_logId, "Start of alarm uniting for connection %u...\n", m_connectionId);
    unsigned alarms = 0;
    unsigned interrupted = 0;
    const uint32_t start = U_GetTickCount();
    for (;;) {
        if (cancel.WaitQuietly(0) || interrupted != 0)
            break;
        const uint32_t passed = U_TickElapsed(start, U_GetTickCount());
        if (passed >= m_timing.alarmGroupingMs)
            break;
        // The test above keeps the subtraction from wrapping below zero. With the default timing,
        // 20000 ms passed gives min(40000, 10000) = 10000, the full gap; 55000 ms passed gives
        // min(5000, 10000) = 5000, so the grouping still ends at 60000.
        const uint32_t wait = std::min(m_timing.alarmGroupingMs - passed, m_timing.alarmGapMs);
        // The cancel event is watched in the wait too: an abort does not sit out the gap.
        const int handles[2] = {pendingRequest.GetEvent().GetWaitHandle(), cancel.GetWaitHandle()};
        int err = 0;
        // Only 0, the queue's event at the first place of the array, continues the loop. The
        // cancel event, a timeout and a failed wait all end the grouping.
        if (U_WaitOneNG(handles, 2, wait, &err) != 0)
            break;
        PendingCount count = ClearAndCount(pendingRequest);
        alarms += count.alarms;
        interrupted = count.others;
    }
    U_ASSERT(pendingRequest.IsEmpty());
    if (interrupted != 0)
        return true;
    // Counts the alarms taken from the queue. The alarm that started the run came as its mode and
    // is not among them.
    U_LogNotice(m_logId, "%u alarms grouped in %u ms\n", alarms, U_TickElapsed(start, U_GetTickCount()));
    return false;
}

void ConnectionStrategyImpl::CheckPendingAfterRun(RSI2_Status status, PendingRequestQueue& pendingRequest) {
    // A failed run leaves the queue as it is and starts no alarm run; the guard of
    // MarkRunInProgress then closes the queue and drops its content with a warning.
    if (status != RSI2Mod::SUCCESS && status != RSI2Mod::ABORTED) {
        U_LogNotice(m_logId, "Error occurred -> connection %u terminated without check pending requests\n",
                    m_connectionId);
        return;
    }
    {
        // The test and the closing in one hold of the queue's mutex: no reason slips in between.
        std::lock_guard<std::mutex> lock(pendingRequest.GetMutex());
        if (pendingRequest.DoIsEmpty()) {
            pendingRequest.DoClose();
            U_LogNotice(m_logId, "No pending request -> connection %u terminated\n", m_connectionId);
            return;
        }
    }
    // The block above has released the mutex by now. It has to, because ClearAndCount locks it
    // again and a std::mutex cannot be locked twice by one thread.
    U_ASSERT(pendingRequest.IsOpened());
    // Closed before it is counted: a reason that arrives up to this point is still in the count,
    // and none can be added after it.
    pendingRequest.Close();
    PendingCount count = ClearAndCount(pendingRequest);
    // Only alarms lead to a new run, and one run serves them all: three pending alarms start one
    // reconnect. Other reasons are emptied out with them and start nothing.
    if (count.alarms == 0) {
        U_LogNotice(m_logId, "No pending alarm -> connection %u terminated\n", m_connectionId);
        return;
    }
    U_LogNotice(m_logId, "%u pending alarms signaled -> reconnect %u...\n", count.alarms, m_connectionId);
    StartAlarmReconnect(m_connectionId, m_logId);
}

ConnectionResult ConnectionStrategyImpl::DoExecute2(bool withNtp, UtilsCpp::Event& cancel,
                                                    PendingRequestQueue& pendingRequest, ExecutionMode mode,
                                                    std::recursive_timed_mutex& exclusive) {
    ConnectionResult result{RSI2Mod::FAILED, kResultUnknown};
    U_ASSERT(pendingRequest.IsOpened());
    U_ASSERT(m_serverConfig);
    if (!m_serverConfig)
        return result;
    // A clock-only run exchanges nothing with the server, so it takes no family lock and writes no
    // header.
    if (withNtp && RSI2Mod::IsModeNtp(mode))
        return ExecuteClockOnly(cancel, pendingRequest, mode);

    // Declared outside the try block so that the handlers can tell whether the failure came before
    // or after the lock was taken, and can release it before they log and save.
    std::unique_lock<std::recursive_timed_mutex> lock(exclusive, std::defer_lock);
    try {
        WriteWebLogHeader(mode);
        TakeExclusive(exclusive, cancel, mode);
        // TakeExclusive has already locked the mutex; this only takes over the duty to unlock it.
        // Locking it again would succeed, as the mutex is recursive, but one unlock would then no
        // longer free it for other runs.
        lock = std::unique_lock<std::recursive_timed_mutex>(exclusive, std::adopt_lock);
        return ExecuteExclusive(withNtp, cancel, pendingRequest, mode, lock);
    } catch (const UtilsCpp::LockException&) {
        if (lock.owns_lock())
            lock.unlock();
        U_LogWarning(m_logId, "Other remote access already in progress -> connection %u aborted\n", m_connectionId);
        m_status->log(ZX_RSI_MSG_REMOTEACCESS_ALREADY_INPROGRESS);
        result = {RSI2Mod::FAILED, kResultLocked};
    } catch (const std::exception& e) {
        // Noted before the unlock, which makes owns_lock() false. The scheduler call below depends
        // on whether the run had got as far as holding the lock.
        const bool locked = lock.owns_lock();
        if (locked)
            lock.unlock();
        (void)UtilsCpp::InvokeQuietly(m_logId, [&] {
            m_status->logException("Error during connection " + std::to_string(m_connectionId), e, U_LOG_WARNING);
        });
        // A failure once the lock was held (the strategy's preparation, the closing steps) is a
        // failed run like any other: the scheduler arms its retry for the reasons that have one.
        if (locked)
            TellScheduler(true, mode);
        SetStatusQuietly(RSI2Mod::FAILED);
        result = {RSI2Mod::FAILED, kResultError};
    }
    // Reached only from the two handlers, with the lock released. ExecuteExclusive and
    // ExecuteClockOnly save the web log themselves before they return.
    SaveWebLogIfNeeded();
    return result;
}

void ConnectionStrategyImpl::TakeExclusive(std::recursive_timed_mutex& exclusive, UtilsCpp::Event& cancel,
                                           ExecutionMode mode) {
    const uint32_t wait = LockWaitFor(mode);
    const std::string connection = "Connection " + std::to_string(m_connectionId);
    m_status->log(connection + " is waiting for exclusive (" + std::to_string(wait) + " ms)...", U_LOG_NOTICE);
    // TryLockFor returns false both for a cancel and for a wait that ran out. The zero wait on the
    // cancel event tells the two apart, and the exception type carries the difference to
    // DoExecute2.
    if (!UtilsCpp::TryLockFor(exclusive, wait, cancel, m_timing.lockCancelTestMs)) {
        if (cancel.WaitQuietly(0))
            throw UtilsCpp::CanceledException(UTILS_LOCATION);
        throw UtilsCpp::LockException(UTILS_LOCATION);
    }
    m_status->log(connection + " is exclusive", U_LOG_NOTICE);
    m_webLogSaved = false;
}

ConnectionResult ConnectionStrategyImpl::ExecuteExclusive(bool withNtp, UtilsCpp::Event& cancel,
                                                          PendingRequestQueue& pendingRequest, ExecutionMode mode,
                                                          std::unique_lock<std::recursive_timed_mutex>& lock) {
    const std::string address = m_serverConfig->getServerAddress();
    // A disabled server ends the run before any hook, route or scheduler call. The lock is
    // released before the web log is saved, so that other runs of the family need not wait for the
    // saving.
    if (!m_serverConfig->isEnabled()) {
        LogDisabled(address, m_serverConfig->getLogin());
        SetStatusQuietly(RSI2Mod::IDLE);
        lock.unlock();
        SaveWebLogIfNeeded();
        return {RSI2Mod::FAILED, kResultUnknown};
    }

    // Stays empty for the SD card, which needs no route. Otherwise the clock servers come first
    // and the server's own address last, and ExecuteAttempts relies on that: with two clock
    // servers the list has 3 entries and the server is at position 2.
    std::vector<std::string> hosts;
    if (!m_serverConfig->isSDCardInterface()) {
        SetStatusQuietly(RSI2Mod::ROUTE_OPENING);
        if (withNtp)
            hosts = GetNtpServerList(m_logId);
        if (address.empty())
            U_ASSERT_MSG("address empty for connection %u", m_connectionId);
        hosts.push_back(address);
    }

    // Outside the attempts, so an exception here is not retried: it goes to the handler in
    // DoExecute2 and fails the whole run.
    _ExecuteBeforeConnect();
    int ticketModem = 0;
    bool routeOpen = false;
    auto [failed, aborted] = ExecuteAttempts(withNtp, cancel, pendingRequest, mode, hosts, ticketModem, routeOpen);
    TellScheduler(failed, mode);
    // Still open after a completed or cancelled exchange. An attempt that failed has closed its
    // own route and cleared the flag, so the route is not released twice.
    if (routeOpen) {
        NetworkDisconnect(ticketModem);
        U_ASSERT(ticketModem == 0);
    }
    _ExecuteAfterDisconnect();
    // The final status is set while the lock is still held, so the next run of the family cannot
    // start before this one's outcome is announced.
    ConnectionResult result = EndOfRun(failed, aborted);
    lock.unlock();
    SaveWebLogIfNeeded();
    return result;
}

// Both flags can be true: the clock could not be set, then the exchange was cancelled. The test
// for failed comes first, so such a run ends as FAILED.
ConnectionResult ConnectionStrategyImpl::EndOfRun(bool failed, bool aborted) {
    if (failed) {
        U_LogNotice(m_logId, "Connection %u failed\n", m_connectionId);
        SetStatusQuietly(RSI2Mod::FAILED);
        return {RSI2Mod::FAILED, kResultFailed};
    }
    if (aborted) {
        U_LogNotice(m_logId, "Connection %u aborted\n", m_connectionId);
        SetStatusQuietly(RSI2Mod::ABORTED);
        return {RSI2Mod::ABORTED, kResultAborted};
    }
    U_LogNotice(m_logId, "Connection %u successful\n", m_connectionId);
    SetStatusQuietly(RSI2Mod::SUCCESS);
    return {RSI2Mod::SUCCESS, ""};
}

std::pair<bool, bool> ConnectionStrategyImpl::ExecuteAttempts(bool withNtp, UtilsCpp::Event& cancel,
                                                              PendingRequestQueue& pendingRequest, ExecutionMode mode,
                                                              const std::vector<std::string>& hosts, int& ticketModem,
                                                              bool& routeOpen) {
    const bool sdCard = m_serverConfig->isSDCardInterface();
    const std::string address = m_serverConfig->getServerAddress();
    // Kept across the attempts: if the clock fails in the first and the exchange then throws, the
    // run counts as failed even when the second attempt goes through.
    bool failed = false;
    for (unsigned attempt = 1; attempt <= kAttempts; ++attempt) {
        U_LogNotice(m_logId, "Connection %u try %u/%u ...\n", m_connectionId, attempt, kAttempts);
        // The SD card gets no second attempt.
        m_lastAttempt = sdCard || attempt == kAttempts;
        try {
            if (!sdCard) {
                // The last entry is the server itself. The list is never empty here, since
                // ExecuteExclusive adds the address for every run that is not from the SD card; an
                // empty one would wrap the position to a huge number.
                NetworkConnect(hosts, static_cast<unsigned>(hosts.size() - 1), ticketModem);
                // Set only after the call has returned. A connect that throws has released what it
                // took, so there is nothing to disconnect.
                routeOpen = true;
            }
            SetStatusQuietly(RSI2Mod::CONNECTED);
            // A clock that could not be set fails the run, but the exchange still takes place.
            if (withNtp && !sdCard && SyncNtp(mode, cancel) != 0)
                failed = true;
            _ExecuteAfterSyncNtp(cancel, pendingRequest, mode);
            return {failed, false};
        } catch (const UtilsCpp::CanceledException&) {
            // Must be caught ahead of std::exception, or a cancel would count as a failure and
            // start another attempt. The route stays open for the caller to close.
            return {failed, true};
        } catch (const std::exception& e) {
            if (sdCard) {
                m_status->logException(e, U_LOG_WARNING);
                return {true, false};
            }
            m_status->logException("Connection to server " + address + " failed", e, U_LOG_WARNING);
            // Releases the data link so that the next attempt starts from nothing. After the last
            // attempt it also tells the caller that no route is left to close.
            if (routeOpen) {
                NetworkDisconnect(ticketModem);
                routeOpen = false;
            }
        }
    }
    return {true, false};
}

ConnectionResult ConnectionStrategyImpl::ExecuteClockOnly(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                                                          ExecutionMode mode) {
    const std::vector<std::string> hosts = GetNtpServerList(m_logId);
    U_LogNotice(m_logId, "Tolm1CompliantConnectionStrategy::Execute try\n");
    int ticketModem = 0;
    bool connected = false;
    bool synced = false;
    try {
        NetworkConnect(hosts, kNoServerPosition, ticketModem);
        connected = true;
        // Not the quiet form: a status that cannot be stored lands in the handler below, which
        // skips the clock and makes the result FAILED.
        m_status->setStatus(m_connectionId, RSI2Mod::CONNECTED);
        synced = SyncNtp(mode, cancel) == 0;
    } catch (const std::exception& e) {
        U_LogErr(m_logId, "NTP sync failed : %s\n", e.what());
    }
    if (connected)
        NetworkDisconnect(ticketModem);
    ConnectionResult result{RSI2Mod::SUCCESS, ""};
    if (!synced)
        result = {RSI2Mod::FAILED, kResultNtpFailed};
    SetStatusQuietly(result.first);
    // Closes and empties the queue before the return to DoExecute, so CheckPendingAfterRun finds
    // no alarm and a clock-only run never starts a reconnect.
    DoCleanPendingRequest(pendingRequest, true);
    SaveWebLogIfNeeded();
    return result;
}

std::shared_ptr<void> ConnectionStrategyImpl::MarkRunInProgress(std::atomic<bool>& inProgress,
                                                                PendingRequestQueue& pendingRequest,
                                                                std::function<void()> beforeClear) {
    inProgress = true;
    // The guard refers to the strategy, the flag and the queue without owning them, so it must be
    // released before any of them goes. A local variable in the strategy's Execute does this.
    return UtilsCpp::MakeCleanerFromQuietFunction(
        [this, &inProgress, &pendingRequest, beforeClear = std::move(beforeClear)] {
            (void)UtilsCpp::InvokeQuietly(m_logId, [&] { DoCleanPendingRequest(pendingRequest, false); });
            if (beforeClear)
                beforeClear();
            // Cleared last, so that the run still shows as in progress until its queue is closed
            // and beforeClear is done.
            inProgress = false;
        });
}

void ConnectionStrategyImpl::DoCleanPendingRequest(PendingRequestQueue& pendingRequest, bool ntpMode) {
    unsigned left = 0;
    {
        std::lock_guard<std::mutex> lock(pendingRequest.GetMutex());
        // Closed and emptied in one hold of the mutex, so nothing can be pushed in between. On a
        // queue that CheckPendingAfterRun has already closed and emptied, the count stays 0 and no
        // warning is written.
        pendingRequest.DoClose();
        while (!pendingRequest.DoIsEmpty()) {
            (void)pendingRequest.DoPop();
            ++left;
        }
    }
    if (left != 0 && ntpMode)
        U_LogWarning(m_logId, "%u pending requests, but we ignore them in NTP execution mode !\n", left);
    else if (left != 0)
        U_LogWarning(m_logId, "%u pending requests in connection %u, but we ignore them !\n", left, m_connectionId);
    U_ASSERT(!pendingRequest.IsOpened());
    U_ASSERT(pendingRequest.IsEmpty());
}

void ConnectionStrategyImpl::NetworkConnect(const std::vector<std::string>& hosts, unsigned serverPosition,
                                            int& ticketModem) {
    // Outside a run nothing can abort the wait: an event of its own that is never set.
    UtilsCpp::Event never;
    Route().NetworkConnect(hosts, serverPosition, ticketModem, m_cancel != nullptr ? *m_cancel : never);
}

void ConnectionStrategyImpl::NetworkDisconnect(int& ticketModem) {
    Route().NetworkDisconnect(ticketModem);
}

int ConnectionStrategyImpl::SyncNtp(ExecutionMode mode, UtilsCpp::Event& cancel) {
    return Route().SyncNtp(mode, cancel);
}

// Built anew for each call. What must last from connect to disconnect is in ticketModem, held by
// the caller, and not in the route object.
ConnectionRoute ConnectionStrategyImpl::Route() const {
    ConnectionRoute route(m_logId, m_connectionId, m_serverConfig, m_status, m_webLog);
    route.SetModemConnectWaitMs(m_timing.modemConnectWaitMs);
    return route;
}

void ConnectionStrategyImpl::WriteWebLogHeader(ExecutionMode mode) {
    const Modbus::FirmwareInfos infos = ReadFirmwareInfos(m_logId);
    m_status->log("Firmware version : " + infos.firmwareVersion, U_LOG_NOTICE);
    m_status->log("Serial number : " + infos.uniqueId, U_LOG_NOTICE);
    m_status->log(RSI2Mod::GetConnectionReasonMsg(mode), U_LOG_NOTICE);
}

// With the default timing an alarm run waits 30 s, a command 60 s and the remaining reasons 5 s.
// Schedule-like runs have no limit, so only the cancel event ends their wait early.
uint32_t ConnectionStrategyImpl::LockWaitFor(ExecutionMode mode) const {
    if (RSI2Mod::IsModeLikeOnSchedule(mode))
        return U_INFINITE_TIMEOUT;
    if (mode == RSI2Mod::ON_ALARM)
        return m_timing.lockWaitOnAlarmMs;
    if (mode == RSI2Mod::ON_REQUEST_COMMAND)
        return m_timing.lockWaitOnCommandMs;
    return m_timing.lockWaitOtherMs;
}

// Only connections 1 and 2 are reported to the scheduler. A failed request-like run is reported as
// a success, so no retry is armed for it; a run that was aborted without a failure is reported the
// same way.
void ConnectionStrategyImpl::TellScheduler(bool failed, ExecutionMode mode) {
    if (m_connectionId != 1 && m_connectionId != 2)
        return;
    platform::SchedulerManager* scheduler = platform::SchedulerManager::getConcreteInstance();
    if (!failed || RSI2Mod::IsModeLikeOnRequest(mode))
        scheduler->SuccessScheduler(m_connectionId);
    else
        scheduler->RetryScheduler(m_connectionId);
}

// Writes to both logs directly because the text takes the address and login as arguments, and the
// status log's call by identifier has no place for them.
void ConnectionStrategyImpl::LogDisabled(const std::string& address, const std::string& login) {
    U_LogNotice(m_logId, "Connection %u disabled\n", m_connectionId);
    if (m_webLog)
        m_webLog->logWeb(ZX_RSI_MSG_CONNECTION_NOT_ENABLED, address, login);
    const std::string text =
        InterfaceTexts::getInstance()->getTextForLog(ZX_RSI_MSG_CONNECTION_NOT_ENABLED, {address, login});
    U_LogNotice(m_logId, "%s\n", text.c_str());
}

// With the plain call, a status that cannot be stored after a good exchange would throw into
// DoExecute2 and turn the run into a failed one.
void ConnectionStrategyImpl::SetStatusQuietly(RSI2_Status status) {
    (void)UtilsCpp::InvokeQuietly(m_logId, [&] { m_status->setStatus(m_connectionId, status); });
}

// The flag starts false, so a run that never got the lock has its web log kept as well. A failure
// to save is logged and leaves the result unchanged.
void ConnectionStrategyImpl::SaveWebLogIfNeeded() {
    if (!m_webLogSaved)
        (void)UtilsCpp::InvokeQuietly(m_logId, [this] { _SaveWebLogForLater(); });
}

} // namespace Tolm2_RSI2Mod
