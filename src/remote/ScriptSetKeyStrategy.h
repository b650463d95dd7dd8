// The script-key download: fetches a key file named by the setKey command from an FTP or SFTP
// source and stores its key and initialisation vector in "./data/scriptKey", the key of the
// enciphered scripts. The stored file is replaced atomically, and only when both values are 32
// hexadecimal digits: a bad or unreadable download leaves the key in force, so the enciphered
// scripts stay readable. The fetched copy holds the key and is deleted once read.
//
// Connection 4 of the remote link, built by the factory as "strategy_script_set_key" with a
// GetRemoteFileConfig of server index 3 (its checksum is not used). Threads and ownership: see
// RemoteFileStrategy.
#pragma once

#include "remote/RemoteFileStrategy.h"

#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {

class ScriptKeyConfig;

class ScriptSetKeyStrategy : public RemoteFileStrategy {
public:
    ScriptSetKeyStrategy(int logId, const std::string& concentratorId, std::shared_ptr<rsi::ServerConfig> serverConfig);

protected:
    // The download of one attempt. Throws the client's and the download's exceptions; an HTTP or
    // HTTPS source, which is not fetched, and a fetched key record whose values do not have the
    // right form ("Wrong script key size %zu", "Wrong script iv size %zu" in the system log) fail
    // with UtilsCpp::InvalidArgumentException, UtilsCpp::FileSystemException when the key file
    // could not be written. "./data/scriptKey" is changed only on success.
    void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                              RSI2Mod::ExecutionMode mode) override;
};

// Checks the values of a fetched key record and, when both have the right form, stores them in
// `keyFile`; the error lines name what is wrong. True when stored; false when refused (the
// previous file kept). Throws UtilsCpp::FileSystemException when the file could not be written.
bool StoreFetchedScriptKey(int logId, const ScriptKeyConfig& fetched, const std::string& keyFile);

} // namespace Tolm2_RSI2Mod
