#include "settings/FtpConnection.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/base/TextFile.h"
#include "foundation/base/UrlEncode.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/HttpClient.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ServerConfig.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

namespace {

constexpr int kNotice = 5;
constexpr int kWarning = 4;
constexpr int kDebug = 7;

// A directory that is not empty gets a "/" before the name.
std::string Join(std::string dir, const std::string& fileName) {
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + fileName;
}

void RequirePlain(const std::string& fileName) {
    if (!U_FileNameIsPlain(fileName))
        throw UtilsCpp::InvalidArgumentException("Refused file name " + fileName);
}

// The same folder of the server, written with or without a trailing "/".
bool SameFolder(std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    while (b.size() > 1 && b.back() == '/')
        b.pop_back();
    return a == b;
}

// A fetched file over the limit is removed and refused: a transport that cannot stop on the way
// still never hands it to a reader.
void RefuseOverLimit(const std::string& local, uint64_t limit) {
    if (limit == 0)
        return;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(local, ec);
    if (ec || size <= limit)
        return;
    std::filesystem::remove(local, ec);
    throw UtilsCpp::IOException("File larger than " + std::to_string(limit) + " bytes refused : " + local, EWRANGE);
}

} // namespace

FtpConnection::FtpConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                             UtilsCpp::Event* cancelEvent, std::shared_ptr<rsi::ServerConfig> serverConfig)
    : m_server(server), m_statusManagement(std::move(statusManagement)), m_cancelEvent(cancelEvent),
      m_serverConfig(std::move(serverConfig)) {}

std::string FtpConnection::getPermanentOutDir() const {
    U_ASSERT(m_server == 0 || m_server == 1);
    return m_server == 0 ? "./data/ftp1" : "./data/ftp2";
}

std::string FtpConnection::getTmpOutDir() const {
    U_ASSERT(m_server == 0 || m_server == 1);
    return U_BoardPath(m_server == 0 ? "/tmp/tmpFtpOut1" : "/tmp/tmpFtpOut2");
}

std::string FtpConnection::getTmpInDir() const {
    if (m_server < 0 || m_server > 3) {
        U_ASSERT(m_server >= 0 && m_server <= 3);
        return {};
    }
    return U_BoardPath("/tmp/tmpFtpIn" + std::to_string(m_server + 1));
}

const std::string& FtpConnection::encodeUrl(std::string_view path) {
    if (!m_lastEncodedUrl.empty() && path == m_lastUrl)
        return m_lastEncodedUrl;
    std::string buffer(MAX_ENCODED_URL, '\0');
    int err = U_UrlEncodingPathElements(path.data(), path.size(), buffer.data(), buffer.size());
    if (err != 0)
        throw UtilsCpp::SystemException("Encoding remote path failed", err);
    buffer.resize(buffer.find('\0'));
    m_lastUrl.assign(path);
    m_lastEncodedUrl = std::move(buffer);
    return m_lastEncodedUrl;
}

void FtpConnection::log(const std::string& text, int level) const {
    if (m_statusManagement)
        m_statusManagement->log(text, level);
}

void FtpConnection::logError(const std::string& text, const std::exception& e) const {
    if (m_statusManagement)
        m_statusManagement->logErrorCode(text, e, kWarning);
}

void FtpConnection::checkCancel() const {
    if (m_cancelEvent != nullptr && m_cancelEvent->WaitQuietly(0))
        throw UtilsCpp::CanceledException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
}

uint64_t FtpConnection::textFileLimit(const std::string& remoteDir) const {
    if (!m_serverConfig)
        return MAX_TEXT_FILE_BYTES;
    const auto& ftp = m_serverConfig->m_ftp;
    const std::pair<const std::string*, uint64_t> folders[] = {{&ftp.m_dir_cmd, MAX_COMMAND_FILE_BYTES},
                                                               {&ftp.m_dir_config, MAX_SETTINGS_FILE_BYTES},
                                                               {&ftp.m_dir_script, MAX_SCRIPT_FILE_BYTES},
                                                               {&ftp.m_dir_def, MAX_DEFINITION_FILE_BYTES}};
    for (const auto& [folder, limit] : folders)
        if (SameFolder(*folder, remoteDir))
            return limit;
    return MAX_TEXT_FILE_BYTES;
}

