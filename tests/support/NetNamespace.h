// Runs test code inside a network namespace of its own, so that the interfaces, addresses and
// routes it creates or changes never reach the host's.
//
// The body runs on a thread that called unshare(CLONE_NEWNET) (and, when asked, CLONE_NEWNS with
// all mounts made private): the programs it starts inherit the namespace, and the namespace with
// everything in it disappears when the thread ends. The thread's own files under
// "/proc/thread-self/net" are the namespace's tables.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace tolmtest {

namespace Internal {
inline std::string ReadNsLink(const char* path) {
    char buf[128];
    ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
} // namespace Internal

// Runs `body` on a thread inside a fresh network namespace; `body` gets the namespace's name as
// /proc shows it. Nothing runs (and the test fails) when the namespace cannot be made.
inline void RunInNetNamespace(const std::function<void(const std::string& netns)>& body, bool mounts = false) {
    std::thread t([&] {
        std::string hostNet = Internal::ReadNsLink("/proc/thread-self/ns/net");
        std::string hostMnt = Internal::ReadNsLink("/proc/thread-self/ns/mnt");
        if (unshare(CLONE_NEWNET | (mounts ? CLONE_NEWNS : 0)) != 0) {
            ADD_FAILURE() << "unshare: " << strerror(errno);
            return;
        }
        std::string net = Internal::ReadNsLink("/proc/thread-self/ns/net");
        if (net.empty() || net == hostNet) {
            ADD_FAILURE() << "not in a network namespace of its own";
            return;
        }
        if (mounts) {
            std::string mnt = Internal::ReadNsLink("/proc/thread-self/ns/mnt");
            if (mnt.empty() || mnt == hostMnt) {
                ADD_FAILURE() << "not in a mount namespace of its own";
                return;
            }
            // Nothing mounted from here on may propagate back to the host.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                ADD_FAILURE() << "private mounts: " << strerror(errno);
                return;
            }
        }
        body(net);
    });
    t.join();
}

// Runs a shell command (its output discarded) only when it really runs inside the namespace
// `netns`; its exit status, or -1.
inline int RunInNamespace(const std::string& netns, const std::string& command) {
    std::string line =
        "test \"$(readlink /proc/self/ns/net)\" = '" + netns + "' && { " + command + " ; } >/dev/null 2>&1";
    int r = system(line.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Binds `file` over `target` (in a namespace made with `mounts`).
inline void BindOver(const std::string& file, const char* target) {
    ASSERT_EQ(mount(file.c_str(), target, nullptr, MS_BIND, nullptr), 0) << target << ": " << strerror(errno);
}

} // namespace tolmtest
