// Named threads that each run one function at a time and, once it has returned, wait for the
// next instead of ending: work that comes and goes every minute (a connection's network loop)
// costs no thread start.
//
// A function goes to an idle thread, or to a new one when none is idle: the threads are as many as
// the functions that ever ran at once, and stay. EndIdle ends and joins the idle threads; a thread
// still running its function ends after it. All operations may be called from any thread; the
// object's lock is never held while a function runs. A function runs on the CPUs of the thread that
// started it, as on a thread that one had created: a kept thread does not carry the CPUs of the run
// before.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>

namespace UtilsCpp {

class KeptThreads {
public:
    // One function's run, shared by its caller and the thread that runs it.
    class Run {
    public:
        // Waits until the function has returned.
        void Join();
        // True when called by the thread that runs the function (from inside it).
        bool OnItsThread() const { return std::this_thread::get_id() == m_thread; }

    private:
        friend class KeptThreads;
        void Done();

        std::mutex m_mutex;
        std::condition_variable m_done;
        bool m_returned = false;
        std::thread::id m_thread;
    };

    // The threads take the first 15 characters of `name` as their kernel name.
    explicit KeptThreads(std::string name);
    // Ends the idle threads and joins every thread: a function still running is waited for (its
    // owner ends it).
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // Runs fn on an idle thread, or on a new one. Whatever escapes fn ends the process, as on a
    // thread of its own. Throws std::system_error when a thread is needed and cannot be started.
    std::shared_ptr<Run> Start(std::function<void()> fn);

    // Ends and joins the threads that wait for a function; later Starts start new ones.
    void EndIdle();

private:
    struct Worker {
        std::thread thread;
        std::function<void()> fn;
        std::shared_ptr<Run> run;
        cpu_set_t cpus{}; // those of the thread that started the run
        bool hasCpus = false;
        bool idle = false;
        bool end = false;
        std::condition_variable wake;
    };

    void Body(Worker* worker);

    const std::string m_name;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

} // namespace UtilsCpp
