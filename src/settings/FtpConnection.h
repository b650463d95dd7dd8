// The connection of one exchange of files with a remote server in the previous generation's
// layout (configuration, definition, script, command, acknowledgement, data, alarm and log
// files). The base holds what every transport shares: the local working directories, the URL
// form of remote paths, the joining of directory and file names, the UTF-8 conversion of fetched
// text files, the removal of a remote file before it is replaced, uniform logging to the
// connection's status log, and the mapping of failures to a few exceptions and codes. Each
// transport fills the five `do` operations: ConcreteFtpConnection over the FTP/SFTP client,
// HttpConnection over the HTTP client (WebDAV, HTTP, HTTPS).
//
// Ownership: a connection is owned through a std::shared_ptr of its concrete type and lives for
// one connection run. The clients, the status log and the cancel event belong to the caller and
// must outlive it; the caller connects the clients first.
//
// Threads: a connection is used by one thread at a time (encodeUrl changes its cache without a
// lock); another thread may signal the cancel event.
//
// File names handed to the public operations come from servers and configuration files: they
// must be plain names (U_FileNameIsPlain); any other gives UtilsCpp::InvalidArgumentException
// (putFile: its code) before anything is sent or fetched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {
class Event;
class FtpClient;
class HttpClient;
} // namespace UtilsCpp

namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}

namespace rsi {
class ServerConfig;
}

namespace platform {

class ConfigCheckResult;
class DaqFileConfig;
class SchedulerConfig;
class ScriptConfig;
class VornaConfigGroup;

class FtpConnection {
public:
    // Longest URL form of a remote path, its terminating NUL included.
    static constexpr size_t MAX_ENCODED_URL = 2048;

    FtpConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                  UtilsCpp::Event* cancelEvent, std::shared_ptr<rsi::ServerConfig> serverConfig);
    virtual ~FtpConnection() = default;
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Local working directories (board paths, no trailing "/"). The outbound ones exist for the
    // connection numbers 0 and 1 only (asserted; others give those of 1); the inbound one for 0
    // to 3 ("" for others).
    std::string getPermanentOutDir() const;
    std::string getTmpOutDir() const;
    std::string getTmpInDir() const;

    // The URL form of a remote path: every "/"-separated element percent-encoded, separators
    // kept. Kept until the next call with another path. Throws UtilsCpp::SystemException with
    // the encoder's code when the form does not fit MAX_ENCODED_URL bytes.
    const std::string& encodeUrl(std::string_view path);

    // The most bytes a text file from the server may have, by the server folder it comes from:
    // the files hold short settings, requests, definitions or scripts, and a larger one (a broken
    // or hostile server) must not fill the temporary area, which is RAM on the board.
    static constexpr uint64_t MAX_COMMAND_FILE_BYTES = 1024 * 1024;        // "/CMD": requests
    static constexpr uint64_t MAX_SETTINGS_FILE_BYTES = 2 * 1024 * 1024;   // "/CONFIG": settings, schedules
    static constexpr uint64_t MAX_SCRIPT_FILE_BYTES = 2 * 1024 * 1024;     // "/SCRIPT": scripts
    static constexpr uint64_t MAX_DEFINITION_FILE_BYTES = 4 * 1024 * 1024; // "/DEF": definition files
    static constexpr uint64_t MAX_TEXT_FILE_BYTES = 4 * 1024 * 1024;       // any other folder
    // The limit of a text file of the server's folder `remoteDir` (the folders of the server's
    // settings; one not among them has MAX_TEXT_FILE_BYTES).
    uint64_t textFileLimit(const std::string& remoteDir) const;

    // Fetch remoteDir/fileName into localDir/fileName; the text forms convert the copy to UTF-8.
    // A failure is logged ("Getting file <path> failed") and rethrown (a missing file as
    // UtilsCpp::RemoteFileNotFoundException). A text file over the limit of its folder is never
    // fetched whole: the transfer stops at the limit (the SD card's copy is refused on its
    // size), nothing is left in localDir, and UtilsCpp::IOException carries EWRANGE. A copy that
    // the conversion script cannot convert (or a script that cannot run) is kept as fetched,
    // with a warning that names the conversion's status.
    void getBinaryFile(std::string remoteDir, std::string localDir, std::string fileName);
    void getTextFile(std::string remoteDir, std::string localDir, std::string fileName);
    // As getTextFile; false, without a log line, for a missing remote file.
    bool getTextFileIfExists(std::string remoteDir, std::string localDir, std::string fileName);
    // The remote file's modification time in seconds (0 when unknown). A missing file throws
    // UtilsCpp::RemoteFileNotFoundException; every other failure is logged and gives 0.
    int32_t getLastChangeThrowing(std::string remoteDir, std::string fileName);
    // The same with 0 for a missing file; never throws for a transfer failure.
    int32_t getLastChangeQuietly(std::string remoteDir, std::string fileName);
    // Uploads localDir/fileName to remoteDir/fileName, removing a remote file of that name
    // first. 0; 30025 when cancelled; otherwise the failure's code (-1 when it carries none).
    // Never throws for a transfer failure.
    int putFile(std::string remoteDir, std::string localDir, std::string fileName, bool quiet);
    // Uploads each file in order and deletes each local copy once sent. Throws
    // UtilsCpp::InvalidArgumentException for an empty list, UtilsCpp::CanceledException when
    // cancelled, UtilsCpp::IOException "Error sending file <name>" on the first failure.
    void putAndRemoveFiles(std::string remoteDir, std::string localDir, const std::vector<std::string>& fileNames);
    // Deletes a remote file by its full path; a failure is logged and rethrown.
    void removeFile(std::string_view remoteFilePath);

