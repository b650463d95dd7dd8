// The configuration manager's protections around "./data/config": backups restored at the next
// start when the process died before they were deleted, the crash-reboot detection that sets
// configuration files aside one start after another (keeping the board's links to its servers),
// and the firmware check of settings received from a server.
#include "settings/ConfigManager.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/ToolCommand.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Strings.h"
#include "foundation/utils/Thread.h"
#include "gateway/I18nTexts.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/WebServices.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace platform {

namespace {

constexpr const char* kConfigDir = "./data/config";
constexpr const char* kBackupDir = "./data/config.backup";
constexpr const char* kCrashCounterFile = "/tmp/bootSequence.tmp";
constexpr const char* kTarProgram = "/bin/tar";
constexpr const char* kInboxDir = "/INBOX";
// Only complete archives carry this name; a backup in progress has a hidden temporary one.
constexpr const char* kArchivePattern = "[0-9]+\\.tar\\.gz";
// Beside an archive, the settings files saved locally since it was made, under their paths
// relative to "./data/config": "<archive name>.local".
constexpr const char* kLocalSuffix = ".local";
// Where a restore unpacks an archive before its files are put in place one by one.
constexpr const char* kRestoreDir = "./data/.config.restore";
// The status file, relative to "./data/config": the start counter and the outcome of each
// connection, run-time state that no server ever sends and that a restore of the settings must
// not take back. It stays out of the archives, so that a restore leaves it as it stands, and the
// saves an exchange makes of it (several a run, while the exchange's archive waits) need no local
// copy beside the archive.
constexpr const char* kRunTimeStateFile = "status.json";
// From this count on, a start is taken as one more in a crash loop.
constexpr unsigned kFirstCrashCount = 4;

std::string StatusText(int status) {
    const char* name = U_StatusName(status);
    return std::string(name != nullptr ? name : "status") + " (" + std::to_string(status) + ")";
}

// The MD5 of a file (a host path) as hexadecimal text; "" when it cannot be read.
std::string Md5OfFile(const std::string& path) {
    char digest[64] = {};
    if (U_Md5sumAsHexaStrForFile(path.c_str(), digest, sizeof digest) != 0)
        return {};
    return digest;
}

// Runs tar with the arguments; 0, or the process layer's status, or 89000 plus tar's exit status.
int RunTar(std::initializer_list<const char*> args, bool showOutput) {
    U_ToolCommand tar(kTarProgram, U_TOOL_COMMAND_MAX);
    for (const char* arg : args)
        tar.Add(arg);
    // tar's listing is a trace for the console only; its errors always stay visible.
    return tar.Run(89000, showOutput ? 0 : U_PROCESS_STDOUT_TO_NULL);
}

// The count in the crash counter file; 0 when it is missing or holds no unsigned decimal number.
unsigned ReadCrashCount(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text, '\0');
    unsigned count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return count;
}

void ReportToStatusLog(const FtpConnection& connection, i18n::langTags id) {
    if (connection.m_statusManagement)
        connection.m_statusManagement->log(id);
}

// Moves the file (a host path) into the inbox: first under a hidden temporary name in the inbox itself (a copy
// when the two folders lie on different file systems), then renamed to its own name, so that
// the inbox watch never sees a package that is not complete.
void MoveIntoInbox(const std::string& source, const std::string& fileName) {
    std::string inbox = U_BoardPath(kInboxDir);
    std::string staged = inbox + "/." + fileName + ".tmp";
    std::string target = inbox + "/" + fileName;
    // A staging file left by an earlier attempt that died half-way.
    (void)U_FileRemoveEx(staged.c_str(), false); // nothing there is the usual case
    int status = U_FileMoveEx(source.c_str(), staged.c_str(), false);
    if (status == 0)
        status = U_FileCommitTmp(staged.c_str(), target.c_str());
    if (status != 0) {
        (void)U_FileRemoveEx(staged.c_str(), false); // best effort: the failure is what is reported
        throw UtilsCpp::FileSystemException(
            "Firmware file " + fileName + " not moved to " + kInboxDir + ": " + StatusText(status), status);
    }
}

} // namespace

