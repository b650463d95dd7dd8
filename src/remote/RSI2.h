// The remote-link module: the one door through which every connection to a remote server is
// started, queued, aborted and watched.
//
// Four connection slots (1 and 2 the two servers, 3 the firmware download, 4 the script-key
// download) each own one single-thread executor and one queue of pending reasons. A request
// names the server settings and a reason; the module names the strategy for the settings, has
// the factory build a fresh one for this run and starts it on the slot's executor, which runs it
// on a thread of its own. The caller gets the future of the run's result. While a run is in
// progress its slot's queue is open and further reasons go into it, where the running strategy
// finds them; the strategy closes the queue when its run ends, so that the next reason starts a
// new run.
//
// Threads: starting runs is serialised by m_mutex (recursive, taken for at most the lock time,
// 10 s by default); aborting, the in-progress tests and the waits never take it, so that a
// start never delays an abort. Each executor is reached under a lock of its own slot, held only
// for short calls, never across a wait. Status listeners are called on the thread that stores the
// status, without any lock of the module held.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Runnable.h"
#include "foundation/utils/SingleThreadExecutor.h"
#include "gateway/Singleton.h"
#include "remote/ConnectionStrategy.h"
#include "remote/ExecutionMode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RSI2Mod {

// Base of the module's own exceptions.
class RSI2Exception : public UtilsCpp::ExceptionRoot {
public:
    RSI2Exception(std::string_view message, int code, const char* tag) : UtilsCpp::ExceptionRoot(message, code, tag) {}
};

// Another start of a run held the module's start lock for longer than the lock time.
class ConcurrentOperationRunningException : public RSI2Exception {
public:
    // "Concurrent RSI2 operation already running. " followed by the standard diagnostic text of
    // the throwing operation.
    ConcurrentOperationRunningException(const char* function, const char* file, int line);
};

// The times of the module, in milliseconds. The defaults are the system's; tests shorten them.
struct RSI2Timing {
    // Wait for the start lock.
    unsigned lockMs = 10000;
    // Wait for a running run to end before a queued request is refused with "retry later".
    unsigned pendingWaitMs = 2000;
    // Wait for a run whose queue is already closed to end before a new one starts.
    unsigned endWaitMs = 15000;
    // What a run is given to end once it is told to stop.
    unsigned abortWaitMs = 30000;
    // A run older than this is taken as hung: the next request asks for a restart (29 minutes).
    unsigned hungRunMs = 1740000;
    // Wait of a run for the connection-allowed event.
    unsigned allowWaitMs = 60000;
};

using ConnectionFuture = std::future<ConnectionResult>;
using StatusListener = std::function<void(unsigned id, RSI2_Status status)>;

// The web logs of the runs, taken from the installed web-log registry (none installed: no web log).
inline constexpr const char* RSI_WEBLOG_SERVER1 = "status.logs.strategy.connection.server1";
inline constexpr const char* RSI_WEBLOG_SERVER2 = "status.logs.strategy.connection.server2";
inline constexpr const char* RSI_WEBLOG_NTP = "status.logs.strategy.ntp";

// The run task handed to a slot's executor: a packaged task of the strategy's run, called with
// the stop event of the runnable that wraps it.
using ConnectionTask = std::packaged_task<ConnectionResult(UtilsCpp::Event&)>;

// Builds the run task: it waits for the connection-allowed event (up to allowWaitMs), then calls
// the strategy's Execute with the stop event, the queue and the reason. The task shares the
// strategy, the queue and the event.
ConnectionTask MakeConnectionStrategyAsPackagedTask(std::shared_ptr<ConnectionStrategy> strategy,
                                                    std::shared_ptr<PendingRequestQueue> pendingRequest,
                                                    ExecutionMode mode,
                                                    std::shared_ptr<UtilsCpp::Event> connectionAllowed, int logId,
                                                    unsigned allowWaitMs = 60000);

class RSI2 : public Singleton<RSI2, RSI2> {
public:
    RSI2();
    ~RSI2();
    RSI2(const RSI2&) = delete;
    RSI2& operator=(const RSI2&) = delete;

    // ---- life cycle ------------------------------------------------------------------------------
    // Takes the factory, creates the four executors and the four (closed) queues. A null factory
    // or an empty callback throws UtilsCpp::InvalidArgumentException. The callback is called just
    // before the application is asked to restart because a run hangs.
    void Init(std::unique_ptr<ConnectionFactory> factory, const std::function<void()>& restartCallback, int logId);
    // Lets runs proceed; never undone.
    void StartModule();
    // Tells every running run to stop at once, then waits for all of them under one deadline (the
    // abort time). New runs start normally afterwards.
    void StopModule();

