// A millisecond countdown that splits one time limit over several steps.
//
// It is measured on the monotonic tick count (U_GetTickCount), never the wall clock, so setting
// the system time neither stretches nor cuts it; the 32-bit elapsed time stays right across a
// wrap of the tick count. A countdown belongs to the thread that uses it.
#pragma once

#include <cstdint>

namespace UtilsCpp {

template <class T, bool B> class CountdownBase;

template <> class CountdownBase<unsigned int, false> {
public:
    // A duration above U_MAX_TIMEOUT other than U_INFINITE_TIMEOUT is asserted and kept as given.
    explicit CountdownBase(unsigned int durationMs);

    // Starts again from now with a new duration (same assertion).
    void Restart(unsigned int durationMs);

    // U_INFINITE_TIMEOUT for an infinite duration; else what is left of it, 0 once it is over.
    unsigned int GetRemainingTime() const;

private:
    uint32_t m_startTick;
    uint32_t m_countdown;
};

} // namespace UtilsCpp
