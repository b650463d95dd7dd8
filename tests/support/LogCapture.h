// Captures the formatted log lines of one base-library log module for a test: installs an
// extended sink and a mask passing every level, and restores the previous sink and mask.
#pragma once

#include <string>
#include <vector>

namespace tolmtest {

struct CapturedLine {
    unsigned module;
    int level;
    unsigned flags;
    std::string text;
};

class LogCapture {
public:
    explicit LogCapture(unsigned module);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // True when some captured line contains the text.
    bool contains(const std::string& text) const;
    void clear();

private:
    unsigned m_module;
    int m_previousMask;
};

} // namespace tolmtest