const std::vector<std::string> ConfigManager::s_crashConfigFiles{
    "./data/config/config.json",  "./data/config/devices.json",   "./data/config/io.json",
    "./data/config/pulses.json",  "./data/config/schedules.json", "./data/config/vorna_io.json",
    "./data/config/scripts.json",
};

// ---- the delayed deletion ---------------------------------------------------------------------

ConfigManager::DeleteBackupFilesTask::DeleteBackupFilesTask(ConfigManager* configManager)
    : m_configManagerInstance(configManager) {}

std::thread ConfigManager::DeleteBackupFilesTask::Start() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_woken = false;
        m_abort = false;
        m_running = true;
    }
    try {
        return UtilsCpp::RunTask(0, "Delete Backup Files", this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_running = false;
        throw;
    }
}

bool ConfigManager::DeleteBackupFilesTask::Stop() {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_woken = true;
    m_wakeUp.notify_all();
    return m_running;
}

void ConfigManager::DeleteBackupFilesTask::Abort() {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_abort = true;
    m_woken = true;
    m_wakeUp.notify_all();
}

void ConfigManager::DeleteBackupFilesTask::ResetCrashDetectionAt(Clock::time_point when) {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_crashResetDue = true;
    m_crashResetAt = when;
    m_wakeUp.notify_all();
}

void ConfigManager::DeleteBackupFilesTask::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_delay = delay;
}

std::chrono::milliseconds ConfigManager::DeleteBackupFilesTask::Delay() {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    return m_delay;
}

void ConfigManager::DeleteBackupFilesTask::ArchiveMade(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_pending.insert(name);
}

bool ConfigManager::DeleteBackupFilesTask::Schedule(const std::vector<std::string>& present) {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    const Clock::time_point due = Clock::now() + m_delay;
    // An archive made again under a name that has a deadline (two in one second) is a new one.
    for (const std::string& name : m_pending)
        m_deadlines[name] = due;
    m_pending.clear();
    for (const std::string& name : present)
        (void)m_deadlines.emplace(name, due); // an earlier deadline stays
    m_wakeUp.notify_all();
    return m_running && !m_woken;
}

std::vector<std::string> ConfigManager::DeleteBackupFilesTask::TakeDue(Clock::time_point now) {
    std::vector<std::string> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        due.push_back(it->first);
        it = m_deadlines.erase(it);
    }
    return due;
}

bool ConfigManager::DeleteBackupFilesTask::WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    for (;;) {
        if (m_woken)
            return true;
        const Clock::time_point now = Clock::now();
        if (m_crashResetDue && now >= m_crashResetAt) {
            // The process has stayed up long enough, whatever the backups still wait for.
            m_crashResetDue = false;
            lock.unlock();
            m_configManagerInstance->resetCrashDetection();
            lock.lock();
            continue;
        }
        if (now >= deadline)
            return false;
        const Clock::time_point until = m_crashResetDue ? std::min(deadline, m_crashResetAt) : deadline;
        (void)m_wakeUp.wait_until(lock, until); // every way out is looked at again above
    }
}

