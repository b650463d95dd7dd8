// The connection strategy of a file server (FTP, SFTP, WebDAV or the SD card) that exchanges files
// in the previous generation's layout: data, alarms, commands and their acknowledgements,
// configuration, scripts, the log archive and the connection's web log. The engine runs the
// connection (alarm grouping, the family lock, the route, the clock, two attempts, the status);
// this class gives it the steps a connection reason selects and the hooks around the route:
//
//   before the route     the central module builds the server's transfer files;
//   after the clock      the transport is opened and the steps run in a fixed order, each one
//                        guarded: a failure is logged and the next step runs, a cancel ends the
//                        attempt; a failed data or alarm step fails the attempt (its files stay),
//                        and the engine's next attempt repeats only the data and alarm steps
//                        that did not deliver: a step that ran is never run again in the same
//                        run, so no command file is executed, no configuration applied and no
//                        log sent twice. The web log goes once per run, with the attempt that
//                        ends it: a failing attempt that another will follow keeps it;
//   after the route      an application restart is asked for when a step left a script thread
//                        running or could no longer start a process;
//   at the end           an undelivered web log waits in "./data/log1" or "./data/log2" for the
//                        next connection of that server.
//
// Ownership: one object per run, built by the connection factory, destroyed through
// RSI2Mod::ConnectionStrategy. The clients made by Init live until the end of Execute; the
// transport of an attempt only borrows them.
//
// Threads: Init, Execute and every hook run on the connection's executor thread, and the steps
// run under the lock of the file-exchange family (s_mutexExecutionForFtpLike), which the firmware
// and script-key downloads share; InProgress may be called from any thread.
#pragma once

#include "remote/ConnectionStrategy.h"
#include "remote/ConnectionStrategyImpl.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace UtilsCpp {
class Cancel;
class Event;
class FtpClient;
class HttpClient;
} // namespace UtilsCpp

namespace platform {
class FtpConnection;
}

namespace sidata {
class DataOutWebLog;
}

namespace Tolm2_RSI2Mod {

// The message of the cancellation token handed to the steps.
extern const char* const MSG_INTERRUPTION_REQUESTED;

// Set once the version report of the web services was delivered, by whichever server; never
// cleared, so the report is made once per process life. Read and written under
// Tolm1CompliantConnectionStrategy::s_mutexExecutionForFtpLike only.
extern bool webServiceActionVersionSent;

// The path of a new log archive "<directory><prefix>yymmdd_hhmmss.tar.gz" (local time) that does
// not exist yet: a taken name moves the time stamp on by one second until a free one is found.
std::string _MakeUniqueLogFilePath(const std::string& directory, const std::string& prefix);

class Tolm1CompliantConnectionStrategy : public RSI2Mod::ConnectionStrategy, protected ConnectionStrategyImpl {
public:
    // The steps of one run.
    struct ExecuteSteps {
        bool syncClock = false;
        bool sendData = false;
        bool sendAlarms = false;
        bool manageCommands = false;
        bool manageConfiguration = false;
        bool manageScripts = false;
        bool sendLogs = false;
        bool sendWebLog = false;

        // Any step but the web log.
        bool IsAnyStepEnabled() const {
            return syncClock || sendData || sendAlarms || manageCommands || manageConfiguration || manageScripts ||
                   sendLogs;
        }
        // A step that needs the transport.
        bool NeedsTransport() const {
            return sendData || sendAlarms || manageCommands || manageConfiguration || manageScripts || sendLogs;
        }
        // These steps without those of `done`.
        ExecuteSteps Without(const ExecuteSteps& done) const;
        bool Any() const { return IsAnyStepEnabled() || sendWebLog; }
    };

    // The lock of the file-exchange family: both servers' runs, the firmware and the script-key
    // downloads.
    static std::recursive_timed_mutex s_mutexExecutionForFtpLike;

    // Throws as the engine's constructor does (an empty concentrator identifier).
    Tolm1CompliantConnectionStrategy(int logId, const std::string& concentratorId,
                                     std::shared_ptr<rsi::ServerConfig> serverConfig,
                                     std::shared_ptr<Http::WebService> webLog);
    ~Tolm1CompliantConnectionStrategy() override;

    // Makes the client of an FTP, SFTP or WebDAV server (none for the SD card).
    // UtilsCpp::IOException "Client init failed" with the code of the failure.
    void Init(unsigned id) override;
    RSI2Mod::ConnectionResult Execute(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                      RSI2Mod::ExecutionMode mode) override;
    bool InProgress() override { return m_inProgress; }