void FtpConnection::fetch(const std::string& remoteDir, const std::string& localDir, const std::string& fileName,
                          bool text, bool quietMissing, bool& missing) {
    RequirePlain(fileName);
    const std::string remote = Join(remoteDir, fileName);
    const std::string local = Join(localDir, fileName);
    missing = false;
    m_fetchLimit = text ? textFileLimit(remoteDir) : 0;
    try {
        doGetFile(remote, local);
        RefuseOverLimit(local, m_fetchLimit);
        m_fetchLimit = 0;
    } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
        m_fetchLimit = 0;
        if (quietMissing) {
            missing = true;
            return;
        }
        logError("Getting file " + remote + " failed", e);
        throw;
    } catch (const std::exception& e) {
        m_fetchLimit = 0;
        logError("Getting file " + remote + " failed", e);
        throw;
    }
    if (!text)
        return;
    const int err = U_TextFileConvertToUtf8(local.c_str());
    if (err == 0)
        return;
    // A file the board cannot convert is most often already UTF-8 or plain ASCII: the readers
    // refuse what they cannot read, and losing the file would lose what the server sent.
    log("Converting " + fileName + " to UTF-8 failed (" + std::to_string(err) + ") -> file kept as fetched", kWarning);
}

void FtpConnection::getBinaryFile(std::string remoteDir, std::string localDir, std::string fileName) {
    bool missing = false;
    fetch(remoteDir, localDir, fileName, false, false, missing);
}

void FtpConnection::getTextFile(std::string remoteDir, std::string localDir, std::string fileName) {
    bool missing = false;
    fetch(remoteDir, localDir, fileName, true, false, missing);
}

bool FtpConnection::getTextFileIfExists(std::string remoteDir, std::string localDir, std::string fileName) {
    bool missing = false;
    fetch(remoteDir, localDir, fileName, true, true, missing);
    return !missing;
}

int32_t FtpConnection::getLastChangeThrowing(std::string remoteDir, std::string fileName) {
    RequirePlain(fileName);
    const std::string remote = Join(remoteDir, fileName);
    try {
        int32_t lastChange = doGetLastChange(remote);
        U_ASSERT(lastChange >= 0);
        return lastChange;
    } catch (const UtilsCpp::RemoteFileNotFoundException&) {
        throw;
    } catch (const UtilsCpp::RemoteFileHasNoProperty&) {
        log("Getting last change date for file " + remote + " failed : no such a property. Server config issue ?",
            kNotice);
    } catch (const std::exception& e) {
        logError("Getting last change date for file " + remote + " failed", e);
    }
    return 0;
}

int32_t FtpConnection::getLastChangeQuietly(std::string remoteDir, std::string fileName) {
    try {
        return getLastChangeThrowing(std::move(remoteDir), std::move(fileName));
    } catch (const UtilsCpp::RemoteFileNotFoundException&) {
        return 0;
    }
}

int FtpConnection::putFile(std::string remoteDir, std::string localDir, std::string fileName, bool quiet) {
    if (!U_FileNameIsPlain(fileName)) {
        log("Refused file name " + fileName, kWarning);
        return EWINVAL;
    }
    const std::string remote = Join(remoteDir, fileName);
    const std::string local = Join(localDir, fileName);
    if (!quiet)
        log("Sending " + fileName + " ...", kNotice);
    try {
        if (doPreparePutFile(remote))
            log("Remote file already exists. It has been removed.", kNotice);
    } catch (const UtilsCpp::CanceledException&) {
        return EWCANCELED;
    } catch (const std::exception& e) {
        logError("Checking file " + remote + " failed", e);
        return UtilsCpp::GetError(e, -1);
    }
    try {
        doPutFile(local, remote);
    } catch (const UtilsCpp::CanceledException&) {
        return EWCANCELED;
    } catch (const std::exception& e) {
        logError("Putting file " + remote + " failed", e);
        log("Please check that the destination folder exists and is writable.", kDebug);
        return UtilsCpp::GetError(e, -1);
    }
    return 0;
}

void FtpConnection::putAndRemoveFiles(std::string remoteDir, std::string localDir,
                                      const std::vector<std::string>& fileNames) {
    if (fileNames.empty())
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    for (const std::string& name : fileNames) {
        int err = putFile(remoteDir, localDir, name, false);
        if (err == EWCANCELED)
            throw UtilsCpp::CanceledException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
        if (err != 0)
            throw UtilsCpp::IOException("Error sending file " + name, err);
        const std::string local = localDir + "/" + name;
        bool removed = U_FileRemoveEx(local.c_str(), false) == 0;
        U_ASSERT(removed);
    }
}

void FtpConnection::removeFile(std::string_view remoteFilePath) {
    try {
        doRemoveFile(remoteFilePath);
    } catch (const std::exception& e) {
        logError("Removing file " + std::string(remoteFilePath) + " failed", e);
        throw;
    }
}

FtpOutFile::FtpOutFile(std::shared_ptr<FtpConnection> connection, std::string fileName)
    : m_dir(connection ? connection->getTmpOutDir() : std::string()) {
    if (!fileName.empty() && fileName[0] == '_')
        m_fileName = ConfigManager::getConcreteInstance()->getConcentratorId() + fileName;
    else
        m_fileName = std::move(fileName);
}

// ---- FTP and SFTP ---------------------------------------------------------------------------

