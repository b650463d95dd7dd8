#include "remote/UpdateFirmwareStrategy.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/HttpClient.h"
#include "remote/GetRemoteFileConfig.h"
#include "settings/ConfigManager.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/VornaConfigGroup.h"

namespace Tolm2_RSI2Mod {

namespace {

constexpr const char* kPurpose = "update firmware";

// The configuration manager's firmware check, forced: the download, the MD5 check and the move
// into the inbox.
void checkUpgrade(int logId, const std::shared_ptr<platform::FtpConnection>& connection) {
    const std::string& fileName = connection->m_futureConfigGroup->m_firmwareUpdateConfig->m_fileName;
    U_LogNotice(logId, "Get new firmware %s...\n", fileName.c_str());
    platform::ConfigManager::getConcreteInstance()->checkUpgrade(connection, true);
    U_LogNotice(logId, "Get new firmware -> done\n");
}

// The firmware record of the connection's fresh settings group names the package to fetch.
void NameFirmware(platform::FtpConnection& connection, const GetRemoteFileConfig& config) {
    platform::FirmwareUpdateConfig& firmware = *connection.m_futureConfigGroup->m_firmwareUpdateConfig;
    firmware.m_fileName = config.m_fileName;
    firmware.m_checkSum = config.m_checkSum;
}

} // namespace

UpdateFirmwareStrategy::UpdateFirmwareStrategy(int logId, const std::string& concentratorId,
                                               std::shared_ptr<rsi::ServerConfig> serverConfig)
    : RemoteFileStrategy(logId, concentratorId, std::move(serverConfig)) {}

void UpdateFirmwareStrategy::_ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue&,
                                                  RSI2Mod::ExecutionMode) {
    U_ASSERT(m_serverConfig);
    const auto updateFirmwareConfig = std::dynamic_pointer_cast<GetRemoteFileConfig>(m_serverConfig);
    U_ASSERT(updateFirmwareConfig);
    if (!updateFirmwareConfig)
        throw UtilsCpp::InvalidStateException("No description of the firmware to fetch");
    const GetRemoteFileConfig& config = *updateFirmwareConfig;
    // The configuration manager would quietly skip a package without name or checksum, and the
    // run would read as a success with nothing fetched.
    RequirePlainFileName(config);
    if (config.m_checkSum.empty())
        throw UtilsCpp::InvalidArgumentException("Invalid argument : checksum empty");

    if (config.isFtpType() || config.isSftpType()) {
        std::unique_ptr<UtilsCpp::FtpClient> client = ConnectFtpClient(config, kPurpose, cancel);
        // Released before the connection below: the session closes once nothing uses it.
        const std::shared_ptr<void> disconnect = DisconnectOnExit(*client, cancel);
        const std::shared_ptr<platform::FtpConnection> connection =
            MakeSiConnection(config, client.get(), nullptr, cancel);
        NameFirmware(*connection, config);
        checkUpgrade(m_logId, connection);
        return;
    }
    if (config.isHttpType() || config.isHttpsType()) {
        std::unique_ptr<UtilsCpp::HttpClient> client = InitHttpClient(config, kPurpose);
        const std::shared_ptr<void> destroy = UtilsCpp::MakeCleanerFromQuietFunction([this, &client] {
            U_LogNotice(m_logId, "Destroy HTTP client...\n");
            client.reset();
        });
        const std::shared_ptr<platform::FtpConnection> connection =
            MakeSiConnection(config, nullptr, client.get(), cancel);
        NameFirmware(*connection, config);
        checkUpgrade(m_logId, connection);
        return;
    }
    U_ASSERT(false);
    // Nothing was fetched: the run must not read as a success.
    throw UtilsCpp::InvalidArgumentException("Firmware source type " + config.m_serverType + " not supported");
}

} // namespace Tolm2_RSI2Mod
