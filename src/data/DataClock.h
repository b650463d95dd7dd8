// The clocks the data store reads: the real-time clock for time stamps of values and alarms, the
// monotonic tick for durations and time limits, and the sleep of the waits. The process uses the
// board's clocks; a test installs its own with ScopedDataClock so that a 30 s limit passes at once.
//
// The installed clock is read without a lock by every thread: install it before threads that
// use the data store start, and put it back after they have stopped.
#pragma once

#include <cstdint>
#include <functional>

namespace sidata {

struct DataClock {
    // Milliseconds since 1970-01-01 UTC: seconds × 1000 + nanoseconds / 1000000.
    std::function<int64_t()> realTimeMs;
    // U_GetTickCount: 32-bit monotonic milliseconds.
    std::function<uint32_t()> tickMs;
    std::function<void(uint32_t)> sleepMs;
};

// The board's clocks.
DataClock BoardDataClock();
// The clock in force; never empty members.
const DataClock& GetDataClock();
// Installs a clock; members left empty take the board's. Returns the previous one.
DataClock SetDataClock(DataClock clock);

inline int64_t DataNowMs() {
    return GetDataClock().realTimeMs();
}
inline uint32_t DataTickMs() {
    return GetDataClock().tickMs();
}

} // namespace sidata
