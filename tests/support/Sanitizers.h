// What the sanitizers of this build change for a test, known when the test is compiled.
#pragma once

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
