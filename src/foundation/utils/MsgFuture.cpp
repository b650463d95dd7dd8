#include "foundation/utils/MsgFuture.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace UtilsCpp {

namespace Internal {

namespace {

// Where waiters park: a few of them serve every state, as few waiters ever park at once (a
// caller waits on one message at a time, and parks only after finding it not ready).
struct ParkingSpot {
    std::mutex mutex;
    std::condition_variable woken;
};

constexpr size_t kParkingSpots = 16;

ParkingSpot& SpotOf(const MsgFutureState* state) noexcept {
    static ParkingSpot spots[kParkingSpots];
    const auto address = reinterpret_cast<uintptr_t>(state);
    return spots[(address >> 4 ^ address >> 12) % kParkingSpots];
}

} // namespace

void MsgFutureState::Finish(uint32_t final, int value) noexcept {
    m_value = value;
    // Release: the value before the status, for whoever reads it ready.
    const uint32_t before = m_status.exchange(final, std::memory_order_acq_rel);
    if ((before & kWaiting) == 0)
        return; // nobody parked: no lock, no system call
    // The waiter marked the state under the spot's lock and holds it until it sleeps: taking it
    // here means it sleeps already (or saw the status), so the notification is not lost.
    ParkingSpot& spot = SpotOf(this);
    { std::lock_guard<std::mutex> lock(spot.mutex); }
    spot.woken.notify_all();
}

bool MsgFutureState::WaitUntil(const std::chrono::steady_clock::time_point* deadline) const {
    if (Finished())
        return true;
    ParkingSpot& spot = SpotOf(this);
    std::unique_lock<std::mutex> lock(spot.mutex);
    for (;;) {
        uint32_t status = m_status.load(std::memory_order_acquire);
        if ((status & (kReady | kBroken)) != 0)
            return true;
        // Marked before sleeping, so that the promise's Finish knows to wake it.
        if ((status & kWaiting) == 0 &&
            !m_status.compare_exchange_weak(status, status | kWaiting, std::memory_order_acq_rel))
            continue;
        if (deadline == nullptr)
            spot.woken.wait(lock);
        else if (spot.woken.wait_until(lock, *deadline) == std::cv_status::timeout)
            return Finished();
    }
}

} // namespace Internal

Internal::MsgFutureState& MsgFuture::State() const {
    if (m_state == nullptr)
        throw std::future_error(std::future_errc::no_state);
    return *m_state;
}

int MsgFuture::get() {
    State().WaitUntil(nullptr);
    // Left without state, as a standard future, whatever the outcome.
    struct Let {
        Internal::MsgFutureState* state;
        ~Let() { state->Release(); }
    } let{std::exchange(m_state, nullptr)};
    if (let.state->Broken())
        throw std::future_error(std::future_errc::broken_promise);
    return let.state->Value();
}

void MsgFuture::wait() const {
    State().WaitUntil(nullptr);
}

MsgFuture MsgPromise::get_future() {
    if (m_state == nullptr)
        throw std::future_error(std::future_errc::no_state);
    if (m_retrieved)
        throw std::future_error(std::future_errc::future_already_retrieved);
    m_retrieved = true;
    // No future was given before: the promise alone holds the state, on this thread.
    m_state->AddSecondRef();
    return MsgFuture(m_state);
}

void MsgPromise::set_value(int value) {
    if (m_state == nullptr)
        throw std::future_error(std::future_errc::no_state);
    if (m_set)
        throw std::future_error(std::future_errc::promise_already_satisfied);
    m_set = true;
    m_state->Finish(Internal::MsgFutureState::kReady, value);
}

void MsgPromise::Reset() noexcept {
    if (m_state == nullptr)
        return;
    if (!m_set)
        m_state->Finish(Internal::MsgFutureState::kBroken);
    std::exchange(m_state, nullptr)->Release();
}

} // namespace UtilsCpp
