// The board's counting inputs and its latching relay.
//
// A counting input's line is watched by one task for all inputs, on a thread of its own: it waits
// for edges on the lines' value files (the kernel's notification, urgent data on the board) and
// counts debounced pulses, an active phase (level 0) of at least 20 ms followed by an idle phase
// of at least 20 ms. The readers take the counts from other threads. The clock of the debounce
// and the source of the edge notifications are seams: the board uses the monotonic clock and the
// sysfs notification, tests inject their own so that debounce and counting run for real.
//
// A latching relay is switched by a 10 ms pulse on its on or its off coil line. The classes that
// touch lines are templates over the GPIO class, so that the board's input layer gives them the
// gateway's shared sysfs lines and the tests a fake, while this library knows nothing of either.
#pragma once

#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Runnable.h"
#include "foundation/utils/ThreadedExecutor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UtilsCpp {

// A counting input as the board's input layer reads it.
class PulseInput {
public:
    // The input's level now.
    virtual unsigned char GetValue() const = 0;
    // The pulses counted since the last reset.
    virtual uint32_t GetPulseCount() const = 0;
    // The same count, then reset to 0.
    virtual uint32_t GetAndResetPulseCount() = 0;

protected:
    // Objects are destroyed through their concrete type.
    ~PulseInput() = default;
};

// An on/off output.
class TorOutput {
public:
    virtual unsigned char GetValue() const = 0;
    virtual void SetValue(unsigned char value) = 0;

protected:
    ~TorOutput() = default;
};

// Milliseconds of a monotonic clock; empty means U_GetTickCount64.
using TickClock = std::function<uint64_t()>;

// How the counting task learns that a counted line changed.
class EdgeEventSource {
public:
    virtual ~EdgeEventSource() = default;
    // What to wait for: an edge of the line `gpio` whose value file is open on `fd` (may be -1).
    virtual U_IOWaitRec GetWaitRec(int gpio, int fd) = 0;
    // The wait reported the line; its value file is read next.
    virtual void OnEdgeSeen(int gpio) { (void)gpio; }
    // The change of the line has been handled.
    virtual void OnEdgeHandled(int gpio) { (void)gpio; }
};

// The board's notification: urgent data on the value file, which reading it re-arms.
class SysfsEdgeEventSource : public EdgeEventSource {
public:
    U_IOWaitRec GetWaitRec(int gpio, int fd) override;
};

namespace Internal {

class CountPulseTaskBase : public BaseRunnable<false> {
public:
    // One counted line; its mutex guards the other fields between the counting thread and the
    // readers.
    struct GpioInfo {
        GpioInfo(int gpio, int fd, TickClock clock);

        int gpio;
        int fd;            // the value file, opened for edge waiting; owned by the task
        uint32_t count;    // pulses since the last reset
        int state;         // 0 idle, 1 active, 2 idle after an accepted active phase, 3 after an over-long one
        uint64_t fallTime; // when the current active phase began
        uint64_t riseTime; // when the idle phase after an accepted active phase began
        std::mutex mutex;

        // One level change (0 active, anything else idle) at the clock's time now.
        void OnNewState(unsigned char value, int logId);
        // The count, a pending pulse settled first.
        uint32_t GetCount(int logId);
        // The count, a pending pulse settled first; then 0.
        uint32_t GetAndResetCount(int logId);

    private:
        void GetCountUnsafe(uint64_t now);

        TickClock m_clock;
    };

    // Termination time 10000 ms. The stop event's failure throws SystemException.
    explicit CountPulseTaskBase(int logModule, TickClock clock = {}, std::shared_ptr<EdgeEventSource> source = {});
    // Closes the value files of the counted lines.
    ~CountPulseTaskBase() override;
    CountPulseTaskBase(const CountPulseTaskBase&) = delete;
    CountPulseTaskBase& operator=(const CountPulseTaskBase&) = delete;

    // Adds a counted line before the task runs; the task owns `fd` from then on. After Run began
    // it is asserted ("!m_started") and refused with InvalidStateException, since the running
    // loop reads the table without a lock; a number already present throws AlreadyDoneException.
    // A refused line is not taken: the caller keeps its descriptor.
    void AddGpio(int gpio, int fd);
    // Counts until the stop event is set.
    void Run() override;

    // The record of a counted line; std::out_of_range ("map::at") for another number.
    GpioInfo& GetGpioInfo(int gpio) const { return *m_gpioInfos.at(gpio); }

protected:
    // AddGpio, closing `fd` when the line is refused.
    void AddGpioOrClose(int gpio, int fd);

