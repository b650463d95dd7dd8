#include "gateway/Module.h"

#include "foundation/base/Assert.h"
#include "gateway/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace {

bool ValidIndex(int index) {
    return index >= 0 && index < Module::EVENT_COUNT;
}

} // namespace

Module::Module(const std::string& name) : Thread(name) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Module::Module()");
}

Module::~Module() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Module::~Module()");
}

void Module::Lock() {
    m_condition.Lock();
}

void Module::Unlock() {
    m_condition.Unlock();
}

void Module::SignalEvent(int event) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Module::SignalEvent() " << event);
    U_ASSERT(event > EVENT_STOP);
    std::lock_guard<std::timed_mutex> lock(m_condition.GetLockerObj());
    // A counter nobody consumes stops growing rather than overflowing.
    if (event > EVENT_STOP && event < EVENT_COUNT && m_eventCounts[event] < INT32_MAX)
        ++m_eventCounts[event];
    m_condition.m_cond.notify_one();
}

void Module::Stop() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Module::StopAndJoin()");
    SetToStop();
    {
        std::lock_guard<std::timed_mutex> lock(m_condition.GetLockerObj());
        if (m_eventCounts[EVENT_STOP] < INT32_MAX)
            ++m_eventCounts[EVENT_STOP];
        m_condition.m_cond.notify_all();
    }
    Join();
}

bool Module::IsEventPending() const {
    for (int32_t count : m_eventCounts)
        if (count != 0)
            return true;
    return false;
}

int Module::GetEventCount(int index) const {
    U_ASSERT(ValidIndex(index));
    return ValidIndex(index) ? m_eventCounts[index] : 0;
}

void Module::SetEventCount(int index, int value) {
    U_ASSERT(ValidIndex(index));
    if (ValidIndex(index))
        m_eventCounts[index] = value;
}

void Module::WaitForEvent() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Module::Wait()");
    std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
    m_condition.m_cond.wait(lock);
}

bool Module::WaitForEvent(unsigned long ms) {
    // About 31 years: a longer limit would overflow the deadline.
    constexpr unsigned long kLongestWaitMs = 1000000000000UL;
    std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
    return m_condition.m_cond.wait_until(lock, deadline) == std::cv_status::no_timeout;
}
