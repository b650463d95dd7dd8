// The owner of the system settings file "./data/config/config.json" and of its records (the
// settings group: concentrator, two servers, NTP, firmware, access, debug tools, log). It hands
// out the current records, takes complete new ones from the web, REST, remote commands and the
// V1 migration, saves the file and applies each new record to the listeners registered for it;
// it keeps the permanent routes toward the hosts reached over Ethernet, and exchanges the file
// with the servers in its V1 ini form "<identifier>_config.ini".
//
// A published record is never changed: every setter swaps a slot's shared pointer, so a record
// handed out stays valid and consistent. Only the two server records are rolled back when a
// listener refuses them; the other setters save, then apply, and a refusal reaches the caller
// with the new record kept. Until loadConfig the manager holds a group of defaults; loading runs
// the backup and crash-reboot protection (ConfigManagerBackup.cpp) before it reads the file.
//
// The manager also provides the V1 ini value readers: the functions through which every settings
// record reads a value of its V1 form, turning the text into a number, a text, an IPv4 address
// or a value picked from a list, applying a default, and wording the error when the value is not
// acceptable. They use none of the manager's state and may be called from any thread. Only strict
// reads fail, always with UtilsCpp::InvalidArgumentException (code 30003) whose text is
// "Invalid value for <section>_<key> (<text>)." ("<key>" alone for an empty section).
//
// Locking: the recursive m_mutex (getMutex) guards the group's slots, every save of the file and
// the header during the V1 exchange. It is released before any listener runs, except for the
// concentrator listeners, which run under it (a listener may call the getters); it is never held
// while the routes are replaced or a concentrator identifier change is followed. Each listener
// list has its own mutex, taken after m_mutex when both are held.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigListener.h"
#include "settings/ServerConfig.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class AccessConfig;
class ConcentratorConfig;
class ConcentratorIdFollower;
class DebugToolsConfig;
class FirmwareUpdateConfig;
class FtpConnection;
class LogConfig;
class NtpConfig;
class PermanentRoutes;
class VornaConfigGroup;
class WebServices;

class ConfigManager : public ConfigFile, public Singleton<ConfigManager, ConfigManager> {
public:
    struct numValuePair {
        std::string name;
        int64_t value;
    };
    struct strValuePair {
        std::string name;
        std::string value;
    };
    using ConnectionPtr = std::shared_ptr<FtpConnection>;
    using JsonValPtr = std::shared_ptr<UtilsCpp::JsonVal>;

    // The path "./data/config/config.json" and a group of defaults; nothing is read.
    ConfigManager();
    ~ConfigManager() override;

    // ---- life cycle --------------------------------------------------------------------------------
    // The log module of its own messages (23 from the shell) and the --no_detect_crash option.
    void init(int logId, bool noCrashDetection);
    // Reads the file (a missing or unreadable one gives the defaults), builds the group from it
    // and applies every record to its listeners. Writes nothing. A refusal by a listener reaches
    // the caller (the records stay loaded).
    void loadConfig();

    // ---- current records (shared, never copied) ---------------------------------------------------
    std::shared_ptr<ConcentratorConfig> getConcentratorConfig();
    // A copy of the concentrator identifier, the head of every V1 file name.
    std::string getConcentratorId();
    // Server 0 or 1; an empty pointer for any other number.
    std::shared_ptr<rsi::ServerConfig> getServerConfig(int serverNumber);
    std::shared_ptr<NtpConfig> getNtpConfig();
    std::shared_ptr<DebugToolsConfig> getDebugToolsConfig();
    Mutex& getMutex() override { return m_mutex; }

    // ---- new records (complete, built by the caller) -------------------------------------------------
    // Made coherent, swapped in, saved and applied; a refusal puts the previous record back, saves
    // it and is rethrown. The routes are rebuilt after an accepted record. A server number of 2 or
    // more is reported by assertion and refused with UtilsCpp::InvalidArgumentException.
    void setServerConfig(int serverNumber, std::shared_ptr<rsi::ServerConfig> config);
    // Swapped in, saved, applied; then the routes are rebuilt. A refusal reaches the caller with
    // the record kept and the routes left as they were.
    void setNtpConfig(std::shared_ptr<NtpConfig> config);
    // Swapped in, saved and applied under the mutex; then `follower` renames the identifier that
    // was in force before the call (even an unchanged one) to the new one.
    void setConcentratorConfig(std::shared_ptr<ConcentratorConfig> config, ConcentratorIdFollower& follower);
    // An empty password is refused (UtilsCpp::InvalidArgumentException, nothing stored);
    // otherwise swapped in, saved, applied.
    void setAccessConfig(std::shared_ptr<AccessConfig> config);
    void setDebugToolsConfig(std::shared_ptr<DebugToolsConfig> config);
    // A save failure of any setter throws UtilsCpp::FileSystemException before any listener runs.

