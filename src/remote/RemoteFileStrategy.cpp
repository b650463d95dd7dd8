#include "remote/RemoteFileStrategy.h"

#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/HttpClient.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/StringToNum.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/ServerUrl.h"
#include "remote/Tolm1CompliantConnectionStrategy.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/VornaConfigGroup.h"

namespace Tolm2_RSI2Mod {

void RequirePlainFileName(const GetRemoteFileConfig& config) {
    if (!U_FileNameIsPlain(config.m_fileName))
        throw UtilsCpp::InvalidArgumentException("Invalid argument : URL file name");
}

std::string RemoteFileBaseUrl(const GetRemoteFileConfig& config) {
    return ServerBaseUrl(config);
}

RemoteFileStrategy::RemoteFileStrategy(int logId, const std::string& concentratorId,
                                       std::shared_ptr<rsi::ServerConfig> serverConfig)
    : ConnectionStrategyImpl(logId, concentratorId, std::move(serverConfig), nullptr) {
    const auto tmp = std::dynamic_pointer_cast<GetRemoteFileConfig>(m_serverConfig);
    U_ASSERT(tmp);
}

RemoteFileStrategy::~RemoteFileStrategy() = default;

void RemoteFileStrategy::Init(unsigned id) {
    DoInit(id);
}

RSI2Mod::ConnectionResult RemoteFileStrategy::Execute(UtilsCpp::Event& cancel,
                                                      RSI2Mod::PendingRequestQueue& pendingRequest,
                                                      RSI2Mod::ExecutionMode mode) {
    auto atEnd = MarkRunInProgress(m_inProgress, pendingRequest);
    U_ASSERT(RSI2Mod::IsModeLikeOnRequest(mode));
    U_ASSERT(m_serverConfig && !m_serverConfig->isMqttBasedType() && m_serverConfig->isFileBasedType());
    return DoExecute(false, cancel, pendingRequest, mode, Tolm1CompliantConnectionStrategy::s_mutexExecutionForFtpLike);
}

unsigned short RemoteFileStrategy::CheckedPort(const GetRemoteFileConfig& config) const {
    const int64_t port = config.m_ftp.m_port;
    // A port that does not fit would silently reach another one.
    if (!UtilsCpp::IsNumberInRangeOf<uint16_t>(port)) {
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(config.m_ftp.m_port));
        throw UtilsCpp::InvalidArgumentException("Invalid port " + std::to_string(port));
    }
    return static_cast<unsigned short>(port);
}

std::unique_ptr<UtilsCpp::FtpClient>
RemoteFileStrategy::ConnectFtpClient(const GetRemoteFileConfig& config, const char* purpose, UtilsCpp::Event& cancel) {
    const std::string url = RemoteFileBaseUrl(config);
    U_LogNotice(m_logId, "Ftp client init to %s url=%s, port=%lld, login=%s ...\n", purpose, url.c_str(),
                static_cast<long long>(config.m_ftp.m_port), config.m_ftp.m_login.c_str());
    const unsigned short port = CheckedPort(config);
    auto client = std::make_unique<UtilsCpp::FtpClient>(url, config.m_ftp.m_login, config.m_ftp.m_password, port);
    U_LogNotice(m_logId, "Connect to server...\n");
    client->Connect(cancel);
    return client;
}

std::shared_ptr<void> RemoteFileStrategy::DisconnectOnExit(UtilsCpp::FtpClient& client, UtilsCpp::Event& cancel) {
    return UtilsCpp::MakeCleanerFromQuietFunction([this, &client, &cancel] {
        U_LogNotice(m_logId, "Disconnect from server...\n");
        (void)UtilsCpp::InvokeQuietly(m_logId, [&client, &cancel] { client.Disconnect(cancel); });
    });
}

std::unique_ptr<UtilsCpp::HttpClient> RemoteFileStrategy::InitHttpClient(const GetRemoteFileConfig& config,
                                                                         const char* purpose) {
    const std::string url = RemoteFileBaseUrl(config);
    U_LogNotice(m_logId, "Http client init to %s url=%s, port=%lld, login=%s ...\n", purpose, url.c_str(),
                static_cast<long long>(config.m_ftp.m_port), config.m_ftp.m_login.c_str());
    return MakeHttpClient(url, config.m_ftp.m_login, config.m_ftp.m_password, CheckedPort(config));
}

std::unique_ptr<UtilsCpp::HttpClient> RemoteFileStrategy::MakeHttpClient(const std::string& url,
                                                                         const std::string& login,
                                                                         const std::string& password,
                                                                         unsigned short port) {
    return MakeServerHttpClient(url, login, password, port);
}

std::shared_ptr<platform::FtpConnection> RemoteFileStrategy::MakeSiConnection(const GetRemoteFileConfig& config,
                                                                              UtilsCpp::FtpClient* ftpClient,
                                                                              UtilsCpp::HttpClient* httpClient,
                                                                              UtilsCpp::Event& cancel) {
    const std::shared_ptr<ConnectionStatusManagement>& status = m_status;
    U_ASSERT(status != nullptr);
    const int server = config.m_serverNumber;
    std::shared_ptr<platform::FtpConnection> connection;
    if (httpClient != nullptr)
        connection = std::make_shared<platform::HttpConnection>(server, status, httpClient, &cancel, m_serverConfig);
    else
        connection =
            std::make_shared<platform::ConcreteFtpConnection>(server, status, ftpClient, &cancel, m_serverConfig);
    connection->m_futureConfigGroup = std::make_shared<platform::VornaConfigGroup>();
    return connection;
}

} // namespace Tolm2_RSI2Mod
