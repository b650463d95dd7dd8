// How often a thread of a process went to sleep, as the kernel counts it: the voluntary context
// switches in /proc/<pid>/task/<tid>/status (one each time the thread blocked), and the system
// call it is blocked in (/proc/<pid>/task/<tid>/syscall, readable for this process and for the
// children of a test run as root). A thread that only sleeps in one wait adds one switch each
// time that wait ends and it waits again: the count over a window is how often it woke. A
// thread is named by its id, or found by its kernel name (/proc/<pid>/task/*/comm).
#pragma once

#include "support/WaitFor.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tolmtest {

class ThreadSleeps {
public:
    ThreadSleeps(pid_t pid, pid_t tid) : m_dir("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)) {}

    // The first thread of the process named `name`, or none.
    static std::optional<ThreadSleeps> Named(pid_t pid, const std::string& name) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string text;
            if (std::getline(comm, text) && text == name)
                return ThreadSleeps(pid, static_cast<pid_t>(std::stol(task.path().filename().string())));
        }
        return std::nullopt;
    }

    // Whether the thread sleeps now (state "S" of its stat; the name before it, in parentheses,
    // may hold blanks).
    bool Sleeping() const {
        std::ifstream stat(m_dir + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    }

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
