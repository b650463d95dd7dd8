// The outcome of one V1 synchronisation of a configuration file with a server: what was done,
// the server copy's time, the file sent, and whether the exchange may be recorded. Created by
// ConfigFile::checkRemoteChange, completed by ftpSynchroV1, read by finalizeFtpSynchroV1 and the
// remote link's summary. Used by the one thread of its connection.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class FtpOutFile;

class ConfigCheckResult {
public:
    static constexpr int NO_ACTION = 0;  // nothing to exchange
    static constexpr int GET_REMOTE = 1; // take the server's copy
    static constexpr int SEND_LOCAL = 2; // send the local content

    int action = NO_ACTION;
    // Last-change time of the server's copy; 0 when missing or unknown; after a send, the time
    // read back from the server.
    uint32_t remoteDate = 0;
    // The V1 file written for a send; empty unless the action is SEND_LOCAL.
    std::shared_ptr<FtpOutFile> outFile;
    // Cleared when the server's copy could not be used or the send did not complete with a
    // readable remote time.
    bool success = true;
    // The file's getConfigFileType().
    int fileType = 0;
    // The file changed here and on the server since the last exchange.
    bool bothChanged = false;
    // With GET_REMOTE: the server's copy was merged with the local changes; finalizeFtpSynchroV1
    // sends what is then in force.
    bool merged = false;
};

} // namespace platform
