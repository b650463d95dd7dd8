/*
 * Counts pulses on GPIO lines whose active level is 0, and simulates a counting input. Lines are
 * registered with AddGpio before Run, which waits on a stop event and one descriptor per line; an
 * edge makes it read the level again and pass it to that line's GpioInfo, a state machine that
 * debounces both phases by time. A mutex per line guards its state, times and count against
 * concurrent readers, while the table of lines has no lock and must stay fixed once Run has
 * started.
 */
#include "foundation/utils/Tor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace UtilsCpp {

namespace {

constexpr uint32_t kCountPulseTerminationMs = 10000;
constexpr uint64_t kDebounceMs = 20;            // shortest active and idle phase of a pulse
// 2^32 ms, about 49.7 days. The value does not fit in 32 bits, so phase lengths have to be kept in
// 64.
constexpr uint64_t kOverLongMs = 4294967296ull; // an active phase this long is not a pulse
constexpr uint32_t kSlowEdgeMs = 10;            // handling one edge longer than this is logged
constexpr uint32_t kWaitFailurePauseMs = 100;   // a failing wait is not retried in a tight loop

// A clock given by the caller must not go backwards: phase lengths are unsigned differences, and a
// negative one would wrap to a huge length.
TickClock OrMonotonic(TickClock clock) {
    if (clock)
        return clock;
    return [] { return U_GetTickCount64(); };
}

std::shared_ptr<EdgeEventSource> OrSysfs(std::shared_ptr<EdgeEventSource> source) {
    if (source)
        return source;
    return std::make_shared<SysfsEdgeEventSource>();
}

// Tells a condition of one watched entry from a failure of the wait itself: Run drops the entry in
// the first case, and pauses and retries in the second.
bool IsConditionStatus(int err) {
    return err == EWPOLLERR || err == EWPOLLHUP || err == EWPOLLNVAL;
}

// Reads the level of a value file from its start: "0\n" or "1\n". The value read is used
// whatever happens; a failure is asserted and reads as idle.
uint8_t ReadLevel(int fd) {
    int err = 0;
    char buf[10] = {};
    if (lseek(fd, 0, SEEK_SET) < 0) {
        err = errno;
    } else {
        size_t n = 0;
        err = U_IOReadFastStr(fd, buf, sizeof buf, &n);
    }
    U_ASSERT(err == 0);
    uint8_t val = U_StrToUInt8Radix(buf, 10, &err);
    U_ASSERT(err == 0);
    U_ASSERT(val <= 1);
    return val;
}

} // namespace

U_IOWaitRec SysfsEdgeEventSource::GetWaitRec(int gpio, int fd) {
    (void)gpio;
    // Sysfs signals an edge on a value file as an exceptional condition (POLLPRI), so the two
    // flags are the reverse of those Run gives the stop event.
    return U_IOWaitRec{fd, 0, 1};
}

