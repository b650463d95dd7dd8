// Reactors: tasks that wait on up to 16 handles (events or descriptors) at once, together with
// their stop event, and call the callback subscribed for whichever handle becomes ready; and the
// input-event reactor, which reads the board's key events and calls a handler per key code.
//
// The stop event is entry 0 of the wait, so a stop request wins over pending input. Subscriptions
// are made by the owner before Run and are not touched afterwards, so Run takes no lock; during
// Run the list only shrinks, when a descriptor hangs up or keeps reporting an error condition.
// A callback must clear the readiness of its handle (read the data, reset the event), otherwise
// it is called again at once. Standard exceptions escaping a callback are logged and the loop goes
// on.
#pragma once

#include "foundation/base/Event.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Runnable.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace UtilsCpp {

// One subscription: exactly one of readable and urgent is set.
template <class T> struct ReactorItem {
    T handle;
    bool readable;
    bool urgent;
    std::function<void(T)> callback;
};

// The reactor loop over handles of type T (Event* or a descriptor), watching a stop event that
// belongs to a derived class or to another task.
template <class T> class BasicReactorBase : public LinkedRunnable {
public:
    BasicReactorBase(Event& stopEvent, int logModule) : LinkedRunnable(stopEvent, 0), m_logModule(logModule) {}
    ~BasicReactorBase() override = default;

    // Before Run only. Urgent subscribes to priority input (GPIO edges), otherwise to normal
    // input. The reactor's termination time becomes the larger of itself and the one given.
    // Throws InvalidArgumentException for a negative descriptor, NotAuthorizedException once Run
    // has started, ContainerFullException for a 17th subscription.
    template <class F> void Subscribe(T handle, bool urgent, F&& callable, unsigned terminationTimeMs) {
        if constexpr (std::is_same_v<T, int>) {
            if (handle < 0)
                throw InvalidArgumentException("Subscribe", __FILE__, __LINE__);
        }
        if (m_started)
            throw NotAuthorizedException("Subscribe", __FILE__, __LINE__);
        if (m_items.size() >= static_cast<size_t>(U_WAIT_MAX_OBSERVABLE))
            throw ContainerFullException("Subscribe", __FILE__, __LINE__);
        m_items.push_back(ReactorItem<T>{handle, !urgent, urgent, std::function<void(T)>(callable)});
        SetTerminationTime(std::max(GetTerminationTime(), static_cast<uint32_t>(terminationTimeMs)));
    }

    // Runs once: returns when the stop event is set (at once when it already is).
    void Run() override;

protected:
    int m_logModule;
    std::atomic<bool> m_started{false};
    std::vector<ReactorItem<T>> m_items;

private:
    int BuildWaitList(U_IOWaitRec* waitInfos, int capacity) const;
    void Dispatch(int signaled, U_IOWaitRec* waitInfos);
};

extern template class BasicReactorBase<Event*>;
extern template class BasicReactorBase<int>;

// The descriptor reactor that also watches priority input (the GPIO value files).
template <class T> class BasicReactorManagingUrgentDataBase;

template <> class BasicReactorManagingUrgentDataBase<int> : public BasicReactorBase<int> {
public:
    BasicReactorManagingUrgentDataBase(Event& stopEvent, int logModule) : BasicReactorBase<int>(stopEvent, logModule) {}
};

namespace Internal {
// Holds a reactor's own stop event; a base placed before the reactor so that the event exists
// before the reactor refers to it, and outlives it.
struct ReactorStopEvent {
    Event m_ownStopEvent{false};
};
} // namespace Internal

// A reactor with its own stop event, created reset (SystemException when it cannot be).
template <class T, bool ManagingUrgentData, class Base>
class BasicReactor : private Internal::ReactorStopEvent, public Base {
public:
    explicit BasicReactor(int logModule) : Internal::ReactorStopEvent(), Base(m_ownStopEvent, logModule) {}
};

// A reactor run inside another task, on that task's stop event (which must outlive it).
template <class T> class LinkedBasicReactor : public BasicReactorBase<T> {
public:
    LinkedBasicReactor(Event& stopEvent, int logModule) : BasicReactorBase<T>(stopEvent, logModule) {}
};

// One record of the board's input-event device: its 16-byte layout with 32-bit time fields,
// whatever the width of the host's own record.
struct input_event {
    int32_t tv_sec;
    int32_t tv_usec;
    uint16_t type; // 0 synchronisation report, 1 key
    uint16_t code; // the key code
    int32_t value; // 1 pressed, 0 released, 2 repeated
};
static_assert(sizeof(input_event) == 16, "the board's input-event record is 16 bytes");

constexpr uint16_t U_INPUT_EV_SYN = 0;
constexpr uint16_t U_INPUT_EV_KEY = 1;

// Reads key events from the input-event device (a board path) and calls the handler registered
// for each key code.
class InputEventReactor : public BaseRunnable<false> {
public:
    using Handler = std::function<void(const input_event&)>;

    // An empty path throws InvalidArgumentException.
    InputEventReactor(std::string inputEventFile, int logModule);
    ~InputEventReactor() override;

    // Before Run only (else NotAuthorizedException): sets the handler of a key code, replacing a
    // previous one, and raises the termination time as the reactors do.
    void Subscribe(int code, Handler handler, unsigned terminationTimeMs);

    // Opens the device, asks it for time stamps on the monotonic clock (where the device allows
    // it), and reacts to its records until Terminate. A device that cannot be opened ends Run
    // with InvalidArgumentException.
    void Run() override;

    // Reads and handles one record: SystemException when the read fails, MalformedDataException
    // for a short record.
    void DispatchInputEvent(int fd);

private:
    std::string m_inputEventFile;
    std::atomic<bool> m_started{false};
    std::map<int, Handler> m_handlers;
};

} // namespace UtilsCpp
