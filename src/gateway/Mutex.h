// The lock of the gateway layer: one class for a plain or a recursive mutex, each with blocking,
// timed and non-blocking acquisition; the scope guard that holds it; and the condition, a mutex
// that also carries a condition variable for threads that sleep until another one signals them.
//
// Timed locks and timed waits run to a deadline on the monotonic clock: the system steps its own
// wall clock (NTP, manual time), and that must neither stretch nor cut a wait.
#pragma once

#include <condition_variable>
#include <mutex>

class Mutex {
public:
    enum MUTEX_TYPE_ENUM : int {
        MUTEX_TYPE_PLAIN = 0,
        MUTEX_TYPE_RECURSIVE = 1,
    };

    // Constant-initialisable, so that a static mutex is usable during static initialisation.
    constexpr explicit Mutex(MUTEX_TYPE_ENUM type) : m_type(type) {}
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until held; a failure of the system's lock call throws std::system_error.
    void Lock();
    // Waits at most ms milliseconds; true when held, false when the time ran out.
    bool Lock(unsigned int ms);
    // Takes the mutex only when that is possible at once; true when held.
    bool Trylock();
    // Releases one level.
    void Unlock();

protected:
    bool IsRecursive() const { return m_type == MUTEX_TYPE_RECURSIVE; }

    const MUTEX_TYPE_ENUM m_type;
    std::timed_mutex m_mutex;
    std::recursive_timed_mutex m_recMutex;
};

// Holds a mutex from construction to destruction, so that every path out, exceptions included,
// releases it.
class LockScope {
public:
    explicit LockScope(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockScope() { m_mutex.Unlock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    Mutex& m_mutex;
};

// A mutex with a condition variable. The waiting thread holds the underlying mutex of the
// condition's kind with a movable guard (std::unique_lock over GetLockerObj() or
// GetRecLockerObj()), tests its state and waits on m_cond; a signalling thread changes that
// state under the same mutex and then notifies m_cond.
class Condition : public Mutex {
public:
    explicit Condition(MUTEX_TYPE_ENUM type) : Mutex(type) {}
    ~Condition() override = default;

    // The plain mutex; throws UtilsCpp::InvalidStateException on a recursive condition.
    std::timed_mutex& GetLockerObj();
    // The recursive mutex; throws UtilsCpp::InvalidStateException on a plain condition.
    std::recursive_timed_mutex& GetRecLockerObj();

    std::condition_variable_any m_cond;
};
