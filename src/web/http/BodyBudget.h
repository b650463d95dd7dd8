// The bytes that the request bodies held at once may take together: a body takes its share
// before it grows and gives it back when its request ends, so that no mix of clients and
// requests makes the server hold more than the budget in bodies.
//
// Threads: any pool thread takes and gives; one atomic counter, no lock.
#pragma once

#include <atomic>
#include <cstddef>

namespace http {

class BodyBudget {
public:
    explicit BodyBudget(size_t capacity) : m_capacity(capacity) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Takes the bytes; false (nothing taken) when the held bytes would pass the capacity.
    bool take(size_t bytes);
    void give(size_t bytes);
    size_t held() const { return m_held.load(std::memory_order_relaxed); }
    // Before the server starts.
    void setCapacity(size_t capacity) { m_capacity = capacity; }
    size_t capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    std::atomic<size_t> m_held{0};
};

} // namespace http
