// Captures the assertion messages of the code under test (assertions never stop the process:
// this is how a test sees them). One capture at a time; not for concurrent use across threads
// that assert at the same moment as the capture is installed or removed.
#pragma once

#include <string>
#include <vector>

namespace tolmtest {

class AssertCapture {
public:
    AssertCapture();
    ~AssertCapture();
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    std::vector<std::string> messages() const;
    // Whether a captured message holds the text.
    bool contains(const std::string& text) const;
    size_t count() const;
    void clear();
};

} // namespace tolmtest
