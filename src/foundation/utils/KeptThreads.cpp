#include "foundation/utils/KeptThreads.h"

#include "foundation/base/Thread.h"
#include "foundation/base/ThreadCpu.h"

#include <iterator>
#include <pthread.h>
#include <utility>

namespace UtilsCpp {

void KeptThreads::Run::Join() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_returned; });
}

void KeptThreads::Run::Done() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_returned = true;
    }
    m_done.notify_all();
}

KeptThreads::KeptThreads(std::string name) : m_name(std::move(name)) {}

KeptThreads::~KeptThreads() {
    EndIdle();
    // What still runs ends after its function, which its owner ends: wait for it.
    std::list<Worker> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A thread that went idle since EndIdle waits for a wake as well.
        for (Worker& worker : m_workers) {
            worker.end = true;
            worker.wake.notify_one();
        }
        ending.splice(ending.end(), m_workers);
    }
    for (Worker& worker : ending)
        worker.thread.join();
}

std::shared_ptr<KeptThreads::Run> KeptThreads::Start(std::function<void()> fn) {
    auto run = std::make_shared<Run>();
    std::lock_guard<std::mutex> lock(m_mutex);
    Worker* worker = nullptr;
    for (Worker& kept : m_workers) {
        if (kept.idle) {
            worker = &kept;
            break;
        }
    }
    if (worker == nullptr) {
        Worker& added = m_workers.emplace_back();
        try {
            added.thread = std::thread([this, &added] { Body(&added); });
        } catch (...) {
            m_workers.pop_back();
            throw;
        }
        worker = &added;
    }
    worker->idle = false;
    worker->hasCpus = pthread_getaffinity_np(pthread_self(), sizeof worker->cpus, &worker->cpus) == 0;
    worker->fn = std::move(fn);
    run->m_thread = worker->thread.get_id();
    worker->run = run;
    worker->wake.notify_one();
    return run;
}

void KeptThreads::EndIdle() {
    // Taken out of the list, so that no Start hands them a function; the records stay until
    // their threads, which read them, are joined.
    std::list<Worker> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (it->idle) {
                it->end = true;
                it->wake.notify_one();
                ending.splice(ending.end(), m_workers, it);
            }
            it = next;
        }
    }
    for (Worker& worker : ending)
        worker.thread.join();
}

void KeptThreads::Body(Worker* worker) {
    U_ThreadCountCpuAtEnd();
    (void)pthread_setname_np(pthread_self(), m_name.substr(0, U_THREAD_NAME_MAX).c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        worker->wake.wait(lock, [worker] { return worker->fn || worker->end; });
        if (!worker->fn)
            return;
        std::function<void()> fn = std::move(worker->fn);
        worker->fn = nullptr;
        std::shared_ptr<Run> run = std::move(worker->run);
        const bool hasCpus = worker->hasCpus;
        const cpu_set_t cpus = worker->cpus;
        lock.unlock();
        if (hasCpus)
            (void)pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        fn();
        fn = nullptr;
        // Idle before the run is said to be over: a Start that follows its Join finds this thread.
        lock.lock();
        const bool end = worker->end;
        worker->idle = !end;
        lock.unlock();
        run->Done();
        if (end)
            return;
        lock.lock();
    }
}

} // namespace UtilsCpp