void ConfigManager::DeleteBackupFilesTask::Run() {
    // The kernel keeps 15 characters of a thread name.
    (void)pthread_setname_np(pthread_self(), "Delete Backup F"); // a name is only a help for the reader
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    std::cout << "Delay before delete..." << std::chrono::duration_cast<std::chrono::seconds>(m_delay).count()
              << " seconds" << std::endl;
    for (;;) {
        // The next archive's deadline; with none, the crash counter's (or at once).
        Clock::time_point next = m_crashResetDue ? m_crashResetAt : Clock::now();
        if (!m_deadlines.empty()) {
            next = Clock::time_point::max();
            for (const auto& entry : m_deadlines)
                next = std::min(next, entry.second);
        }
        if (WaitUntil(lock, next)) {
            std::cout << "Stop requested. Exiting." << std::endl;
            m_running = false;
            if (m_abort)
                return;
            // The orderly stop: nothing is left to protect.
            m_crashResetDue = false;
            m_deadlines.clear();
            m_pending.clear();
            lock.unlock();
            m_configManagerInstance->deleteBackupFiles();
            m_configManagerInstance->resetCrashDetection();
            return;
        }
        const std::vector<std::string> due = TakeDue(Clock::now());
        if (!due.empty()) {
            lock.unlock();
            std::cout << "Sleep ended. Starting delete" << std::endl;
            m_configManagerInstance->deleteBackupFilesNamed(due);
            lock.lock();
            continue;
        }
        if (m_deadlines.empty() && !m_crashResetDue) {
            // The next exchange starts a new thread (Schedule sees this one ending).
            m_running = false;
            return;
        }
    }
}

bool ConfigManager::endDeleteBackupFilesThread(bool deleteNow) {
    // The caller holds m_deleteBackupFilesMutex; the task never takes it, so the join cannot block.
    if (!m_deleteBackupFilesThread.joinable())
        return false;
    bool deleted = true;
    if (deleteNow)
        deleted = m_deleteBackupFilesTask.Stop();
    else
        m_deleteBackupFilesTask.Abort();
    m_deleteBackupFilesThread.join();
    return deleted;
}

void ConfigManager::delayDeleteBackupFiles() {
    std::lock_guard<std::mutex> lock(m_deleteBackupFilesMutex);
    std::vector<std::string> present;
    try {
        present = UtilsCpp::File::DirListAsVector(kBackupDir, nullptr, 0);
    } catch (const std::exception& e) {
        // The archives made for this exchange are dated all the same.
        std::cerr << "Error when listing backup files: " << e.what() << std::endl;
    }
    if (m_deleteBackupFilesTask.Schedule(present))
        return;
    // None running, or one that saw nothing left and is ending: a new one takes the deadlines.
    if (m_deleteBackupFilesThread.joinable())
        m_deleteBackupFilesThread.join();
    m_deleteBackupFilesThread = m_deleteBackupFilesTask.Start();
}

void ConfigManager::setDeleteBackupFilesDelay(std::chrono::milliseconds delay) {
    m_deleteBackupFilesTask.SetDelay(delay);
}

void ConfigManager::stopDeleteBackupFilesTask() {
    {
        std::lock_guard<std::mutex> lock(m_deleteBackupFilesMutex);
        if (endDeleteBackupFilesThread(true))
            return;
    }
    // No deletion was waiting (none started, or it ended): the deletion is made here.
    deleteBackupFiles();
    resetCrashDetection();
}

// ---- backups ----------------------------------------------------------------------------------

namespace {

// The snapshot tar reads, beside the settings. A leftover of a stop goes with the next backup.
constexpr const char* kSnapshotDir = "./data/.config.snapshot";

// Copies every entry of the settings folder under `root` + "/data/config": a file replaced while
// tar reads the snapshot is a new file under the old name, never a change of the copy. Not hard
// links: a replace unlinks the old file, which changes its inode's status time, and tar fails
// ("file changed as we read it") when it sees that on the link it is reading. 0, or errno.
int SnapshotConfigDir(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(root, ec);
    // No archive without the backup folder: it is made by the load only.
    if (!U_DirExists(kBackupDir))
        return ENOENT;
    const fs::path target = fs::path(root) / "data/config";
    fs::create_directories(target, ec);
    if (ec)
        return ec.value();
    fs::recursive_directory_iterator it(kConfigDir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& source = it->path();
        if (U_FileIsReplaceTmpName(source.filename().c_str()) ||
            source.lexically_relative(kConfigDir) == kRunTimeStateFile) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path copy = target / source.lexically_relative(kConfigDir);
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status)) {
            fs::create_directory(copy, ec);
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(source, copy, ec);
        } else {
            // With the file's own time, as a link had it: a restore gives the files back as saved.
            if (fs::copy_file(source, copy, ec)) {
                const fs::file_time_type saved = fs::last_write_time(source, ec);
                if (!ec)
                    fs::last_write_time(copy, saved, ec);
            }
        }
        // A file replaced or removed between the listing and the copy was not there to archive.
        if (ec == std::errc::no_such_file_or_directory)
            ec.clear();
    }
    return ec ? ec.value() : 0;
}

} // namespace

