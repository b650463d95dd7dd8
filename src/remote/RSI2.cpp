#include "remote/RSI2.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Heap.h"
#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonNodeSlab.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Mutex.h"
#include "gateway/InstalledService.h"
#include "gateway/Logger.h"
#include "gateway/StopFlag.h"
#include "gateway/System.h"
#include "gateway/WebService.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/ServerUrl.h"
#include "remote/WebLogRegistry.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "settings/StatusManager.h"

#include <algorithm>
#include <stdexcept>

namespace RSI2Mod {

namespace {

constexpr size_t kNbSlots = 4;
// Reasons a slot's queue holds at most while its run accepts them.
constexpr uint16_t kPendingRequestMax = 512;
constexpr unsigned kInfinite = 4294967295u;
// Longest sleep between two tests of a run's end.
constexpr unsigned kPollMs = 100;
constexpr const char* kTerminationText = "Termination in progress : no more connection";

const char* const kExecutorNames[kNbSlots] = {"RemoteConnection1Executor", "RemoteConnection2Executor",
                                              "RemoteConnection3Executor", "RemoteConnection4Executor"};

// Until the shell installs the process's firmware record, the start line shows no version.
class NoFirmwareInfo : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override { return {}; }
};

unsigned LogModule(int logId) {
    return static_cast<unsigned>(logId);
}

// The connection number of the settings: their index plus 1.
unsigned ConnectionIdOf(const rsi::ServerConfig& serverConfig) {
    return static_cast<unsigned>(serverConfig.m_serverNumber + 1);
}

std::string RetryLaterText(unsigned id, ExecutionMode mode) {
    return "Connection " + std::to_string(id) + " is already in progress -> retry later. " +
           GetConnectionReasonMsg(mode);
}

} // namespace

ConcurrentOperationRunningException::ConcurrentOperationRunningException(const char* function, const char* file,
                                                                         int line)
    : RSI2Exception("Concurrent RSI2 operation already running. " + UtilsCpp::GetStdExceptionMsg(function, file, line),
                    EWBUSY, "[ConcurrentOperationRunningException]") {}

ConnectionTask MakeConnectionStrategyAsPackagedTask(std::shared_ptr<ConnectionStrategy> strategy,
                                                    std::shared_ptr<PendingRequestQueue> pendingRequest,
                                                    ExecutionMode mode,
                                                    std::shared_ptr<UtilsCpp::Event> connectionAllowed, int logId,
                                                    unsigned allowWaitMs) {
    return ConnectionTask([strategy, pendingRequest, mode, connectionAllowed, logId,
                           allowWaitMs](UtilsCpp::Event& cancel) -> ConnectionResult {
        if (!connectionAllowed->WaitQuietly(0)) {
            U_LogNotice(LogModule(logId), "Connection is not allowed for the moment...\n");
            // The stop event is watched meanwhile: an abort must not wait for the whole minute.
            uint64_t start = U_GetTickCount64();
            bool allowed = false;
            while (!(allowed = connectionAllowed->WaitQuietly(kPollMs))) {
                if (cancel.WaitQuietly(0) || U_GetTickCount64() - start >= allowWaitMs)
                    break;
            }
            if (!allowed) {
                // No strategy ran to close the queue: close it here, or the next request would
                // queue into a run that will never read it.
                pendingRequest->Close();
                pendingRequest->Clear();
                if (cancel.WaitQuietly(0))
                    return {ABORTED, "Connection aborted before it was allowed"};
                throw UtilsCpp::InvalidStateException("Connection not allowed after 1 minute");
            }
            U_LogNotice(LogModule(logId), "Connection is now allowed\n");
        }
        // What a run allocates (its connection, the files it sends and fetches, the settings it
        // saves) goes back as the run ends, not at the process's next pass up to ten seconds
        // later, so that each minute's exchange raises the memory for its own length only. The
        // slabs its parses kept for a next parse go first: none comes before the next run.
        struct ReleaseAtTheEnd {
            ~ReleaseAtTheEnd() {
                UtilsCpp::JsonNodeSlab::ReleaseCache();
                U_ReleaseFreeHeapPages();
            }
        } release;
        return strategy->Execute(cancel, *pendingRequest, mode);
    });
}

RSI2::RSI2() : m_connectionAllowed(std::make_shared<UtilsCpp::Event>(false)) {}

RSI2::~RSI2() = default;

// ---- life cycle ----------------------------------------------------------------------------------

