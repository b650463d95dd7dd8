#include "web/http/BodyBudget.h"

namespace http {

bool BodyBudget::take(size_t bytes) {
    size_t held = m_held.load(std::memory_order_relaxed);
    do {
        if (bytes > m_capacity || held > m_capacity - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void BodyBudget::give(size_t bytes) {
    m_held.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace http
