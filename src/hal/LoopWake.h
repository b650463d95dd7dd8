// The wake of a layer's loop that found nothing to do. Instead of turning every few milliseconds
// to find nothing again, such a loop waits until somebody hands it work (a frame, a new
// configuration) or asks it to stop, or a bound passes.
//
// A turn takes seen() before it looks for work; the wait that follows it returns at once when
// wake() came after that, so work that arrives during the turn is never slept through. Several
// loops may wait on one LoopWake: each keeps its own count.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hal {

class LoopWake {
public:
    // Every turn asks: one atomic read, no lock. The count changes only under the mutex, so a
    // waiter checking it there never misses a wake.
    uint64_t seen() const { return m_count.load(); }
    // Until wake() was called after `seen` was taken, `stop()` holds, or `ms` have passed.
    template <class Stop> void wait(uint64_t seen, uint32_t ms, Stop stop) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_count.load() != seen || stop(); });
    }
    // Ends the waits of every loop; a stop request must be set before, so that the woken loop
    // sees it.
    void wake() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_count.fetch_add(1);
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<uint64_t> m_count{0};
};

} // namespace hal
