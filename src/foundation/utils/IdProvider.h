// Identifier allocators: the interface that hands out identifiers and accepts a new starting
// point, and its plain form over a fixed range that wraps around. Not locked: the owner
// serialises its calls.
#pragma once

#include "foundation/base/Assert.h"

namespace UtilsCpp {

template <class T> class IdProvider {
public:
    virtual ~IdProvider() = default;
    virtual T ReserveNewId() = 0;
    virtual bool SetNextAvailableId(T id, bool force) = 0;
};

// Identifiers from `first` to `last`, handed out in turn and wrapping around.
template <class T> class BasicIdProvider : public IdProvider<T> {
public:
    BasicIdProvider(T first, T last) : m_first(first), m_last(last), m_next(first) { U_ASSERT(first <= last); }

    T ReserveNewId() override {
        T id = m_next;
        m_next = id == m_last ? m_first : static_cast<T>(id + 1);
        return id;
    }

    // Refuses an identifier outside the range and, without `force`, one not above the next.
    bool SetNextAvailableId(T id, bool force) override {
        if (id < m_first || id > m_last)
            return false;
        if (!force && id <= m_next)
            return false;
        m_next = id;
        return true;
    }

private:
    T m_first;
    T m_last;
    T m_next;
};

} // namespace UtilsCpp
