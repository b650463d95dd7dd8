#include "gateway/Mutex.h"

#include "foundation/utils/Exceptions.h"

#include <chrono>

void Mutex::Lock() {
    if (IsRecursive())
        m_recMutex.lock();
    else
        m_mutex.lock();
}

bool Mutex::Lock(unsigned int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (IsRecursive())
        return m_recMutex.try_lock_until(deadline);
    return m_mutex.try_lock_until(deadline);
}

bool Mutex::Trylock() {
    if (IsRecursive())
        return m_recMutex.try_lock();
    return m_mutex.try_lock();
}

void Mutex::Unlock() {
    if (IsRecursive())
        m_recMutex.unlock();
    else
        m_mutex.unlock();
}

std::timed_mutex& Condition::GetLockerObj() {
    if (IsRecursive())
        throw UtilsCpp::InvalidStateException(UtilsCpp::GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    return m_mutex;
}

std::recursive_timed_mutex& Condition::GetRecLockerObj() {
    if (!IsRecursive())
        throw UtilsCpp::InvalidStateException(UtilsCpp::GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    return m_recMutex;
}