void RSI2::Init(std::unique_ptr<ConnectionFactory> factory, const std::function<void()>& restartCallback, int logId) {
    TRI_LOG(LOG_MODULE_RSI, LOG_LEVEL_DEBUG, "Init");
    if (!factory || !restartCallback)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    // A start in progress uses the factory and the callback: they are replaced between starts only.
    if (!UtilsCpp::TryLockFor(m_mutex, GetTiming().lockMs))
        throw ConcurrentOperationRunningException(UTILS_LOCATION);
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
    U_ASSERT(!m_connectionFactory);
    m_connectionFactory = std::move(factory);
    m_logId = logId;
    // A second Init keeps the slots: replacing an executor would take a live run with it.
    if (m_executor.empty()) {
        for (const char* name : kExecutorNames) {
            // A server's runs come every minute: its slot keeps one thread for all of them.
            m_executor.push_back(std::make_unique<UtilsCpp::SingleThreadExecutor>(
                name, m_logId, UtilsCpp::SingleThreadExecutor::Threads::KEPT));
            m_executorMutex.push_back(std::make_unique<std::mutex>());
            auto queue = std::make_shared<PendingRequestQueue>(kPendingRequestMax);
            queue->Close();
            m_pendingRequest.push_back(std::move(queue));
        }
        m_slotsReady.store(true, std::memory_order_release);
        // Once, as the slots: a server that moves away from its SFTP server forgets its recorded key.
        for (int server = 0; server < rsi::NB_SERVERS; ++server)
            platform::ConfigManager::getConcreteInstance()->registerServerConfigListener(
                server, std::make_shared<Tolm2_RSI2Mod::SftpHostKeyForgetting>(m_logId, U_FTP_KNOWN_HOSTS_DIR_DEFAULT));
    }
    U_ASSERT(m_executor.size() == m_pendingRequest.size());
    m_restartCallback = restartCallback;
}

void RSI2::StartModule() {
    TRI_LOG(LOG_MODULE_RSI, LOG_LEVEL_NOTICE, "RSI2::StartModule");
    m_connectionAllowed->SignalAll();
}

void RSI2::StopModule() {
    TRI_LOG(LOG_MODULE_RSI, LOG_LEVEL_DEBUG, "RSI2::StopModule");
    // Every run is told at once and all of them are given the same deadline, so that a stop takes
    // one abort time, not one per slot.
    unsigned waitMs = 0;
    for (unsigned id = 1; id <= m_executor.size(); ++id) {
        U_LogNotice(LogModule(m_logId), "AbortStrategy %u\n", id);
        std::lock_guard<std::mutex> lock(*m_executorMutex[id - 1]);
        waitMs = std::max(waitMs, m_executor[id - 1]->TerminateTasks());
    }
    uint64_t start = U_GetTickCount64();
    for (unsigned id = 1; id <= m_executor.size(); ++id) {
        uint64_t spent = U_GetTickCount64() - start;
        unsigned left = spent >= waitMs ? 0 : static_cast<unsigned>(waitMs - spent);
        if (!WaitForStrategyTerminated(id, left))
            U_LogWarning(LogModule(m_logId), "AbortStrategy %u: connection still running after %u ms\n", id, waitMs);
    }
}

// ---- starting runs -------------------------------------------------------------------------------

ConnectionFuture RSI2::ApplyStrategy(std::shared_ptr<rsi::ServerConfig> serverConfig, ExecutionMode mode) {
    if (g_ZODereAppStopAsked.load() != 0) {
        U_LogNotice(LogModule(m_logId), "%s\n", kTerminationText);
        throw UtilsCpp::BusyException(kTerminationText);
    }
    if (!serverConfig)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    if (!UtilsCpp::TryLockFor(m_mutex, GetTiming().lockMs))
        throw ConcurrentOperationRunningException(UTILS_LOCATION);
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);

    unsigned id = ConnectionIdOf(*serverConfig);
    std::shared_ptr<Http::WebService> webLog = GetWebLogOfRun(id, mode);
    std::string strategyName = GetStrategy(*serverConfig);
    if (strategyName.empty())
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    try {
        return StartRun(serverConfig, mode, id, strategyName, webLog);
    } catch (const UtilsCpp::TryAgainException& e) {
        if (webLog)
            webLog->logWeb(UtilsCpp::GetWebMsg(e));
        throw;
    } catch (const std::exception& e) {
        std::string text = std::string("Error starting connection : ") + e.what();
        U_LogWarning(LogModule(m_logId), "%s\n", text.c_str());
        if (webLog)
            webLog->logWeb(text);
        throw;
    }
}