    const int m_server;
    const std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> m_statusManagement;
    UtilsCpp::Event* const m_cancelEvent;
    const std::shared_ptr<rsi::ServerConfig> m_serverConfig;

    // Pending configurations of the V1 exchange, filled and read by the configuration files.
    std::shared_ptr<VornaConfigGroup> m_futureConfigGroup;
    std::shared_ptr<DaqFileConfig> m_futureDaqFileConfig;
    std::shared_ptr<SchedulerConfig> m_futureSchedulerConfigs[2];
    std::shared_ptr<ScriptConfig> m_futureScriptConfig;
    // Outcome of each configuration file's exchange, by V1 file name.
    std::map<std::string, std::shared_ptr<ConfigCheckResult>> m_configCheckResults;

protected:
    // The transport. Paths are NUL-terminated views; remote paths are raw (not yet encoded).
    virtual void doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) = 0;
    virtual int32_t doGetLastChange(std::string_view remoteFilePath) = 0;
    // True when a remote file was removed.
    virtual bool doPreparePutFile(std::string_view remoteFilePath) = 0;
    virtual void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) = 0;
    virtual void doRemoveFile(std::string_view remoteFilePath) = 0;

    // Throws UtilsCpp::CanceledException when the cancel event is set.
    void checkCancel() const;
    // The byte limit of the fetch in progress (0: none); a transport that can stop a download on
    // the way honours it, the others are checked once the file is there.
    uint64_t fetchLimit() const { return m_fetchLimit; }
    // To the status log, when the connection has one.
    void log(const std::string& text, int level) const;

private:
    void logError(const std::string& text, const std::exception& e) const;
    void fetch(const std::string& remoteDir, const std::string& localDir, const std::string& fileName, bool text,
               bool quietMissing, bool& missing);

    std::string m_lastUrl;
    std::string m_lastEncodedUrl;
    uint64_t m_fetchLimit = 0;
};

// A file to be written into the temporary outbound directory of a connection and then sent.
class FtpOutFile {
public:
    // m_dir is the connection's getTmpOutDir(); a name beginning with "_" gets the concentrator
    // identifier in front of it.
    FtpOutFile(std::shared_ptr<FtpConnection> connection, std::string fileName);
    virtual ~FtpOutFile() = default;

    std::string m_dir;
    std::string m_fileName;
    // "cptModified" of the configuration written into the file.
    int32_t cptModified = 0;
};

// Over the FTP/SFTP client (not owned).
class ConcreteFtpConnection : public FtpConnection {
public:
    ConcreteFtpConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                          UtilsCpp::FtpClient* ftpClient, UtilsCpp::Event* cancelEvent,
                          std::shared_ptr<rsi::ServerConfig> serverConfig);

protected:
    void doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) override;
    int32_t doGetLastChange(std::string_view remoteFilePath) override;
    bool doPreparePutFile(std::string_view remoteFilePath) override;
    void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) override;
    void doRemoveFile(std::string_view remoteFilePath) override;

private:
    UtilsCpp::FtpClient* m_ftpClient;
};

// Without a transport: for operations that only read local files and report through the
// connection's status log (an upload from the web read by a V1 reader). Every transfer throws
// UtilsCpp::InvalidStateException with the given text.
class NoTransferConnection : public FtpConnection {
public:
    NoTransferConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                         std::shared_ptr<rsi::ServerConfig> serverConfig, std::string refusal);

protected:
    void doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) override;
    int32_t doGetLastChange(std::string_view remoteFilePath) override;
    bool doPreparePutFile(std::string_view remoteFilePath) override;
    void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) override;
    void doRemoveFile(std::string_view remoteFilePath) override;

private:
    [[noreturn]] void refuse() const;

    std::string m_refusal;
};

// Over the HTTP client (not owned): WebDAV servers and HTTP or HTTPS sources.
class HttpConnection : public FtpConnection {
public:
    HttpConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                   UtilsCpp::HttpClient* httpClient, UtilsCpp::Event* cancelEvent,
                   std::shared_ptr<rsi::ServerConfig> serverConfig);

protected:
    void doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) override;
    int32_t doGetLastChange(std::string_view remoteFilePath) override;
    bool doPreparePutFile(std::string_view remoteFilePath) override;
    void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) override;
    void doRemoveFile(std::string_view remoteFilePath) override;

private:
    UtilsCpp::HttpClient* m_httpClient;
};

} // namespace platform
