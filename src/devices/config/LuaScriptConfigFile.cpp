#include "devices/config/LuaScriptConfigFile.h"

#include "foundation/base/File.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <utility>

namespace platform {

LuaScriptConfigFile::LuaScriptConfigFile(const std::string& index, std::string fileName)
    : ConfigFile(std::string(kDir) + "/" + index + ".json"), m_fileName(std::move(fileName)) {
    readConfig();
}

std::string LuaScriptConfigFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_script;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_script;
}

std::string LuaScriptConfigFile::getV1FtpFileName(ConnectionPtr) {
    return m_fileName;
}

bool LuaScriptConfigFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    m_downloadedPath = ftpConnection->getTmpInDir() + "/" + m_fileName;
    return true;
}

void LuaScriptConfigFile::preSaveConfig() {
    if (!U_DirExists(kDir))
        (void)U_DirCreate(kDir); // a failure shows as the save's own error
}

} // namespace platform