std::shared_ptr<Http::WebService> RSI2::GetWebLogOfRun(unsigned id, ExecutionMode mode) const {
    const char* name = nullptr;
    if (IsModeNtp(mode)) {
        name = RSI_WEBLOG_NTP;
    } else {
        U_ASSERT(mode == ExecutionMode::ON_ALARM || IsModeLikeOnSchedule(mode) || IsModeLikeOnRequest(mode));
        if (id == 1)
            name = RSI_WEBLOG_SERVER1;
        else if (id == 2)
            name = RSI_WEBLOG_SERVER2;
        else
            U_ASSERT(id == RSI_UPDATE_FIRMWARE_CONNECTION || id == RSI_SCRIPT_SET_KEY_CONNECTION);
    }
    if (name == nullptr)
        return nullptr;
    return Tolm2_RSI2Mod::WebLogRegistry::webLog(name);
}

ConnectionFuture RSI2::StartRun(const std::shared_ptr<rsi::ServerConfig>& serverConfig, ExecutionMode mode, unsigned id,
                                const std::string& strategyName, const std::shared_ptr<Http::WebService>& webLog) {
    const RSI2Timing timing = GetTiming();
    size_t slot = CheckSlot(id, true);
    const std::shared_ptr<PendingRequestQueue>& queue = m_pendingRequest[slot];

    auto [inProgress, elapsedMs] = StrategyIsInProgress(id);
    if (inProgress) {
        if (elapsedMs > timing.hungRunMs) {
            std::string text = "Restart app because current connection " + std::to_string(id) +
                               " is not terminated in " + std::to_string(elapsedMs / 1000) + " s";
            U_LogAlert(LogModule(m_logId), "%s\n", text.c_str());
            m_restartCallback();
            RestartAppNotBlocking("requested because connection is not terminated");
            throw UtilsCpp::TryAgainException(text);
        }
        if (IsModeNtp(mode)) {
            std::string text = RetryLaterText(id, mode);
            U_LogNotice(LogModule(m_logId), "%s\n", text.c_str());
            throw UtilsCpp::TryAgainException(text);
        }
        bool queued = false;
        try {
            queue->Push(mode);
            queued = true;
        } catch (const UtilsCpp::ContainerFullException&) {
            // The run no longer accepts reasons (it is ending), or its queue is full.
            U_ASSERT(!queue->IsOpened());
        }
        if (queued) {
            if (mode == ON_ALARM) {
                U_LogNotice(LogModule(m_logId), "Connection %u is already in progress -> pending alarm signaled.\n",
                            id);
                return {};
            }
            if (!WaitForStrategyTerminated(id, timing.pendingWaitMs)) {
                std::string text = RetryLaterText(id, mode);
                U_LogNotice(LogModule(m_logId), "%s\n", text.c_str());
                throw UtilsCpp::TryAgainException(text);
            }
        }
    } else if (queue->IsOpened()) {
        // No run reads this queue: whatever went into it would never be served. This request
        // starts the run instead.
        U_ASSERT_MSG("stratStateInitial false for connection %u", id);
        queue->Close();
        queue->Clear();
    }

    if (!WaitForStrategyTerminated(id, timing.endWaitMs))
        throw UtilsCpp::InvalidStateException("Connection " + std::to_string(id) + " not terminated in 15s");
    U_ASSERT(!queue->IsOpened());
    U_ASSERT(queue->IsEmpty());

    std::string concentratorId = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    std::shared_ptr<ConnectionStrategy> strategy =
        m_connectionFactory->CreateConnectionStrategy(strategyName, concentratorId, serverConfig, webLog);
    if (!strategy)
        throw UtilsCpp::InvalidStateException("No strategy built for " + strategyName);

    U_LogNotice(LogModule(m_logId), "-------------------------------------\n");
    U_LogNotice(LogModule(m_logId), "Start connection id=%u, strategy=%s, firmware=%s ...\n", id, strategyName.c_str(),
                GetFirmwareVersion().c_str());
    U_LogNotice(LogModule(m_logId), "%s\n", GetConnectionReasonMsg(mode).c_str());

    strategy->Init(id);
    U_ASSERT(!strategy->InProgress());

    auto task = std::make_shared<ConnectionTask>(
        MakeConnectionStrategyAsPackagedTask(strategy, queue, mode, m_connectionAllowed, m_logId, timing.allowWaitMs));
    ConnectionFuture future = task->get_future();
    auto runnable = std::make_unique<UtilsCpp::InterruptibleCallableWrapper>(
        std::function<void(UtilsCpp::Event&)>([task](UtilsCpp::Event& cancel) { (*task)(cancel); }),
        timing.abortWaitMs);

    queue->Open();
    try {
        StrategyExecuteAsync(id, std::move(runnable));
    } catch (...) {
        // The run never started: nobody would read or close the queue.
        queue->Close();
        queue->Clear();
        throw;
    }
    return future;
}

