/*
 * Gathers changed nodes in a pending set and runs the thread that decides when the database saves
 * them. Signals edit the set under the backup lock; the loop in EntryPoint waits for a change or a
 * deadline, then StartBackup calls the owner with that lock released. Stopping ends the loop
 * without a last save, so nodes still pending remain in the set for the owner to take.
 */
#include "legacy/ZXB_Backup.h"

#include "foundation/base/Assert.h"
#include "gateway/Logger.h"
#include "legacy/ZXB.h"

#include <exception>

namespace ZXBMod {

ZXB_Backup::ZXB_Backup(ZXB& owner, std::chrono::milliseconds quietPeriod, std::chrono::milliseconds savePeriod)
    : Thread("ZXB_Backup"), m_owner(owner), m_quietPeriod(quietPeriod), m_savePeriod(savePeriod),
      m_lastSave(Clock::now()) {
    // Started in the constructor body, when every member the thread reads is already initialised.
    Start(nullptr, false);
}

ZXB_Backup::~ZXB_Backup() {
    Stop();
}

void ZXB_Backup::Stop() {
    {
        // The flag is set under the lock, so the thread cannot test it, miss the change and then
        // sleep through the notification.
        Lock lock(m_cond.GetRecLockerObj());
        SetToStop();
    }
    m_cond.m_cond.notify_all();
    Join();
}

void ZXB_Backup::SignalActivity(xmlNodePtr node) {
    U_ASSERT(node != nullptr);
    if (node == nullptr)
        return;
    {
        Lock lock(m_cond.GetRecLockerObj());
        m_activity = true;
        m_pending[node] = true;
    }
    m_cond.m_cond.notify_one();
}

void ZXB_Backup::SignalDeleted(const std::list<xmlNodePtr>& nodes) {
    Lock lock(m_cond.GetRecLockerObj());
    for (xmlNodePtr node : nodes)
        m_pending.erase(node);
}

void ZXB_Backup::Requeue(const std::map<xmlNodePtr, bool>& nodes) {
    {
        Lock lock(m_cond.GetRecLockerObj());
        for (const auto& entry : nodes)
            m_pending[entry.first] = true;
    }
    m_cond.m_cond.notify_one();
}

std::map<xmlNodePtr, bool> ZXB_Backup::TakePending() {
    Lock lock(m_cond.GetRecLockerObj());
    std::map<xmlNodePtr, bool> pending;
    pending.swap(m_pending);
    return pending;
}

// Climbs the parent chain of each pending node, so those nodes must still be allocated. With /a,
// /a/b and /c pending, a call for /a returns the first two and leaves /c.
std::map<xmlNodePtr, bool> ZXB_Backup::TakePendingBelow(xmlNodePtr node) {
    Lock lock(m_cond.GetRecLockerObj());
    std::map<xmlNodePtr, bool> below;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        bool inside = false;
        for (xmlNodePtr n = it->first; n != nullptr && !inside; n = n->parent)
            inside = n == node;
        if (inside) {
            below.insert(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return below;
}

void ZXB_Backup::EntryPoint() {
    Lock lock(m_cond.GetRecLockerObj());
    while (!Stopping()) {
        if (!m_activity) {
            if (m_pending.empty()) {
                m_deadline.reset();
                m_cond.m_cond.wait(lock, [this] { return Stopping() || m_activity || !m_pending.empty(); });
                continue;
            }
            // Pending nodes without a deadline were requeued outside a failed save; they wait one
            // quiet period.
            if (!m_deadline)
                m_deadline = Clock::now() + m_quietPeriod;
            if (Clock::now() < *m_deadline) {
                m_cond.m_cond.wait_until(lock, *m_deadline, [this] { return Stopping() || m_activity; });
                continue;
            }
            StartBackup(lock);
            continue;
        }
        m_activity = false;
        const Clock::time_point now = Clock::now();
        // With periods of 5 s and 60 s and a save at 0, changes at 10 and 13 set the deadline to
        // 15, then 18, and the save runs at 18. Had the first change come at 70, it would be saved
        // at once.
        if ((m_lastChange && now - *m_lastChange >= m_quietPeriod) || now - m_lastSave >= m_savePeriod) {
            StartBackup(lock);
            continue;
        }
        m_lastChange = now;
        m_deadline = now + m_quietPeriod;
    }
}

void ZXB_Backup::StartBackup(Lock& lock) {
    if (Stopping())
        return;
    bool ok = false;
    // The database takes the pending set itself, under its own lock: the backup lock must not
    // be held while that lock is taken.
    lock.unlock();
    try {
        ok = m_owner.BackupPending();
    } catch (const std::exception& e) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Error saving database : " << e.what());
    } catch (...) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Unknown exception saving database");
    }
    // A change signalled during the save has left m_activity set, so the loop sees it on its next
    // turn.
    lock.lock();
    const Clock::time_point now = Clock::now();
    m_lastChange.reset();
    m_lastSave = now;
    // What could not be written is back in the pending set: tried again a save period later,
    // or with the next change.
    m_deadline = ok ? std::optional<Clock::time_point>() : now + m_savePeriod;
}

} // namespace ZXBMod
