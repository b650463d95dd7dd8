// The configuration file of one installed script, "./data/config/scripts/<index>.json". It holds
// only the header of change counters; its V1 counterpart is the script file itself, in the
// server's script directory ("dir_script"). The exchange never sends the script back: a server
// copy that changed is fetched into the connection's temporary inbound directory, and the path of
// that copy is kept here for the import. Made for one synchronisation by the thread that runs the
// connection; no lock beyond the base's.
#pragma once

#include "settings/ConfigFile.h"

#include <memory>
#include <string>

namespace platform {

class LuaScriptConfigFile : public ConfigFile {
public:
    static constexpr const char* kDir = "./data/config/scripts";

    // Reads the header of the index's file (a missing file gives a fresh header). `fileName` is
    // the script's file name with its suffix, a plain name.
    LuaScriptConfigFile(const std::string& index, std::string fileName);

    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    // The script goes one way only: from the server to the logger.
    bool isValidToSendLocal() const override { return false; }
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr) override { return nullptr; }
    // Keeps the fetched copy's path; the content is judged by the import.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    void getFutureConfigFromLocal(ConnectionPtr) override { m_downloadedPath.clear(); }
    // The directory is made on first use, so that recording the exchange can save the header.
    void preSaveConfig() override;

    // The fetched copy of the last synchronisation that received one, else empty.
    const std::string& getDownloadedPath() const { return m_downloadedPath; }

private:
    std::string m_fileName;
    std::string m_downloadedPath;
};

} // namespace platform