    std::map<int, std::shared_ptr<GpioInfo>> m_gpioInfos;
    std::atomic<bool> m_started{false};

private:
    TickClock m_clock;
    std::shared_ptr<EdgeEventSource> m_source;
};

// The counting task over the lines of a GPIO class `GpioT`, which offers a constructor (number,
// label, input, level), DoGetValue(), DoSetValue(int), DoSetEdge(bool, bool) and DoOpenEdge(): the
// gateway's SharedGpio on the board, a fake in the tests.
template <class GpioT> class CountPulseTask : public CountPulseTaskBase {
public:
    // Makes each line an input "CountPulseTask_<n>" reporting both edges, opens its value file
    // and adds it. An empty list throws InvalidArgumentException; a repeated number is asserted
    // ("res.second") and throws AlreadyDoneException.
    CountPulseTask(const std::vector<int>& gpios, int logModule, TickClock clock = {},
                   std::shared_ptr<EdgeEventSource> source = {})
        : CountPulseTaskBase(logModule, std::move(clock), std::move(source)) {
        if (gpios.empty())
            throw InvalidArgumentException("CountPulseTask", __FILE__, __LINE__);
        for (int gpio : gpios) {
            auto line = std::make_shared<GpioT>(gpio, "CountPulseTask_" + std::to_string(gpio), true, 0);
            auto res = m_gpios.emplace(gpio, line);
            U_ASSERT(res.second);
            line->DoSetEdge(true, true);
            AddGpioOrClose(gpio, line->DoOpenEdge());
        }
    }

    // The line of a counted number; std::out_of_range ("map::at") for another.
    GpioT& GetGpio(int gpio) const { return *m_gpios.at(gpio); }

private:
    std::map<int, std::shared_ptr<GpioT>> m_gpios;
};

} // namespace Internal

struct CountingGeneralInputConf {
    int gpio;       // the counted line
    int classGpio;  // the class-selection line
    int classLevel; // the level that selects one input class
};

// One counting input over lines of the GPIO class `GpioT` (see CountPulseTask): its level and
// counts come from the process-wide counting task of that class, which StartCountTask starts once
// for all inputs; its class-selection line is its own.
template <class GpioT> class CountingGeneralInput : public PulseInput {
public:
    // The class line becomes an output "CountingGeneralInput_<gpio>" starting at classLevel.
    CountingGeneralInput(int gpio, int classGpio, int classLevel)
        : m_gpioNumber(gpio), m_classGpio(classGpio, "CountingGeneralInput_" + std::to_string(gpio), false, classLevel),
          m_classOnLevel(classLevel), m_classOffLevel(classLevel == 0 ? 1 : 0) {}
    virtual ~CountingGeneralInput() = default;

    // Starts the counting task over the lines on an executor "CountPulseExecutor" of one thread.
    // A task already started (also one stopped since: there is no restart) throws
    // AlreadyDoneException; failures to build the task propagate and leave nothing started.
    static void StartCountTask(const std::vector<int>& gpios, int logId, TickClock clock = {},
                               std::shared_ptr<EdgeEventSource> source = {}) {
        std::lock_guard<std::mutex> lock(s_countTaskMutex);
        if (s_taskAndExecutor)
            throw AlreadyDoneException("StartCountTask", __FILE__, __LINE__);
        auto te = std::make_unique<TaskAndExecutor>(gpios, logId, std::move(clock), std::move(source));
        te->executor.Execute(&te->task);
        s_countTask = &te->task;
        s_taskAndExecutor = std::move(te);
    }
    // Stops the task and waits for it within its termination time; the counts keep their last
    // values. Without a task throws NotInitializedException.
    static void StopCountTask() {
        std::lock_guard<std::mutex> lock(s_countTaskMutex);
        if (!s_taskAndExecutor)
            throw NotInitializedException("StopCountTask", __FILE__, __LINE__);
        unsigned ms = s_taskAndExecutor->executor.TerminateTasks();
        bool b = s_taskAndExecutor->executor.WaitForTasks(ms);
        U_ASSERT(b);
    }

    // Each throws InvalidStateException before StartCountTask, and std::out_of_range when the
    // task does not count this input's line.
    unsigned char GetValue() const override {
        const Internal::CountPulseTask<GpioT>& task = Task("GetValue", __LINE__);
        return static_cast<unsigned char>(task.GetGpio(m_gpioNumber).DoGetValue() & 0xFF);
    }
    uint32_t GetPulseCount() const override {
        const Internal::CountPulseTask<GpioT>& task = Task("GetPulseCount", __LINE__);
        return task.GetGpioInfo(m_gpioNumber).GetCount(task.GetLogModule());
    }
    uint32_t GetAndResetPulseCount() override {
        const Internal::CountPulseTask<GpioT>& task = Task("GetAndResetPulseCount", __LINE__);
        return task.GetGpioInfo(m_gpioNumber).GetAndResetCount(task.GetLogModule());
    }

    // The class-selection line and the two levels the input layer drives on it.
    GpioT& GetClassGpio() { return m_classGpio; }
    int GetClassOnLevel() const { return m_classOnLevel; }
    int GetClassOffLevel() const { return m_classOffLevel; }

private:
    struct TaskAndExecutor {
        TaskAndExecutor(const std::vector<int>& gpios, int logId, TickClock clock,
                        std::shared_ptr<EdgeEventSource> source)
            : task(gpios, logId, std::move(clock), std::move(source)), executor(1, "CountPulseExecutor", logId) {}

        // The executor is destroyed first, so that the task outlives its thread.
        Internal::CountPulseTask<GpioT> task;
        ThreadedExecutor executor;
    };

    static const Internal::CountPulseTask<GpioT>& Task(const char* function, int line) {
        const Internal::CountPulseTask<GpioT>* task = s_countTask.load();
        if (task == nullptr)
            throw InvalidStateException(function, __FILE__, line);
        return *task;
    }

    int m_gpioNumber;
    GpioT m_classGpio;
    int m_classOnLevel;
    int m_classOffLevel;

    static inline std::unique_ptr<TaskAndExecutor> s_taskAndExecutor;
    // Start and stop come from the input layer's thread; the readers find the task here once it
    // runs.
    static inline std::mutex s_countTaskMutex;
    static inline std::atomic<const Internal::CountPulseTask<GpioT>*> s_countTask{nullptr};
};

