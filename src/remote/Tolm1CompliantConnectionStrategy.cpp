// The steps of the file-exchange strategy and the client and transport of its server. The log
// upload steps are in Tolm1LogUpload.cpp.
#include "remote/Tolm1CompliantConnectionStrategy.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/HttpClient.h"
#include "foundation/utils/StringToNum.h"
#include "gateway/System.h"
#include "gateway/WebService.h"
#include "platform/Vorna.h"
#include "remote/InterfaceTexts.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/SDCardConnection.h"
#include "settings/ServerConfig.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Tolm2_RSI2Mod {

const char* const MSG_INTERRUPTION_REQUESTED = "Interruption requested for connection";
bool webServiceActionVersionSent = false;

std::recursive_timed_mutex Tolm1CompliantConnectionStrategy::s_mutexExecutionForFtpLike;

namespace {

// Levels of the connection's status log (syslog numbering).
constexpr int kWarning = 4;
constexpr int kNotice = 5;

// The code of a process that could not be started for want of memory: from then on the board
// cannot run the programs the exchange needs, and only a restart helps.
constexpr int kNoMoreProcess = 12;

// The uploads of a transport that did not complete. The data and alarm steps keep a file that
// did not reach the server for the next connection and carry on without an error; this count
// tells the strategy that the step left something behind.
class PutFailures {
public:
    virtual ~PutFailures() = default;
    unsigned m_failedPuts = 0;
};

template <class Transport> class CountingTransport : public Transport, public PutFailures {
public:
    using Transport::Transport;

protected:
    bool doPreparePutFile(std::string_view remoteFilePath) override {
        try {
            return Transport::doPreparePutFile(remoteFilePath);
        } catch (...) {
            ++m_failedPuts;
            throw;
        }
    }
    void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) override {
        try {
            Transport::doPutFile(localFilePath, remoteFilePath);
        } catch (...) {
            ++m_failedPuts;
            throw;
        }
    }
};

unsigned FailedPuts(const std::shared_ptr<platform::FtpConnection>& transport) {
    const auto* counting = dynamic_cast<const PutFailures*>(transport.get());
    return counting != nullptr ? counting->m_failedPuts : 0;
}

// Runs a step that keeps undelivered files, and fails when one of its uploads did not complete.
template <class F> void RequireEveryUpload(const std::shared_ptr<platform::FtpConnection>& transport, F&& step) {
    const unsigned before = FailedPuts(transport);
    step();
    const unsigned failed = FailedPuts(transport) - before;
    if (failed != 0)
        throw UtilsCpp::IOException(std::to_string(failed) + " file(s) not delivered, kept for the next connection",
                                    EWIO);
}

} // namespace

Tolm1CompliantConnectionStrategy::Tolm1CompliantConnectionStrategy(int logId, const std::string& concentratorId,
                                                                   std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                                   std::shared_ptr<Http::WebService> webLog)
    : ConnectionStrategyImpl(logId, concentratorId, std::move(serverConfig), webLog), m_webLogService(webLog) {}

Tolm1CompliantConnectionStrategy::~Tolm1CompliantConnectionStrategy() = default;

// ---- Steps of a reason ----------------------------------------------------------------------------

Tolm1CompliantConnectionStrategy::ExecuteSteps
Tolm1CompliantConnectionStrategy::ExecuteSteps::Without(const ExecuteSteps& done) const {
    ExecuteSteps left = *this;
    left.sendData = sendData && !done.sendData;
    left.sendAlarms = sendAlarms && !done.sendAlarms;
    left.manageCommands = manageCommands && !done.manageCommands;
    left.manageConfiguration = manageConfiguration && !done.manageConfiguration;
    left.manageScripts = manageScripts && !done.manageScripts;
    left.sendLogs = sendLogs && !done.sendLogs;
    left.sendWebLog = sendWebLog && !done.sendWebLog;
    return left;
}

