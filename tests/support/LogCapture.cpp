/*
 * Collects formatted log lines in one process-wide list: the sink appends from whichever thread
 * logs, and the member functions copy, search or empty that list under the same mutex. Opening a
 * capture empties the list, so two captures alive together would share it and the later one would
 * drop what the earlier had gathered.
 */
#include "support/LogCapture.h"

#include "foundation/base/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace tolmtest {
namespace {

std::mutex s_mutex;
std::vector<CapturedLine> s_lines;

void Capture(unsigned module, int level, unsigned flags, const char* format, va_list args) {
    char buf[8192];
    // Formatted before the lock is taken; text beyond 8191 characters is cut.
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.push_back({module, level, flags, buf});
}

} // namespace

// The old level is read here, before the body raises the mask.
LogCapture::LogCapture(unsigned module) : m_module(module), m_previousMask(U_LogGetMaxLevel(module)) {
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.clear();
    }
    EXPECT_EQ(0, U_LogSetMaskUpTo(module, 2147483647));
    EXPECT_EQ(0, U_LogSetFunction2(module, Capture));
}

LogCapture::~LogCapture() {
    EXPECT_EQ(0, U_LogSetFunction2(m_module, nullptr));
    EXPECT_EQ(0, U_LogSetMaskUpTo(m_module, m_previousMask));
}

std::vector<CapturedLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_lines;
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const auto& l : s_lines)
        if (l.text.find(text) != std::string::npos)
            return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.clear();
}

} // namespace tolmtest
