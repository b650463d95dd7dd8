// The previous generation's configuration database: one XML document in memory, read at its
// construction from the base file "init/VM.xml" and overlaid with the values saved in
// "data/backup/VM.xml"; sub-trees are mounted later from files of their own (AddMountPoint) and
// written back by the backup thread a quiet period after their changes (ZXB_Backup.h).
//
// Values are the texts of elements addressed by paths (ZXBHelper.h); lists are elements whose
// "type" is a list type, their children the items; "read_ids", "write_ids" and "backup" are
// inherited down the tree and grant rights (substring match of the user id; an empty id has
// every right) and mark what is saved.
//
// One process-wide instance (Singleton): created on first use, destroyed by DestroyInstance once
// no handle is left. Its destruction stops the backup thread, writes the changes still pending,
// then frees the document.
//
// Locking: one recursive mutex, the database lock, held by every operation for its whole
// duration (nested calls on one thread re-enter it); LockDb/UnlockDb hold it explicitly. Change
// signals to the backup thread are sent after the lock is released, except the withdrawal of
// deleted nodes, sent under it before the nodes are freed. The database lock may be held while
// the backup lock is taken, never the reverse.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "legacy/ZXB_Exceptions.h"
#include "legacy/ZXB_MountPoints.h"

#include <libxml/tree.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace ZXBMod {

class ZXB_Backup;

// The caller of an operation: its id for the rights, and the node it stands on (null: the root).
struct ZXBUser {
    std::string id;
    xmlNodePtr xmlNode = nullptr;
};

// The waits of the database, set for the instances built afterwards (tests shorten them).
struct ZXB_Timing {
    // The backup thread saves once no change came for this long...
    std::chrono::milliseconds quietPeriod{5000};
    // ...or at a change when the last save is this old; a failed save is retried after it.
    std::chrono::milliseconds savePeriod{60000};
    // How long emptying a list waits for a handle open below it to go.
    std::chrono::milliseconds inUseWait{1000};
};

class ZXB : public Singleton<ZXB, ZXB> {
public:
    static constexpr const char* m_initDir = "init";
    static constexpr const char* m_backupDir = "data/backup";
    static constexpr const char* m_baseFile = "VM.xml";

    // Loads the base file and merges the saved copy. ZXB_Exception "Cannot load base file" when
    // it cannot be read or parsed, "Cannot get node ptr" without root element; a missing or
    // unreadable saved copy only logs "No backup file".
    ZXB();
    ~ZXB();
    ZXB(const ZXB&) = delete;
    ZXB& operator=(const ZXB&) = delete;

    // Destroys the process-wide instance, if any. No handle may be left.
    static void DestroyInstance();
    static void SetTiming(const ZXB_Timing& timing);
    static ZXB_Timing GetTiming();

    // No lock of their own; the caller holds it.
    xmlNodePtr GetXmlNodePtr(const std::string& path, xmlNodePtr node, bool create);
    // The one node the expression selects (node, or the root, as context). ZXB_Exception "Cannot
    // get xpath context" / "Cannot evaluate xpath expression" / "Several matching nodes found";
    // ZXB_PathNotFound with the expression when nothing matches.
    xmlNodePtr FindXmlNodePtr(const std::string& xpath, xmlNodePtr node);

    std::string GetValue(const std::string& path, const ZXBUser& user);
    // Refuses a value that is not XML text and a target that has element children
    // (ZXB_Exception), so that no sub-tree is dropped by a value and every file stays writable.
    void SetValue(const std::string& path, const std::string& value, const ZXBUser& user, bool silent);
    std::string GetAttribute(const std::string& path, const std::string& name, const ZXBUser& user);
    std::string Path(const ZXBUser& user, bool withoutLists);

    bool CheckAuth(const std::string& attribute, const std::string& id, xmlNodePtr node);
    bool HasReadAuth(const std::string& id, xmlNodePtr node) { return CheckAuth("read_ids", id, node); }
    bool HasWriteAuth(const std::string& id, xmlNodePtr node) { return CheckAuth("write_ids", id, node); }

    void LockDb();
    // Logs "ZXB locked for N msec" when the hold lasted more than 1000 ms.
    void UnlockDb();

    // Writes every mounted file (the first file of each mount node); true when all were written.
    bool Backup();
    // Writes the files that hold the changed nodes; true when all were written.
    bool Backup(std::map<xmlNodePtr, bool>& changed);
    // The backup thread's save: takes its pending nodes under the database lock (so that no node
    // freed meanwhile is among them), writes their files and gives back the nodes whose files
    // could not be written, to be saved again. True when all were written.
    bool BackupPending();

    void DoAddLeaf(const std::string& path, const std::string& value, const ZXBUser& user, bool silent, bool force);
    void AddXml(const std::string& xml, const std::string& path, const ZXBUser& user, bool silent);
    // ZXB_NotAList, ZXB_NodeInUse (after the in-use wait), ZXB_Unauthorized; the list unchanged.
    void DeleteList(const std::string& path, const ZXBUser& user);
    // The node or a node below it is mounted, still after one wait for an unmount.
    bool InUse(xmlNodePtr node);
    xmlNodePtr AddMountPoint(const std::string& path, const std::string& file, bool byXPath);
    xmlNodePtr AddMountPoint(xmlNodePtr node, const std::string& path, bool byXPath);
    void DelMountPoint(xmlNodePtr node, const std::string& file);

    // Withdraws the nodes from the pending saves; the caller holds the lock and frees them next.
    void SignalDeleted(std::list<xmlNodePtr>& nodes);

    // Tests and diagnostics: the mount table (under the lock).
    bool IsMountedWith(xmlNodePtr node, const std::string& file);
    xmlNodePtr Root() const { return m_root; }

private:
    using Lock = std::unique_lock<std::recursive_timed_mutex>;
    Lock Locked() { return Lock(m_cond.GetRecLockerObj()); }
    void Load();
    void SignalActivity(xmlNodePtr node);
    xmlNodePtr StartNode(const ZXBUser& user) const;

    xmlDocPtr m_doc = nullptr;
    xmlNodePtr m_root = nullptr;
    Condition m_cond{Mutex::MUTEX_TYPE_RECURSIVE};
    ZXB_MountPoints m_mountPoints;
    ZXB_Timing m_timing;
    std::unique_ptr<ZXB_Backup> m_backup;
    std::chrono::steady_clock::time_point m_lockTime;
};

} // namespace ZXBMod