Tolm1CompliantConnectionStrategy::ExecuteSteps
Tolm1CompliantConnectionStrategy::_GetExecuteSteps(RSI2Mod::ExecutionMode mode) const {
    ExecuteSteps steps;
    steps.sendWebLog = true;
    if (mode == RSI2Mod::ON_ALARM) {
        steps.sendData = true;
        steps.sendAlarms = true;
        return steps;
    }
    if (RSI2Mod::IsModeNtp(mode)) {
        // The engine runs these on its clock-only path; only this flag matters there.
        steps.syncClock = true;
        return steps;
    }
    // On schedule, on request, the schedule's retry and any value outside the reasons.
    steps.syncClock = true;
    steps.sendData = true;
    steps.sendAlarms = true;
    steps.manageCommands = true;
    steps.manageConfiguration = true;
    steps.manageScripts = true;
    steps.sendLogs = true;
    if (!RSI2Mod::IsModeLikeOnRequest(mode) && !(m_serverConfig && m_serverConfig->m_ftp.m_dump_logs))
        steps.sendLogs = false;
    return steps;
}

Tolm1CompliantConnectionStrategy::ExecuteSteps
Tolm1CompliantConnectionStrategyBackup::_GetExecuteSteps(RSI2Mod::ExecutionMode mode) const {
    ExecuteSteps steps = Tolm1CompliantConnectionStrategy::_GetExecuteSteps(mode);
    // Commands are the first server's; scripts follow both servers at every run.
    steps.manageScripts = true;
    steps.manageCommands = false;
    return steps;
}

// ---- Init and Execute -----------------------------------------------------------------------------

void Tolm1CompliantConnectionStrategy::Init(unsigned id) {
    DoInit(id);
    ClientInit(id);
}

RSI2Mod::ConnectionResult Tolm1CompliantConnectionStrategy::Execute(UtilsCpp::Event& cancel,
                                                                    RSI2Mod::PendingRequestQueue& pendingRequest,
                                                                    RSI2Mod::ExecutionMode mode) {
    auto atEnd = MarkRunInProgress(m_inProgress, pendingRequest, [this] {
        U_ASSERT(!m_serverConfig || m_serverConfig->isSDCardInterface() || m_ftpClient || m_httpClient);
        m_ftpClient.reset();
        m_httpClient.reset();
    });

    const ExecuteSteps steps = _GetExecuteSteps(mode);
    U_ASSERT(steps.IsAnyStepEnabled());
    U_ASSERT(m_serverConfig && !m_serverConfig->isMqttBasedType() && m_serverConfig->isFileBasedType());
    return DoExecute(steps.syncClock, cancel, pendingRequest, mode, s_mutexExecutionForFtpLike);
}

// ---- Engine hooks ---------------------------------------------------------------------------------

void Tolm1CompliantConnectionStrategy::_ExecuteBeforeConnect() {
    platform::Vorna::getConcreteInstance()->ftpV1CreateDataFiles(m_serverConfig);
}

void Tolm1CompliantConnectionStrategy::_ExecuteAfterSyncNtp(UtilsCpp::Event& cancel,
                                                            RSI2Mod::PendingRequestQueue& pendingRequest,
                                                            RSI2Mod::ExecutionMode mode) {
    const bool sdCard = platform::SDCardConnection::isSDCardConfigured(m_serverConfig);
    const ExecuteSteps all = _GetExecuteSteps(mode);
    if (!all.NeedsTransport())
        return;
    // A second attempt repeats only what the first did not deliver.
    const ExecuteSteps steps = all.Without(m_stepsDone);
    if (m_stepsDone.Any())
        U_LogNotice(m_logId, "Connection %u: the steps done by the previous attempt are not repeated\n",
                    m_connectionId);
    UtilsCpp::Cancel token(cancel, MSG_INTERRUPTION_REQUESTED);
    m_transferFailed = false;

    // Declared before the transport, so that on the way out the transport goes first (for the SD
    // card: the card is unmounted) and the session is closed after it.
    std::shared_ptr<void> disconnect;
    std::shared_ptr<platform::FtpConnection> transport;
    if (sdCard) {
        transport = std::make_shared<CountingTransport<platform::SDCardConnection>>(
            static_cast<int>(m_connectionId) - 1, m_status, &cancel, m_serverConfig);
    } else {
        LogConnectionInProgress();
        try {
            ConnectToServer(cancel);
        } catch (const UtilsCpp::CanceledException&) {
            m_status->log("Connection interrupted", kNotice);
            throw;
        }
        disconnect = UtilsCpp::MakeCleanerFromQuietFunction([this, &cancel] { DisconnectFromServer(cancel); });
        transport = MakeSiConnection(&cancel);
    }

    platform::Vorna* vorna = platform::Vorna::getConcreteInstance();
    if (!webServiceActionVersionSent &&
        vorna->WebServicesSendUrl(platform::WebServices::WEB_SERVICES_ACTION_VERSION, transport, ""))
        webServiceActionVersionSent = true;

    ExchangeSteps(steps, transport, cancel, token, pendingRequest, mode);

    // The data and alarms that did not reach the server stay on disk; the run must not read as a
    // success, so that a scheduled run is retried and the user sees the failure.
    if (m_transferFailed)
        throw UtilsCpp::IOException("Sending data or alarms failed", EWIO);
}

