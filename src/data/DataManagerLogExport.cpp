// The log export files: the last step of the transfer files of a server. Each application log of
// the server's log directory (the scripts' logs, the SunSpec log, the interface traces) gives the
// part the server has not received yet, as dated lines in one compressed export file.
//
// A log is trimmed of what was copied only once that copy is safe in a compressed export file (or
// held nothing to send): a failed write or compression removes the export file and leaves the log
// whole for the next connection (which sends it again in full if the process stopped between the
// compressed file's commit and the trim: a line may arrive twice, never be lost). Lines logged between the copy and the
// trim stay in the log: the log object takes them after the copied bytes and the trim keeps everything past them.
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/LogExport.h"
#include "data/SunSpecLogSource.h"
#include "devices/config/ScriptRegistry.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "devices/model/AppLogFileTee.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace sidata {

namespace {

// The export messages go to the undefined module, as the out files' own.
constexpr int kExportLogModule = 0;

// The log object that owns the server copies of the entry's log; empty when the script is gone,
// keeps no log, or the trace service refuses the interface.
std::shared_ptr<UtilsCpp::LogFileTee> FindLogObject(V1DataType type, const std::string& name) {
    switch (type) {
    case V1_DATA_SCRIPT_LOG:
        try {
            return platform::ScriptRegistry::getInstance()->GetDedicatedLog(name);
        } catch (const UtilsCpp::IndexOutOfRangeException&) {
            return nullptr;
        }
    case V1_DATA_SUNSPEC_LOG:
        return sunSpecLog();
    default:
        U_LogDebug(kExportLogModule, "DeviceCommunications log file: interfaceName=%s", name.c_str());
        try {
            return Device::DeviceCommunicationLog::getConcreteInstance()->GetDedicatedLog(name)->m_logFile;
        } catch (const UtilsCpp::InvalidArgumentException&) {
            return nullptr;
        }
    }
}

std::shared_ptr<DataOutLog> MakeLogOut(V1DataType type, std::shared_ptr<rsi::ServerConfig> conf,
                                       const std::string& marker) {
    switch (type) {
    case V1_DATA_SCRIPT_LOG:
        return std::make_shared<DataOutLogScripts>(conf, marker);
    case V1_DATA_SUNSPEC_LOG:
        return std::make_shared<DataOutLogSunSpec>(conf, marker);
    default:
        return std::make_shared<DataOutLogDeviceCommunication>(conf, marker);
    }
}

// The names of the directory in the order it gives them, "." and ".." left out; false when it
// cannot be opened. Read whole first: the trims below create and rename files in it.
bool ListDirectory(const std::string& directory, std::vector<std::string>& names) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return true;
}

