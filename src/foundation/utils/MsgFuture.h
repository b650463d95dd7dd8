// The outcome of one message of the MQTT client (0 or an error code): a promise the client keeps
// and a future its caller waits on, with the calls of std::promise<int> and std::future<int> that
// the client and its callers use (get, wait, wait_for, valid; the broken-promise error of a
// promise dropped unset; the errors of a future without state, a second future or a second value).
//
// Why not the standard pair: making a standard future ready always costs a system call, as its
// value is set through std::call_once, whose pthread_once wakes every possible waiter whether one
// waits or not. On a burst of QoS 0 publications that call costs a third of the publication
// itself. Here a shared state is an atomic status and the value: the value is set with one atomic
// exchange, and a waiter is woken (a lock and a notification) only when one has parked on the
// state. A waiter parks on one of a few condition variables of the process, picked by the state's
// address, only once it found the state not ready; spurious wake-ups of a shared one are checked
// against the state's own status.
//
// Threads: a promise and a future each belong to one thread at a time (they move between
// threads); the promise may be set or dropped while the future is waited on, on another thread.
// The shared state goes with the last of the two; the promise's allocator (the client's arena)
// makes it and frees it, on whichever thread lets go last.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <utility>

namespace UtilsCpp {

namespace Internal {

// The state shared by a promise and its future; see MsgFuture.cpp for the wait.
class MsgFutureState {
public:
    static constexpr uint32_t kPending = 0;
    static constexpr uint32_t kReady = 1;   // the value is set
    static constexpr uint32_t kBroken = 2;  // the promise was dropped unset
    static constexpr uint32_t kWaiting = 4; // with kPending: a waiter parked or is parking

    explicit MsgFutureState(void (*destroy)(MsgFutureState*)) noexcept : m_destroy(destroy) {}
    MsgFutureState(const MsgFutureState&) = delete;
    MsgFutureState& operator=(const MsgFutureState&) = delete;

    bool Finished() const noexcept { return (m_status.load(std::memory_order_acquire) & (kReady | kBroken)) != 0; }
    bool Broken() const noexcept { return (m_status.load(std::memory_order_acquire) & kBroken) != 0; }
    // Read once Finished (the value is written before the status that publishes it).
    int Value() const noexcept { return m_value; }
    // kReady with the value, or kBroken; a parked waiter is woken.
    void Finish(uint32_t final, int value = 0) noexcept;
    // True when finished by the deadline (none: waits without limit).
    bool WaitUntil(const std::chrono::steady_clock::time_point* deadline) const;

    // The second holder, while the first is the only one and is not shared with another thread
    // (a promise giving its first future): a plain store, as nothing else can count meanwhile. A
    // locked instruction here would wait for the state's own fresh stores to reach the cache.
    void AddSecondRef() noexcept { m_refs.store(2, std::memory_order_relaxed); }
    // The last holder destroys the state, with the allocator that made it.
    void Release() noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_destroy(this);
    }

private:
    mutable std::atomic<uint32_t> m_status{kPending};
    std::atomic<uint32_t> m_refs{1};
    int m_value = 0;
    void (*m_destroy)(MsgFutureState*);
};

// A state made with the allocator, which it keeps to free itself.
template <class Alloc> class MsgFutureStateWith final : public MsgFutureState {
public:
    using Rebound = typename std::allocator_traits<Alloc>::template rebind_alloc<MsgFutureStateWith>;

    static MsgFutureState* Make(const Alloc& alloc) {
        Rebound rebound(alloc);
        MsgFutureStateWith* memory = std::allocator_traits<Rebound>::allocate(rebound, 1);
        return ::new (static_cast<void*>(memory)) MsgFutureStateWith(rebound);
    }

private:
    explicit MsgFutureStateWith(const Rebound& alloc) noexcept : MsgFutureState(&Destroy), m_alloc(alloc) {}
    static void Destroy(MsgFutureState* state) noexcept {
        auto* self = static_cast<MsgFutureStateWith*>(state);
        Rebound alloc(std::move(self->m_alloc));
        self->~MsgFutureStateWith();
        std::allocator_traits<Rebound>::deallocate(alloc, self, 1);
    }
    Rebound m_alloc;
};

} // namespace Internal

class MsgFuture {
public:
    MsgFuture() noexcept = default;
    ~MsgFuture() { Reset(); }
    MsgFuture(MsgFuture&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    MsgFuture& operator=(MsgFuture&& other) noexcept {
        if (this != &other) {
            Reset();
            m_state = std::exchange(other.m_state, nullptr);
        }
        return *this;
    }
    MsgFuture(const MsgFuture&) = delete;
    MsgFuture& operator=(const MsgFuture&) = delete;

    // True from the promise's get_future until get (or a move away).
    bool valid() const noexcept { return m_state != nullptr; }
    // Waits, then the value; the future is left without state either way. std::future_error:
    // broken_promise when the promise was dropped unset, no_state without state.
    int get();
    // std::future_error no_state without state.
    void wait() const;
    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
        const Internal::MsgFutureState& state = State();
        if (timeout <= timeout.zero()) // a look, without a clock reading
            return state.Finished() ? std::future_status::ready : std::future_status::timeout;
        const auto now = std::chrono::steady_clock::now();
        if (timeout > std::chrono::steady_clock::time_point::max() - now) { // past the clock's range: no limit
            state.WaitUntil(nullptr);
            return std::future_status::ready;
        }
        const auto deadline = now + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
        return state.WaitUntil(&deadline) ? std::future_status::ready : std::future_status::timeout;
    }

private:
    friend class MsgPromise;
    explicit MsgFuture(Internal::MsgFutureState* state) noexcept : m_state(state) {}
    Internal::MsgFutureState& State() const;
    void Reset() noexcept {
        if (m_state != nullptr)
            std::exchange(m_state, nullptr)->Release();
    }

    Internal::MsgFutureState* m_state = nullptr;
};

class MsgPromise {
public:
    // A state of the heap, or of the allocator's (as std::promise(std::allocator_arg, alloc)).
    MsgPromise() : MsgPromise(std::allocator_arg, std::allocator<int>()) {}
    template <class Alloc>
    MsgPromise(std::allocator_arg_t, const Alloc& alloc)
        : m_state(Internal::MsgFutureStateWith<Alloc>::Make(alloc)) {}
    // Dropped unset: its future gets the broken-promise error.
    ~MsgPromise() { Reset(); }
    MsgPromise(MsgPromise&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr)), m_retrieved(other.m_retrieved), m_set(other.m_set) {}
    MsgPromise& operator=(MsgPromise&& other) noexcept {
        if (this != &other) {
            Reset();
            m_state = std::exchange(other.m_state, nullptr);
            m_retrieved = other.m_retrieved;
            m_set = other.m_set;
        }
        return *this;
    }
    MsgPromise(const MsgPromise&) = delete;
    MsgPromise& operator=(const MsgPromise&) = delete;

    // Once: std::future_error future_already_retrieved the second time, no_state after a move.
    MsgFuture get_future();
    // Once: std::future_error promise_already_satisfied the second time, no_state after a move.
    void set_value(int value);

private:
    void Reset() noexcept;

    Internal::MsgFutureState* m_state;
    bool m_retrieved = false;
    bool m_set = false;
};

} // namespace UtilsCpp
