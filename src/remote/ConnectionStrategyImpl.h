// The engine under every connection strategy: one run of a connection to a remote server, the
// same for every strategy, with hooks where a strategy plugs in its own work.
//
// A run, on the connection's executor thread: groups further alarms for a while when it is an
// alarm run; writes its header into the connection's web log; takes the exclusive lock of its
// strategy family, waiting as long as the reason allows; stops at once when the server is
// disabled; opens the route and, when asked, synchronises the clock; calls the strategy's
// exchange; makes a second attempt after a failure; tells the scheduler of the outcome; sets
// the connection status all along; and, once the run is over, closes the pending-request queue
// and starts a new alarm run when alarms were signalled meanwhile.
//
// A concrete strategy derives first and publicly from RSI2Mod::ConnectionStrategy and second,
// not publicly, from this class; it is destroyed through its first base, so the destructor here
// is protected and not virtual.
//
// Threads: one object serves one run on one thread. The pending-request queue is shared with
// the remote-link module, which pushes into it while it is open; every look at it is made under
// the queue's own mutex. The family locks are recursive timed mutexes shared by every run of
// the family. The reconnect thread after a run is detached and holds nothing of the strategy.
#pragma once

#include "foundation/utils/Event.h"
#include "remote/ConnectionStrategy.h"
#include "remote/ExecutionMode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Http {
class WebService;
} // namespace Http

namespace Modbus {
class FirmwareInfoServices;
} // namespace Modbus

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace UtilsCpp {
class HttpClient;
} // namespace UtilsCpp

namespace Tolm2_RSI2Mod {

class ConnectionRoute;
class ConnectionStatusManagement;

// The waits of a run, in milliseconds. The defaults are the system's; tests shorten them.
struct EngineTiming {
    // Alarms further apart than this end the grouping of an alarm run.
    uint32_t alarmGapMs = 10000;
    // The grouping of an alarm run never lasts longer than this.
    uint32_t alarmGroupingMs = 60000;
    // Waits for the family lock, by reason; schedule-like runs wait without limit.
    uint32_t lockWaitOnAlarmMs = 30000;
    uint32_t lockWaitOnCommandMs = 60000;
    uint32_t lockWaitOtherMs = 5000;
    // How often the lock wait looks at the cancel event (kept within 100 to 10000).
    unsigned lockCancelTestMs = 3000;
    // The wait of a run for the modem's data link (kModemConnectWaitMs of the route).
    unsigned modemConnectWaitMs = 45000;
};

// The count of the alarms and of the other reasons that a queue held.
struct PendingCount {
    unsigned alarms = 0;
    unsigned others = 0;
};

// Empties the queue (under its mutex) and counts what it held. Every entry that is not an alarm
// should be a schedule-like or request-like reason; another one is asserted and counted with
// the others.
PendingCount ClearAndCount(RSI2Mod::PendingRequestQueue& pendingRequest);

// The HTTP client of a file server: the server's certificate must name its host. The strategies'
// MakeHttpClient give it unless a test stands in.
std::unique_ptr<UtilsCpp::HttpClient> MakeServerHttpClient(const std::string& url, const std::string& login,
                                                           const std::string& password, unsigned short port);

// The firmware record of the process, read for the header of each run's web log. The shell
// installs the one it implements (null: back to none, where both lines read empty); returns the
// one it replaces.
std::shared_ptr<Modbus::FirmwareInfoServices>
InstallRunFirmwareInfo(std::shared_ptr<Modbus::FirmwareInfoServices> firmwareInfo);

class ConnectionStrategyImpl {
public:
    ConnectionStrategyImpl(const ConnectionStrategyImpl&) = delete;
    ConnectionStrategyImpl& operator=(const ConnectionStrategyImpl&) = delete;

protected:
    // An empty name (the concentrator identifier) is refused with
    // UtilsCpp::InvalidArgumentException; `webLog` may be empty (the run then logs to the
    // system log only).
    ConnectionStrategyImpl(int logId, const std::string& name, std::shared_ptr<rsi::ServerConfig> serverConfig,
                           std::shared_ptr<Http::WebService> webLog);
    ~ConnectionStrategyImpl();

    // Stores the connection number; the strategy's Init calls it.
    void DoInit(unsigned id);

    // The run. `withNtp` asks for a clock synchronisation; `exclusive` is the family's lock.
    // Every failure of a step becomes the result; nothing is thrown for them.
    RSI2Mod::ConnectionResult DoExecute(bool withNtp, UtilsCpp::Event& cancel,
                                        RSI2Mod::PendingRequestQueue& pendingRequest, RSI2Mod::ExecutionMode mode,
                                        std::recursive_timed_mutex& exclusive);

    // Closes the queue and drops what it still holds, with a warning naming the count. A
    // strategy calls it, with ntpMode false, on every way out of its Execute.
    void DoCleanPendingRequest(RSI2Mod::PendingRequestQueue& pendingRequest, bool ntpMode);

    // A strategy's Execute: raises `inProgress` and gives the guard that, on every way out, closes
    // and empties the queue (DoCleanPendingRequest, a failure logged), then runs `beforeClear`
    // (may be empty; it must not throw), then clears the flag.
    std::shared_ptr<void> MarkRunInProgress(std::atomic<bool>& inProgress, RSI2Mod::PendingRequestQueue& pendingRequest,
                                            std::function<void()> beforeClear = {});

