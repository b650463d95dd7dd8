#include "foundation/utils/SerializeExecutor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/ThreadCpu.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeTask.h"

#include <exception>
#include <mutex>
#include <vector>

namespace UtilsCpp {

namespace Internal {

namespace {
constexpr const char* kQueueFull = "Function queue is full. Try again later.";
} // namespace

SerializeTask::SerializeTask(unsigned short capacity, std::string&& name, int logModule, bool closeWhileBusy)
    : m_name(std::move(name)), m_logModule(logModule), m_terminate(false), m_fctQueue(capacity),
      m_closeWhileBusy(closeWhileBusy) {}

SerializeTask::~SerializeTask() {
    U_ASSERT(m_terminate.WaitQuietly(0));
}

void SerializeTask::Execute(std::function<void()>&& fct) {
    std::lock_guard<std::mutex> lock(m_fctQueue.GetMutex());
    if (m_stopped)
        throw NotAuthorizedException(
            GetStdExceptionMsg("Execute", __FILE__, __LINE__, "executor stopped", m_name.c_str()));
    try {
        m_fctQueue.DoPush(std::move(fct));
    } catch (const ContainerFullException&) {
        throw TryAgainException(kQueueFull);
    }
}

void SerializeTask::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_fctQueue.GetMutex());
        m_stopped = true;
        m_fctQueue.DoClose();
    }
    m_terminate.SignalAll();
}

void SerializeTask::DropQueued() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_fctQueue.GetMutex());
        for (;;) {
            try {
                dropped.push_back(m_fctQueue.DoPop());
            } catch (const ContainerEmptyException&) {
                break;
            }
        }
    }
    // Destroyed here, unlocked: whatever they hold (a promise, a reply) is released now.
}

void SerializeTask::Run() {
    U_ThreadCountCpuAtEnd();
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "Executor %s start...\n", m_name.c_str());
    const int handles[2] = {m_terminate.GetWaitHandle(), m_fctQueue.GetEvent().GetWaitHandle()};
    for (;;) {
        int err = 0;
        int index = U_WaitOneNG(handles, 2, U_INFINITE_TIMEOUT, &err);
        if (index < 0)
            U_ASSERT(index >= 0 || err == EWTIMEDOUT);
        if (index == 0)
            break;
        if (index == 1) {
            RunOne();
            continue;
        }
        U_ASSERT(false);
        // A failing wait would fail again at once: pause, still watching the stop event.
        if (m_terminate.WaitQuietly(100))
            break;
    }
    U_LogNotice(module, "Executor %s stop\n", m_name.c_str());
}

void SerializeTask::RunOne() {
    const unsigned module = static_cast<unsigned>(m_logModule);
    try {
        std::function<void()> fct;
        {
            std::lock_guard<std::mutex> lock(m_fctQueue.GetMutex());
            if (m_closeWhileBusy)
                m_fctQueue.DoClose();
            fct = m_fctQueue.DoPop();
        }
        fct();
    } catch (const std::exception& e) {
        U_LogWarning(module, "Exception in Executor %s from function : %s\n", m_name.c_str(), e.what());
    } catch (...) {
        // An exception escaping the worker's thread would end the process.
        U_LogWarning(module, "Unknown exception in Executor %s from function\n", m_name.c_str());
    }
    if (m_closeWhileBusy) {
        // Nothing can have come in while the queue was closed.
        U_ASSERT(m_fctQueue.IsEmpty());
        U_ASSERT(!m_fctQueue.IsOpened());
        std::lock_guard<std::mutex> lock(m_fctQueue.GetMutex());
        // A stop that came during the function keeps the queue closed for good.
        if (!m_stopped)
            m_fctQueue.DoOpen();
    }
}

SerializeTask& SerializeTask::GetTask(const std::shared_ptr<void>& task) {
    SerializeTask* tmp = static_cast<SerializeTask*>(task.get());
    U_ASSERT(tmp != nullptr);
    return *tmp;
}

} // namespace Internal

SerializeExecutor2::SerializeExecutor2(unsigned short capacity, std::string name, int logModule)
    : m_task(std::make_shared<Internal::SerializeTask>(capacity, std::move(name), logModule, false)) {
    std::shared_ptr<void> task = m_task;
    try {
        m_thread = std::thread([task]() { Internal::SerializeTask::GetTask(task).Run(); });
    } catch (...) {
        Internal::SerializeTask::GetTask(m_task).Stop();
        throw;
    }
}

SerializeExecutor2::~SerializeExecutor2() {
    U_ASSERT(!m_thread.joinable());
    // Destroying a joinable thread would end the process: stop and join it here instead.
    if (m_thread.joinable())
        StopAndJoin();
}

void SerializeExecutor2::DoExecute(std::function<void()>&& fct) {
    Internal::SerializeTask::GetTask(m_task).Execute(std::move(fct));
}

void SerializeExecutor2::StopAndJoin() {
    U_ASSERT(m_thread.joinable());
    if (!m_thread.joinable())
        return;
    Internal::SerializeTask& task = Internal::SerializeTask::GetTask(m_task);
    task.Stop();
    m_thread.join();
    task.DropQueued();
}

int SerializeExecutor2::GetLogChannel() const {
    return Internal::SerializeTask::GetTask(m_task).GetLogModule();
}

std::string SerializeExecutor2::GetName() const {
    return Internal::SerializeTask::GetTask(m_task).GetName();
}

} // namespace UtilsCpp