ConnectionFuture RSI2::ApplyStrategy(unsigned id, ExecutionMode mode) {
    // Checked before the lock as well: during shutdown no request waits for anything.
    if (g_ZODereAppStopAsked.load() != 0) {
        U_LogNotice(LogModule(m_logId), "%s\n", kTerminationText);
        throw UtilsCpp::BusyException(kTerminationText);
    }
    if (!UtilsCpp::TryLockFor(m_mutex, GetTiming().lockMs))
        throw ConcurrentOperationRunningException(UTILS_LOCATION);
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
    if (id == 0 || id == 10)
        id = 1;
    if (id > 2)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    std::shared_ptr<rsi::ServerConfig> serverConfig =
        platform::ConfigManager::getConcreteInstance()->getServerConfig(static_cast<int>(id) - 1);
    U_ASSERT(serverConfig && ConnectionIdOf(*serverConfig) == id);
    return ApplyStrategy(serverConfig, mode);
}

std::string RSI2::startService(unsigned id, ExecutionMode mode) {
    (void)ApplyStrategy(id, mode); // the caller does not wait for the run
    return {};
}

void RSI2::ApplyStrategyQuietly(unsigned id, ExecutionMode mode) noexcept {
    try {
        (void)ApplyStrategy(id, mode); // nobody waits for the run
    } catch (const std::exception& e) {
        // The refusals are logged where they are raised; this keeps the cause of the others.
        U_LogInfo(LogModule(m_logId), "Connection %u not started: %s\n", id, e.what());
    } catch (...) {
        U_LogWarning(LogModule(m_logId), "Connection %u not started: unknown error\n", id);
    }
}

void RSI2::ApplyStrategiesOnAlarmQuietly() {
    if (!UtilsCpp::TryLockFor(m_mutex, GetTiming().lockMs))
        throw ConcurrentOperationRunningException(UTILS_LOCATION);
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
    ApplyStrategyQuietly(1, ON_ALARM);
    ApplyStrategyQuietly(2, ON_ALARM);
}

// ---- aborting and watching -----------------------------------------------------------------------

int RSI2::AbortStrategy(unsigned id) {
    size_t slot = CheckSlot(id, false);
    U_LogNotice(LogModule(m_logId), "AbortStrategy %u\n", id);
    unsigned waitMs;
    {
        std::lock_guard<std::mutex> lock(*m_executorMutex[slot]);
        waitMs = m_executor[slot]->TerminateTasks();
    }
    if (WaitForStrategyTerminated(id, waitMs))
        return 0;
    U_LogWarning(LogModule(m_logId), "AbortStrategy %u: connection still running after %u ms\n", id, waitMs);
    return EWSTATE;
}

std::string RSI2::stopService(unsigned id) {
    return AbortStrategy(id) == 0 ? std::string() : std::string("Error on abort");
}

std::pair<bool, unsigned> RSI2::StrategyIsInProgress(unsigned id) const {
    size_t slot = CheckSlot(id, false);
    uint64_t start = U_GetTickCount64();
    uint32_t elapsedMs = 0;
    bool alive;
    {
        std::lock_guard<std::mutex> lock(*m_executorMutex[slot]);
        alive = m_executor[slot]->IsTaskInProgress(&elapsedMs);
    }
    uint64_t took = U_GetTickCount64() - start;
    if (took > 1999)
        U_ASSERT_MSG("StrategyIsInProgress() in %u ms -> too long !!!", static_cast<unsigned>(took));
    return {alive, alive ? elapsedMs : 0u};
}

bool RSI2::WaitForStrategyTerminated(unsigned id, unsigned timeoutMs) const {
    uint64_t start = U_GetTickCount64();
    for (;;) {
        if (!StrategyIsInProgress(id).first)
            return true;
        unsigned sleepMs = kPollMs;
        if (timeoutMs != kInfinite) {
            uint64_t spent = U_GetTickCount64() - start;
            if (spent >= timeoutMs)
                return false;
            sleepMs = static_cast<unsigned>(std::min<uint64_t>(kPollMs, timeoutMs - spent));
        }
        U_Sleep(sleepMs);
    }
}

std::shared_ptr<PendingRequestQueue> RSI2::GetPendingRequest(unsigned id) const {
    return m_pendingRequest[CheckSlot(id, true)];
}

