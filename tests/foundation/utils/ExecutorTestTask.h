// A task for the executor tests: runs a given body, notes the thread it runs on, and tells when
// it has started, when it has returned and when it was destroyed.
#pragma once

#include "foundation/base/IOGeneric.h"
#include "foundation/base/Thread.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Runnable.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace tolmtest {

class ExecutorTestTask : public UtilsCpp::BaseRunnable<false> {
public:
    using Body = std::function<void(ExecutorTestTask&)>;

    explicit ExecutorTestTask(Body body = {}, uint32_t terminationTimeMs = 3000, std::atomic<bool>* destroyed = nullptr)
        : BaseRunnable<false>(11, terminationTimeMs), m_body(std::move(body)), m_destroyed(destroyed) {}
    ~ExecutorTestTask() override {
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }

    void Run() override {
        m_tid = U_ThreadGetCurrentThreadId();
        m_started = true;
        if (m_body)
            m_body(*this);
        m_returned = true;
    }

    // The usual shape of a task body: wait for the stop request.
    static void UntilStopped(ExecutorTestTask& task) { task.GetStopEvent().WaitQuietly(U_INFINITE_TIMEOUT); }

    // The kernel name of the task's thread, read while it runs (Start names it after creating it).
    std::string KernelName() const {
        std::ifstream in("/proc/self/task/" + std::to_string(m_tid.load()) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    }

    Body m_body;
    std::atomic<bool>* m_destroyed;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_returned{false};
};

// Polls the condition every millisecond for up to 10 s; its last value.
inline bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        U_Sleep(1);
    }
    return condition();
}

} // namespace tolmtest