    // ---- records from a server and listeners -------------------------------------------------------
    // Takes the records of a group read from a server's V1 file (all but the debug tools) and
    // applies every record; the file is not saved here. An empty pointer does nothing.
    void setRemoteConfigs(std::shared_ptr<VornaConfigGroup> group);
    // Applies every current record to its listeners, in the order server1, server2, NTP, (routes),
    // concentrator, access, log, debug tools. A refusal ends the pass and reaches the caller.
    void applyToAllListeners();
    // The listener is appended to the list of its record; it gets nothing until the next change.
    // A server number of 2 or more and a null access or log listener are reported by assertion
    // and ignored.
    void registerServerConfigListener(int serverNumber, std::shared_ptr<ConfigListener<rsi::ServerConfig>> listener);
    void registerNtpConfigListener(std::shared_ptr<ConfigListener<NtpConfig>> listener);
    void registerConcentratorConfigListener(std::shared_ptr<ConfigListener<ConcentratorConfig>> listener);
    void registerAccessConfigListener(std::shared_ptr<ConfigListener<AccessConfig>> listener);
    // Takes out the entry of that listener object, if any: one that goes before the manager does.
    void unregisterAccessConfigListener(const std::shared_ptr<ConfigListener<AccessConfig>>& listener);
    void registerLogConfigListener(std::shared_ptr<ConfigListener<LogConfig>> listener);
    void registerDebugToolsConfigListener(std::shared_ptr<ConfigListener<DebugToolsConfig>> listener);

    // ---- routes ----------------------------------------------------------------------------------
    // The Ethernet module's routes (shared; null removes them). Installed before loadConfig.
    void setPermanentRoutes(std::shared_ptr<PermanentRoutes> routes);
    // The routes installed; null when none is.
    std::shared_ptr<PermanentRoutes> getPermanentRoutes();
    // Replaces the permanent routes by: each server's address when it is reached over
    // "ethernet", then, when server1 is, the NTP hosts; empty ones are left out. Failures are
    // logged as warnings, never thrown.
    void replaceAllRoutes();

    // ---- the V1 exchange with a server (see ConfigFile) --------------------------------------------
    // The server's "dir_config".
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // getConcentratorId() + "_config.ini".
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    bool isValidToSendLocal() const override { return true; }
    // The V1 ini form of the current group in the connection's outbound directory, with the
    // file's change counter; its tree is traced on the standard output with every password, key
    // and PIN masked. Throws UtilsCpp::FileSystemException when the file cannot be written.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the fetched file over a copy of the group in force, which becomes the connection's
    // pending group: a key the file leaves out keeps its value, a refused value costs its key
    // alone (named in the status log). False, the local records kept, only for a file that
    // cannot be read or holds no section.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // The connection's pending group is the current one.
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    // Stores the current records into the header before each write.
    void preSaveConfig() override;

    // ---- V1 value readers ------------------------------------------------------------------------
    // Arguments: section (messages only), the text (or the section object for *FromIdentifier,
    // whose member named by the key is read as text, absent as ""), the key, the list, the
    // default, the connection, strict, empty-allowed.

