#include "data/DataClock.h"

#include "data/AlarmListElement.h"
#include "foundation/base/Time.h"

#include <utility>

namespace sidata {

namespace {

DataClock& Installed() {
    static DataClock clock = BoardDataClock();
    return clock;
}

} // namespace

DataClock BoardDataClock() {
    return DataClock{AlarmTimeNowMs, U_GetTickCount, U_Sleep};
}

const DataClock& GetDataClock() {
    return Installed();
}

DataClock SetDataClock(DataClock clock) {
    DataClock board = BoardDataClock();
    if (!clock.realTimeMs)
        clock.realTimeMs = board.realTimeMs;
    if (!clock.tickMs)
        clock.tickMs = board.tickMs;
    if (!clock.sleepMs)
        clock.sleepMs = board.sleepMs;
    return std::exchange(Installed(), std::move(clock));
}

} // namespace sidata
