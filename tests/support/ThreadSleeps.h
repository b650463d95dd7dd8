// How often a thread of a process went to sleep, as the kernel counts it: the voluntary context
// switches in /proc/<pid>/task/<tid>/status (one each time the thread blocked), and the system
// call it is blocked in (/proc/<pid>/task/<tid>/syscall, readable for this process and for the
// children of a test run as root). A thread that only sleeps in one wait adds one switch each
// time that wait ends and it waits again: the count over a window is how often it woke.
#pragma once

#include "support/WaitFor.h"

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tolmtest {

class ThreadSleeps {
public:
    ThreadSleeps(pid_t pid, pid_t tid) : m_dir("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)) {}

    // The thread's voluntary context switches; -1 when the thread is gone.
    long Switches() const {
        std::ifstream status(m_dir + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) == 0)
                return std::stol(line.substr(key.size()));
        }
        return -1;
    }

    // The number of the system call the thread is blocked in; -1 when it runs, is blocked
    // outside a system call or is gone.
    long BlockedIn() const {
        std::ifstream syscall(m_dir + "/syscall");
        std::string first;
        if (!(syscall >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stol(first);
    }

    // Waits until the thread is blocked in `call` and answers its switch count there, the same
    // before and after the look; -1 when it does not get there within `ms`.
    long WaitBlockedIn(long call, int ms) const {
        long switches = -1;
        if (!WaitFor(
                [&] {
                    const long before = Switches();
                    const bool in = BlockedIn() == call;
                    switches = Switches();
                    return in && before >= 0 && switches == before;
                },
                ms))
            return -1;
        return switches;
    }

private:
    std::string m_dir;
};

} // namespace tolmtest
