#include "foundation/utils/Event.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

Event::Event(bool initialState) : m_event{} {
    int ret = U_EventInit(&m_event, initialState ? 1 : 0);
    if (ret != 0)
        throw SystemException(ret, UTILS_LOCATION);
}

Event::~Event() {
    int ret = U_EventClean(&m_event);
    U_ASSERT(ret == 0);
}

void Event::SignalAll() {
    int ret = U_EventSignalAll(&m_event);
    U_ASSERT(ret == 0);
}

void Event::Reset() {
    int ret = U_EventReset(&m_event);
    U_ASSERT(ret == 0);
}

bool Event::WaitQuietly(unsigned int timeoutMs) const {
    int ret = 0;
    bool b = U_EventWait(&m_event, timeoutMs, &ret);
    U_ASSERT(b || ret == EWTIMEDOUT);
    return b;
}

int Event::GetWaitHandle() const {
    return U_EventGetWaitHandle(&m_event);
}

} // namespace UtilsCpp