bool ConfigManager::createBackupFiles(bool forServer) {
    std::lock_guard<std::mutex> lock(s_backupFilesMutex);
    std::string name = std::to_string(static_cast<long long>(U_Time())) + ".tar.gz";
    std::string archive = std::string(kBackupDir) + "/" + name;
    std::string staged = std::string(kBackupDir) + "/." + name + ".tmp";
    int status = SnapshotConfigDir(kSnapshotDir);
    // tar opens the archive before it changes to the snapshot's folder.
    if (status == 0)
        status = RunTar({"czf", staged.c_str(), "-C", kSnapshotDir, kConfigDir}, false);
    {
        std::error_code ec;
        std::filesystem::remove_all(kSnapshotDir, ec); // a leftover goes with the next backup or restore
    }
    // Two backups in the same second give one name: the later one replaces the earlier.
    if (status == 0)
        status = U_FileCommitTmp(staged.c_str(), archive.c_str());
    if (status != 0) {
        (void)U_FileRemoveEx(staged.c_str(), false); // a partial archive must not stay behind
        std::cerr << "Error when creating backup file " << archive << " : " << StatusText(status) << std::endl;
        U_LogErr(CONFIG_LOG_MODULE, "Backup of %s failed: %d\n", kConfigDir, status);
        return false;
    }
    // Two archives in one second: what was kept beside the earlier one is in the later one.
    {
        std::error_code ec;
        std::filesystem::remove_all(archive + kLocalSuffix, ec); // usually absent
    }
    if (forServer)
        s_serverArchives.insert(name);
    else
        s_serverArchives.erase(name);
    m_deleteBackupFilesTask.ArchiveMade(name);
    return true;
}

namespace {

thread_local unsigned t_serverSettingsDepth = 0;

// The path of a settings file relative to "./data/config"; empty when it lies elsewhere.
std::filesystem::path UnderConfigDir(const std::string& path) {
    const std::filesystem::path relative = std::filesystem::path(path).lexically_normal().lexically_relative(
        std::filesystem::path(kConfigDir).lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return {};
    return relative;
}

// Copies the file to `target` (its folders made), replaced atomically with the file's mode. 0 or errno.
int CopyReplacing(const std::string& source, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
        return ec.value();
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return errno != 0 ? errno : ENOENT;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return EIO;
    struct stat st {};
    const mode_t mode = stat(source.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    return U_FileReplaceAtomic(target.c_str(), bytes.data(), bytes.size(), mode);
}

// How PutTreeInto puts each file in place.
enum class Placing { Move, Copy };

// Puts every file of the tree `from` at the same place under `to` (folders made as needed), in
// byte order of their paths, and adds each relative path to `placed`. Moved by a rename, or
// copied, each replaced atomically: the tree then stays, so that a restore cut short and run
// again at the next start puts the same files in place. 0, or the first error (the files before
// it are in place).
int PutTreeInto(const std::filesystem::path& from, const std::filesystem::path& to, Placing placing,
                std::vector<std::string>& placed) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(from, ec))
        return 0;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_directory(ec))
            files.push_back(it->path());
    }
    if (ec)
        return ec.value();
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path relative = file.lexically_relative(from);
        const fs::path target = to / relative;
        if (placing == Placing::Copy) {
            if (const int err = CopyReplacing(file.string(), target); err != 0)
                return err;
        } else {
            fs::create_directories(target.parent_path(), ec);
            if (!ec)
                fs::rename(file, target, ec);
            if (ec)
                return ec.value();
        }
        placed.push_back(relative.string());
    }
    return 0;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? std::string("none") : text;
}

} // namespace