void RSI2::StrategyExecuteAsync(unsigned id, std::unique_ptr<UtilsCpp::Runnable> task) {
    size_t slot = CheckSlot(id, false);
    if (!task)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    std::lock_guard<std::mutex> lock(*m_executorMutex[slot]);
    // Looked at again under the slot's lock, which StopModule takes to abort the slot: a request
    // that passed the first look just before the stop flag went up either starts its thread before
    // the abort, which then ends it, or is refused here. Otherwise a run could start after the
    // stop and outlive the modules it uses.
    if (g_ZODereAppStopAsked.load() != 0) {
        U_LogNotice(LogModule(m_logId), "%s\n", kTerminationText);
        throw UtilsCpp::BusyException(kTerminationText);
    }
    m_executor[slot]->Execute(std::move(task));
}

size_t RSI2::CheckSlot(unsigned id, bool forQueue) const {
    // A start's first scheduled minute can come before the remote link is set up: that is no
    // fault, the start's own first connection is asked for once it is.
    if (!m_slotsReady.load(std::memory_order_acquire))
        throw UtilsCpp::TryAgainException("connection " + std::to_string(id) + ": the remote link is not set up yet");
    size_t slot = static_cast<size_t>(id) - 1; // id 0 wraps beyond every slot
    if (forQueue && (id == 0 || slot >= m_pendingRequest.size())) {
        U_ASSERT(id < m_pendingRequest.size());
        throw std::out_of_range("connection id " + std::to_string(id));
    }
    if (!forQueue && (id == 0 || slot >= m_executor.size())) {
        U_ASSERT(id < m_executor.size());
        throw std::out_of_range("connection id " + std::to_string(id));
    }
    return slot;
}

// ---- strategies, statuses ------------------------------------------------------------------------

std::string RSI2::GetStrategy(const rsi::ServerConfig& serverConfig) {
    // The download sources are named by their index, whatever their server type.
    if (serverConfig.m_serverNumber == 2)
        return RSI_STRATEGY_UPDATE_FIRMWARE;
    if (serverConfig.m_serverNumber == 3)
        return RSI_STRATEGY_SCRIPT_SET_KEY;
    if (serverConfig.isFileBasedType())
        return serverConfig.m_serverNumber == 0 ? RSI_STRATEGY_TOLM1_COMPLIANT : RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP;
    if (serverConfig.isMqttBasedType())
        return RSI_STRATEGY_MQTT;
    U_ASSERT(false);
    return RSI_STRATEGY_TOLM1_COMPLIANT;
}

void RSI2::SetConnectionStatus(unsigned id, RSI2_Status status) {
    auto record = std::make_unique<rsi::ConnectionStatus>();
    record->m_datetime = static_cast<int64_t>(U_Time());
    record->m_message = GetConnectionStatusMessage(status);
    record->m_code = static_cast<int64_t>(status);
    // id 0 wraps beyond the records and is refused there.
    platform::StatusManager::getConcreteInstance()->setConnectionStatus(id - 1, std::move(record));
    // One listener's failure (the LEDs' lock, say) must neither hide the status from the others
    // nor turn the run's result into an error.
    for (const StatusListener& listener : m_statusListeners) {
        try {
            listener(id, status);
        } catch (const std::exception& e) {
            U_LogErr(LogModule(m_logId), "Status listener failed for connection %u: %s\n", id, e.what());
        } catch (...) {
            U_LogErr(LogModule(m_logId), "Status listener failed for connection %u: unknown error\n", id);
        }
    }
}

LastConnectionStatus RSI2::GetConnectionStatus(unsigned id) const {
    std::shared_ptr<const rsi::ConnectionStatus> record =
        platform::StatusManager::getConcreteInstance()->getConnectionStatus(id - 1);
    LastConnectionStatus answer;
    answer.id = id;
    answer.datetime = static_cast<int32_t>(record->m_datetime);
    answer.status = static_cast<RSI2_Status>(static_cast<int32_t>(record->m_code));
    answer.message = record->m_message;
    return answer;
}

// ---- seams ---------------------------------------------------------------------------------------

void RSI2::SetTiming(const RSI2Timing& timing) {
    std::lock_guard<std::mutex> lock(m_seamMutex);
    m_timing = timing;
}

RSI2Timing RSI2::GetTiming() const {
    std::lock_guard<std::mutex> lock(m_seamMutex);
    return m_timing;
}

std::string RSI2::GetFirmwareVersion() const {
    try {
        return InstalledService<Modbus::FirmwareInfoServices>::get<NoFirmwareInfo>()->FwBase_GetInfos().firmwareVersion;
    } catch (const std::exception&) {
        return {}; // only a log line needs it
    }
}

} // namespace RSI2Mod
