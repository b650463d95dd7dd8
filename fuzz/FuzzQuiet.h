// Fuzz inputs are refused on purpose: the assertion lines they cause are no faults, and neither
// are the notes of log module 0 (`andLog`). Cheap enough to call at every input.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

namespace tolmfuzz {

inline void QuietAssert(const char*, ...) {}

inline void Quieten(bool andLog) {
    g_assertImpl = QuietAssert;
    if (andLog)
        (void)U_LogSetMaskUpTo(0, 0);
}

} // namespace tolmfuzz