void Tolm1CompliantConnectionStrategy::_ExecuteAfterDisconnect() {
    if (m_zombieScripts) {
        U_LogWarning(m_logId, "We have zombie scripts ! Restart app to escape contamination\n");
        U_ASSERT(m_status);
        if (m_status)
            m_status->log("Issue with script replacement. Restart app...", kNotice);
        RestartAppNotBlocking("requested because of zombie scripts");
    }
    if (m_noMoreProcessRunnable) {
        U_LogWarning(m_logId, "No more process runnable ! Restart app\n");
        U_ASSERT(m_status);
        if (m_status)
            m_status->log("Issue with running process. Restart app...", kNotice);
        RestartAppNotBlocking("requested because no more process can be run. Redmine #2979");
    }
}

// ---- The exchange ---------------------------------------------------------------------------------

template <class F>
bool Tolm1CompliantConnectionStrategy::Guarded(F&& step, const char* interrupted, int interruptedLevel,
                                               const char* failed, const char* warning) {
    try {
        step();
        return true;
    } catch (const UtilsCpp::CanceledException&) {
        m_status->log(interrupted, interruptedLevel);
        throw;
    } catch (const std::exception& e) {
        const auto* process = dynamic_cast<const UtilsCpp::ProcessException*>(&e);
        if (process != nullptr && process->GetCode() == kNoMoreProcess)
            m_noMoreProcessRunnable = true;
        m_status->log(failed, kWarning);
        U_LogWarning(m_logId, "%s : %s\n", warning, e.what());
        return false;
    }
}

