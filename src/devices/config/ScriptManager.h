// The owner of the script settings file "./data/config/scripts.json", whose record "scripts" is
// the list of installed scripts, kept equal to the script registry: after every change made
// through the manager the list is rebuilt from the registry and saved when it differs; at
// start-up the states and argument strings of the file are applied to the registry. The list is
// also exchanged with a file server as the V1 file "<concentrator>_scl.ini".
//
// ScriptManager is the read-only face, answering queries from any thread; ScriptManagerWritable
// carries the changing operations and is lent to one borrower at a time (preemptToChangeConfig,
// key 0). The central module creates the one writable object, which lends itself.
//
// Script names given to the operations are registry names (file names without their suffix).
// Names and argument strings from outside are checked before they reach the registry: a script
// file name must be a plain name ending ".lua", ".luax" or ".luaw", an argument string must hold
// no CR or LF.
//
// Locking: the list mutex, recursive, guards the list and the file's header; every operation that
// takes it waits at most the lock time-out (30000 ms) and then throws UtilsCpp::LockException
// "TimedLockable::Lock failed". The registry has its own mutex. Only loadConfig calls the registry
// while holding the list mutex (list, then registry); every other path calls the registry first
// with the list mutex free. The framework's synchronisation steps take the same list mutex
// (getMutex()).
#pragma once

#include "devices/config/ScriptConfig.h"
#include "devices/config/ScriptRegistry.h"
#include "gateway/Mutex.h"
#include "settings/ConfigFile.h"
#include "settings/PreemptableConfigFile.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScriptManagerWritable;

class ScriptManager : public ConfigFile, public PreemptableConfigFile<ScriptManagerWritable> {
public:
    static constexpr unsigned kListLockTimeoutMs = 30000;

    // Over "./data/config/scripts.json", nothing read, the list null; the writable object is kept
    // for lending under key 0 (null: UtilsCpp::InvalidArgumentException). Every message goes to
    // `logModule`.
    ScriptManager(ScriptManagerWritable* writable, int logModule, unsigned lockTimeoutMs = kListLockTimeoutMs);
    ~ScriptManager() override;

    // ---- queries ---------------------------------------------------------------------------------
    // True once the list is loaded.
    bool isValid() const override;
    bool isValidToSendLocal() const override { return isValid(); }
    // Whether the registry holds the script; the list is not consulted and no lock taken.
    bool hasScript(const std::string& name) const;
    // The registry name of each entry's file name, in list order; a name the registry cannot
    // convert throws its exception.
    std::vector<std::string> getSortedScriptNames() const;
    // The current list compared with another one, in order or in any order; false before loading.
    bool isLocalConfigEqualTo(const ScriptConfig& other) const;
    bool isLocalConfigEquivalentTo(const ScriptConfig& other) const;
    // The current list compared, in order, with the list built from the registry, or with the
    // content last read from or written to the file.
    bool isLocalConfigEqualToLuaScripts() const;
    bool isLocalConfigEqualToJsonFile() const;
    // Stores the current list into the header; run by every save.
    void preSaveConfig() override;
    Mutex& getMutex() override { return m_listMutex; }

    // ---- the V1 exchange ---------------------------------------------------------------------------
    // The server's "dir_config" ("/CONFIG" when the connection carries no server settings).
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // The concentrator identifier followed by "_scl.ini".
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    std::shared_ptr<ConfigCheckResult> ftpSynchroV1(ConnectionPtr ftpConnection, bool reportMissingRemote) override;
    // The V1 form of the current list in the connection's outbound directory, carrying
    // "cptModified". Throws UtilsCpp::FileSystemException when it cannot be written.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the fetched file into a new pending list of the connection: false when it cannot be
    // read or holds an entry that was refused. No lock; the current list is not touched.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // A deep copy of the current list becomes the connection's pending list.
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    // A server's list that changed while the local one did too is given, after its own entries,
    // the local ones it does not name (by registry name) whose script was imported here and has
    // not reached this server yet (its file has a local change for it), each said in the
    // connection's status log; true when one was added.
    bool mergesWithRemote() const override { return true; }
    bool mergeLocalIntoFutureConfig(ConnectionPtr ftpConnection) override;

protected:
    // The list built from the registry's snapshot: file name (after the last "/" of its path),
    // enabled when a thread runs it, arguments. Takes no lock of the manager.
    std::unique_ptr<ScriptConfig> getScriptConfigFromLuaScripts() const;
    // The preconditions of every change and synchronisation: the list equals the file and the
    // registry. A mismatch is only reported; a lock time-out throws.
    void checkConsistency() const;
    unsigned logModule() const { return static_cast<unsigned>(m_logModule); }

    const int m_logModule;
    const unsigned m_lockTimeoutMs;
    mutable Mutex m_listMutex{Mutex::MUTEX_TYPE_RECURSIVE};
    // The current list; null until the first loadConfig.
    std::unique_ptr<ScriptConfig> m_localScriptConfig;
};

class ScriptManagerWritable : public ScriptManager {
public:
    // The writable object lends itself.
    explicit ScriptManagerWritable(int logModule, unsigned lockTimeoutMs = kListLockTimeoutMs)
        : ScriptManager(this, logModule, lockTimeoutMs) {}

    // Reads the file anew (missing or unreadable: an empty list) and makes its list current; with
    // `apply`, brings each listed script of the registry to the listed state and arguments. A
    // failure for one entry is written to the standard output ("ici <text>") and the next entry
    // is processed. The file is not rewritten.
    void loadConfig(bool apply);
    // Rebuilds the list from the registry; when it differs, it becomes current and the file is
    // saved with "cptModified" raised by one. A failed save keeps the previous list and throws.
    void refreshJsonConfigFromLuaScripts();
    // A guard whose release (of its last copy) runs the refresh and the consistency checks, an
    // exception there being logged and dropped.
    std::shared_ptr<void> makeRefreshJsonConfigFromLuaScripts();

    // The registry's operations of the same names, each followed by a refresh, whatever their
    // outcome. The registry's exceptions reach the caller; so does a lock time-out of the first
    // checks, before the registry is reached. An argument string holding CR or LF, and a file
    // name that is not a valid script file name, are refused with
    // UtilsCpp::InvalidArgumentException before anything is done.
    void changeScriptState(const std::string& name, bool* zombie);
    void setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args, bool* zombie);
    void setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie);
    void deleteScript(const std::string& name, bool* zombie);
    // The registry's answer; an invalid file name is refused "Invalid script file name <name>"
    // (logged) and reaches nothing.
    ScriptRegistry::ImportAnswer importScript(const std::string& fileName, const std::string& contents);
    void importScript(std::string_view path, bool replace, ScriptRegistry::ScriptStateAfterImport state,
                      const std::string* args, bool* zombie);

    // Saves the file with "cptModified" raised by one, even when nothing changed, so that the next
    // synchronisation sends the local list.
    void forceLocalChange();
    // A deep copy of a different list replaces the current one and the counter held in memory is
    // raised by one; nothing is written and the registry is not touched.
    void setRemoteConfig(const ScriptConfig& config);
};

} // namespace platform