// Creates the work file afresh, for our user only and never through a link, and appends the
// server's copy of the log to it. Returns the bytes copied; throws when the work file cannot be
// created or written.
unsigned CopyToWorkFile(UtilsCpp::LogFileTee& log, unsigned serverIndex, const std::string& workFilePath) {
    int fd = open(workFilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UtilsCpp::FileSystemException(errno, UTILS_LOCATION, workFilePath);
    FILE* raw = fdopen(fd, "w");
    if (raw == nullptr) {
        const int err = errno;
        close(fd);
        throw UtilsCpp::FileSystemException(err, UTILS_LOCATION, workFilePath);
    }
    std::shared_ptr<FILE> file(raw, fclose);
    const unsigned copied = log.CopyCurrentFile(serverIndex, file.get());
    if (fflush(file.get()) != 0 || ferror(file.get()) != 0)
        throw UtilsCpp::IOException(EWIO, UTILS_LOCATION, workFilePath);
    return copied;
}

// Copies the server's copy of one log into the work file and converts it into the export stream.
// Returns the number of bytes copied, which the caller trims once the export is safe.
unsigned prepareLogToExport(const std::string& localFileName, V1DataType type,
                            const std::shared_ptr<rsi::ServerConfig>& conf, UtilsCpp::LogFileTee& log,
                            std::ofstream& os) {
    U_ASSERT(!localFileName.empty());
    U_ASSERT(conf);
    if (!conf)
        return 0;
    const unsigned serverIndex = conf->m_serverNumber == 0 ? 0 : 1;
    const std::string workFilePath = U_BoardPath("/tmp/" + localFileName + "." + std::to_string(serverIndex) + ".tmp");
    if (U_FileExistsEx(workFilePath.c_str(), nullptr, false)) {
        // Left by an export that was cut short (its log was not trimmed, so nothing is lost), or a
        // link planted there: the entry itself goes, never what it points to.
        U_ASSERT_MSG("!File::Exists(workFilePath) %s", workFilePath.c_str());
        (void)U_FileRemoveEx(workFilePath.c_str(), false); // the exclusive creation below reports a failure
    }
    std::shared_ptr<void> remover = UtilsCpp::MakeFileRemover(workFilePath, false);
    const unsigned sizeDone = CopyToWorkFile(log, serverIndex, workFilePath);
    U_ASSERT(sizeDone > 0);
    int err = DataOutLog::exportLog(os, type, conf, workFilePath, conf->m_ftp.m_euro_date_format);
    U_ASSERT(err == 0);
    // A log that does not convert is trimmed all the same: it would never convert later.
    return sizeDone;
}

// Drops the first `sent` bytes of the server's copy; a failure keeps the log whole (its lines go
// again with the next export).
void TrimLog(UtilsCpp::LogFileTee& log, unsigned serverIndex, unsigned sent) {
    if (sent == 0)
        return;
    try {
        log.Restart(serverIndex, sent);
    } catch (const std::exception& e) {
        U_LogWarning(kExportLogModule, "Error preparing log to export : %s\n", e.what());
    }
}

void RemoveQuietly(const std::string& path) {
    (void)U_FileRemoveEx(path.c_str(), false); // a file that is not there is what is wanted
}

// The export file is written and compressed in the out directory's work folder, which the
// transfer files clear at their start, and only the complete compressed file takes its pick-up
// name: an export cut short never leaves a file that the exchange would send.
std::string WorkDirectoryOf(const DataOut& out) {
    return out.m_localDirectory + "/.work";
}
std::string WorkFileNameOf(const DataOut& out) {
    return std::to_string(getpid()) + "_" + out.m_fileName;
}

// Writes the export of one log into the work file; the bytes of the log it holds, which the caller
// trims once the export is safe. False when the work file could not be opened or written.
bool WriteExport(const std::string& entryName, V1DataType type, const std::shared_ptr<rsi::ServerConfig>& conf,
                 UtilsCpp::LogFileTee& log, const std::string& fullName, const std::string& workPath, unsigned& sent,
                 bool& empty) {
    std::ofstream os(workPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!os.is_open()) {
        std::cerr << "Failed to open output file (" << fullName << ")" << std::endl;
        return false;
    }
    U_LogDebug(kExportLogModule, "Write log data to %s\n", fullName.c_str());
    try {
        sent = prepareLogToExport(entryName, type, conf, log, os);
    } catch (const std::exception& e) {
        U_LogWarning(kExportLogModule, "Error preparing log to export : %s\n", e.what());
    }
    os.flush();
    empty = os.tellp() <= 0;
    const bool written = static_cast<bool>(os);
    os.close();
    if (!written || os.fail()) {
        // A full disk: what was copied is not all in the export, so the log keeps it.
        std::cerr << "Failed to write output file (" << fullName << ")" << std::endl;
        RemoveQuietly(workPath);
        return false;
    }
    return true;
}

// Exports one entry of the server's log directory.
void ExportLogEntry(const LogFamily& family, const std::string& entryName,
                    const std::shared_ptr<rsi::ServerConfig>& conf) {
    const std::string name = LogNameOfEntry(family, entryName);
    std::shared_ptr<UtilsCpp::LogFileTee> log = FindLogObject(family.type, name);
    if (!log)
        return;
    std::shared_ptr<DataOutLog> out = MakeLogOut(family.type, conf, LogExportMarker(family.type, name));
    const std::string fullName = out->getFileFullName();
    const std::string workDirectory = WorkDirectoryOf(*out);
    const std::string workPath = workDirectory + "/" + WorkFileNameOf(*out);
    std::error_code ec;
    std::filesystem::create_directories(workDirectory, ec); // a failure shows at the opening
    const unsigned serverIndex = conf->m_serverNumber == 0 ? 0 : 1;
    unsigned sent = 0;
    bool empty = true;
    if (!WriteExport(entryName, family.type, conf, *log, fullName, workPath, sent, empty))
        return;
    if (empty) {
        RemoveQuietly(workPath);
        TrimLog(*log, serverIndex, sent); // nothing of it could be sent
        return;
    }
    DataOut work(workDirectory, WorkFileNameOf(*out), out->m_remoteDirectory);
    bool zipped = false;
    try {
        zipped = work.gzip();
    } catch (...) {
        RemoveQuietly(workPath);
        throw;
    }
    out->m_fileName += ".gz";
    const std::string compressed = workPath + ".gz";
    if (!zipped) {
        std::cerr << "Failed to zip output file (" << out->getFileFullName() << ")" << std::endl;
        RemoveQuietly(workPath);
        RemoveQuietly(compressed);
        return;
    }
    if (U_FileCommitTmp(compressed.c_str(), out->getFileFullName().c_str()) != 0) {
        std::cerr << "Failed to write output file (" << out->getFileFullName() << ")" << std::endl;
        RemoveQuietly(compressed);
        return;
    }
    TrimLog(*log, serverIndex, sent);
}

} // namespace

void DataManager::createLogFiles(std::shared_ptr<rsi::ServerConfig> conf) {
    U_ASSERT(conf);
    if (!conf)
        return;
    const std::string directory = std::string(conf->m_serverNumber == 0 ? "./data/log1" : "./data/log2") + "/";
    for (const LogFamily& family : LogFamilies()) {
        std::vector<std::string> entries;
        if (!ListDirectory(directory, entries))
            continue;
        for (const std::string& entry : entries)
            if (IsLogOfFamily(family, entry))
                ExportLogEntry(family, entry, conf);
    }
}

int DataOutLog::exportLog(std::ofstream& os, V1DataType type, std::shared_ptr<rsi::ServerConfig> conf,
                          std::string rawLogPath, bool euroDateFormat) {
    (void)conf; // the date layout comes with the call
    std::ifstream in(rawLogPath, std::ios::in | std::ios::binary);
    return ConvertRawLog(in, os, type, euroDateFormat, rawLogPath);
}

} // namespace sidata
