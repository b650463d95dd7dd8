// A list of listeners of incoming rings, called in the order they connected.
//
// Listeners connect and disconnect from any thread (a mutex guards the list); they are called on
// the thread that read the ring, with the lock released, so a listener may disconnect itself.
#pragma once

#include "network/modem/ModemTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace ModemManagerMod {

class RingSignal {
public:
    using Listener = std::function<void(const Ring&)>;

    // The connection's number, for disconnect.
    uint64_t connect(Listener listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.emplace_back(++m_lastId, std::move(listener));
        return m_lastId;
    }
    void disconnect(uint64_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listeners.empty();
    }
    void operator()(const Ring& ring) const {
        std::vector<std::pair<uint64_t, Listener>> listeners;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listeners = m_listeners;
        }
        for (const auto& entry : listeners)
            entry.second(ring);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<uint64_t, Listener>> m_listeners;
    uint64_t m_lastId = 0;
};

} // namespace ModemManagerMod
