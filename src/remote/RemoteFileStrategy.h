// What the firmware download and the script-key download share: one run that fetches one file
// described by a GetRemoteFileConfig from an FTP, SFTP, HTTP or HTTPS source, over the connection
// engine (the file-exchange family's lock, the route of the configured interface, a second
// attempt after a failure, the status), without clock synchronisation and without a web log.
// Each strategy adds only its transfer step (the engine's _ExecuteAfterSyncNtp).
//
// Ownership: one object per run, built by the connection factory and destroyed through
// RSI2Mod::ConnectionStrategy. The clients a transfer step makes live for that step only.
//
// Threads: Init, Execute and the hooks run on the connection's executor thread; InProgress may be
// asked from any thread; the cancel event may be set from any thread and is watched by the FTP
// connect and by every transfer.
#pragma once

#include "remote/ConnectionStrategy.h"
#include "remote/ConnectionStrategyImpl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace UtilsCpp {
class Event;
class FtpClient;
class HttpClient;
} // namespace UtilsCpp

namespace platform {
class FtpConnection;
class VornaConfigGroup;
} // namespace platform

namespace Tolm2_RSI2Mod {

class GetRemoteFileConfig;

class RemoteFileStrategy : public RSI2Mod::ConnectionStrategy, protected ConnectionStrategyImpl {
public:
    ~RemoteFileStrategy() override;

    void Init(unsigned id) override;
    // The engine's run under the file-exchange lock, without clock synchronisation; on every way
    // out the requests still queued are dropped. Success when the transfer step ended normally,
    // failure after two failed attempts or when the lock could not be had, aborted on a cancel.
    RSI2Mod::ConnectionResult Execute(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                      RSI2Mod::ExecutionMode mode) override;
    bool InProgress() override { return m_inProgress; }

protected:
    // A configuration that is not a GetRemoteFileConfig is asserted (the factory builds these
    // strategies only for one); the transfer step then fails.
    RemoteFileStrategy(int logId, const std::string& concentratorId, std::shared_ptr<rsi::ServerConfig> serverConfig);

    void _ExecuteBeforeConnect() override {}
    void _ExecuteAfterDisconnect() override {}
    void _SaveWebLogForLater() override {}

    // The client of an FTP or SFTP source, connected (interruptibly). The notice "Ftp client init
    // to <purpose> url=..." names the URL, the port and the login, never the password. Throws
    // UtilsCpp::InvalidArgumentException for a port beyond 16 bits, the client's exceptions
    // (UtilsCpp::CanceledException on a cancel) otherwise.
    std::unique_ptr<UtilsCpp::FtpClient> ConnectFtpClient(const GetRemoteFileConfig& config, const char* purpose,
                                                          UtilsCpp::Event& cancel);
    // Disconnects the client when released, after the notice "Disconnect from server..." (the wait
    // for the goodbye ends on `cancel`); a failure is only logged.
    std::shared_ptr<void> DisconnectOnExit(UtilsCpp::FtpClient& client, UtilsCpp::Event& cancel);
    // The client of an HTTP or HTTPS source (no session to open), after the notice "Http client
    // init to <purpose> url=...". The same refusals.
    std::unique_ptr<UtilsCpp::HttpClient> InitHttpClient(const GetRemoteFileConfig& config, const char* purpose);
    // The file connection over one of the clients (the other null), with a fresh settings group
    // of defaults as its remote group, the connection's status log and the cancel event.
    std::shared_ptr<platform::FtpConnection> MakeSiConnection(const GetRemoteFileConfig& config,
                                                              UtilsCpp::FtpClient* ftpClient,
                                                              UtilsCpp::HttpClient* httpClient,
                                                              UtilsCpp::Event& cancel);

    // The client of an HTTP or HTTPS source, verifying the server's certificate and host name. A
    // seam for tests that must trust their own certificate authority.
    virtual std::unique_ptr<UtilsCpp::HttpClient> MakeHttpClient(const std::string& url, const std::string& login,
                                                                 const std::string& password, unsigned short port);

private:
    // The port as the clients take it; UtilsCpp::InvalidArgumentException beyond 16 bits.
    unsigned short CheckedPort(const GetRemoteFileConfig& config) const;

    std::atomic<bool> m_inProgress{false};
};

// The file name of the record becomes a local path: anything but a plain name is refused with
// UtilsCpp::InvalidArgumentException "Invalid argument : URL file name" before any transfer.
void RequirePlainFileName(const GetRemoteFileConfig& config);

// "<scheme>://<address>" of the record, an IPv6 address in brackets.
std::string RemoteFileBaseUrl(const GetRemoteFileConfig& config);

} // namespace Tolm2_RSI2Mod
