#include "devices/config/LuaScriptConfigFile.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/TextFile.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <fstream>
#include <utility>

namespace platform {

namespace {

constexpr int kStatusLogLevel = 5;
constexpr int kWarning = 4;

bool endsWith(const std::string& text, const char* suffix) {
    const std::string end(suffix);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the file starts as a binary chunk does (its escape byte), after the first line when
// that line is a "#" comment, as the interpreter reads it.
bool StartsAsBinaryChunk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    int c = in.get();
    if (c == '#') {
        while (c != EOF && c != '\n')
            c = in.get();
        c = in.get();
    }
    return c == 0x1B;
}

} // namespace

LuaScriptConfigFile::LuaScriptConfigFile(std::string scriptDir, std::string fileName, const std::string& index)
    : ConfigFile(getConfigFilePath(index)), m_scriptDir(std::move(scriptDir)), m_fileName(std::move(fileName)) {
    U_ASSERT(!m_scriptDir.empty() && !m_fileName.empty());
    readConfig();
}

std::string LuaScriptConfigFile::getConfigFilePath(const std::string& index) {
    U_ASSERT(!index.empty());
    return std::string(kDir) + "/" + index + ".json";
}

std::string LuaScriptConfigFile::getScriptFilePath() const {
    return m_scriptDir + "/" + m_fileName;
}

std::string LuaScriptConfigFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_script;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_script;
}

std::string LuaScriptConfigFile::getV1FtpFileName(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    return m_fileName;
}

bool LuaScriptConfigFile::isValidToSendLocal() const {
    if (endsWith(m_fileName, ".luaw"))
        return false;
    return U_FileExists(getScriptFilePath().c_str());
}

std::shared_ptr<FtpOutFile> LuaScriptConfigFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return nullptr;
    // Scripts of the maker ("_" names) and the enciphered ".luaw" form never leave the logger.
    if (m_fileName.empty() || m_fileName[0] == '_' || endsWith(m_fileName, ".luaw"))
        return nullptr;
    std::shared_ptr<FtpOutFile> out = newV1FtpOutFile(ftpConnection, m_fileName);
    const std::string source = getScriptFilePath();
    if (U_FileCopyToDirEx(source.c_str(), out->m_dir.c_str(), true) != 0 && ftpConnection->m_statusManagement)
        ftpConnection->m_statusManagement->log("Unable to copy " + source + " to " + out->m_dir, kStatusLogLevel);
    return out;
}

bool LuaScriptConfigFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    const std::string path = ftpConnection->getTmpInDir() + "/" + m_fileName;
    if (!StartsAsBinaryChunk(path)) {
        const int err = U_TextFileConvertToUtf8(path.c_str());
        if (err != 0) {
            (void)U_FileRemoveEx(path.c_str(), false);
            if (ftpConnection->m_statusManagement)
                ftpConnection->m_statusManagement->log(
                    "Converting " + m_fileName + " to UTF-8 failed (" + std::to_string(err) + ")", kWarning);
            return false;
        }
    }
    m_downloadedPath = path;
    return true;
}

void LuaScriptConfigFile::preSaveConfig() {
    if (!U_DirExists(kDir))
        (void)U_DirCreate(kDir); // a failure shows as the save's own error
}

} // namespace platform
