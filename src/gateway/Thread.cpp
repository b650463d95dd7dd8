#include "gateway/Thread.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Thread.h"
#include "gateway/Exceptions.h"
#include "gateway/Logger.h"

#include <exception>
#include <pthread.h>

Thread::Thread(const std::string& name) : m_name(name) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Thread::Thread() " << m_name);
}

Thread::~Thread() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Thread::~Thread()");
    if (!m_thread.joinable())
        return;
    // The owner forgot to join. A body that has ended is simply collected; one that still runs
    // (or has not begun) would run on a destroyed object, which nothing can make safe.
    U_ASSERT_MSG("Thread %s destroyed without being joined", m_name.c_str());
    if (m_running.load() || m_thread.get_id() == std::this_thread::get_id())
        std::terminate();
    m_thread.join();
}

void Thread::Start(void* arg, bool detach) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Thread::Start");
    if (m_started.load() || m_thread.joinable())
        throw PosixException("Thread already running");
    m_stopping.store(false);
    m_arg = arg;
    // Known before the body runs: the body must not read it from the object later.
    m_detached = detach;
    m_running.store(true);
    m_handlePublished.store(false);
    try {
        m_thread = std::thread(&Thread::Run, this, detach);
    } catch (...) {
        m_running.store(false);
        throw;
    }
    if (detach)
        m_thread.detach();
    m_handlePublished.store(true);
    m_handlePublished.notify_one();
}

void Thread::Run(Thread* self, bool detached) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Thread starting...");
    self->m_started.store(true);
    // The body may join or inspect its own handle: wait until Start has stored it.
    self->m_handlePublished.wait(false);
    // A detached body may outlive its object: keep what is needed after EntryPoint.
    const std::string name = self->m_name;
    pthread_setname_np(pthread_self(), name.substr(0, U_THREAD_NAME_MAX).c_str());
    try {
        self->EntryPoint();
    } catch (...) {
        if (!detached) {
            self->m_running.store(false);
            self->m_started.store(false);
        }
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, "Thread exit " << name);
        throw; // leaves the thread: the process ends
    }
    if (!detached) {
        self->m_running.store(false);
        self->m_started.store(false);
    }
}

void Thread::Join() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Wait for thread termination.");
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Avoid joining itself");
        return;
    }
    m_thread.join();
}

void Thread::SetToStop() {
    m_stopping.store(true);
}

void Thread::StopAndJoin() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Stop thread and wait for it.");
    SetToStop();
    Join();
}