namespace Internal {

// ---- one counted line ---------------------------------------------------------------------------

CountPulseTaskBase::GpioInfo::GpioInfo(int gpio_, int fd_, TickClock clock)
    : gpio(gpio_), fd(fd_), count(0), state(0), m_clock(OrMonotonic(std::move(clock))) {
    fallTime = riseTime = m_clock();
}

// State 0 waits for a fall, 1 is an active phase, 2 an ended phase that counts once the line has
// stayed idle for 20 ms, 3 an ended phase too long to count. Example: a fall at 0 and a rise at 30
// give state 2; a fall at 45 follows only 15 ms of idle, so the phase resumes with its start still
// at 0; a rise at 60 gives state 2 again, and a fall at 80 or later counts one pulse. A repeated
// level changes nothing.
void CountPulseTaskBase::GpioInfo::OnNewState(unsigned char value, int logId) {
    (void)logId;
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t now = m_clock();
    bool active = value == 0;
    switch (state) {
    case 0:
        if (active) {
            fallTime = now;
            state = 1;
        }
        break;
    case 1:
        if (!active) {
            uint64_t length = now - fallTime;
            if (length < kDebounceMs) {
                state = 0; // a glitch
            } else {
                riseTime = now;
                state = length < kOverLongMs ? 2 : 3;
            }
        }
        break;
    case 2:
    case 3:
        if (active) {
            if (now - riseTime >= kDebounceMs) {
                if (state == 2)
                    count++;
                fallTime = now;
            } // else a bounce inside one active phase: it goes on from its own start
            state = 1;
        }
        break;
    default:
        U_ASSERT(false);
        break;
    }
}

// The caller holds the mutex. Without a further edge OnNewState would not complete the last pulse,
// so a reader does: after a rise at 100, a read at 119 adds nothing and one at 120 counts it.
// State 0 then keeps the next fall from counting the same pulse twice.
void CountPulseTaskBase::GpioInfo::GetCountUnsafe(uint64_t now) {
    if (state == 2 && now - riseTime >= kDebounceMs) {
        count++;
        state = 0;
    }
}

uint32_t CountPulseTaskBase::GpioInfo::GetCount(int logId) {
    (void)logId;
    std::lock_guard<std::mutex> lock(mutex);
    GetCountUnsafe(m_clock());
    return count;
}

// Reading and clearing under one lock loses no pulse in between. The state is kept, so a pulse
// still in progress goes into a later total.
uint32_t CountPulseTaskBase::GpioInfo::GetAndResetCount(int logId) {
    (void)logId;
    std::lock_guard<std::mutex> lock(mutex);
    GetCountUnsafe(m_clock());
    uint32_t value = count;
    count = 0;
    return value;
}

// ---- the counting task --------------------------------------------------------------------------

CountPulseTaskBase::CountPulseTaskBase(int logModule, TickClock clock, std::shared_ptr<EdgeEventSource> source)
    : BaseRunnable<false>(logModule, kCountPulseTerminationMs), m_clock(OrMonotonic(std::move(clock))),
      m_source(OrSysfs(std::move(source))) {}

// Descriptors accepted by AddGpio belong to the task and are closed here; a negative one is
// skipped.
CountPulseTaskBase::~CountPulseTaskBase() {
    for (auto& [gpio, info] : m_gpioInfos) {
        if (info->fd >= 0 && close(info->fd) != 0)
            U_ASSERT_MSG("close %d of GPIO %d", errno, gpio);
    }
}

// When this throws, nothing has been stored and the descriptor still belongs to the caller.
void CountPulseTaskBase::AddGpio(int gpio, int fd) {
    U_ASSERT(!m_started);
    if (m_started) // the running loop reads the table without a lock
        throw InvalidStateException(GetStdExceptionMsg("AddGpio", __FILE__, __LINE__));
    if (m_gpioInfos.count(gpio) != 0)
        throw AlreadyDoneException(GetStdExceptionMsg("AddGpio", __FILE__, __LINE__));
    m_gpioInfos.emplace(gpio, std::make_shared<GpioInfo>(gpio, fd, m_clock));
}

void CountPulseTaskBase::Run() {
    U_ASSERT(!m_started);
    m_started = true;
    auto module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "Start of CountPulseTask for %zu ports\n", m_gpioInfos.size());

    // Entry 0 is the stop event, so that a stop request wins over pending edges.
    int nbHandles = static_cast<int>(m_gpioInfos.size()) + 1;
    std::vector<U_IOWaitRec> recs(static_cast<size_t>(nbHandles));
    // Filled in the same pass as recs, so infos[k] belongs to recs[k + 1]. The raw pointers stay
    // valid because the table keeps its entries while the loop runs.
    std::vector<GpioInfo*> infos;
    int i = 0;
    recs[i++] = U_IOWaitRec{GetStopEvent().GetWaitHandle(), 1, 0};
    size_t j = 0;
    for (auto& [gpio, info] : m_gpioInfos) {
        recs[i++] = m_source->GetWaitRec(gpio, info->fd);
        infos.push_back(info.get());
        j++;
    }
    U_ASSERT(i == nbHandles);
    U_ASSERT(j == m_gpioInfos.size());

