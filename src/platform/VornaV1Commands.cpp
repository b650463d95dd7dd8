// Command files and acknowledgements exchanged with a file server of the V1 layout.
//
// A server leaves "<concentrator id>_cmd.json" in its command directory; ftpV1Commands fetches
// it, removes it and starts every request. Each request's outcome is appended, whenever it
// completes and from whichever thread completes it, as one entry (compact JSON object + ",\n") to
// the server's acknowledgement file, a LogFileTee whose own lock keeps entries whole. ftpV1Acks
// copies the entries gathered so far into one "_ACK_" JSON array file of the outbound directory,
// then removes exactly the copied bytes from the acknowledgement file, so an entry written during
// the copy is neither lost nor sent twice; the array files are then put into the command directory.
#include "platform/Vorna.h"

#include "data/DataOut.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/LogFileTee.h"
#include "platform/CommandServices.h"
#include "platform/RemoteRequests.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/SDCardConnection.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* kAckMarker = "_ACK_";
constexpr const char* kAckExtension = ".json";
// Every V1 acknowledgement file of the outbound directory, this connection's and those an
// earlier connection failed to send.
constexpr const char* kAckFilePattern = ".*_ACK_.*\\.json";
// The two bytes that end every entry; the last one's are replaced by the array's end.
constexpr const char* kEntrySeparator = ",\n";

constexpr const char* kCommandFileSuffix = "_cmd.json";
// A command file holds short requests; one larger than this is refused before it is read, so a
// broken or hostile server cannot make the logger hold it in memory. Its download already stops
// at this limit (the connection's limit of the command folder).
constexpr uintmax_t kMaxCommandFileBytes = FtpConnection::MAX_COMMAND_FILE_BYTES;

// The exchanges run only on a file-based server's connection that has its status log.
void requireFileServerConnection(const std::shared_ptr<FtpConnection>& connection) {
    const bool usable = connection && connection->m_serverConfig && connection->m_serverConfig->isFileBasedType() &&
                        connection->m_statusManagement;
    U_ASSERT(usable);
    if (!usable)
        throw UtilsCpp::InvalidArgumentException("Not a file server connection");
}

void throwIfCancelled(UtilsCpp::Cancel& cancel) {
    if (cancel.GetEvent().WaitQuietly(0))
        cancel.Throw();
}

// Writes "[\n", the entries copied from the acknowledgement file, and "\n]\n" over the last
// separator into a temporary file beside `path`, then puts it in place, so the outbound
// directory never holds a half-written acknowledgement file. The bytes copied; 0 when the
// acknowledgement file had no entry any more (nothing is created then).
unsigned writeV1AckFile(UtilsCpp::LogFileTee& ackFile, const std::string& dir, const std::string& path) {
    char tmpPath[PATH_MAX];
    int err = U_FileTmpCreateInDir(tmpPath, sizeof tmpPath, dir.c_str(), ".tmp");
    if (err != 0)
        throw UtilsCpp::IOException(err, __func__, __FILE__, __LINE__, path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(tmpPath, "w+"), fclose);
    if (!file) {
        err = errno;
        remove(tmpPath);
        throw UtilsCpp::IOException(err, __func__, __FILE__, __LINE__, path);
    }
    auto fail = [&](int code) {
        file.reset();
        remove(tmpPath);
        throw UtilsCpp::IOException(code, __func__, __FILE__, __LINE__, path);
    };
    if (fputs("[\n", file.get()) < 0)
        fail(errno);
    const unsigned copied = ackFile.CopyCurrentFile(0, file.get());
    if (copied == 0) {
        file.reset();
        remove(tmpPath);
        return 0;
    }
    // Entries always end with the two-byte separator; a shorter copy would eat the "[".
    if (copied < 2 || fflush(file.get()) != 0 || fseek(file.get(), -2, SEEK_END) != 0 ||
        fputs("\n]\n", file.get()) < 0 || fflush(file.get()) != 0)
        fail(errno != 0 ? errno : EIO);
    file.reset();
    err = U_FileCommitTmp(tmpPath, path.c_str());
    if (err != 0)
        throw UtilsCpp::IOException(err, __func__, __FILE__, __LINE__, path);
    return copied;
}

// Appends the outcome of one request to the server's acknowledgement file as one entry, in one
// write, so that entries completed on different threads never interleave. Runs on the command
// executor, on a script's thread or on the connection's thread; it never throws, as none of them
// could do anything with the failure but lose the entry, which is logged.
void addRpcResultToCommandAckFile(int logModule, const std::shared_ptr<UtilsCpp::LogFileTee>& ackFile,
                                  const std::string& callerId, std::future<std::string> result) {
    try {
        const auto [status, payload] = getStatusAndPayloadFromExecutionResult(result);
        U_LogNotice(logModule, "Response ready -> callerId : %s / result : <%d> %s\n", callerId.c_str(), status,
                    payload.c_str());
        if (!ackFile)
            return;
        const std::string entry = formatStandardRpcResult(payload, status, callerId) + kEntrySeparator;
        if (ackFile->LogRaw(entry) != 0)
            U_LogErr(logModule, "Acknowledgement of callerId %s not written\n", callerId.c_str());
    } catch (const std::exception& e) {
        U_LogErr(logModule, "Acknowledgement of callerId %s lost: %s\n", callerId.c_str(), e.what());
    }
}

