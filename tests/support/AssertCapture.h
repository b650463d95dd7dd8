// Captures the assertion messages of the code under test (assertions never stop the process:
// this is how a test sees them). One capture at a time. The test main installs the capturing
// sink once, before any thread exists; a capture then only switches it on and off under its
// lock, so threads that assert while a test starts or ends a capture are safe.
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

// Puts the capturing sink in place for the whole process; messages outside a capture go on to
// the sink that was there before. Call it once, before any thread runs.
void InstallAssertCapture();

} // namespace tolmtest
