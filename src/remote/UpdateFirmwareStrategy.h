// The firmware download: fetches one firmware package named by a remote command from an FTP,
// SFTP, HTTP or HTTPS source and hands it to the board's update path. The configuration manager
// downloads the package into the connection's inbound folder, compares its MD5 digest with the
// command's checksum (letter case ignored) and moves it into "/INBOX" under a hidden name first,
// renamed once complete, so that the inbox intake never sees a partial or unchecked package. The
// intake then applies it; nothing here stops the process.
//
// Connection 3 of the remote link, built by the factory as "strategy_update_firmware" with a
// GetRemoteFileConfig of server index 2. Threads and ownership: see RemoteFileStrategy.
#pragma once

#include "remote/RemoteFileStrategy.h"

#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {

class UpdateFirmwareStrategy : public RemoteFileStrategy {
public:
    UpdateFirmwareStrategy(int logId, const std::string& concentratorId,
                           std::shared_ptr<rsi::ServerConfig> serverConfig);

protected:
    // The download of one attempt. Throws the client's and the download's exceptions, and
    // UtilsCpp::InvalidStateException "Firmware MD5 computation failed" or "Firmware MD5 is not
    // matching" (the package is then deleted and "/INBOX" left as it was), or for a source type
    // that is not fetched.
    void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                              RSI2Mod::ExecutionMode mode) override;
};

} // namespace Tolm2_RSI2Mod