void Tolm1CompliantConnectionStrategy::ExchangeSteps(const ExecuteSteps& steps,
                                                     std::shared_ptr<platform::FtpConnection> transport,
                                                     UtilsCpp::Event& cancel, UtilsCpp::Cancel& token,
                                                     RSI2Mod::PendingRequestQueue& pendingRequest,
                                                     RSI2Mod::ExecutionMode mode) {
    platform::Vorna* vorna = platform::Vorna::getConcreteInstance();
    if (steps.sendAlarms) {
        bool sent = Guarded(
            [&] {
                // The alarms grouped since the engine's grouping go in the same alarm file.
                PendingCount counts = ClearAndCount(pendingRequest);
                U_ASSERT(pendingRequest.IsEmpty());
                U_LogNotice(m_logId, "Yet %u alarms grouped\n", counts.alarms);
                RequireEveryUpload(transport, [&] { vorna->ftpV1Alarms(transport); });
            },
            "Sending alarms interrupted.", kWarning, "Sending alarms failed.", "Exception sending alarms");
        m_transferFailed |= !sent;
        m_stepsDone.sendAlarms = sent;
    }
    if (steps.manageCommands) {
        U_ASSERT(transport);
        U_ASSERT(transport->m_statusManagement != nullptr);
        Guarded(
            [&] {
                m_status->log("Command management...", kNotice);
                vorna->ftpV1Commands(transport, token);
                U_LogNotice(m_logId, "Command management -> done\n");
            },
            "Command management interrupted.", kWarning, "Command management failed.",
            "Exception during command management");
        // The acknowledgements go also when the commands failed: those of earlier runs wait.
        Guarded(
            [&] {
                m_status->log("Command ack management...", kNotice);
                vorna->ftpV1Acks(transport, token);
                U_LogNotice(m_logId, "Command ack management -> done\n");
            },
            "Command ack management interrupted.", kNotice, "Command ack management failed.",
            "Exception during command ack management");
        // Once fetched, a command file may already have run: it is never fetched again in this
        // run, even when a part of the step failed.
        m_stepsDone.manageCommands = true;
    }
    if (steps.sendData) {
        // One file the server refuses holds back nothing and fails nothing; files kept back by a
        // lost link fail the step.
        bool sent = Guarded(
            [&] {
                if (!vorna->ftpV1Data(transport))
                    throw UtilsCpp::IOException("Data files not delivered, kept for the next connection", EWIO);
            },
            "Sending data interrupted.", kNotice, "Sending data failed.", "Exception sending data");
        m_transferFailed |= !sent;
        m_stepsDone.sendData = sent;
    }
    if (steps.manageConfiguration) {
        Guarded(
            [&] {
                platform::ConfigManager* configManager = platform::ConfigManager::getConcreteInstance();
                // Without a backup a received configuration could not be rolled back.
                if (!configManager->createBackupFiles())
                    throw UtilsCpp::IOException("Configuration backup failed", EWIO);
                // The archive's minute starts when the step ends, failed or not: what the step
                // applied before it failed is protected as long as what a whole step applies,
                // and no longer, or a later crash would undo settings run with since.
                auto dated = UtilsCpp::MakeCleaner(m_logId, [configManager] { configManager->delayDeleteBackupFiles(); });
                // What this thread saves now came from the server: the archive is there to undo it.
                platform::ConfigManager::ServerSettingsScope received;
                vorna->ftpV1Config(transport, mode);
            },
            "Configuration management interrupted.", kNotice, "Configuration management failed.",
            "Exception during configuration management");
        // What a failed step had applied already stays applied: the next connection takes it up.
        m_stepsDone.manageConfiguration = true;
    }
    if (steps.manageScripts) {
        U_ASSERT(transport);
        Guarded(
            [&] {
                bool zombie = false;
                platform::ConfigManager::ServerSettingsScope received;
                vorna->ftpV1Scripts(transport, &zombie, token);
                if (zombie)
                    m_zombieScripts = true;
            },
            "Script management interrupted.", kNotice, "Script management failed.",
            "Exception during script management");
        m_stepsDone.manageScripts = true;
    }
    ConfigurationSummary(transport);
    if (steps.sendLogs) {
        Guarded([&] { SendLog(*transport, cancel); }, "Sending log interrupted.", kNotice, "Sending log failed.",
                "Exception sending log");
        m_stepsDone.sendLogs = true;
    }
    if (steps.sendWebLog) {
        // The web log holds every line of the run: sent now, the next attempt would send them
        // again. It goes with the attempt that ends the run, or waits for the next connection.
        if (m_transferFailed && !IsLastAttempt()) {
            U_LogNotice(m_logId, "Web log kept for the next attempt\n");
            return;
        }
        Guarded([&] { SendWebLog(transport, cancel); }, "Sending weblog interrupted.", kNotice,
                "Sending weblog failed.", "Exception sending weblog");
        m_stepsDone.sendWebLog = true;
    }
}

void Tolm1CompliantConnectionStrategy::ConfigurationSummary(std::shared_ptr<platform::FtpConnection> transport) {
    using WS = platform::WebServices;
    // In the order the reports are made.
    const std::array<WS::e_webServicesAction, 4> actions{
        WS::WEB_SERVICES_ACTION_UPLOADGLOBAL, WS::WEB_SERVICES_ACTION_CONFIGGLOBAL, WS::WEB_SERVICES_ACTION_UPLOADDEF,
        WS::WEB_SERVICES_ACTION_CONFIGDEF};
    std::array<std::string, 4> lists;
    bool first = true;
    for (const auto& [name, result] : transport->m_configCheckResults) {
        if (!result || result->action == platform::ConfigCheckResult::NO_ACTION)
            continue;
        if (first)
            m_status->log("Configuration file summary:", kNotice);
        first = false;
        const bool fetched = result->action == platform::ConfigCheckResult::GET_REMOTE;
        m_status->log(name + ": Action=" + (fetched ? "Get remote file" : "Send local file") +
                          ". Result=" + (result->success ? "Success" : "Failure"),
                      kNotice);
        // A definition file is a device template, a TIC or an I/O definition.
        const bool definition = result->fileType == 2;
        std::string& list = lists[(fetched ? 1 : 0) + (definition ? 2 : 0)];
        if (!list.empty())
            list += ";";
        list += name;
    }
    platform::Vorna* vorna = platform::Vorna::getConcreteInstance();
    for (size_t i = 0; i < actions.size(); ++i) {
        if (!lists[i].empty())
            (void)vorna->WebServicesSendUrl(actions[i], transport, lists[i]); // the report logs its own failure
    }
}

