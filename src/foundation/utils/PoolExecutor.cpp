#include "foundation/utils/PoolExecutor.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeTask.h"

#include <utility>

namespace UtilsCpp {

using Internal::SerializeTask;

PoolExecutor2::PoolExecutor2(unsigned short nbWorkers, std::string name, int logModule) : m_name(std::move(name)) {
    if (nbWorkers == 0)
        throw InvalidArgumentException("PoolExecutor2", __FILE__, __LINE__);
    m_tasks.reserve(nbWorkers);
    m_threads.reserve(nbWorkers);
    try {
        for (unsigned short i = 0; i < nbWorkers; ++i)
            m_tasks.push_back(std::make_shared<SerializeTask>(1, m_name + "_" + std::to_string(i), logModule, true));
        for (const auto& task : m_tasks)
            m_threads.emplace_back([task]() { SerializeTask::GetTask(task).Run(); });
    } catch (...) {
        // Whatever was started goes before the exception leaves: no thread is left running.
        StopAndJoinStarted();
        throw;
    }
}

PoolExecutor2::~PoolExecutor2() {
    bool joined = true;
    for (const auto& t : m_threads) {
        U_ASSERT(!t.joinable());
        joined = joined && !t.joinable();
    }
    // Destroying a joinable thread would end the process: stop and join them here instead.
    if (!joined)
        StopAndJoinStarted();
}

void PoolExecutor2::DoExecute(std::function<void()>&& fct) {
    for (size_t i = 0; i < m_tasks.size(); ++i) {
        std::function<void()> copy(fct);
        try {
            SerializeTask::GetTask(m_tasks[i]).Execute(std::move(copy));
            return;
        } catch (const TryAgainException&) {
            if (i + 1 == m_tasks.size())
                throw;
        }
    }
}

void PoolExecutor2::StopAndJoin() {
    for (const auto& t : m_threads)
        U_ASSERT(t.joinable());
    StopAndJoinStarted();
}

void PoolExecutor2::StopAndJoinStarted() {
    for (const auto& task : m_tasks)
        SerializeTask::GetTask(task).Stop();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    for (const auto& task : m_tasks)
        SerializeTask::GetTask(task).DropQueued();
}

} // namespace UtilsCpp
