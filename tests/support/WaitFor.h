// Waits for a condition that another thread brings about, in place of a fixed sleep: polls
// `done` every 5 ms and gives up after `ms` milliseconds (false then).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tolmtest {

inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tolmtest