void Tolm1CompliantConnectionStrategy::LogConnectionInProgress() {
    const auto& ftp = m_serverConfig->m_ftp;
    const std::string& type = m_serverConfig->m_serverType;
    if (m_webLogService)
        m_webLogService->logWeb(ZX_RSI_MSG_CONNECTION_INPROGRESS, type, ftp.m_address, ftp.m_login);
    const std::string text = InterfaceTexts::getInstance()->getTextForLog(ZX_RSI_MSG_CONNECTION_INPROGRESS,
                                                                          {type, ftp.m_address, ftp.m_login});
    U_LogNotice(m_logId, "%s\n", text.c_str());
}

// ---- Client and transport -------------------------------------------------------------------------

void Tolm1CompliantConnectionStrategy::ClientInit(unsigned id) {
    U_ASSERT(m_serverConfig);
    if (!m_serverConfig)
        throw UtilsCpp::IOException("Client init failed", EWINVAL);
    U_ASSERT(m_serverConfig->isFileBasedType());
    const auto& ftp = m_serverConfig->m_ftp;
    const std::string url = ServerBaseUrl(*m_serverConfig);
    if (m_serverConfig->isSDCardInterface()) {
        U_LogNotice(m_logId, "Client init id=%u, sdcard\n", id);
        return;
    }
    // The password is never written anywhere.
    U_LogNotice(m_logId, "Client init id=%u, url=%s, port=%lld, login=%s ...\n", id, url.c_str(),
                static_cast<long long>(ftp.m_port), ftp.m_login.c_str());
    // A port that does not fit would silently reach another one.
    if (!UtilsCpp::IsNumberInRangeOf<uint16_t>(ftp.m_port)) {
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(m_serverConfig->m_ftp.m_port));
        throw UtilsCpp::IOException("Client init failed", EWRANGE);
    }
    const auto port = static_cast<unsigned short>(ftp.m_port);
    try {
        if (m_serverConfig->isWebDavType()) {
            m_httpClient = MakeHttpClient(url, ftp.m_login, ftp.m_password, port);
        } else {
            m_ftpClient = std::make_unique<UtilsCpp::FtpClient>(url, ftp.m_login, ftp.m_password, port);
            // Unless disabled, a file goes under a temporary name and is renamed once complete,
            // so a broken transfer never leaves a partial file under the final name.
            m_ftpClient->SetSkipTmpFile(ftp.m_two_steps_disabled);
        }
        U_LogNotice(m_logId, "Client init success\n");
    } catch (const UtilsCpp::IOException& e) {
        throw UtilsCpp::IOException("Client init failed", e.GetCode());
    }
}

std::unique_ptr<UtilsCpp::HttpClient> Tolm1CompliantConnectionStrategy::MakeHttpClient(const std::string& url,
                                                                                       const std::string& login,
                                                                                       const std::string& password,
                                                                                       unsigned short port) {
    return MakeServerHttpClient(url, login, password, port);
}

void Tolm1CompliantConnectionStrategy::ConnectToServer(UtilsCpp::Event& cancel) {
    if (m_ftpClient) {
        m_ftpClient->Connect(cancel);
        return;
    }
    // HTTP has no session of its own to open.
    U_ASSERT(m_httpClient);
}

void Tolm1CompliantConnectionStrategy::DisconnectFromServer(UtilsCpp::Event& cancel) {
    if (!m_ftpClient)
        return;
    const std::string& address = m_serverConfig->m_ftp.m_address;
    try {
        // A run being stopped does not wait for the server's goodbye.
        m_ftpClient->Disconnect(cancel);
        U_LogNotice(m_logId, "FTP disconnect from %s\n", address.c_str());
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "FTP disconnect from %s error %s\n", address.c_str(), e.what());
    }
}

std::shared_ptr<platform::FtpConnection>
Tolm1CompliantConnectionStrategy::MakeSiConnection(UtilsCpp::Event* cancel) const {
    const int server = static_cast<int>(m_connectionId) - 1;
    if (m_httpClient)
        return std::make_shared<CountingTransport<platform::HttpConnection>>(server, m_status, m_httpClient.get(),
                                                                             cancel, m_serverConfig);
    U_ASSERT(m_ftpClient);
    return std::make_shared<CountingTransport<platform::ConcreteFtpConnection>>(server, m_status, m_ftpClient.get(),
                                                                                cancel, m_serverConfig);
}

} // namespace Tolm2_RSI2Mod