struct LatchingRelayConf {
    int onGpio;
    int offGpio;
    int restLevel;
    unsigned char initialValue;
    std::function<void(unsigned char)> onNewValue;
};

// A bistable relay over two coil lines of the GPIO class `GpioT` (see CountPulseTask): a pulse
// on the on line closes it, a pulse on the off line opens it. Its contacts are not read back: its
// value is the last one set. Used by one thread at a time.
template <class GpioT> class LatchingRelay : public TorOutput {
public:
    // Makes both lines outputs "LatchingRelay_<n>" at the rest level, drives both to it, then
    // pulses the relay into the initial value (the callback is called once, here).
    LatchingRelay(int onGpio, int offGpio, int restLevel, unsigned char initialValue,
                  std::function<void(unsigned char)> onNewValue)
        : m_onGpio(onGpio, "LatchingRelay_" + std::to_string(onGpio), false, restLevel),
          m_offGpio(offGpio, "LatchingRelay_" + std::to_string(offGpio), false, restLevel), m_restLevel(restLevel),
          m_pulseLevel(restLevel == 0 ? 1 : 0), m_onNewValue(std::move(onNewValue)) {
        m_onGpio.DoSetValue(m_restLevel);
        m_offGpio.DoSetValue(m_restLevel);
        _DoSetValue(initialValue);
    }
    virtual ~LatchingRelay() = default;

    unsigned char GetValue() const override { return m_value; }
    void SetValue(unsigned char value) override { _DoSetValue(value); }
    // A pulse of 10 ms on the on line (value not 0) or the off line (0), given even when the
    // relay holds the value already; then the callback with the value.
    void _DoSetValue(unsigned char value) {
        GpioT& line = value != 0 ? m_onGpio : m_offGpio;
        line.DoSetValue(m_pulseLevel);
        U_Sleep(kRelayPulseMs);
        line.DoSetValue(m_restLevel);
        m_value = value;
        if (m_onNewValue)
            m_onNewValue(value);
    }

private:
    static constexpr uint32_t kRelayPulseMs = 10;

    GpioT m_onGpio;
    GpioT m_offGpio;
    int m_restLevel;
    int m_pulseLevel;
    unsigned char m_value = 0;
    std::function<void(unsigned char)> m_onNewValue;
};

// A simulated counting input for running without the board's inputs: its level is the number in
// the file "tmp/DI<n>" of the working directory (1 without the file), and each query of the
// count shows one more pulse.
class FakeCountingGeneralInput : public PulseInput {
public:
    explicit FakeCountingGeneralInput(int inputNumber, uint32_t pulseCount = 0);
    virtual ~FakeCountingGeneralInput() = default;

    unsigned char GetValue() const override;
    uint32_t GetPulseCount() const override;
    uint32_t GetAndResetPulseCount() override;

private:
    mutable uint32_t m_pulseCount;
    int m_inputNumber;
};

} // namespace UtilsCpp
