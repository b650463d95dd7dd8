// The base of the gateway's long-lived threads: a named object whose subclass supplies the body,
// EntryPoint(), started and stopped by its owner.
//
// The owner starts it once, asks it to stop (SetToStop; the body polls Stopping()) and joins it
// before starting it again or destroying it. A thread started detached is never joined: its
// body must not touch the object after EntryPoint returns, since the owner may be gone.
//
// An exception that leaves EntryPoint is logged as critical ("Thread exit " and the name) and
// ends the process: a module that lost its thread cannot be trusted to go on.
#pragma once

#include "gateway/Exceptions.h"

#include <atomic>
#include <string>
#include <thread>

class Thread {
public:
    explicit Thread(const std::string& name);
    // The thread must have been joined (or started detached). Destroying one whose body has
    // ended without joining it is reported and collects it; destroying one whose body still
    // runs is reported and ends the process.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the system thread, which takes the first 15 characters of the name as its kernel
    // name. Throws PosixException "Thread already running" while the body runs, and also while
    // the thread of a previous start has not been joined. arg is kept in m_arg for the body.
    void Start(void* arg = nullptr, bool detach = false);
    // Waits for the system thread to end; returns at once when there is none to join, and
    // without waiting when called from the thread itself.
    void Join();
    void SetToStop();
    void StopAndJoin();
    bool Stopping() const { return m_stopping.load(); }
    // True from the first instruction of the body until it ends (for a detached thread: for
    // good). Right after Start it may still be false.
    bool Started() const { return m_started.load(); }

protected:
    virtual void EntryPoint() = 0;

    const std::string m_name;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    bool m_detached = false;
    void* m_arg = nullptr;
    std::thread m_thread;

private:
    static void Run(Thread* self, bool detached);

    // From Start until the body of a joinable thread has ended: a thread destroyed unjoined is
    // collected safely only once its body is over.
    std::atomic<bool> m_running{false};
    // Set once Start has stored (or detached) m_thread; the new thread waits for it.
    std::atomic<bool> m_handlePublished{false};
};
