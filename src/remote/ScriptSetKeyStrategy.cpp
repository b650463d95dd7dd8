#include "remote/ScriptSetKeyStrategy.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/ScriptKeyConfig.h"
#include "settings/FtpConnection.h"

namespace Tolm2_RSI2Mod {

namespace {

constexpr const char* kPurpose = "get script key file";

// Both length lines when both are wrong, so that one download tells everything.
bool CheckLengths(int logId, const ScriptKeyConfig& fetched) {
    bool right = true;
    if (fetched.m_key.size() != SCRIPT_KEY_HEX_DIGITS) {
        U_LogErr(logId, "Wrong script key size %zu", fetched.m_key.size());
        right = false;
    }
    if (fetched.m_iv.size() != SCRIPT_KEY_HEX_DIGITS) {
        U_LogErr(logId, "Wrong script iv size %zu", fetched.m_iv.size());
        right = false;
    }
    return right;
}

bool CheckDigits(int logId, const ScriptKeyConfig& fetched) {
    bool right = true;
    if (!fetched.IsKeyValid()) {
        U_LogErr(logId, "Wrong script key digits");
        right = false;
    }
    if (!fetched.IsIvValid()) {
        U_LogErr(logId, "Wrong script iv digits");
        right = false;
    }
    return right;
}

} // namespace

bool StoreFetchedScriptKey(int logId, const ScriptKeyConfig& fetched, const std::string& keyFile) {
    if (!CheckLengths(logId, fetched) || !CheckDigits(logId, fetched)) {
        U_LogErr(logId, "Script key file not saved: the previous one is kept\n");
        return false;
    }
    ScriptKeyConfig stored;
    stored.m_key = fetched.m_key;
    stored.m_iv = fetched.m_iv;
    if (stored.Store(keyFile) != 0)
        throw UtilsCpp::FileSystemException("Script key file not saved", EWIO);
    U_LogNotice(logId, "Script key file saved\n");
    return true;
}

ScriptSetKeyStrategy::ScriptSetKeyStrategy(int logId, const std::string& concentratorId,
                                           std::shared_ptr<rsi::ServerConfig> serverConfig)
    : RemoteFileStrategy(logId, concentratorId, std::move(serverConfig)) {}

void ScriptSetKeyStrategy::_ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue&,
                                                RSI2Mod::ExecutionMode) {
    U_ASSERT(m_serverConfig);
    U_LogNotice(m_logId, "Start ScriptSetKeyStrategy::_ExecuteAfterSyncNtp\n");
    const auto setKeyConfig = std::dynamic_pointer_cast<GetRemoteFileConfig>(m_serverConfig);
    U_ASSERT(setKeyConfig);
    if (!setKeyConfig)
        throw UtilsCpp::InvalidStateException("No description of the script key file to fetch");
    const GetRemoteFileConfig& config = *setKeyConfig;
    if (!config.isFtpType() && !config.isSftpType()) {
        U_ASSERT(false);
        // Nothing is fetched: the run must not read as a success.
        throw UtilsCpp::InvalidArgumentException("Script key source type " + config.m_serverType + " not supported");
    }
    RequirePlainFileName(config);

    std::unique_ptr<UtilsCpp::FtpClient> client = ConnectFtpClient(config, kPurpose, cancel);
    const std::shared_ptr<void> disconnect = DisconnectOnExit(*client, cancel);
    const std::shared_ptr<platform::FtpConnection> connection = MakeSiConnection(config, client.get(), nullptr, cancel);
    const auto& remoteConfig = connection->m_futureConfigGroup;
    U_ASSERT(remoteConfig);

    U_LogNotice(m_logId, "Get script key file ...\n");
    const std::string localDir = connection->getTmpInDir();
    connection->getBinaryFile(config.m_ftp.m_dir_bin, localDir, config.m_fileName);
    const std::string localFilename = localDir + "/" + config.m_fileName;
    // The copy holds the key: it does not stay in the inbound folder once read.
    const std::shared_ptr<void> remover = UtilsCpp::MakeFileRemover(localFilename, false);
    U_ASSERT(U_FileExists(localFilename.c_str()));

    ScriptKeyConfig fetched;
    (void)fetched.ReadFetchedFile(localFilename); // an unreadable record leaves empty values, refused below
    if (!StoreFetchedScriptKey(m_logId, fetched, SCRIPT_KEY_FILE))
        throw UtilsCpp::InvalidArgumentException("Wrong script key file " + config.m_fileName);
}

} // namespace Tolm2_RSI2Mod