ConfigManager::ServerSettingsScope::ServerSettingsScope() {
    ++t_serverSettingsDepth;
}

ConfigManager::ServerSettingsScope::~ServerSettingsScope() {
    --t_serverSettingsDepth;
}

void ConfigManager::keepLocalSave(const std::string& path) {
    if (t_serverSettingsDepth != 0)
        return;
    const std::filesystem::path relative = UnderConfigDir(path);
    if (relative.empty() || relative == kRunTimeStateFile)
        return; // no archive holds it
    std::lock_guard<std::mutex> lock(s_backupFilesMutex);
    std::set<std::string> names;
    try {
        // Most saves happen with no archive at all.
        if (!U_DirExists(kBackupDir))
            return;
        names = UtilsCpp::File::DirList(kBackupDir, kArchivePattern, 0);
    } catch (const std::exception& e) {
        U_LogErr(CONFIG_LOG_MODULE, "Local save of %s not kept beside the backups: %s\n", path.c_str(), e.what());
        return;
    }
    for (const std::string& name : names) {
        if (s_serverArchives.count(name) == 0)
            continue;
        const std::filesystem::path target = std::filesystem::path(kBackupDir) / (name + kLocalSuffix) / relative;
        const int err = CopyReplacing(path, target);
        if (err != 0)
            U_LogErr(CONFIG_LOG_MODULE, "Local save of %s not kept beside backup %s: %s\n", path.c_str(), name.c_str(),
                     StatusText(err).c_str());
    }
}

void ConfigManager::restoreBackupFiles() {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lock(s_backupFilesMutex);
    std::set<std::string> names;
    try {
        names = UtilsCpp::File::DirList(kBackupDir, kArchivePattern, 0);
    } catch (const std::exception& e) {
        std::cerr << "Error when restoring backup files : " << e.what() << std::endl;
        return;
    }
    if (!names.empty()) {
        // Epoch seconds of equal length: the first name is the oldest archive.
        const std::string& name = *names.begin();
        std::string archive = std::string(kBackupDir) + "/" + name;
        std::cout << "Restoring backup file: " << name << ": tar xvzf " << archive << std::endl;
        // Unpacked aside first, then put in place file by file: each file is whole at any time,
        // and the trace log can say which came back.
        std::error_code ec;
        fs::remove_all(kRestoreDir, ec);
        fs::create_directories(kRestoreDir, ec);
        int status = ec ? ec.value() : RunTar({"xvzf", archive.c_str(), "-C", kRestoreDir}, true);
        std::vector<std::string> restored;
        std::vector<std::string> keptLocal;
        if (status == 0)
            status = PutTreeInto(fs::path(kRestoreDir) / kConfigDir, kConfigDir, Placing::Move, restored);
        // What was saved locally after the archive was made goes over it. Copied, never moved:
        // until the archive is deleted below, a start that dies here does all of it again.
        if (status == 0)
            status = PutTreeInto(archive + kLocalSuffix, kConfigDir, Placing::Copy, keptLocal);
        fs::remove_all(kRestoreDir, ec); // a leftover goes with the next restore
        if (status != 0) {
            // Kept for a look at it: the delayed deletion removes it once this start holds.
            std::cerr << "Error when restoring backup files : " << archive << ": " << StatusText(status) << std::endl;
            U_LogErr(CONFIG_LOG_MODULE, "Restoring backup %s failed: %d, backups kept\n", archive.c_str(), status);
            return;
        }
        long long made = 0;
        (void)std::from_chars(name.data(), name.data() + name.size(), made); // the pattern made it digits
        const long long age = static_cast<long long>(U_Time()) - made;
        U_LogWarning(CONFIG_LOG_MODULE, "Settings restored from backup %s, made %lld s before this start: %s\n",
                     archive.c_str(), age, JoinNames(restored).c_str());
        if (!keptLocal.empty())
            U_LogNotice(CONFIG_LOG_MODULE, "Settings saved locally after backup %s kept: %s\n", name.c_str(),
                        JoinNames(keptLocal).c_str());
    }
    deleteBackupFilesLocked();
}