    // strtoll base 0 over the whole non-empty text (beyond 64 bits: the nearest limit).
    int64_t getNumberFromString(const std::string& section, const std::string& text, const std::string& key,
                                int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                    int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // strtod over the whole non-empty text.
    double getDoubleFromString(const std::string& section, const std::string& text, const std::string& key, double def,
                               ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // Any non-empty text; the empty text too when empty-allowed.
    std::string getStringFromString(const std::string& section, const std::string& text, const std::string& key,
                                    const std::string& def, ConnectionPtr connection, bool strict,
                                    bool emptyAllowed) const;
    std::string getStringFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                        const std::string& def, ConnectionPtr connection, bool strict,
                                        bool emptyAllowed) const;
    // A secret (password, PIN, key) read from a server's file: a missing or empty text keeps
    // `inForce`, the one the record carries, so that a file that leaves a secret out never
    // empties the one in use. Strict: refused (as getStringFromString) only when there is no
    // secret in force either.
    std::string getSecretFromString(const std::string& section, const std::string& text, const std::string& key,
                                    const std::string& inForce, ConnectionPtr connection, bool strict) const;
    std::string getSecretFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                        const std::string& inForce, ConnectionPtr connection, bool strict) const;
    // A dotted IPv4 address. An empty text gives "" when empty-allowed, otherwise the default is
    // tested in its place (a valid default stands even when strict).
    std::string getIPFromString(const std::string& section, const std::string& text, const std::string& key,
                                const std::string& def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getIPFromIdentifier(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                    const std::string& def, ConnectionPtr connection, bool strict,
                                    bool emptyAllowed) const;
    // A number between min and max inclusive, else the default; never fails.
    int64_t getNumberInIntervalFromString(const std::string& section, const std::string& text, const std::string& key,
                                          int64_t min, int64_t max, int64_t def, ConnectionPtr connection, bool strict,
                                          bool emptyAllowed) const;
    // The text of the array item at the index. An index past the end is a missing value: the
    // default, or, when strict, "Missing value for <section> <key>. No default value. Aborting."
    // logged to the connection and thrown.
    int64_t getNumberFromJsonArray(const std::string& section, JsonValPtr array, uint32_t index, const std::string& key,
                                   int64_t def, ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // A number that is in the list.
    int64_t getNumberFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                      const std::vector<uint64_t>& list, int64_t def, ConnectionPtr connection,
                                      bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                          const std::vector<uint64_t>& list, int64_t def, ConnectionPtr connection,
                                          bool strict, bool emptyAllowed) const;
    // A text that is in the list.
    std::string getStringFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                          const std::vector<std::string>& list, const std::string& def,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                              const std::string& key, const std::vector<std::string>& list,
                                              const std::string& def, ConnectionPtr connection, bool strict,
                                              bool emptyAllowed) const;
    // The number paired with the word equal to the text. The default word must be one of the
    // list (InvalidArgumentException otherwise: a caller's mistake).
    int64_t getNumberFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                      const std::vector<numValuePair>& list, const std::string& defWord,
                                      ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    int64_t getNumberFromIdentifierByList(const std::string& section, JsonValPtr sectionValue, const std::string& key,
                                          const std::vector<numValuePair>& list, const std::string& defWord,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    // The text paired with the word equal to the text (taken through getStringFromString's rules
    // first, the default word standing for an empty text).
    std::string getStringFromStringByList(const std::string& section, const std::string& text, const std::string& key,
                                          const std::vector<strValuePair>& list, const std::string& defWord,
                                          ConnectionPtr connection, bool strict, bool emptyAllowed) const;
    std::string getStringFromIdentifierByList(const std::string& section, JsonValPtr sectionValue,
                                              const std::string& key, const std::vector<strValuePair>& list,
                                              const std::string& defWord, ConnectionPtr connection, bool strict,
                                              bool emptyAllowed) const;

    // ==== Configuration backups, crash detection and the firmware check ==========================
    // Defined in ConfigManagerBackup.cpp. The backups are gzip-compressed tar archives of
    // "./data/config" in "./data/config.backup", named "<epoch seconds>.tar.gz"; the crash counter
    // is "/tmp/bootSequence.tmp" on the volatile /tmp. tar runs through the process layer from an
    // argument vector ("/bin/tar" of the board). Failures of the backup steps are written to the
    // standard error and logged on CONFIG_LOG_MODULE; none of them throws.
    //
    // The deletion thread's handle is guarded by a mutex of its own, the backup folder by
    // another; the settings mutex is never held by these operations except to read the firmware
    // records.

    // The delayed deletion. Each archive is deleted 60 seconds after the settings exchange it
    // was made for ended (delayDeleteBackupFiles), whatever later exchanges do, so that a change
    // the process has run with for that long is never undone at the next start. The crash
    // counter has a deadline of its own, set once by the load. The thread runs while a deadline
    // is ahead and ends by itself after the last one.
    class DeleteBackupFilesTask {
    public:
        using Clock = std::chrono::steady_clock;

        explicit DeleteBackupFilesTask(ConfigManager* configManager);
        // Re-arms the wake-up, clears the abort flag and starts the thread "Delete Backup Files".
        // Throws std::system_error when the thread cannot be made.
        std::thread Start();
        // Ends a running thread at once: Stop with the deletion of every backup and of the
        // counter, Abort without it (deadlines stay for the next run). Stop is false when no
        // thread was running to do the deletion.
        bool Stop();
        void Abort();
        void Run();
        // The crash counter is removed at `when` by the thread running then, or by the next one.
        void ResetCrashDetectionAt(Clock::time_point when);
        void SetDelay(std::chrono::milliseconds delay);
        std::chrono::milliseconds Delay();
        // An archive made for an exchange still in progress: it gets its deadline when that
        // exchange ends.
        void ArchiveMade(const std::string& name);
        // Dates the archives made since the last call, and the entries of `present` that have
        // no deadline yet, at now plus the delay. True when a running thread takes them up;
        // false when a new thread must be started (the one there, if any, is ending).
        bool Schedule(const std::vector<std::string>& present);

    private:
        // Waits with m_wakeMutex held (in `lock`) until the deadline or a wake-up, removing the
        // crash counter on the way when it falls due. True when woken.
        bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
        // The names whose deadline has passed, taken out of the deadlines. With m_wakeMutex held.
        std::vector<std::string> TakeDue(Clock::time_point now);

        ConfigManager* const m_configManagerInstance;
        std::mutex m_wakeMutex;
        std::condition_variable m_wakeUp;
        bool m_woken = false;
        bool m_abort = false;
        bool m_running = false;
        bool m_crashResetDue = false;
        Clock::time_point m_crashResetAt;
        std::chrono::milliseconds m_delay{60000};
        std::set<std::string> m_pending;
        std::map<std::string, Clock::time_point> m_deadlines;
    };

    // Archives "./data/config" now (under a temporary name, renamed in when complete), from a
    // snapshot of the folder made of hard links (a copy where a link cannot be made), so that
    // files replaced meanwhile never reach tar half-way; temporary files of an interrupted
    // replacement are left out, and so is the status file (run-time state, which a restore leaves
    // as it stands). False, with the error written, when tar fails or the archive
    // cannot be put in place. The archive belongs to the exchange in progress: its deadline
    // starts when that exchange calls delayDeleteBackupFiles. Local saves made while it waits
    // are kept beside it (keepLocalSave), unless `forServer` is false: the crash detection's
    // archive must give back the file it removes whatever this start writes in its place.
    bool createBackupFiles(bool forServer = true);
    // Puts the oldest archive back over "./data/config", then copies of the files saved locally
    // since it was made (keepLocalSave), then deletes all archives: a start that dies before the
    // deletion does the same again at the next start. The trace log names the archive, its
    // age and the files put back. When the listing or the extraction fails, the error is written
    // and every archive is kept.
    void restoreBackupFiles();
    // A settings file under "./data/config" has just been saved on this board's own account (the
    // web pages, REST, a command): it goes beside every archive there is, so that a restore puts
    // it back as saved and undoes only what a server sent. Saves made while a ServerSettingsScope
    // is open on the calling thread are what the archives are there to undo: they are left out.
    // Never throws; a failure is logged.
    static void keepLocalSave(const std::string& path);
    // The calling thread applies settings received from a server while this lives.
    class ServerSettingsScope {
    public:
        ServerSettingsScope();
        ~ServerSettingsScope();
        ServerSettingsScope(const ServerSettingsScope&) = delete;
        ServerSettingsScope& operator=(const ServerSettingsScope&) = delete;
    };
    // Removes everything in "./data/config.backup"; the directory stays.
    void deleteBackupFiles();
    // The end of a settings exchange: the archives made for it, and any archive without a
    // deadline yet, are deleted 60 seconds from now. Deadlines given before stay as they are.
    void delayDeleteBackupFiles();
    // The delay of the deletion and of the crash counter's reset: 60 seconds on the board; tests
    // shorten it. Takes effect at the next start of the wait.
    void setDeleteBackupFilesDelay(std::chrono::milliseconds delay);
    // Deletes the backups and the crash counter at once: a waiting deletion is woken and joined,
    // and when none was running the deletion is made here. The application shell calls it on its
    // orderly stop (the manager itself is never released).
    void stopDeleteBackupFilesTask();
    // Removes "/tmp/bootSequence.tmp".
    void resetCrashDetection();
    // Counts this start in "/tmp/bootSequence.tmp"; from the fifth start on, archives
    // "./data/config" and gives up one configuration file per start (index count - 4 of
    // s_crashConfigFiles), from the twelfth on all of them. A file given up is set aside beside
    // itself ("<file>.crash", never deleted); "config.json" and "devices.json" are replaced by a
    // fresh file holding only what reaches the servers (both servers and the identifier; the
    // Ethernet interfaces and the modem) when the old one has them.
    void detectCrashReboot();

    // The firmware check on the connection of a server whose settings were just fetched: reads
    // the received firmware record (the connection's pending group) and the one in force under
    // the settings mutex, then runs the check below without it. Defined beside the settings
    // group.
    void checkUpgrade(ConnectionPtr connection, bool force);
    // The check itself: nothing happens when the received name or checksum is empty, or, unless
    // forced, when both equal those in force. Otherwise the file is fetched from the server's
    // "dir_bin" into the connection's inbound directory, its MD5 compared with the checksum
    // (letter case ignored), the server's web service told, and the file moved into "/INBOX"
    // (staged there under a hidden temporary name, then renamed). Throws
    // UtilsCpp::InvalidArgumentException for a name that is not plain, the download's exception,
    // UtilsCpp::InvalidStateException (30020) "Firmware MD5 computation failed" or "Firmware MD5
    // is not matching" (both also reported to the status log), and UtilsCpp::FileSystemException
    // when the file cannot be put in the inbox.
    void checkUpgrade(ConnectionPtr connection, const FirmwareUpdateConfig& received,
                      const FirmwareUpdateConfig& current, bool force);
    // The platform core's report to the servers' web services; none by default (nothing is
    // reported). Installed by the application shell before the remote link starts.
    void setWebServices(std::shared_ptr<WebServices> webServices);

    // The configuration files the crash detection removes, in the order it tries them.
    static const std::vector<std::string> s_crashConfigFiles;

private:
    // The protection of the file against a configuration that crashes the process at each
    // start, run by loadConfig before it reads the file.
    void protectConfigBeforeLoad();
    // Removes everything in "./data/config.backup". Called with s_backupFilesMutex held.
    void deleteBackupFilesLocked();
    // Removes these entries of "./data/config.backup" whose deadline passed, and syncs the folder.
    void deleteBackupFilesNamed(const std::vector<std::string>& names);
    // Removes the temporary files of replacements that a stop cut short from "./data/config".
    void removeReplaceLeftovers();

    int m_logId = 0;
    ConfigListeners<rsi::ServerConfig> m_serverConfigListeners[rsi::NB_SERVERS];
    ConfigListeners<NtpConfig> m_ntpConfigListeners;
    ConfigListeners<ConcentratorConfig> m_concentratorConfigListeners;
    ConfigListeners<AccessConfig> m_accessConfigListeners;
    ConfigListeners<LogConfig> m_logConfigListeners;
    ConfigListeners<DebugToolsConfig> m_debugToolsConfigListeners;
    // Hides the plain mutex of ConfigFile: getMutex gives this one to the V1 exchange too.
    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::shared_ptr<VornaConfigGroup> m_configGroup;
    bool m_noCrashDetection = false;
    std::shared_ptr<PermanentRoutes> m_permanentRoutes;

    // Stops a deletion thread (Stop or Abort) and joins it; true when one was running and, with
    // deleteNow, made the deletion. Called with m_deleteBackupFilesMutex held.
    bool endDeleteBackupFilesThread(bool deleteNow);

    DeleteBackupFilesTask m_deleteBackupFilesTask{this};
    std::mutex m_deleteBackupFilesMutex;
    std::thread m_deleteBackupFilesThread;
    // Archiving, restoring, deleting and keeping local saves exclude one another, so a deletion
    // never takes the archive that tar is writing and a local save reaches every archive that
    // does not hold it. Never held by a thread that joins the deletion thread. One for the
    // process: the folder is the working directory's.
    static inline std::mutex s_backupFilesMutex;
    // The archives this process made for a server's settings, which local saves go beside.
    // Guarded by s_backupFilesMutex.
    static inline std::set<std::string> s_serverArchives;
    std::shared_ptr<WebServices> m_webServices;
    // Declared after the task, its mutex and its thread, so destroyed before them: a manager
    // released while its deletion waits aborts it and joins the thread instead of ending the
    // process. It touches nothing else of the manager.
    struct DeleteBackupFilesGuard {
        ConfigManager* manager;
        ~DeleteBackupFilesGuard() {
            std::lock_guard<std::mutex> lock(manager->m_deleteBackupFilesMutex);
            (void)manager->endDeleteBackupFilesThread(false); // only says whether one was waiting
        }
    } m_deleteBackupFilesGuard{this};
    // ==== end of backups, crash detection and firmware check ====================================
};

// Allowed values of a V1 switch. Each unit that includes this has its own copy.
struct ConfigManagerLists {
    static inline const std::vector<uint64_t> boolValues{0, 1};
};

} // namespace platform
