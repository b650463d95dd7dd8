// A map that keeps one object per key and lends it to one named borrower at a time.
//
// A borrower asks for the object of a key under its own name with a time limit and receives a
// handle through which it uses the object alone; dropping the handle gives the object back. A
// second borrower waits, with the map unlocked, until the object comes back or its limit runs
// out, and is then refused with TryAgainException "Preempt by <asking> failed because item is
// owned by <holder> since <ms> ms". A lending never takes the object away from its borrower.
//
// The map's one mutex is held only for single attempts, never while a borrower waits or works
// with the object; so a thread must not drop a handle while it holds that mutex. The map must
// outlive every handle it has given out. With UtilsCpp::CNoop as deleter the map never frees its
// objects; with the default deleter it owns them.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace UtilsCpp {

namespace Internal {
// "Preempt by <asking> failed because item is owned by <owner> since <ms> ms", or, without an
// asking borrower, "Operation failed because item is owned by <owner> since <ms> ms".
std::string LenderTryAgainMsg(const std::string* asking, const std::string& owner, uint32_t sinceTick);
// "Preempt by <owner> failed because item for key <key> is not set"
std::string LenderIndexOutOfRangeMsg(const std::string& key, const std::string& owner);
} // namespace Internal

template <class K, class T, class D = std::default_delete<T>> class LenderMap {
public:
    using ItemPtr = std::unique_ptr<T, D>;
    using Handle = std::unique_ptr<T, std::function<void(T*)>>;

    LenderMap() = default;
    LenderMap(const LenderMap&) = delete;
    LenderMap& operator=(const LenderMap&) = delete;

    // Adds the entry of a key, available. A null object: InvalidArgumentException; a key already
    // present: DataExistsException "Data exists". A refused object is disposed of by D.
    void Insert(const K& key, ItemPtr item) {
        ItemPtr owned = std::move(item);
        std::lock_guard<std::mutex> lock(m_mutex);
        DoSet(key, std::move(owned));
    }

    // Whether the key has an entry, lent or not.
    bool Has(const K& key) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.find(key) != m_items.end();
    }

    // Lends the object to the named borrower, waiting up to the limit (0: one attempt,
    // U_INFINITE_TIMEOUT: no limit). IndexOutOfRangeException at once for a key without entry
    // (also when the entry is erased while waiting); TryAgainException when still lent at the end.
    Handle Preempt(const K& key, unsigned int timeoutMs, std::string owner) {
        if (timeoutMs == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return DoPreempt(key, std::move(owner));
        }
        return Loop(key, timeoutMs, [&]() {
            U_ASSERT(!owner.empty());
            return DoPreempt(key, owner);
        });
    }

    // Removes the entry and hands its object over, waiting like Preempt while it is lent.
    ItemPtr Erase(const K& key, unsigned int timeoutMs) {
        if (timeoutMs == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return DoErase(key);
        }
        return Loop(key, timeoutMs, [&]() { return DoErase(key); });
    }

    // ---- single attempts, the mutex held by the caller ----

    Handle DoPreempt(const K& key, std::string owner) {
        auto it = m_items.find(key);
        if (it == m_items.end())
            throw IndexOutOfRangeException(GetIndexOutOfRangeMsg(key, owner));
        Item& targetItem = it->second;
        if (targetItem.preempted)
            throw TryAgainException(targetItem.GetTryAgainMsg(owner));
        U_ASSERT(targetItem.item);
        if (targetItem.availableOrErased)
            targetItem.availableOrErased->Reset();
        targetItem.preempted = true;
        targetItem.owner = std::move(owner);
        targetItem.sinceTick = U_GetTickCount();
        return Handle(targetItem.item.get(), [this, key](T* object) {
            // A deleter must not throw; no operation of the map lets the give-back fail.
            try {
                Release(object, key);
            } catch (const std::exception& e) {
                U_ASSERT_MSG("Release failed: %s", e.what());
            }
        });
    }

    ItemPtr DoErase(const K& key) {
        auto it = m_items.find(key);
        if (it == m_items.end())
            throw IndexOutOfRangeException("DoErase", __FILE__, __LINE__);
        Item& targetItem = it->second;
        if (targetItem.preempted)
            throw TryAgainException(targetItem.GetTryAgainMsg());
        U_ASSERT(!targetItem.availableOrErased || targetItem.availableOrErased->WaitQuietly(0));
        ItemPtr out = std::move(targetItem.item);
        // The waiters keep their own reference to the event, which stays signalled: they wake and
        // find the key gone.
        m_items.erase(it);
        return out;
    }

    // The give-back, called by a handle's deleter. IndexOutOfRangeException without entry,
    // TryAgainException when the entry is not lent.
    void Release(T* dummy, const K& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(key);
        if (it == m_items.end())
            throw IndexOutOfRangeException("Release", __FILE__, __LINE__);
        Item& targetItem = it->second;
        if (!targetItem.preempted)
            throw TryAgainException(targetItem.GetTryAgainMsg());
        U_ASSERT(targetItem.item.get() == dummy);
        targetItem.preempted = false;
        targetItem.owner.clear();
        if (targetItem.availableOrErased)
            targetItem.availableOrErased->SignalAll();
    }

    // The entry's event, created unsignalled on first need; the mutex held, the key present.
    std::shared_ptr<Event> CreateAndGetEventAvailableOrErased(const K& key) {
        auto it = m_items.find(key);
        U_ASSERT(it != m_items.end());
        if (it == m_items.end())
            throw IndexOutOfRangeException("CreateAndGetEventAvailableOrErased", __FILE__, __LINE__);
        if (!it->second.availableOrErased)
            it->second.availableOrErased = std::make_shared<Event>(false);
        return it->second.availableOrErased;
    }

    std::string GetIndexOutOfRangeMsg(const K& key, const std::string& owner) const {
        std::ostringstream text;
        text << key;
        return Internal::LenderIndexOutOfRangeMsg(text.str(), owner);
    }

