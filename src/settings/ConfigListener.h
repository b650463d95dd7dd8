// Listeners of one kind of settings record, and the ordered list an owner keeps per record slot.
//
// A module that depends on a record registers a listener with the record's owner and receives
// every new record through `apply`; a listener refuses a record by throwing an exception derived
// from std::exception whose text says why. A published record is never changed: a change builds
// a new record and swaps the owner's shared pointer, so listeners may keep what they receive.
//
// Locking: the list's plain mutex guards the list and is held during every apply, so two
// applies of one record type never interleave and a registration waits for a running apply. A
// listener must not register into the list that is calling it.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "gateway/Mutex.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform {

template <class T> class ConfigListener {
public:
    virtual ~ConfigListener() = default;
    // Takes the new record, or throws to refuse it.
    virtual void apply(std::shared_ptr<T> config) = 0;
};

template <class T> class ConfigListeners {
public:
    virtual ~ConfigListeners() = default;

    // Appends a listener; the list shares its ownership until the list is destroyed. A listener
    // registered twice receives every record twice.
    void addListener(std::shared_ptr<ConfigListener<T>> listener) {
        LockScope lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }

    // Removes the first entry that points to the same listener object; nothing when absent. An
    // owner that swaps the layer serving a slot takes the old one out this way.
    void removeListener(const std::shared_ptr<ConfigListener<T>>& listener) {
        LockScope lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if (it->get() == listener.get()) {
                m_listeners.erase(it);
                return;
            }
        }
    }

    // Hands the record to every listener in registration order. A refusal ends the walk and goes
    // to the caller; the listeners already served keep the new record.
    void apply(std::shared_ptr<T> newConfig) {
        LockScope lock(m_mutex);
        for (const auto& listener : m_listeners)
            listener->apply(newConfig);
    }

    // The same walk; when a listener refuses the new record, the record in force so far is
    // handed again to the listeners served before it, and the refusal is rethrown unchanged.
    void apply(std::shared_ptr<T> newConfig, std::shared_ptr<T> currentConfig, unsigned logModule) {
        U_ASSERT(newConfig);
        U_ASSERT(currentConfig);
        LockScope lock(m_mutex);
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            try {
                m_listeners[i]->apply(newConfig);
            } catch (const std::exception& refusal) {
                const std::string name = newConfig ? newConfig->getConfigName() : std::string();
                U_LogErr(logModule, "New configuration %s rejected because of : %s\n", name.c_str(), refusal.what());
                reapply(i, currentConfig, name, logModule);
                throw;
            }
        }
    }

    size_t size() {
        LockScope lock(m_mutex);
        return m_listeners.size();
    }

private:
    // The listeners 0 to end - 1 take the current record again; a failure there is logged and
    // the others still get it.
    void reapply(size_t end, const std::shared_ptr<T>& currentConfig, const std::string& name, unsigned logModule) {
        for (size_t j = 0; j < end; ++j) {
            try {
                m_listeners[j]->apply(currentConfig);
            } catch (const std::exception& e) {
                U_LogErr(logModule, "Exception reapplying current configuration %s : %s\n", name.c_str(), e.what());
            }
        }
    }

    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::vector<std::shared_ptr<ConfigListener<T>>> m_listeners;
};

} // namespace platform
