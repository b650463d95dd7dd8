// Puts the sandbox's wall clock back near the host's after a test that set it: the offset that
// U_SetSystemClock keeps under a sandbox root is process-wide.
#pragma once

#include "foundation/base/SystemClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tolmtest {

struct ClockRestore {
    ClockRestore() = default;
    ~ClockRestore() {
        struct timespec host = {};
        clock_gettime(CLOCK_REALTIME, &host);
        EXPECT_EQ(0, U_SetSystemClock(&host));
    }
    ClockRestore(const ClockRestore&) = delete;
    ClockRestore& operator=(const ClockRestore&) = delete;
};

} // namespace tolmtest