void ConfigManager::deleteBackupFiles() {
    std::lock_guard<std::mutex> lock(s_backupFilesMutex);
    deleteBackupFilesLocked();
}

void ConfigManager::deleteBackupFilesLocked() {
    std::cout << "Delete backup files : " << kBackupDir << std::endl;
    try {
        UtilsCpp::File::DirCleanAll(kBackupDir);
    } catch (const std::exception& e) {
        std::cerr << "Error when deleting backup files: " << e.what() << std::endl;
    }
    // A removal that a power cut undid would bring settings back at the next start.
    (void)U_DirSync(kBackupDir); // a folder that is gone has nothing to keep
}

void ConfigManager::deleteBackupFilesNamed(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(s_backupFilesMutex);
    std::cout << "Delete backup files : " << kBackupDir << std::endl;
    std::vector<std::string> entries;
    for (const std::string& name : names) {
        entries.push_back(name);
        // What was kept beside an archive goes with it.
        if (std::regex_match(name, std::regex(kArchivePattern)))
            entries.push_back(name + kLocalSuffix);
    }
    for (const std::string& name : entries) {
        const std::string path = std::string(kBackupDir) + "/" + name;
        int err = U_FileRemoveEx(path.c_str(), false);
        if (err == ENOTEMPTY && (err = U_DirCleanAll(path.c_str())) == 0)
            err = U_FileRemoveEx(path.c_str(), false);
        if (err != 0 && err != ENOENT && err != EWNOFILE)
            std::cerr << "Error when deleting backup files: " << path << ": " << StatusText(err) << std::endl;
    }
    (void)U_DirSync(kBackupDir); // a folder that is gone has nothing to keep
}

void ConfigManager::removeReplaceLeftovers() {
    namespace fs = std::filesystem;
    // The sub-folders too: the certificates' records and the templates are replaced the same way.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    fs::recursive_directory_iterator it(kConfigDir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (U_FileIsReplaceTmpName(it->path().filename().c_str()) && !it->is_directory(ec))
            leftovers.push_back(it->path());
    }
    if (ec)
        std::cerr << "Error when looking for leftovers in " << kConfigDir << ": " << ec.message() << std::endl;
    for (const fs::path& path : leftovers) {
        std::cout << "Removing leftover " << path.string() << std::endl;
        std::error_code removed;
        fs::remove(path, removed);
        if (removed)
            std::cerr << "Error when removing " << path.string() << ": " << removed.message() << std::endl;
    }
}

// ---- crash-reboot detection -------------------------------------------------------------------

