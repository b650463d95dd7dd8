// The backup thread of the configuration database ("ZXB_Backup"): collects the nodes changed
// since the last save and has the database write their files once the changes stop.
//
// The first change after a save opens a quiet period (ZXB_Timing, 5 s); each further change
// restarts it; the files are written when it passes without a change, when a change comes a
// whole quiet period after the previous one, or when a change comes while the last save is a
// save period (60 s) old, so that a steady stream of changes is saved about once a minute.
// Nodes whose files could not be written come back into the pending set and are saved again
// at the next save, at the latest a save period later. Times are on the monotonic clock.
//
// Locking: the backup lock guards the activity flag, the pending set and the times; it is never
// held while the database lock is being taken (the thread releases it before it asks the
// database to save), while the database may hold its own lock when it signals.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Thread.h"

#include <libxml/tree.h>

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <optional>

namespace ZXBMod {

class ZXB;

class ZXB_Backup : public Thread {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the thread, which saves through `owner`.
    ZXB_Backup(ZXB& owner, std::chrono::milliseconds quietPeriod, std::chrono::milliseconds savePeriod);
    // Stops and joins the thread; the pending set stays for TakePending.
    ~ZXB_Backup() override;

    // A change of the node (not null).
    void SignalActivity(xmlNodePtr node);
    // The nodes are about to be freed: they leave the pending set (pointers compared only).
    void SignalDeleted(const std::list<xmlNodePtr>& nodes);
    // Nodes of a save that failed: back into the pending set.
    void Requeue(const std::map<xmlNodePtr, bool>& nodes);
    // Empties the pending set and returns it.
    std::map<xmlNodePtr, bool> TakePending();
    // Takes out of the pending set the nodes that are node or lie below it.
    std::map<xmlNodePtr, bool> TakePendingBelow(xmlNodePtr node);
    // Stops and joins the thread (also done by the destructor).
    void Stop();

protected:
    void EntryPoint() override;

private:
    using Lock = std::unique_lock<std::recursive_timed_mutex>;
    // The save step, entered and left with the backup lock held.
    void StartBackup(Lock& lock);

    ZXB& m_owner;
    const std::chrono::milliseconds m_quietPeriod;
    const std::chrono::milliseconds m_savePeriod;
    Condition m_cond{Mutex::MUTEX_TYPE_RECURSIVE};
    bool m_activity = false;
    std::optional<Clock::time_point> m_lastChange;
    Clock::time_point m_lastSave;
    // When to save though no change comes: the end of the quiet period, or the retry of a failed save.
    std::optional<Clock::time_point> m_deadline;
    std::map<xmlNodePtr, bool> m_pending;
};

} // namespace ZXBMod