    // ---- starting runs ---------------------------------------------------------------------------
    // Starts a run of the settings for the reason, or queues the reason in the running run of the
    // slot. Returns the run's future, or an empty future when an alarm was queued. Throws:
    // UtilsCpp::BusyException while the application stops; ConcurrentOperationRunningException
    // when the start lock is not obtained in time; UtilsCpp::TryAgainException when a run is in
    // progress (reason queued) or hangs (restart asked); UtilsCpp::InvalidStateException when no
    // strategy fits or the previous run does not end; whatever the factory throws.
    ConnectionFuture ApplyStrategy(std::shared_ptr<rsi::ServerConfig> serverConfig, ExecutionMode mode);
    // The same for server `id` (0 and 10 mean 1); an id above 2 throws
    // UtilsCpp::InvalidArgumentException.
    ConnectionFuture ApplyStrategy(unsigned id, ExecutionMode mode);
    // ApplyStrategy(id, mode) without waiting for the run; exceptions reach the caller. Returns an
    // empty text.
    std::string startService(unsigned id, ExecutionMode mode);
    // ApplyStrategy(id, mode), every failure logged and dropped.
    void ApplyStrategyQuietly(unsigned id, ExecutionMode mode) noexcept;
    // An alarm run of both servers, under the start lock (ConcurrentOperationRunningException when
    // not obtained in time).
    void ApplyStrategiesOnAlarmQuietly();

    // ---- aborting and watching -------------------------------------------------------------------
    // 0 when no run is alive or it ended within the abort time; 30020 when it still runs.
    int AbortStrategy(unsigned id);
    // Empty text when the abort succeeded, "Error on abort" otherwise.
    std::string stopService(unsigned id);
    // Whether a run is alive on the slot and, if so, the milliseconds since it started.
    std::pair<bool, unsigned> StrategyIsInProgress(unsigned id) const;
    bool isInProgress(unsigned id) const { return StrategyIsInProgress(id).first; }
    // True once the slot has no run, false when the time passed first (4294967295: no limit).
    bool WaitForStrategyTerminated(unsigned id, unsigned timeoutMs) const;
    std::shared_ptr<PendingRequestQueue> GetPendingRequest(unsigned id) const;
    // Hands the task to the slot's executor: UtilsCpp::InvalidArgumentException for a null task,
    // UtilsCpp::TryAgainException while the previous one still runs, UtilsCpp::BusyException once
    // the stop flag is up.
    void StrategyExecuteAsync(unsigned id, std::unique_ptr<UtilsCpp::Runnable> task);

    // ---- strategies, statuses --------------------------------------------------------------------
    // The strategy name of the settings, by their index first, then by their server type.
    static std::string GetStrategy(const rsi::ServerConfig& serverConfig);
    // Stores the status of connection `id` (1 to 4) in the status file, then tells every status
    // listener in order. A listener that throws is logged and the next one is still called; a
    // failure to store reaches the caller and no listener is told.
    void SetConnectionStatus(unsigned id, RSI2_Status status);
    // The stored status of connection `id` (1 to 4).
    LastConnectionStatus GetConnectionStatus(unsigned id) const;

    // ---- times (the system's by default; tests shorten them) -------------------------------------
    // The firmware version of each run's start line comes from the installed firmware record
    // (InstalledService<Modbus::FirmwareInfoServices>).
    void SetTiming(const RSI2Timing& timing);
    RSI2Timing GetTiming() const;

    // Told of every stored status, in the order appended. Append before runs start.
    std::vector<StatusListener> m_statusListeners;

private:
    std::shared_ptr<Http::WebService> GetWebLogOfRun(unsigned id, ExecutionMode mode) const;
    // The steps of a start under the start lock, once the settings' web log and strategy are known.
    ConnectionFuture StartRun(const std::shared_ptr<rsi::ServerConfig>& serverConfig, ExecutionMode mode, unsigned id,
                              const std::string& strategyName, const std::shared_ptr<Http::WebService>& webLog);
    size_t CheckSlot(unsigned id, bool forQueue) const;
    std::string GetFirmwareVersion() const;

    int m_logId = 0;
    std::shared_ptr<UtilsCpp::Event> m_connectionAllowed;
    std::unique_ptr<ConnectionFactory> m_connectionFactory;
    std::vector<std::unique_ptr<UtilsCpp::SingleThreadExecutor>> m_executor;
    // The executors take no lock of their own: each is reached under its slot's lock.
    std::vector<std::unique_ptr<std::mutex>> m_executorMutex;
    std::recursive_timed_mutex m_mutex;
    std::vector<std::shared_ptr<PendingRequestQueue>> m_pendingRequest;
    // Set once Init has made the slots; read without the start lock by the watching calls.
    std::atomic<bool> m_slotsReady{false};
    std::function<void()> m_restartCallback;

    mutable std::mutex m_seamMutex;
    RSI2Timing m_timing;
};

} // namespace RSI2Mod