    for (;;) {
        int err = 0;
        int signaled = U_IOWaitOneReadableEx(recs.data(), nbHandles, U_INFINITE_TIMEOUT, &err);
        if (err != 0)
            U_ASSERT_MSG("U_IOWaitOneReadableEx %d", err);
        if (signaled == 0)
            break;
        // For a condition status the negative result is the complement of the entry's index: -1 is
        // the stop event, -3 is entry 2, the second line.
        if (signaled < 0) {
            U_ASSERT(false);
            if (!IsConditionStatus(err)) {
                U_Sleep(kWaitFailurePauseMs);
                continue;
            }
            // An entry in error stays in error: leave it out of the wait from now on instead of
            // spinning on it. A broken stop event ends the loop.
            int index = ~signaled;
            if (index == 0)
                break;
            recs[static_cast<size_t>(index)].fd = -1;
            continue;
        }
        // Skips the stop event's entry: result 1 is infos[0].
        signaled--;
        U_ASSERT(signaled >= 0 && (unsigned)signaled < m_gpioInfos.size());
        GpioInfo& info = *infos[static_cast<size_t>(signaled)];
        try {
            m_source->OnEdgeSeen(info.gpio);
            uint8_t val = ReadLevel(info.fd);
            // The measured time includes waiting for the line's mutex, which a reader of the count
            // may hold.
            uint32_t start = U_GetTickCount();
            info.OnNewState(val, m_logModule);
            uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
            if (elapsed > kSlowEdgeMs)
                U_LogNotice(module, ">>>> GPIO %d OnNewState done in %u\n", info.gpio, elapsed);
        } catch (const LockException& e) {
            U_LogWarning(module, "[CountPulseTaskBase] %s\n", e.what());
        } catch (const std::exception& e) {
            U_LogWarning(module, "[CountPulseTaskBase] %s\n", e.what());
            U_ASSERT(false);
        }
        // Placed after the try block, so it also follows an edge whose handling threw a caught
        // exception.
        m_source->OnEdgeHandled(info.gpio);
    }
    U_LogNotice(module, "End of CountPulseTask\n");
}

// For a caller that hands over the descriptor for good: the table owns it on success, and it is
// closed here on any failure before the exception goes on.
void CountPulseTaskBase::AddGpioOrClose(int gpio, int fd) {
    try {
        AddGpio(gpio, fd);
    } catch (...) {
        if (fd >= 0)
            close(fd);
        throw;
    }
}

} // namespace Internal

// ---- simulated counting input -------------------------------------------------------------------

FakeCountingGeneralInput::FakeCountingGeneralInput(int inputNumber, uint32_t pulseCount)
    : m_pulseCount(pulseCount), m_inputNumber(inputNumber) {}

// The level comes from a text file relative to the working directory. A file that cannot be opened
// reads as 1, one without a word as 0.
unsigned char FakeCountingGeneralInput::GetValue() const {
    std::string path = "tmp/DI" + std::to_string(m_inputNumber);
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return 1;
    char word[32] = {};
    int n = fscanf(f, "%31s", word);
    fclose(f);
    if (n != 1)
        return 0;
    return static_cast<unsigned char>(strtol(word, nullptr, 10));
}

// Each read simulates one more pulse, even through a const object: from 5, successive calls give
// 6, then 7.
uint32_t FakeCountingGeneralInput::GetPulseCount() const {
    return ++m_pulseCount;
}

// Adds the simulated pulse of this read too: from 5 it returns 6, and the next GetPulseCount gives
// 1.
uint32_t FakeCountingGeneralInput::GetAndResetPulseCount() {
    uint32_t value = m_pulseCount + 1;
    m_pulseCount = 0;
    return value;
}

} // namespace UtilsCpp