private:
    struct Item {
        ItemPtr item;
        bool preempted = false;
        std::string owner;
        uint32_t sinceTick = 0;
        std::shared_ptr<Event> availableOrErased;

        std::string GetTryAgainMsg(const std::string& asking) const {
            return Internal::LenderTryAgainMsg(&asking, owner, sinceTick);
        }
        std::string GetTryAgainMsg() const { return Internal::LenderTryAgainMsg(nullptr, owner, sinceTick); }
    };

    void DoSet(const K& key, ItemPtr&& item) {
        if (!item)
            throw InvalidArgumentException("");
        if (m_items.find(key) != m_items.end())
            throw DataExistsException("Data exists");
        Item entry;
        entry.item = std::move(item);
        entry.sinceTick = U_GetTickCount();
        m_items.emplace(key, std::move(entry));
    }

    // Repeats the attempt until it succeeds, fails otherwise than by TryAgainException, or the
    // limit has run out; between attempts it waits on the entry's event with the map unlocked.
    // A give-back between the unlock and the wait is not lost: the event stays signalled.
    template <class Attempt> auto Loop(const K& key, unsigned int timeoutMs, Attempt attempt) -> decltype(attempt()) {
        const uint32_t start = U_GetTickCount();
        U_ASSERT(timeoutMs <= U_MAX_TIMEOUT || timeoutMs == U_INFINITE_TIMEOUT);
        const bool infinite = timeoutMs == U_INFINITE_TIMEOUT;
        for (;;) {
            std::shared_ptr<Event> event;
            uint32_t waitMs = U_INFINITE_TIMEOUT;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                try {
                    return attempt();
                } catch (const TryAgainException&) {
                    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
                    if (!infinite && elapsed >= timeoutMs)
                        throw;
                    event = CreateAndGetEventAvailableOrErased(key);
                    if (!infinite)
                        waitMs = timeoutMs - elapsed;
                }
            }
            event->WaitQuietly(waitMs);
        }
    }

    std::map<K, Item> m_items;
    mutable std::mutex m_mutex;
};

} // namespace UtilsCpp
