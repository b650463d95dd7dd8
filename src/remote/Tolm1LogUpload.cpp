// The log steps of the file-exchange strategy: the archive of the system's log directory, and the
// connection web logs. A web log that could not be delivered waits in "./data/log1" or
// "./data/log2" (by connection); the next delivery joins every waiting one, oldest first, into
// one multi-member gzip file named after the newest, and deletes them once the server has it.
// Archives and joined files are temporary: each is deleted by the end of the step that made it.
#include "remote/Tolm1CompliantConnectionStrategy.h"

#include "data/DataOut.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/FileStream.h"
#include "gateway/WebService.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace Tolm2_RSI2Mod {

namespace {

constexpr const char* kTarProgram = "/bin/tar";
// The log directory of the system, archived whole.
constexpr const char* kSystemLogDir = "/APP/./data/log/";
constexpr const char* kWebLogPattern = ".*_LOG_.*.log.gz";
// tar's exit status when a file changed while it was read: the archive is still whole.
constexpr int kTarSomeFilesDiffer = 1;

// "<directory><prefix>yymmdd_hhmmss.tar.gz" in local time.
std::string ArchivePath(const std::string& directory, const std::string& prefix, std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return directory + prefix + stamp + ".tar.gz";
}

// Writes a gzip-compressed tar of the contents of the log directory to `archive` (a host path),
// tar running in that directory. The path is one argument of its own: no shell ever reads it.
// A tar that failed leaves no archive behind.
void MakeLogArchive(const std::string& archive, int logId) {
    const std::string logDir = U_BoardPath(kSystemLogDir);
    const char* argv[] = {kTarProgram, "-czf", archive.c_str(), "."};
    int exitStatus = -1;
    int err = U_ProcessRunAndWaitEx(4, argv, logDir.c_str(), U_PROCESS_STDOUT_TO_NULL, &exitStatus, nullptr, nullptr);
    if (err != 0 || (exitStatus != 0 && exitStatus != kTarSomeFilesDiffer)) {
        U_LogWarning(logId, "SendLog: tar failed (status %d, exit %d)\n", err, exitStatus);
        (void)U_FileRemoveEx(archive.c_str(), false); // a partial archive must not be sent
    }
}

// Joins the waiting web logs, in ascending name order, into workDir/<greatest name>; the name.
std::string ConcatLogFiles(const std::string& workDir, const std::string& logDir, const std::set<std::string>& logFiles,
                           int logId) {
    U_ASSERT(workDir != logDir);
    U_ASSERT(!logFiles.empty());
    const std::string name = *logFiles.rbegin();
    U_LogDebug(logId, "Concat log file : %s\n", name.c_str());
    const std::string catLogFilePath = workDir + "/" + name;
    if (U_FileExists(catLogFilePath.c_str())) {
        U_ASSERT(!U_FileExists(catLogFilePath.c_str()));
        // Left by an interrupted delivery: appending to it would send its content twice.
        (void)U_FileRemoveEx(catLogFilePath.c_str(), false);
    }
    std::vector<std::string> sources;
    for (const std::string& file : logFiles)
        sources.push_back(logDir + "/" + file);
    UtilsCpp::ConcatFiles(catLogFilePath, sources);
    U_ASSERT(U_FileExists(catLogFilePath.c_str()));
    return name;
}

void ThrowForUpload(int rc, const std::string& name) {
    if (rc == EWCANCELED)
        throw UtilsCpp::CanceledException("");
    if (rc != 0)
        throw UtilsCpp::IOException("Cannot send log file " + name, EWIO);
}

} // namespace

std::string _MakeUniqueLogFilePath(const std::string& directory, const std::string& prefix) {
    std::time_t t = U_Time();
    std::string path = ArchivePath(directory, prefix, t);
    while (U_FileExists(path.c_str()))
        path = ArchivePath(directory, prefix, ++t);
    return path;
}

std::string Tolm1CompliantConnectionStrategy::WaitingWebLogDir() const {
    return m_connectionId == 1 ? "./data/log1" : "./data/log2";
}

std::string Tolm1CompliantConnectionStrategy::TmpOutDir() const {
    return U_BoardPath(m_connectionId == 1 ? "/tmp/tmpFtpOut1" : "/tmp/tmpFtpOut2");
}

std::list<std::pair<std::string, std::string>> Tolm1CompliantConnectionStrategy::WebLogLines() const {
    std::list<std::pair<std::string, std::string>> lines;
    if (m_webLogService)
        m_webLogService->getWebLog(lines);
    return lines;
}