namespace {

// A file the crash detection gives up keeps this suffix beside it; a later one that differs takes
// the next free number after it (".crash.1" and on, the last one reused), so that none is lost.
constexpr const char* kGivenUpSuffix = ".crash";
constexpr int kGivenUpCopies = 9;

// The records a fresh file keeps from one the crash detection gives up: what the board needs to
// reach its servers over its links and be sent its settings again (the servers, the identifier
// that names its files there, the Ethernet interfaces and the modem). Everything else of the file
// goes, as the search for the faulty file asks.
struct KeptRecords {
    const char* path;
    std::vector<const char*> records;
};

const std::vector<KeptRecords>& RecordsKeptOnGivingUp() {
    static const std::vector<KeptRecords> kept{
        {"./data/config/config.json", {"server1", "server2", "concentrator"}},
        {"./data/config/devices.json", {"network1", "network2", "modem"}},
    };
    return kept;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right)
        return false;
    return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// Where the file goes aside: its own name with the suffix, unless a different file is already
// kept there; then the first numbered name that is free or holds the same bytes.
std::string GivenUpName(const std::string& path) {
    const std::string first = path + kGivenUpSuffix;
    if (!U_FileExists(first.c_str()) || SameBytes(path, first))
        return first;
    std::string name;
    for (int n = 1; n <= kGivenUpCopies; ++n) {
        name = first + "." + std::to_string(n);
        if (!U_FileExists(name.c_str()) || SameBytes(path, name))
            return name;
    }
    return name;
}

// The text of a fresh file holding the records of `kept` that the given-up file has; "" when it
// has none or does not read (an unreadable file may be the very fault).
std::string KeptRecordsText(const std::string& givenUp, const KeptRecords& kept) {
    const std::shared_ptr<UtilsCpp::JsonVal> old = UtilsCpp::loadJsonVal(givenUp);
    const std::shared_ptr<UtilsCpp::JsonVal> configs = old ? old->getValue("configs") : nullptr;
    if (!configs || configs->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        return {};
    UtilsCpp::JsonVal fresh;
    std::shared_ptr<UtilsCpp::JsonVal> records;
    for (const char* name : kept.records) {
        const std::shared_ptr<UtilsCpp::JsonVal> record = configs->getValue(name);
        if (!record || record->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
            continue;
        if (!records)
            records = fresh.setAttribObject("configs");
        records->setAttribObject(name)->copyFrom(record);
    }
    return records ? fresh.toJson() : std::string();
}

// Sets the settings file aside under GivenUpName and, for a file of RecordsKeptOnGivingUp, writes
// a fresh one with those of its records it has. 0; ENOENT when there is no file; errno when it
// cannot be set aside (it then stays in place). A fresh file that cannot be written is logged.
int GiveUpConfigFile(const std::string& path) {
    if (!U_FileExists(path.c_str()))
        return ENOENT;
    const std::string aside = GivenUpName(path);
    // A rename (over a copy of the same bytes at most): the file is whole under one of its names
    // at any time.
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return errno;
    std::cout << "Kept " << path << " as " << aside << std::endl;
    U_LogWarning(CONFIG_LOG_MODULE, "Crash loop: %s set aside as %s\n", path.c_str(), aside.c_str());
    const auto kept = std::find_if(RecordsKeptOnGivingUp().begin(), RecordsKeptOnGivingUp().end(),
                                   [&](const KeptRecords& records) { return path == records.path; });
    if (kept == RecordsKeptOnGivingUp().end())
        return 0;
    const std::string text = KeptRecordsText(aside, *kept);
    if (text.empty())
        return 0;
    const int err = U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0600);
    if (err != 0) {
        // Without it the links take their defaults, as a missing file gives them.
        U_LogErr(CONFIG_LOG_MODULE, "Crash loop: the links of %s not kept: %s\n", path.c_str(),
                 StatusText(err).c_str());
        return 0;
    }
    U_LogWarning(CONFIG_LOG_MODULE, "Crash loop: %s keeps only its links to the servers\n", path.c_str());
    return 0;
}

} // namespace

void ConfigManager::resetCrashDetection() {
    std::string path = U_BoardPath(kCrashCounterFile);
    if (!U_FileExists(path.c_str()))
        return;
    try {
        UtilsCpp::File::Remove(path.c_str(), false);
    } catch (const std::exception& e) {
        std::cerr << kCrashCounterFile << " file remove error: " << e.what() << std::endl;
    }
}

void ConfigManager::detectCrashReboot() {
    std::string counterPath = U_BoardPath(kCrashCounterFile);
    unsigned count = ReadCrashCount(counterPath);
    std::cout << "CrashValue=" << count << std::endl;
    if (count >= kFirstCrashCount) {
        // The archive lets the next start put back the file set aside now.
        (void)createBackupFiles(false); // a failure is written there; the search goes on all the same
        size_t index = count - kFirstCrashCount;
        if (index < s_crashConfigFiles.size()) {
            const std::string& path = s_crashConfigFiles[index];
            std::cout << "Crash n°" << count << " detected. Trying to determine the faulty file..." << std::endl;
            std::cout << "Setting " << path << " aside" << std::endl;
            const int err = GiveUpConfigFile(path);
            if (err != 0)
                std::cerr << "Error when setting configuration file " << path << " aside: " << StatusText(err)
                          << std::endl;
        } else {
            std::cout << "Crash n°" << count << " detected. Unable to determine the faulty file." << std::endl;
            for (const std::string& path : s_crashConfigFiles) {
                // A file the board does not use is no reason to keep the ones after it.
                if (!U_FileExists(path.c_str()))
                    continue;
                std::cout << "Setting " << path << " aside" << std::endl;
                if (const int err = GiveUpConfigFile(path); err != 0)
                    std::cerr << "Error when setting configuration file " << path << " aside: " << StatusText(err)
                              << std::endl;
            }
        }
    }
    std::string next = std::to_string(count + 1);
    std::cout << "Store " << next << " to " << kCrashCounterFile << std::endl;
    int status = U_FileReplaceAtomic(counterPath.c_str(), next.data(), next.size(), 0644);
    if (status != 0)
        std::cerr << "Error when storing crashValue to " << kCrashCounterFile << ": " << StatusText(status)
                  << std::endl;
}

// ---- firmware check ---------------------------------------------------------------------------

void ConfigManager::setWebServices(std::shared_ptr<WebServices> webServices) {
    LockScope lock(m_mutex);
    m_webServices = std::move(webServices);
}

void ConfigManager::checkUpgrade(ConnectionPtr connection, const FirmwareUpdateConfig& received,
                                 const FirmwareUpdateConfig& current, bool force) {
    U_ASSERT(connection);
    if (!connection || received.m_fileName.empty() || received.m_checkSum.empty())
        return;
    if (!force && received.m_fileName == current.m_fileName && received.m_checkSum == current.m_checkSum)
        return;
    const std::string fileName = received.m_fileName;
    const std::string checkSum = received.m_checkSum;
    // The name comes from the server and becomes a path here and in the inbox.
    if (!U_FileNameIsPlain(fileName))
        throw UtilsCpp::InvalidArgumentException("Invalid firmware file name " + fileName);

    ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_FILE_TRANSFER);
    std::string remoteDir = connection->m_serverConfig ? connection->m_serverConfig->m_ftp.m_dir_bin : "/BIN";
    std::string localDir = connection->getTmpInDir();
    connection->getBinaryFile(remoteDir, localDir, fileName);
    ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_DECODING_FILE);

    // The connection's directories are host paths already.
    std::string localPath = localDir + "/" + fileName;
    std::string md5 = Md5OfFile(localPath);
    const char* failure = md5.empty()                              ? "Firmware MD5 computation failed"
                          : UtilsCpp::CompareNoCase(md5, checkSum) ? "Firmware MD5 is not matching"
                                                                   : nullptr;
    if (failure != nullptr) {
        ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_DECODING_FILE_FAILED);
        (void)U_FileRemoveEx(localPath.c_str(), false); // a package that failed is not kept
        throw UtilsCpp::InvalidStateException(failure);
    }
    ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_END_UPDATE);
    ReportToStatusLog(*connection, i18n::ZX_UPDATE_MSG_FINALIZING_UPDATE);

    std::shared_ptr<WebServices> webServices;
    {
        LockScope lock(m_mutex);
        webServices = m_webServices;
    }
    if (webServices)
        (void)webServices->WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_CONFIGBIN, connection,
                                              ""); // the report is informative; its failure is logged there
    MoveIntoInbox(localPath, fileName);
}

} // namespace platform