// The requests of the downloaded command file; the readers' MalformedDataException for a file
// that is not one, or a file too large to be one.
std::vector<SiRpcRequest> readCommandFile(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxCommandFileBytes)
        throw UtilsCpp::MalformedDataException("Received message malformed : command file too large (" +
                                               std::to_string(size) + " bytes)");
    return parseStandardRpcRequestsFromFile(path);
}

// Starts one request of a command file with the acknowledgement as its result callback.
void startFileRequest(const SiRpcRequest& request, const std::shared_ptr<UtilsCpp::LogFileTee>& ackFile,
                      UtilsCpp::SerializeExecutor2* executor, bool cmdRebootIsOnlyRestart, int logModule) {
    if (handleCmdReebootOrFactory(CommandOrigin::FTP_FILE, request, cmdRebootIsOnlyRestart))
        return; // acted on later; a reboot leaves no one to acknowledge it
    U_ASSERT(executor);
    const std::string callerId = request.m_callerId;
    auto onResult = [logModule, ackFile, callerId](std::future<std::string> result) {
        addRpcResultToCommandAckFile(logModule, ackFile, callerId, std::move(result));
    };
    try {
        if (!executor)
            throw UtilsCpp::InvalidStateException("No command executor");
        executeRpcRequestAsync(CommandOrigin::FTP_FILE, request, executor, onResult);
    } catch (const std::exception&) {
        // A request that could not start is acknowledged with its failure at once.
        std::promise<std::string> failed;
        failed.set_exception(std::current_exception());
        onResult(failed.get_future());
    }
}

} // namespace

void Vorna::ftpV1Commands(std::shared_ptr<FtpConnection> ftpConnection, UtilsCpp::Cancel& cancel) {
    requireFileServerConnection(ftpConnection);
    Tolm2_RSI2Mod::ConnectionStatusManagement& status = *ftpConnection->m_statusManagement;
    if (SDCardConnection::isSDCardConfigured(ftpConnection->m_serverConfig)) {
        status.log("No CMD management on SD card", 5);
        return;
    }
    const std::string fileName = ConfigManager::getConcreteInstance()->getConcentratorId() + kCommandFileSuffix;
    const std::string remoteDir = ftpConnection->m_serverConfig->m_ftp.m_dir_cmd;
    const std::string localDir = ftpConnection->getTmpInDir();
    U_LogDebug(m_logModule, "CMD : remoteDir=%s - fileName=%s - localDir=%s\n", remoteDir.c_str(), fileName.c_str(),
               localDir.c_str());
    bool found = false;
    try {
        found = ftpConnection->getTextFileIfExists(remoteDir, localDir, fileName);
    } catch (const UtilsCpp::IOException& e) {
        if (e.GetCode() != EWRANGE)
            throw;
        // Its download stopped at the limit: refused as a malformed file is, and taken from the
        // server so that it is not fetched again at every connection.
        try {
            ftpConnection->removeFile(remoteDir + "/" + fileName);
        } catch (const std::exception&) {
            status.log("Removing command file failed -> could be downloaded again !", 7);
        }
        throw UtilsCpp::MalformedDataException("Received message malformed : command file too large (more than " +
                                               std::to_string(kMaxCommandFileBytes) + " bytes)");
    }
    if (!found) {
        status.log("No command file found", 5);
        return;
    }
    status.log("Command file found", 5);
    (void)WebServicesSendUrl(WEB_SERVICES_ACTION_CMD, ftpConnection, ""); // a report only; the commands run anyway
    throwIfCancelled(cancel);
    try {
        ftpConnection->removeFile(remoteDir + "/" + fileName);
    } catch (const std::exception&) {
        status.log("Removing command file failed -> could be downloaded again !", 7);
    }
    const std::vector<SiRpcRequest> requests = readCommandFile(localDir + "/" + fileName);
    const int server = ftpConnection->m_server;
    const std::shared_ptr<UtilsCpp::LogFileTee> ackFile =
        server >= 0 && server < kServers ? m_commandAckFile[server] : nullptr;
    for (const SiRpcRequest& request : requests)
        startFileRequest(request, ackFile, m_commandExecutor.get(), m_cmdRebootIsOnlyRestart, m_logModule);
}

void Vorna::ftpV1Acks(std::shared_ptr<FtpConnection> ftpConnection, UtilsCpp::Cancel& cancel) {
    requireFileServerConnection(ftpConnection);
    const int server = ftpConnection->m_server;
    const std::string outDir = ftpConnection->getPermanentOutDir();
    std::shared_ptr<UtilsCpp::LogFileTee> ackFile =
        server >= 0 && server < kServers ? m_commandAckFile[server] : nullptr;
    if (ackFile && ackFile->GetCurrentFileSize(0) != 0) {
        // A name already in the directory (an unsent file of the same second) is stepped past,
        // never overwritten.
        const std::string fileName = sidata::LocalDataOut::makeUniqueFileName(outDir, kAckMarker, kAckExtension);
        const unsigned copied = writeV1AckFile(*ackFile, outDir, outDir + "/" + fileName);
        // Only the copied entries leave; those appended meanwhile wait for the next connection.
        if (copied != 0)
            ackFile->Restart(0, copied);
    }
    throwIfCancelled(cancel);
    const std::set<std::string> names = UtilsCpp::File::DirList(outDir.c_str(), kAckFilePattern, 0);
    if (names.empty())
        return;
    ftpConnection->putAndRemoveFiles(ftpConnection->m_serverConfig->m_ftp.m_dir_cmd, outDir,
                                     std::vector<std::string>(names.begin(), names.end()));
}

} // namespace platform
