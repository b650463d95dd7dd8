// Bounded first-in first-out queues through which threads hand values to one another.
//
// Each queue carries its own mutex and an event that is set exactly while the queue holds values.
// A consumer puts that event into its wait (next to its stop event, sockets...), wakes when
// something arrives and pops; producers push without waiting and learn at once, through
// ContainerFullException, that the queue is full: busy is never waited out here.
//
// The Do... primitives expect the caller to hold GetMutex() already, for the callers that need
// several steps as one; every other operation takes the mutex itself, which is not recursive.
// Values are handled by the caller without the lock, so a handler may push to the same queue.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"

#include <cstdint>
#include <mutex>
#include <queue>
#include <utility>

namespace UtilsCpp {

template <class T, class Container = std::queue<T>> class BaseMsgQueue {
public:
    BaseMsgQueue(const BaseMsgQueue&) = delete;
    BaseMsgQueue& operator=(const BaseMsgQueue&) = delete;

    // The oldest value, without locking.
    virtual T& Front() = 0;

    // ---- unlocked primitives (GetMutex() held) ----

    // ContainerFullException when the count reached the capacity (the value is then not taken,
    // not even moved from).
    void DoPush(const T& value) { DoPushImpl(value); }
    void DoPush(T&& value) { DoPushImpl(std::move(value)); }

    // The oldest value, moved out; ContainerEmptyException on an empty queue.
    T DoPop() {
        if (m_queue.empty())
            throw ContainerEmptyException("MsgQueue is empty");
        T value = std::move(Front());
        m_queue.pop();
        if (m_queue.empty())
            m_event.Reset();
        return value;
    }

    bool DoIsEmpty() const { return m_queue.empty(); }

    // ---- locked operations ----

    void Push(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        DoPush(value);
    }
    void Push(T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        DoPush(std::move(value));
    }

    T Pop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return DoPop();
    }

    bool IsEmpty() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty();
    }

    uint16_t GetSize() {
        std::lock_guard<std::mutex> lock(m_mutex);
        U_ASSERT(m_queue.size() <= UINT16_MAX);
        return static_cast<uint16_t>(m_queue.size());
    }

    // Drops every value and resets the event.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Container empty;
        std::swap(m_queue, empty);
        U_ASSERT(m_queue.empty());
        m_event.Reset();
    }

    // Set while the queue holds values; for the consumer's waits.
    Event& GetEvent() { return m_event; }
    std::mutex& GetMutex() { return m_mutex; }

protected:
    // Throws InvalidArgumentException for a capacity of 0, SystemException when the event
    // cannot be created.
    explicit BaseMsgQueue(uint16_t capacity) : m_event(false), m_maxCapacity(capacity), m_capacity(capacity) {
        if (capacity == 0)
            throw InvalidArgumentException("BaseMsgQueue", __FILE__, __LINE__);
    }
    // Queues are never deleted through this base.
    ~BaseMsgQueue() = default;

    template <class U> void DoPushImpl(U&& value) {
        if (m_queue.size() >= m_capacity)
            throw ContainerFullException("(MsgQueue)");
        AppendUnchecked(std::forward<U>(value));
    }

    template <class U> void AppendUnchecked(U&& value) {
        bool wasEmpty = m_queue.empty();
        m_queue.push(std::forward<U>(value));
        if (wasEmpty)
            m_event.SignalAll();
    }

    Event m_event;
    uint16_t m_maxCapacity;
    uint16_t m_capacity;
    Container m_queue;
    std::mutex m_mutex;
};

// A queue that can also make room by dropping its oldest value.
template <class T, class Container = std::queue<T>> class MsgQueue final : public BaseMsgQueue<T, Container> {
public:
    explicit MsgQueue(uint16_t capacity) : BaseMsgQueue<T, Container>(capacity) {}

    T& Front() override { return this->m_queue.front(); }

    // Appends the value; when the queue is full its oldest value is removed first, handed out
    // through `dropped` when given, and the result is true. Never refuses for capacity.
    bool DoForcePush(const T& value, T* dropped) { return DoForcePushImpl(value, dropped); }
    bool DoForcePush(T&& value, T* dropped) { return DoForcePushImpl(std::move(value), dropped); }

    bool ForcePush(const T& value, T* dropped = nullptr) {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return DoForcePush(value, dropped);
    }
    bool ForcePush(T&& value, T* dropped = nullptr) {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return DoForcePush(std::move(value), dropped);
    }

private:
    template <class U> bool DoForcePushImpl(U&& value, T* dropped) {
        bool full = this->m_queue.size() >= this->m_maxCapacity;
        if (full) {
            if (dropped != nullptr)
                *dropped = std::move(Front());
            this->m_queue.pop();
        }
        // The event is not reset across the drop: the queue holds a value again at once.
        this->AppendUnchecked(std::forward<U>(value));
        return full;
    }
};

// A queue that can be closed: its capacity drops to 0, so every push is refused, while the values
// already held stay and can still be taken.
template <class T, class Container = std::queue<T>> class ClosableMsgQueue final : public BaseMsgQueue<T, Container> {
public:
    explicit ClosableMsgQueue(uint16_t capacity) : BaseMsgQueue<T, Container>(capacity) {}

    T& Front() override { return this->m_queue.front(); }

    // Unlocked forms, for a caller that closes and pops as one step under GetMutex().
    void DoClose() { this->m_capacity = 0; }
    void DoOpen() { this->m_capacity = this->m_maxCapacity; }

    void Close() {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        DoClose();
    }
    void Open() {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        DoOpen();
    }
    bool IsOpened() {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return this->m_capacity != 0;
    }
};

} // namespace UtilsCpp
