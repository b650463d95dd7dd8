// How often a thread of this process went to sleep: its voluntary context switches, as the kernel
// counts them in /proc/self/task/<tid>/status. A thread that waits on a timer wakes, and so sleeps
// again, once per period; one that waits on its events alone does not move the count.
//
// The thread is found by its kernel name (/proc/self/task/*/comm); the first one of that name is
// taken. Header only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tolmtest {

// The id of this process's thread named `name`, or none.
inline std::optional<pid_t> ThreadNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// The thread's voluntary context switches so far; -1 once it is gone.
inline long VoluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// True when the thread sleeps now (state "S" in /proc/self/task/<tid>/stat).
inline bool ThreadSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold blanks: the state follows its closing one.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

} // namespace tolmtest
