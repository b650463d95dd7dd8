// What the sanitizers of this build change for a test, known when the test is compiled.
#pragma once

#include "support/WaitFor.h"

#include <functional>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define TOLMTEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLMTEST_UNDER_TSAN 1
#endif
#endif
#ifndef TOLMTEST_UNDER_TSAN
#define TOLMTEST_UNDER_TSAN 0
#endif

// Skips the running test under ThreadSanitizer, giving the reason: for the few tests that misuse
// a mutex on purpose (its runtime stops the program at that) or measure what it changes.
#define TOLMTEST_SKIP_UNDER_TSAN(reason)                                                                               \
    do {                                                                                                               \
        if (TOLMTEST_UNDER_TSAN)                                                                                       \
            GTEST_SKIP() << "not under ThreadSanitizer: " << (reason);                                                 \
    } while (0)

namespace tolmtest {

// Under ThreadSanitizer an asynchronous stop signal sent as a program ends its start (while it
// starts its first child process) was seen never to reach the program's handler: the runtime
// defers such signals to its own points of delivery and dropped that one, with nothing left
// pending in the kernel. A test that stops a program by signal sends it again, once and only in
// that build, when the program shows no sign of it after `ms`; in every other build one signal
// must do.
inline void SendStopSignal(const std::function<void()>& send, const std::function<bool()>& seen, int ms = 5000) {
    send();
    if (TOLMTEST_UNDER_TSAN && !WaitFor(seen, ms))
        send();
}

} // namespace tolmtest