ConcreteFtpConnection::ConcreteFtpConnection(
    int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
    UtilsCpp::FtpClient* ftpClient, UtilsCpp::Event* cancelEvent, std::shared_ptr<rsi::ServerConfig> serverConfig)
    : FtpConnection(server, std::move(statusManagement), cancelEvent, std::move(serverConfig)), m_ftpClient(ftpClient) {
    U_ASSERT(m_ftpClient != nullptr);
}

namespace {

template <class Client> Client& Require(Client* client) {
    if (client == nullptr)
        throw UtilsCpp::InvalidStateException("No client for a transfer", UTILS_LOCATION);
    return *client;
}

} // namespace

void ConcreteFtpConnection::doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) {
    const std::string& url = encodeUrl(remoteFilePath);
    if (fetchLimit() != 0)
        Require(m_ftpClient).GetBounded(url, localFilePath, true, fetchLimit(), m_cancelEvent);
    else if (m_cancelEvent != nullptr)
        Require(m_ftpClient).Get(url, localFilePath, true, *m_cancelEvent);
    else
        Require(m_ftpClient).Get(url, localFilePath, true);
}

int32_t ConcreteFtpConnection::doGetLastChange(std::string_view remoteFilePath) {
    return Require(m_ftpClient).GetLastChangeDate(encodeUrl(remoteFilePath));
}

bool ConcreteFtpConnection::doPreparePutFile(std::string_view remoteFilePath) {
    const std::string url = encodeUrl(remoteFilePath);
    if (!Require(m_ftpClient).FileExists(url))
        return false;
    checkCancel();
    m_ftpClient->RemoveFile(url);
    return true;
}

void ConcreteFtpConnection::doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) {
    const std::string url = encodeUrl(remoteFilePath);
    UtilsCpp::FtpClient& client = Require(m_ftpClient);
    client.SetSkipTmpFile(m_serverConfig && m_serverConfig->m_ftp.m_two_steps_disabled);
    if (m_cancelEvent != nullptr)
        client.Put(localFilePath, url, *m_cancelEvent);
    else
        client.Put(localFilePath, url);
}

void ConcreteFtpConnection::doRemoveFile(std::string_view remoteFilePath) {
    Require(m_ftpClient).RemoveFile(encodeUrl(remoteFilePath));
}

// ---- HTTP and WebDAV ------------------------------------------------------------------------

HttpConnection::HttpConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                               UtilsCpp::HttpClient* httpClient, UtilsCpp::Event* cancelEvent,
                               std::shared_ptr<rsi::ServerConfig> serverConfig)
    : FtpConnection(server, std::move(statusManagement), cancelEvent, std::move(serverConfig)),
      m_httpClient(httpClient) {
    U_ASSERT(m_httpClient != nullptr);
}

void HttpConnection::doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) {
    const std::string& url = encodeUrl(remoteFilePath);
    if (fetchLimit() != 0)
        Require(m_httpClient).GetBounded(url, localFilePath, true, fetchLimit(), m_cancelEvent);
    else if (m_cancelEvent != nullptr)
        Require(m_httpClient).Get(url, localFilePath, true, *m_cancelEvent);
    else
        Require(m_httpClient).Get(url, localFilePath, true);
}

int32_t HttpConnection::doGetLastChange(std::string_view remoteFilePath) {
    return Require(m_httpClient).GetLastModified(encodeUrl(remoteFilePath));
}

bool HttpConnection::doPreparePutFile(std::string_view remoteFilePath) {
    const std::string url = encodeUrl(remoteFilePath);
    if (!Require(m_httpClient).ContentExists(url))
        return false;
    checkCancel();
    m_httpClient->Delete(url);
    return true;
}

void HttpConnection::doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) {
    const std::string url = encodeUrl(remoteFilePath);
    if (m_cancelEvent != nullptr)
        Require(m_httpClient).Put(localFilePath, url, *m_cancelEvent);
    else
        Require(m_httpClient).Put(localFilePath, url);
}

void HttpConnection::doRemoveFile(std::string_view remoteFilePath) {
    Require(m_httpClient).Delete(encodeUrl(remoteFilePath));
}

NoTransferConnection::NoTransferConnection(int server,
                                           std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                                           std::shared_ptr<rsi::ServerConfig> serverConfig, std::string refusal)
    : FtpConnection(server, std::move(statusManagement), nullptr, std::move(serverConfig)),
      m_refusal(std::move(refusal)) {}

void NoTransferConnection::refuse() const {
    throw UtilsCpp::InvalidStateException(m_refusal);
}

void NoTransferConnection::doGetFile(std::string_view, std::string_view) {
    refuse();
}

int32_t NoTransferConnection::doGetLastChange(std::string_view) {
    refuse();
}

bool NoTransferConnection::doPreparePutFile(std::string_view) {
    refuse();
}

void NoTransferConnection::doPutFile(std::string_view, std::string_view) {
    refuse();
}

void NoTransferConnection::doRemoveFile(std::string_view) {
    refuse();
}

} // namespace platform