    // The steps of a reason for the first server.
    virtual ExecuteSteps _GetExecuteSteps(RSI2Mod::ExecutionMode mode) const;

protected:
    // ---- Engine hooks ----
    // The exchange of one attempt.
    void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                              RSI2Mod::ExecutionMode mode) override;
    void _ExecuteBeforeConnect() override;
    void _ExecuteAfterDisconnect() override;
    // Never throws.
    void _SaveWebLogForLater() override;

    // ---- Client and transport ----
    void ClientInit(unsigned id);
    void ConnectToServer(UtilsCpp::Event& cancel);
    // Never throws.
    void DisconnectFromServer(UtilsCpp::Event& cancel);
    std::shared_ptr<platform::FtpConnection> MakeSiConnection(UtilsCpp::Event* cancel) const;
    // The client of a WebDAV server, verifying the server's certificate and host name. A seam for
    // tests that must trust their own certificate authority.
    virtual std::unique_ptr<UtilsCpp::HttpClient> MakeHttpClient(const std::string& url, const std::string& login,
                                                                 const std::string& password, unsigned short port);

    // ---- Log upload ----
    // The archive of the log directory, put into the server's log directory. Throws
    // UtilsCpp::InvalidStateException when no archive could be made, UtilsCpp::CanceledException
    // when cancelled, UtilsCpp::IOException "Cannot send log file <name>" on an upload failure.
    void SendLog(platform::FtpConnection& transport, UtilsCpp::Event& cancel);
    // This run's web log joined with those kept from earlier runs, put as one file; the kept files
    // are deleted once delivered. Throws as SendLog.
    void SendWebLog(std::shared_ptr<platform::FtpConnection> transport, UtilsCpp::Event& cancel);
    // Writes this run's web log as a gzip file of the transport's outbound directory; non-zero
    // when a file object was made (the server is enabled and file-based).
    int SaveWebLog(std::shared_ptr<platform::FtpConnection> transport, std::shared_ptr<sidata::DataOutWebLog>& out);

private:
    // Runs one guarded step: a cancel is logged with `interrupted` and thrown on; any other failure
    // is logged with `failed` and the warning, and false is returned.
    template <class F>
    bool Guarded(F&& step, const char* interrupted, int interruptedLevel, const char* failed, const char* warning);
    void ExchangeSteps(const ExecuteSteps& steps, std::shared_ptr<platform::FtpConnection> transport,
                       UtilsCpp::Event& cancel, UtilsCpp::Cancel& token, RSI2Mod::PendingRequestQueue& pendingRequest,
                       RSI2Mod::ExecutionMode mode);
    void ConfigurationSummary(std::shared_ptr<platform::FtpConnection> transport);
    // "Connection to <type> server <address>:<login> in progress..." (no password).
    void LogConnectionInProgress();
    // The web log's lines as (date, message); none without a web log.
    std::list<std::pair<std::string, std::string>> WebLogLines() const;
    // "./data/log1" for connection 1, "./data/log2" otherwise.
    std::string WaitingWebLogDir() const;
    std::string TmpOutDir() const;

    // The run's web log (the engine's status object writes to it too); may be empty.
    std::shared_ptr<Http::WebService> m_webLogService;
    std::atomic<bool> m_inProgress{false};
    std::unique_ptr<UtilsCpp::FtpClient> m_ftpClient;
    std::unique_ptr<UtilsCpp::HttpClient> m_httpClient;
    bool m_zombieScripts = false;
    bool m_noMoreProcessRunnable = false;
    // A data or alarm step of this attempt failed: the attempt ends as failed.
    bool m_transferFailed = false;
    // The steps an earlier attempt of this run has carried out (data and alarms only once
    // delivered): a later attempt runs none of them again.
    ExecuteSteps m_stepsDone;
};

// The strategy of the second server: no commands, scripts in every run.
class Tolm1CompliantConnectionStrategyBackup : public Tolm1CompliantConnectionStrategy {
public:
    using Tolm1CompliantConnectionStrategy::Tolm1CompliantConnectionStrategy;

    ExecuteSteps _GetExecuteSteps(RSI2Mod::ExecutionMode mode) const override;
};

} // namespace Tolm2_RSI2Mod