void Tolm1CompliantConnectionStrategy::SendLog(platform::FtpConnection& transport, UtilsCpp::Event& cancel) {
    (void)cancel; // the transport carries the run's cancel event
    U_LogNotice(m_logId, "Send log files...\n");
    const std::string workLogDir = transport.getTmpOutDir() + "/";
    const std::string remoteDir = m_serverConfig->m_ftp.m_dir_log + "/";
    const std::string prefix = m_name + "_SYSTEM_";
    U_ASSERT(U_DirExists(workLogDir.c_str()));

    const std::string logFile = _MakeUniqueLogFilePath(workLogDir, prefix);
    const std::string logFileName = logFile.substr(logFile.rfind('/') + 1);
    U_ASSERT(!logFile.empty() && !logFileName.empty());
    U_LogNotice(m_logId, "SendLog: make archive %s\n", logFile.c_str());
    MakeLogArchive(logFile, m_logId);
    if (!U_FileExists(logFile.c_str()))
        throw UtilsCpp::InvalidStateException("Failed to make archive " + logFile);
    auto remover = UtilsCpp::MakeFileRemover(logFile, false);

    ThrowForUpload(transport.putFile(remoteDir, workLogDir, logFileName, false), logFileName);
    U_LogNotice(m_logId, "Send log files -> done\n");
}

int Tolm1CompliantConnectionStrategy::SaveWebLog(std::shared_ptr<platform::FtpConnection> transport,
                                                 std::shared_ptr<sidata::DataOutWebLog>& out) {
    if (!m_serverConfig->isEnabled() || !m_serverConfig->isLogUseful()) {
        m_webLogSaved = true;
        return 0;
    }
    out = std::make_shared<sidata::DataOutWebLog>(transport);
    // Two runs within one second would make the same name, and a waiting web log is never
    // replaced: take a name that is free in the waiting directory too.
    const std::string waiting = WaitingWebLogDir();
    if (U_FileExists((waiting + "/" + out->m_fileName + ".gz").c_str()) ||
        U_FileExists((waiting + "/" + out->m_fileName).c_str())) {
        out->m_fileName = sidata::LocalDataOut::makeUniqueFileName(waiting, sidata::WEB_LOG_FILE_NAME, ".log");
    }

    const std::string path = out->m_localDirectory + out->m_fileName;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        std::cerr << "Failed to open output file (" + path + ")" << std::endl;
        return 1;
    }
    for (const auto& [date, message] : WebLogLines())
        file << date << ":" << message << "\r\n";
    file.close();
    if (out->gzip())
        m_webLogSaved = true;
    else
        std::cerr << "Failed to zip output file (" + path + ")" << std::endl;
    return 1;
}

void Tolm1CompliantConnectionStrategy::SendWebLog(std::shared_ptr<platform::FtpConnection> transport,
                                                  UtilsCpp::Event& cancel) {
    (void)cancel; // the transport carries the run's cancel event
    U_LogNotice(m_logId, "Send Weblog files...\n");
    if (!m_webLogService)
        return;
    std::shared_ptr<sidata::DataOutWebLog> out;
    if (SaveWebLog(transport, out) == 0 || !out)
        return;

    const std::string logDir = WaitingWebLogDir();
    UtilsCpp::File::MoveToDir((out->m_localDirectory + out->m_fileName).c_str(), logDir.c_str(), false);
    const std::set<std::string> logFiles = UtilsCpp::File::DirList(logDir.c_str(), kWebLogPattern, 0);
    U_LogNotice(m_logId, "Searching for log files : %s/%s\n", logDir.c_str(), kWebLogPattern);

    const std::string tmpDir = TmpOutDir();
    U_ASSERT(U_DirExists(tmpDir.c_str()));
    if (logFiles.empty()) {
        // This run's file did not compress: it waits under its ".log" name, nothing to join.
        U_ASSERT(!logFiles.empty());
        return;
    }
    const std::string name = ConcatLogFiles(tmpDir, logDir, logFiles, m_logId);
    auto remover = UtilsCpp::MakeFileRemover(tmpDir + "/" + name, false);

    ThrowForUpload(transport->putFile(out->m_remoteDirectory, tmpDir, name, false), name);
    for (const std::string& file : logFiles)
        (void)U_FileRemoveEx((logDir + "/" + file).c_str(), false); // delivered; a leftover is sent again
    U_LogNotice(m_logId, "Send log files -> done\n");
}

void Tolm1CompliantConnectionStrategy::_SaveWebLogForLater() {
    // Without a web log there is nothing to keep, and SendWebLog would never deliver the empty
    // files that would pile up in the waiting directory.
    if (!m_webLogService) {
        m_webLogSaved = true;
        return;
    }
    try {
        // Only the local directories of this transport are used: nothing is transferred.
        auto transport = std::make_shared<platform::ConcreteFtpConnection>(
            static_cast<int>(m_connectionId) - 1, m_status, m_ftpClient.get(), nullptr, m_serverConfig);
        std::shared_ptr<sidata::DataOutWebLog> out;
        if (SaveWebLog(transport, out) == 0 || !out)
            return;
        const std::string logDir = WaitingWebLogDir();
        const std::string path = out->m_localDirectory + out->m_fileName;
        U_LogNotice(m_logId, "Sending log file %s later.\n", out->m_fileName.c_str());
        U_LogNotice(m_logId, "Move %s to %s\n", path.c_str(), logDir.c_str());
        UtilsCpp::File::MoveToDir(path.c_str(), logDir.c_str(), false);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Exception in %s : %s\n", "_SaveWebLogForLater", e.what());
    }
}

} // namespace Tolm2_RSI2Mod
