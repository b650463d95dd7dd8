// Runs test code inside a network namespace of its own, so that the interfaces, addresses and
// routes it creates or changes never reach the host's.
//
// The body runs on a thread that called unshare(CLONE_NEWNET) (and, when asked, CLONE_NEWNS with
// all mounts made private): the programs it starts inherit the namespace, and the namespace with
// everything in it disappears when the thread ends. The thread's own files under
// "/proc/thread-self/net" are the namespace's tables.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

namespace Internal {
inline std::string ReadNsLink(const char* path) {
    char buf[128];
    ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
} // namespace Internal

// True when this process may make a network namespace (probed in a child, so nothing changes
// here). A test that needs one skips when it may not, rather than failing on a locked-down host.
inline bool NetNamespaceAllowed() {
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

namespace Internal {
inline const char* IpTool() {
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
}

// Runs the tool with `words` as its arguments, its output discarded, only when the calling thread
// is inside `netns` (the child checks before it becomes the tool); its exit status, or -1.
inline int RunIpOnce(const std::string& netns, const std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(IpTool()));
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        char buf[128];
        ssize_t n = readlink("/proc/self/ns/net", buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) != netns.size() || memcmp(buf, netns.data(), netns.size()) != 0)
            _exit(125);
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace Internal

// Runs the real `ip` tool once per command, in order, inside the namespace `netns`; a command
// is the tool's arguments separated by single spaces, handed over as they are (no shell). 0 when
// every command succeeded; otherwise the exit status of the first that failed (-1 when it could
// not run) and the rest is not run.
inline int RunIp(const std::string& netns, const std::vector<std::string>& commands) {
    for (const auto& command : commands) {
        std::vector<std::string> words;
        for (size_t begin = 0; begin <= command.size();) {
            size_t end = command.find(' ', begin);
            if (end == std::string::npos)
                end = command.size();
            if (end > begin)
                words.push_back(command.substr(begin, end - begin));
            begin = end + 1;
        }
        int status = Internal::RunIpOnce(netns, words);
        if (status != 0)
            return status;
    }
    return 0;
}

// Runs `body` on a thread in a network namespace of its own, its loopback up: a port a server of
// the test binds by number there is free, whatever runs beside the test on the host.
inline void OnALoopbackOfItsOwn(const std::function<void()>& body) {
    RunInNetNamespace([&](const std::string& netns) {
        ASSERT_EQ(RunIp(netns, {"link set lo up"}), 0);
        body();
    });
}

// Moves the calling thread, and every thread and program it starts from then on, into a network
// namespace of its own with its loopback up: for a fixture whose own servers listen on a port the
// test picks (bound free, released, then bound by the server), which nothing else on the host can
// take there in between. Threads started before the call stay where they were, so a fixture calls
// it before it starts anything that listens or connects. False, with a test failure, when the
// namespace cannot be made.
inline bool EnterLoopbackOfItsOwn() {
    const std::string hostNet = Internal::ReadNsLink("/proc/thread-self/ns/net");
    if (unshare(CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "unshare: " << strerror(errno);
        return false;
    }
    const std::string net = Internal::ReadNsLink("/proc/thread-self/ns/net");
    if (net.empty() || net == hostNet) {
        ADD_FAILURE() << "not in a network namespace of its own";
        return false;
    }
    if (RunIp(net, {"link set lo up"}) != 0) {
        ADD_FAILURE() << "loopback not up in " << net;
        return false;
    }
    return true;
}

enum class SilentGateway { Made, NoLinkKind, Failed };

// Inside `netns`: "lo" up, and a link "gw0" up holding 10.9.9.1/24 on which no one answers for
// another address of its net: a dummy link where the kernel has them, else one end of a veth pair
// whose other end has no address. NoLinkKind when the kernel has neither (the test skips).
inline SilentGateway AddSilentGateway(const std::string& netns) {
    if (RunIp(netns, {"link set lo up"}) != 0)
        return SilentGateway::Failed;
    if (RunIp(netns, {"link add gw0 type dummy"}) != 0 &&
        RunIp(netns, {"link add gw0 type veth peer name gw1", "link set gw1 up"}) != 0)
        return SilentGateway::NoLinkKind;
    return RunIp(netns, {"addr add 10.9.9.1/24 dev gw0", "link set gw0 up"}) == 0 ? SilentGateway::Made
                                                                                  : SilentGateway::Failed;
}

// Binds `file` over `target` (in a namespace made with `mounts`).
inline void BindOver(const std::string& file, const char* target) {
    ASSERT_EQ(mount(file.c_str(), target, nullptr, MS_BIND, nullptr), 0) << target << ": " << strerror(errno);
}

} // namespace tolmtest
