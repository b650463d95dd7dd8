#include "settings/CertificateConfigFile.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

constexpr const char* kCounterDir = "./data/config/certificates/";
constexpr const char* kCertificateDir = "./data/certificates/";
constexpr mode_t kPrivateMode = 0600;

// 0 when the folder is there or was made.
int EnsureDir(const std::string& path) {
    return U_DirExists(path.c_str()) ? 0 : U_DirCreate(path.c_str());
}

std::string CheckedName(std::string fileName) {
    U_ASSERT(!fileName.empty());
    if (!U_FileNameIsPlain(fileName))
        throw UtilsCpp::InvalidArgumentException("Invalid certificate file name " + fileName);
    return fileName;
}

// Replaces dst with the bytes of src, readable by the owner only.
void CopyPrivately(const std::string& src, const std::string& dst) {
    std::ifstream in(src, std::ios::binary);
    if (!in)
        throw UtilsCpp::FileSystemException("Thrown for file " + src + " in CopyPrivately()", EWNOFILE);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw UtilsCpp::FileSystemException("Thrown for file " + src + " in CopyPrivately()", EWIO);
    int status = U_FileReplaceAtomic(dst.c_str(), data.data(), data.size(), kPrivateMode);
    // An existing file keeps its mode through the replacement: a copy made before is narrowed.
    if (status == 0)
        status = U_FileSetMode(dst.c_str(), kPrivateMode);
    if (status != 0)
        throw UtilsCpp::FileSystemException("Thrown for file " + dst + " in CopyPrivately()", status);
}

} // namespace

CertificateConfigFile::CertificateConfigFile(std::string fileName, int logModule)
    : ConfigFile(kCounterDir + CheckedName(fileName) + ".json"), m_fileName(std::move(fileName)),
      m_logModule(logModule) {}

std::string CertificateConfigFile::getCertificatePath() const {
    return kCertificateDir + m_fileName;
}

std::string CertificateConfigFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    U_ASSERT(ftpConnection && ftpConnection->m_serverConfig);
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_cert;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_cert;
}

std::string CertificateConfigFile::getV1FtpFileName(ConnectionPtr) {
    return m_fileName;
}

std::shared_ptr<FtpOutFile> CertificateConfigFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    U_LogDebug(static_cast<unsigned>(m_logModule), "CertificateConfigFile::createV1FtpOutFile\n");
    // A certificate the settings name but the board does not hold is nothing to send.
    if (!U_FileExists(getCertificatePath().c_str())) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "No local copy of %s: nothing to send\n", m_fileName.c_str());
        return nullptr;
    }
    std::shared_ptr<FtpOutFile> outFile;
    {
        LockScope lock(m_mutex);
        outFile = newV1FtpOutFile(ftpConnection, m_fileName);
    }
    CopyPrivately(getCertificatePath(), outFile->m_dir + "/" + outFile->m_fileName);
    U_LogDebug(static_cast<unsigned>(m_logModule), "File created %s %s\n", outFile->m_dir.c_str(),
               outFile->m_fileName.c_str());
    return outFile;
}

bool CertificateConfigFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    // An empty copy on the server would put no key or certificate in place of the one the TLS
    // link uses: refused, so the local copy stays and the server's is taken once it holds one.
    std::error_code error;
    const std::string fetched = ftpConnection ? ftpConnection->getTmpInDir() + "/" + m_fileName : std::string();
    if (fetched.empty() || std::filesystem::file_size(fetched, error) == 0 || error) {
        if (ftpConnection && ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(
                "Empty certificate file " + m_fileName + " on the server, keep local", 5);
        return false;
    }
    return true;
}

void CertificateConfigFile::getFutureConfigFromLocal(ConnectionPtr) {}

void CertificateConfigFile::preSaveConfig() {
    int status = EnsureDir("./data/config/certificates");
    if (status != 0) // the save that follows fails and says so
        U_LogWarning(CONFIG_LOG_MODULE, "Creating %s failed (%d)\n", kCounterDir, status);
}

void CertificateConfigFile::takeRemoteCopy(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return;
    int status = EnsureDir("./data/certificates");
    if (status != 0)
        throw UtilsCpp::FileSystemException(std::string("Thrown for file ") + kCertificateDir + " in takeRemoteCopy()",
                                            status);
    CopyPrivately(ftpConnection->getTmpInDir() + "/" + m_fileName, getCertificatePath());
}

} // namespace platform
