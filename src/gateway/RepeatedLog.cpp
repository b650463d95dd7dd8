#include "gateway/RepeatedLog.h"

#include "foundation/base/Time.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace LoggingMod {

RepeatedLog::RepeatedLog(uint64_t periodMs, TickSource tick) : m_periodMs(periodMs), m_tick(std::move(tick)) {}

uint64_t RepeatedLog::now() const {
    return m_tick ? m_tick() : U_GetTickCount64();
}

// Under the lock: the pending count when a line is due at `at`, then nothing pending.
uint32_t RepeatedLog::take(uint64_t at) {
    if (m_pending == 0 || (m_reported && at - m_lastReport < m_periodMs))
        return 0;
    const uint32_t count = m_pending;
    m_pending = 0;
    m_reported = true;
    m_lastReport = at;
    return count;
}

uint32_t RepeatedLog::note() {
    const uint64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending < UINT32_MAX)
        ++m_pending;
    return take(at);
}

uint32_t RepeatedLog::due() {
    const uint64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    return take(at);
}

void RepeatedLog::log(unsigned module, int level, const char* format, ...) {
    const uint32_t count = note();
    if (count == 0)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    LogRepeated(module, level, count, text.data());
}

void LogRepeated(unsigned module, int level, uint32_t count, const char* text) {
    if (count == 0)
        return;
    if (count == 1)
        U_Log(module, level, "%s\n", text);
    else
        U_Log(module, level, "%s (%u times since the last report)\n", text, count);
}

} // namespace LoggingMod
