/*
 * Collects the process's assertion messages in one global list while a capture is on.
 * InstallAssertCapture() replaces g_assertImpl with Capture and remembers the former sink; an
 * AssertCapture object then clears the list, switches s_capturing and reads the list back. s_mutex
 * guards this shared state.
 */
#include "support/AssertCapture.h"

#include "foundation/base/Assert.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tolmtest {
namespace {

std::mutex s_mutex;
std::vector<std::string> s_messages;
bool s_capturing = false;
U_AssertFunc s_previous = nullptr;

void Capture(const char* format, ...) {
    // A longer message is cut to 4095 characters.
    char buf[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    U_AssertFunc previous;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_capturing) {
            s_messages.emplace_back(buf);
            return;
        }
        // Copied under the lock but called after it is released, so a sink that asserts in turn
        // does not deadlock.
        previous = s_previous;
    }
    // The text is already formatted; passing it as the format would misread any percent sign in
    // it.
    if (previous != nullptr)
        previous("%s", buf);
}

} // namespace

void InstallAssertCapture() {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Without this, a second call would store Capture as its own predecessor and forwarding would
    // recurse endlessly.
    if (g_assertImpl == Capture)
        return;
    s_previous = g_assertImpl;
    g_assertImpl = Capture;
}

AssertCapture::AssertCapture() {
    // Executables without the shared test main install the sink on first use.
    InstallAssertCapture();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_messages.clear();
    s_capturing = true;
}

AssertCapture::~AssertCapture() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_capturing = false;
}

std::vector<std::string> AssertCapture::messages() const {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_messages;
}

bool AssertCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const auto& message : s_messages)
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

size_t AssertCapture::count() const {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_messages.size();
}

void AssertCapture::clear() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_messages.clear();
}

} // namespace tolmtest