    // ---- hooks of the strategy; a hook reports a failure by throwing ----------------------------
    // Once per run, before the first route attempt.
    virtual void _ExecuteBeforeConnect() = 0;
    // In each attempt, once the route is up and the clock done: the exchange with the server.
    // A cancellation is reported by throwing UtilsCpp::CanceledException; any other exception
    // fails the attempt, and the next one (if any) calls this hook again on the same object.
    virtual void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                      RSI2Mod::ExecutionMode mode) = 0;
    // Once per run, after the route is closed.
    virtual void _ExecuteAfterDisconnect() = 0;
    // At the end of a run whose web log was not delivered (m_webLogSaved false).
    virtual void _SaveWebLogForLater() = 0;

    // ---- route and clock of a run (ConnectionRoute) ---------------------------------------------
    // Virtual so that a test strategy stands in for the network and the clock of the board.
    // Makes the server at `serverPosition` of `hosts` reachable (4294967295: no server, a
    // clock-only run); `ticketModem` holds the data-link request taken, 0 for none. The run's
    // cancel event ends the wait for the modem's link. Throws on failure, having released what
    // it took.
    virtual void NetworkConnect(const std::vector<std::string>& hosts, unsigned serverPosition, int& ticketModem);
    // Releases the data-link request of `ticketModem`; never fails.
    virtual void NetworkDisconnect(int& ticketModem);
    // Synchronises or tests the clock as the reason asks: 0, or the error code of the failure.
    virtual int SyncNtp(RSI2Mod::ExecutionMode mode, UtilsCpp::Event& cancel);

    // Shorter waits, for tests.
    void SetTiming(const EngineTiming& timing) { m_timing = timing; }

    // Within an attempt: true when no further attempt follows a failure of this one (the last of
    // the attempts, or the SD card's only one).
    bool IsLastAttempt() const { return m_lastAttempt; }

    int m_logId;
    // The concentrator identifier.
    std::string m_name;
    std::shared_ptr<rsi::ServerConfig> m_serverConfig;
    std::shared_ptr<ConnectionStatusManagement> m_status;
    uint32_t m_connectionId = 0;
    // Set by a strategy once it has delivered the run's web log or found nothing to deliver.
    bool m_webLogSaved = false;
    // The run's web log (the one m_status writes to); may be empty.
    std::shared_ptr<Http::WebService> m_webLog;

private:
    // The run proper, under DoExecute.
    RSI2Mod::ConnectionResult DoExecute2(bool withNtp, UtilsCpp::Event& cancel,
                                         RSI2Mod::PendingRequestQueue& pendingRequest, RSI2Mod::ExecutionMode mode,
                                         std::recursive_timed_mutex& exclusive);
    // The family lock within the reason's wait: UtilsCpp::CanceledException when the cancel
    // event ended the wait, UtilsCpp::LockException when the wait ran out.
    void TakeExclusive(std::recursive_timed_mutex& exclusive, UtilsCpp::Event& cancel, RSI2Mod::ExecutionMode mode);
    // The run once the lock is held; lets go of it before it returns.
    RSI2Mod::ConnectionResult ExecuteExclusive(bool withNtp, UtilsCpp::Event& cancel,
                                               RSI2Mod::PendingRequestQueue& pendingRequest,
                                               RSI2Mod::ExecutionMode mode,
                                               std::unique_lock<std::recursive_timed_mutex>& lock);
    // The status and result of a run after its attempts: failed wins over aborted.
    RSI2Mod::ConnectionResult EndOfRun(bool failed, bool aborted);
    // Alarm grouping: true when a reason other than an alarm interrupted it.
    bool GroupAlarms(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest);
    // After the run: closes the queue, and reconnects for the alarms signalled meanwhile.
    void CheckPendingAfterRun(RSI2Mod::RSI2_Status status, RSI2Mod::PendingRequestQueue& pendingRequest);
    RSI2Mod::ConnectionResult ExecuteClockOnly(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                               RSI2Mod::ExecutionMode mode);
    // The attempts of a run with the lock held; returns (failed, aborted).
    std::pair<bool, bool> ExecuteAttempts(bool withNtp, UtilsCpp::Event& cancel,
                                          RSI2Mod::PendingRequestQueue& pendingRequest, RSI2Mod::ExecutionMode mode,
                                          const std::vector<std::string>& hosts, int& ticketModem, bool& routeOpen);
    void WriteWebLogHeader(RSI2Mod::ExecutionMode mode);
    uint32_t LockWaitFor(RSI2Mod::ExecutionMode mode) const;
    void TellScheduler(bool failed, RSI2Mod::ExecutionMode mode);
    void LogDisabled(const std::string& address, const std::string& login);
    // Sets the status; a failure to store it is logged and does not change the run.
    void SetStatusQuietly(RSI2Mod::RSI2_Status status);
    void SaveWebLogIfNeeded();
    // The network side of this run.
    ConnectionRoute Route() const;

    EngineTiming m_timing;
    bool m_lastAttempt = true;
    // The cancel event of the run in progress (DoExecute), for the route step's wait.
    UtilsCpp::Event* m_cancel = nullptr;
};

} // namespace Tolm2_RSI2Mod
