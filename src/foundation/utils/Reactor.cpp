#include "foundation/utils/Reactor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace UtilsCpp {

namespace {

// After a failure of the wait itself (not of one descriptor) the loop pauses this long, watching
// only its stop event, so that a lasting failure neither spins nor keeps a stop request waiting.
constexpr uint32_t WAIT_FAILURE_PAUSE_MS = 100;

int GetIOHandle(Event* handle) {
    U_ASSERT(handle != NULL);
    return handle != nullptr ? handle->GetWaitHandle() : U_WAITHANDLE_INVALID;
}

int GetIOHandle(int fd) {
    return fd;
}

// The states of one descriptor that will not go away by themselves: waiting on it again would
// report it again at once.
bool IsDescriptorFailure(int err) {
    return err == EWPOLLHUP || err == EWPOLLERR || err == EWPOLLNVAL;
}

} // namespace

template <class T> int BasicReactorBase<T>::BuildWaitList(U_IOWaitRec* waitInfos, int capacity) const {
    int nbHandles = 0;
    waitInfos[nbHandles++] = U_IOWaitRec{GetStopEvent().GetWaitHandle(), 1, 0};
    for (const auto& item : m_items) {
        U_ASSERT(nbHandles < capacity);
        if (nbHandles >= capacity)
            break;
        waitInfos[nbHandles++] = U_IOWaitRec{GetIOHandle(item.handle), static_cast<uint8_t>(item.readable ? 1 : 0),
                                             static_cast<uint8_t>(item.urgent ? 1 : 0)};
    }
    U_ASSERT(nbHandles > 0 && nbHandles <= capacity);
    return nbHandles;
}

template <class T> void BasicReactorBase<T>::Run() {
    U_ASSERT(!m_started);
    m_started = true;
    U_ASSERT(m_items.size() <= U_WAIT_MAX_OBSERVABLE);

    constexpr int capacity = U_WAIT_MAX_OBSERVABLE + 1;
    U_IOWaitRec waitInfos[capacity];
    int nbHandles = BuildWaitList(waitInfos, capacity);
    for (;;) {
        int err = 0;
        int signaled = U_IOWaitOneReadableEx(waitInfos, nbHandles, U_INFINITE_TIMEOUT, &err);
        if (err != 0) {
            g_assertImpl("***** [ASSERT] U_IOWaitOneReadableEx %d in %s (%s, %d)\n", err, "Run", __FILE__, __LINE__);
            U_debugbreak();
            if (signaled < 0 && IsDescriptorFailure(err)) {
                const int entry = ~signaled;
                if (entry == 0) {
                    // Nothing could stop the loop any more: end it rather than run unstoppable.
                    U_LogErr(static_cast<unsigned>(m_logModule), "[Reactor] Stop event failed (%d) : stop\n", err);
                    return;
                }
                const size_t index = static_cast<size_t>(entry - 1);
                U_ASSERT(index < m_items.size());
                if (index < m_items.size()) {
                    // Hung up, or in a lasting error state: the subscription is dropped once.
                    U_LogWarning(static_cast<unsigned>(m_logModule), "[Reactor] Delete fd %d !\n",
                                 GetIOHandle(m_items[index].handle));
                    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
                }
                nbHandles = BuildWaitList(waitInfos, capacity);
                continue;
            }
            if (GetStopEvent().WaitQuietly(WAIT_FAILURE_PAUSE_MS))
                return;
            continue;
        }
        if (signaled == 0)
            return;
        Dispatch(signaled, waitInfos);
    }
}

template <class T> void BasicReactorBase<T>::Dispatch(int signaled, U_IOWaitRec* waitInfos) {
    U_ASSERT(signaled >= 0 && static_cast<unsigned>(signaled) < m_items.size() + 1);
    const size_t index = static_cast<size_t>(signaled - 1);
    if (signaled < 1 || index >= m_items.size())
        return;
    U_IOWaitRec tmp = waitInfos[signaled];
    U_ASSERT(U_IOWaitReadableEx(&tmp, 0, NULL));
    ReactorItem<T>& item = m_items[index];
    try {
        item.callback(item.handle);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "[Reactor] Exception handling fd %d : %s\n",
                 static_cast<int>(index), e.what());
    }
}

template class BasicReactorBase<Event*>;
template class BasicReactorBase<int>;

// ---- input-event reactor ----------------------------------------------------------------------

InputEventReactor::InputEventReactor(std::string inputEventFile, int logModule)
    : BaseRunnable<false>(logModule, 0), m_inputEventFile(std::move(inputEventFile)) {
    if (m_inputEventFile.empty())
        throw InvalidArgumentException("InputEventReactor", __FILE__, __LINE__);
}

InputEventReactor::~InputEventReactor() = default;

void InputEventReactor::Subscribe(int code, Handler handler, unsigned terminationTimeMs) {
    if (m_started)
        throw NotAuthorizedException("Subscribe", __FILE__, __LINE__);
    m_handlers[code] = std::move(handler);
    SetTerminationTime(std::max(GetTerminationTime(), static_cast<uint32_t>(terminationTimeMs)));
}

namespace {

// Closes the descriptor however Run ends.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0 && ::close(m_fd) != 0)
            U_ASSERT_MSG("close(%d) failed %d", m_fd, errno);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

} // namespace

void InputEventReactor::Run() {
    U_ASSERT(!m_started);
    m_started = true;
    U_ASSERT(!m_inputEventFile.empty());

    // Non-blocking: the sandbox's stand-in for the device is a FIFO, whose open would otherwise
    // wait for a writer and keep a stop request from being seen.
    const std::string path = U_BoardPath(m_inputEventFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        U_LogErr(static_cast<unsigned>(m_logModule), "Cannot open input device %s (%d)\n", path.c_str(), errno);
    FdCloser closer(fd);
    // Time stamps on the monotonic clock, so that durations between events survive a step of
    // the wall clock. A device that cannot (the sandbox's FIFO) keeps its clock.
    const int monotonic = CLOCK_MONOTONIC;
    if (fd >= 0 && ::ioctl(fd, EVIOCSCLOCKID, &monotonic) != 0)
        U_LogDebug(static_cast<unsigned>(m_logModule), "Input device clock unchanged (%d)\n", errno);

    LinkedBasicReactor<int> reactor(m_stopEvent, m_logModule);
    reactor.Subscribe(
        fd, false, [this](int handle) { DispatchInputEvent(handle); }, m_terminationTime);
    reactor.Run();
}

void InputEventReactor::DispatchInputEvent(int fd) {
    input_event ev{};
    size_t nread = 0;
    int ret = U_IOReadFast(fd, &ev, sizeof ev, &nread);
    if (ret != 0)
        throw SystemException(ret, "DispatchInputEvent", __FILE__, __LINE__);
    if (nread < sizeof ev)
        throw MalformedDataException("DispatchInputEvent", __FILE__, __LINE__);
    if (ev.type == U_INPUT_EV_SYN)
        return;
    if (ev.type != U_INPUT_EV_KEY) {
        U_ASSERT_MSG("ev.type = %d", static_cast<int>(ev.type));
        return;
    }
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "Input event detected: time:%ld.%ld code:%u value:%d\n", static_cast<long>(ev.tv_sec),
               static_cast<long>(ev.tv_usec), static_cast<unsigned>(ev.code), static_cast<int>(ev.value));
    auto it = m_handlers.find(static_cast<int>(ev.code));
    if (it == m_handlers.end()) {
        U_LogWarning(module, "Input event not supported: %d\n", static_cast<int>(ev.code));
        return;
    }
    it->second(ev);
}

} // namespace UtilsCpp
