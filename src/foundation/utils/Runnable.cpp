#include "foundation/utils/Runnable.h"

namespace UtilsCpp {

Runnable::~Runnable() = default;

RootRunnable<Event>::RootRunnable(uint32_t terminationTimeMs)
    : m_stopEvent(false), m_terminationTime(terminationTimeMs) {}

RootRunnable<Event>::~RootRunnable() = default;

uint32_t RootRunnable<Event>::Terminate() {
    m_stopEvent.SignalAll();
    return m_terminationTime;
}

RootRunnable<Event&>::RootRunnable(Event& stopEvent, uint32_t terminationTimeMs)
    : m_stopEvent(stopEvent), m_terminationTime(terminationTimeMs) {}

RootRunnable<Event&>::~RootRunnable() = default;

uint32_t RootRunnable<Event&>::Terminate() {
    m_stopEvent.SignalAll();
    return m_terminationTime;
}

BaseRunnable<false>::BaseRunnable(int logModule, uint32_t terminationTimeMs)
    : RootRunnable<Event>(terminationTimeMs), m_logModule(logModule) {}

BaseRunnable<false>::~BaseRunnable() = default;

LinkedRunnable::LinkedRunnable(Event& stopEvent, uint32_t terminationTimeMs)
    : RootRunnable<Event&>(stopEvent, terminationTimeMs) {}

LinkedRunnable::~LinkedRunnable() = default;

} // namespace UtilsCpp
