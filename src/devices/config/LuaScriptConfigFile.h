// The configuration file of one installed script, "./data/config/scripts/<index>.json". It holds
// only the header of change counters; its V1 counterpart is the script file itself, in the
// server's script directory ("dir_script"). The exchange goes both ways: a script changed here
// (an upload raises "cptModified") is copied into the connection's outbound directory and sent,
// except the scripts whose file name begins with "_" and the ".luaw" files, which never leave the
// logger; a server copy that changed is fetched into the connection's temporary inbound directory,
// and the path of that copy is kept here for the import. Made for one synchronisation by the
// thread that runs the connection; no lock beyond the base's.
#pragma once

#include "settings/ConfigFile.h"

#include <memory>
#include <string>

namespace platform {

class LuaScriptConfigFile : public ConfigFile {
public:
    static constexpr const char* kDir = "./data/config/scripts";

    // Reads the header of the index's file (a missing file gives a fresh header). `fileName` is
    // the script's file name with its suffix, a plain name; `scriptDir` the scripts directory.
    LuaScriptConfigFile(std::string scriptDir, std::string fileName, const std::string& index);

    // "./data/config/scripts/<index>.json".
    static std::string getConfigFilePath(const std::string& index);
    // The script file: the scripts directory, "/" and the file name.
    std::string getScriptFilePath() const;

    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    // False for a ".luaw" file; otherwise whether the script file exists.
    bool isValidToSendLocal() const override;
    // The script file copied into the connection's outbound directory, carrying "cptModified";
    // nothing for a name beginning with "_". A failed copy is written to the connection's status
    // log and the record is returned all the same.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Fetched as it is: a precompiled file is not text, and it must reach the import, which
    // refuses it with its reason in the script's log.
    bool isV1FileText() const override { return false; }
    // Keeps the fetched copy's path, the copy converted to UTF-8 unless it is a binary chunk; the
    // content is judged by the import.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    void getFutureConfigFromLocal(ConnectionPtr) override { m_downloadedPath.clear(); }
    // Only an import counts as a change of the script here: the operator's own.
    bool countsOnlyOperatorChanges() const override { return true; }
    // The directory is made on first use, so that recording the exchange can save the header.
    void preSaveConfig() override;

    // The fetched copy of the last synchronisation that received one, else empty.
    const std::string& getDownloadedPath() const { return m_downloadedPath; }

private:
    std::string m_scriptDir;
    std::string m_fileName;
    std::string m_downloadedPath;
};

} // namespace platform
