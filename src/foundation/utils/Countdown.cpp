#include "foundation/utils/Countdown.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Time.h"

namespace UtilsCpp {

CountdownBase<unsigned int, false>::CountdownBase(unsigned int durationMs)
    : m_startTick(U_GetTickCount()), m_countdown(durationMs) {
    U_ASSERT(m_countdown <= U_MAX_TIMEOUT || m_countdown == U_INFINITE_TIMEOUT);
}

void CountdownBase<unsigned int, false>::Restart(unsigned int durationMs) {
    m_countdown = durationMs;
    m_startTick = U_GetTickCount();
    U_ASSERT(m_countdown <= U_MAX_TIMEOUT || m_countdown == U_INFINITE_TIMEOUT);
}

unsigned int CountdownBase<unsigned int, false>::GetRemainingTime() const {
    if (m_countdown == U_INFINITE_TIMEOUT)
        return U_INFINITE_TIMEOUT;
    uint32_t elapsed = U_TickElapsed(m_startTick, U_GetTickCount());
    return elapsed < m_countdown ? m_countdown - elapsed : 0;
}

} // namespace UtilsCpp
