// Fuzz inputs are refused on purpose: the assertion lines they cause are no faults, and neither
// are the notes of log module 0 (`andLog`). Cheap enough to call at every input.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tolmfuzz {

inline void QuietAssert(const char*, ...) {}

inline void Quieten(bool andLog) {
    g_assertImpl = QuietAssert;
    if (andLog)
        (void)U_LogSetMaskUpTo(0, 0);
}

// The inverter drivers print trace lines on the standard output for every exchange they make, as
// the board's trace has them; a target makes an exchange of every input, so it would print
// without bound. Their lines are dropped (libFuzzer reports on the standard error, which stays).
// Once per process; cheap to call at every input.
inline void DropDriverTraces() {
    static const bool dropped = [] {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            std::abort();
        close(null);
        return true;
    }();
    (void)dropped;
}

} // namespace tolmfuzz
