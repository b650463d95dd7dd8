/*
 * Starts a program with its output and errors on one pipe, collects what arrives until end of file
 * or the deadline, then reaps the child and turns its wait status into the result. Reading ends
 * when the last write end closes, not when the program exits, so a descendant holding the pipe
 * keeps the call waiting. A timed-out child is reaped too, before the throw.
 */
#include "support/ClientProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tolmtest {

ClientRun RunClientProgram(const std::string& program, const std::vector<std::string>& args, const std::string& package,
                           unsigned timeoutMs) {
    if (access(program.c_str(), X_OK) != 0)
        throw std::runtime_error(program + " is missing: install the Debian package " + package);
    int fds[2];
    // Close-on-exec drops both ends in the child; the copies dup2 makes on descriptors 1 and 2
    // lack the flag and stay.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Spawned, not forked: a sanitizer build's test program maps hundreds of megabytes, and a fork
    // copies its page tables, most of a board test's own CPU when it polls with a client program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report end of file.
    close(fds[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + strerror(spawned));
    }
    ClientRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;) {
        // Recomputed each round, so steady output cannot stretch the limit: 1200 ms into 5000,
        // poll waits at most 3800.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Killed first, or waitpid could block on a program still running.
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        throw std::runtime_error(program + " did not end within " + std::to_string(timeoutMs) + " ms: " + run.output);
    // An exit with 3 gives 3; death by a signal gives -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace tolmtest
