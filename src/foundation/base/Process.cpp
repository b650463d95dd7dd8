#include "foundation/base/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/Time.h"

extern char** environ;

using namespace base_internal;

namespace {

constexpr uint32_t kWaitPollMs = 100;
constexpr uint32_t kEchildPauseMs = 10;
// How long a start waits to learn whether the child reached the program. Normally the answer comes
// at once; a child stuck opening a redirection file (a pipe without reader) is left to itself.
constexpr uint32_t kExecReportMs = 2000;
constexpr uint32_t kReapAfterKillMs = 5000;
constexpr size_t kSignalAllMax = 256;
constexpr size_t kStatLineSize = 512;
constexpr size_t kCmdlineSize = 4096;

inline bool IsValidTimeout(uint32_t timeoutMs) {
    return timeoutMs <= U_MAX_TIMEOUT || timeoutMs == U_INFINITE_TIMEOUT;
}

// The ended flag is read by every thread that waits for the child; the one that collects the child
// stores the exit status first, then the flag.
inline bool IsEnded(const U_Process* p) {
    return __atomic_load_n(&p->ended, __ATOMIC_ACQUIRE) != 0;
}

inline void StoreEnded(U_Process* p, int exitStatus) {
    p->exitStatus = exitStatus;
    __atomic_store_n(&p->ended, 1, __ATOMIC_RELEASE);
}

// ---- preparing ------------------------------------------------------------------------------

// Fills the zeroed record; takes the argument block, which is freed on failure.
int FillRecord(U_Process* p, char* block, unsigned argc, const char* workDir, uint32_t flags) {
    char* dir = nullptr;
    if (!IsEmpty(workDir)) {
        dir = strdup(workDir);
        if (dir == nullptr) {
            free(block);
            return EWNOMEM;
        }
    }
    p->argc = static_cast<uint8_t>(argc);
    p->args = block;
    p->workDir = dir;
    p->flags = flags;
    return 0;
}

int SetRedirection(U_Process* p, const char* path, char** field) {
    if (p == nullptr || IsEmpty(path)) {
        return EWINVAL;
    }
    if (p->pid != 0) {
        return EWSTATE;
    }
    char* copy = strdup(path);
    if (copy == nullptr) {
        return EWNOMEM;
    }
    free(*field);
    *field = copy;
    return 0;
}

// ---- the child ------------------------------------------------------------------------------
// Everything the child needs is prepared before fork: after it, in a process that may have had
// other threads, the child calls only async-signal-safe functions.

struct Redirection {
    const char* path; // null: the stream is inherited
    int openFlags;
};

struct ChildPlan {
    const char* program; // the board path of the first argument
    char** argv;
    char** envp; // this process's environment, or a copy of it made by BuildUtcEnvironment
    const char* workDir;
    Redirection out;
    Redirection err;
    int inFd;     // above 2: becomes the standard input
    int reportFd; // write end of the close-on-exec pipe that carries a failure's errno
    int maxFd;    // the descriptor table's size, for kernels without close_range
    sigset_t noSignals;
    struct sigaction defaultAction;
};

// The mode of a redirection file the child creates: the output of a board program may hold what
// only this process should read (a command's answer, a tool's report).
constexpr mode_t kRedirectionMode = 0600;

// The stream's redirection; the board path of a file goes into `boardPath` (U_FILE_PATH_MAX bytes).
// The file is never followed through a symbolic link at its name: a link there, planted to make
// the program write over another file, fails the child with ELOOP. 0, or EWBUF2SHORT when the
// board path does not fit.
int PlanRedirection(uint32_t flags, uint32_t toNull, uint32_t append, uint32_t truncate, const char* path,
                    char* boardPath, Redirection* r) {
    *r = {nullptr, 0};
    if (flags & toNull) {
        *r = {"/dev/null", O_WRONLY};
        return 0;
    }
    if (!(flags & (append | truncate)) || path == nullptr) {
        return 0;
    }
    int err = U_BoardPath(boardPath, U_FILE_PATH_MAX, path);
    if (err != 0) {
        return err;
    }
    *r = {boardPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | ((flags & truncate) ? O_TRUNC : 0)};
    return 0;
}

[[noreturn]] void ChildFail(int reportFd, int e) {
    if (write(reportFd, &e, sizeof e) < 0) {
        // Nothing more can be said: the exit status carries the error.
    }
    _exit(e & 0xFF);
}

void CloseDescriptorsAbove2(int keep, int maxFd) {
    bool closed = (keep <= 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                  close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) == 0;
    if (closed) {
        return;
    }
    for (int fd = maxFd - 1; fd > 2; --fd) {
        if (fd != keep) {
            close(fd);
        }
    }
}

int RedirectStream(const Redirection& r, int target) {
    if (r.path == nullptr) {
        return 0;
    }
    int fd = open(r.path, r.openFlags, kRedirectionMode);
    if (fd < 0) {
        return errno;
    }
    if (fd != target) {
        int ret = dup2(fd, target) < 0 ? errno : 0;
        close(fd);
        return ret;
    }
    return 0;
}

[[noreturn]] void RunChild(const ChildPlan& c) {
    // A group of its own: a Ctrl-C at the terminal, or any signal to this process's group, is
    // meant for this process, which stops its board programs itself, in its own order.
    if (setpgid(0, 0) != 0) {
        ChildFail(c.reportFd, errno);
    }
    // Before the descriptors above 2 go, the input among them.
    if (c.inFd > 2 && dup2(c.inFd, STDIN_FILENO) < 0) {
        ChildFail(c.reportFd, errno);
    }
    CloseDescriptorsAbove2(c.reportFd, c.maxFd);
    sigprocmask(SIG_SETMASK, &c.noSignals, nullptr);
    sigaction(SIGPIPE, &c.defaultAction, nullptr);
    umask(022);
    if (c.workDir != nullptr && chdir(c.workDir) != 0) {
        ChildFail(c.reportFd, errno);
    }
    int e = RedirectStream(c.out, STDOUT_FILENO);
    if (e == 0) {
        e = RedirectStream(c.err, STDERR_FILENO);
    }
    if (e != 0) {
        ChildFail(c.reportFd, e);
    }
    execve(c.program, c.argv, c.envp);
    ChildFail(c.reportFd, errno);
}

// ---- the parent around the start --------------------------------------------------------------

// This process's environment with every "TZ=" entry left out and "TZ=UTC0" added: an array
// allocated with malloc (the strings stay those of `environ`), or null when memory runs out.
char** BuildUtcEnvironment() {
    static char kUtc[] = "TZ=UTC0";
    size_t n = 0;
    while (environ != nullptr && environ[n] != nullptr) {
        ++n;
    }
    char** envp = static_cast<char**>(malloc((n + 2) * sizeof(char*)));
    if (envp == nullptr) {
        return nullptr;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (strncmp(environ[i], "TZ=", 3) != 0) {
            envp[kept++] = environ[i];
        }
    }
    envp[kept++] = kUtc;
    envp[kept] = nullptr;
    return envp;
}

// Moves a descriptor above the standard ones, so that the child's redirections cannot hit it.
int KeepAbove2(int fd) {
    if (fd > 2) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

int MakeReportPipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    fds[0] = KeepAbove2(fds[0]);
    fds[1] = KeepAbove2(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int e = errno;
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        return e;
    }
    return 0;
}

// The errno the child reported before reaching the program, or 0 once the program runs (the pipe
// closes on exec) or when nothing came in time.
int ReadChildReport(int fd) {
    struct pollfd pfd = {fd, POLLIN, 0};
    uint32_t start = U_GetTickCount();
    for (;;) {
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        if (elapsed >= kExecReportMs) {
            return 0;
        }
        int r = poll(&pfd, 1, static_cast<int>(kExecReportMs - elapsed));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return 0;
        }
        int e = 0;
        ssize_t n = read(fd, &e, sizeof e);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == static_cast<ssize_t>(sizeof e) ? e : 0;
    }
}

char** BuildArgv(const U_Process* p) {
    char** argv = static_cast<char**>(calloc(p->argc + 1u, sizeof(char*)));
    if (argv == nullptr) {
        return nullptr;
    }
    char* arg = p->args;
    for (unsigned i = 0; i < p->argc; ++i) {
        argv[i] = arg;
        arg += strlen(arg) + 1;
    }
    return argv;
}

int DescriptorTableSize() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > INT_MAX) {
        return 65536;
    }
    return static_cast<int>(rl.rlim_cur);
}

// ---- running to the end -------------------------------------------------------------------------

int RunAndWait(U_Process* p, const char* fileStdout, const char* fileStderr, uint32_t timeoutMs, int* exitStatus) {
    int err = 0;
    if (!IsEmpty(fileStdout)) {
        err = U_ProcessSetRedirectionStdout(p, fileStdout);
    }
    if (err == 0 && !IsEmpty(fileStderr)) {
        err = U_ProcessSetRedirectionStderr(p, fileStderr);
    }
    if (err == 0) {
        err = U_ProcessStart(p);
    }
    if (err == 0) {
        int status = -1;
        if (!U_ProcessWaitEx(p, timeoutMs, &status, &err) && err == EWTIMEDOUT) {
            U_SyslogWarning("[%s] %s still running after %u ms: killed\r\n", "U_ProcessRunAndWaitEx", p->args,
                            timeoutMs);
            // The time-out is what gets reported; the kill and the reap are a best effort.
            (void)U_ProcessTerminate(p, true);
            U_ProcessWaitEx(p, kReapAfterKillMs, nullptr, nullptr);
            status = -1;
        }
        if (exitStatus != nullptr) {
            *exitStatus = status;
        }
    }
    (void)U_ProcessClean(p); // the run's status is the one to report
    return err;
}

// ---- /proc --------------------------------------------------------------------------------------

// The first line of the process's file /proc/<pid>/<name>, as U_fReadNextLine reads it; 30022
// when the process does not exist.
int ReadProcLine(int pid, const char* name, char* buf, size_t bufSz) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
    int err = 0;
    FILE* f = U_fOpen(path, U_FOPEN_READ, &err);
    if (f == nullptr) {
        return err == ENOENT ? EWNOTINIT : err;
    }
    err = U_fReadNextLine(f, buf, bufSz);
    fclose(f);
    return err;
}

// The first argument of the process's command line. 30022 when the process does not exist; 30021
// when the command line is empty (a kernel thread, a zombie).
int ReadFirstArg(int pid, char* buf, size_t bufSz) {
    int err = ReadProcLine(pid, "cmdline", buf, bufSz); // stops at the first NUL as text: the first argument
    if (err == EWEOF || (err == 0 && buf[0] == '\0')) {
        buf[0] = '\0';
        return EWNOTAUTHORIZED;
    }
    return err;
}

// The kernel's short command name (comm may be null) and the session (may be null) of a process.
int ReadStat(int pid, char* comm, size_t commSz, int* session) {
    char line[kStatLineSize];
    int err = ReadProcLine(pid, "stat", line, sizeof line);
    if (err != 0) {
        return err;
    }
    // The name may itself hold parentheses: it ends at the last ")".
    const char* open = strchr(line, '(');
    const char* close = strrchr(line, ')');
    if (open == nullptr || close == nullptr || close < open) {
        return EWMALFORMED;
    }
    if (comm != nullptr) {
        err = U_StrCopyN(comm, commSz, open + 1, static_cast<size_t>(close - open - 1));
        if (err != 0) {
            return err;
        }
    }
    if (session != nullptr) {
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, session) != 4) {
            return EWMALFORMED;
        }
    }
    return 0;
}

// The pid a /proc entry names, or 0 for other entries.
int PidOfEntry(const char* name) {
    if (*name < '1' || *name > '9') {
        return 0;
    }
    long value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        value = value * 10 + (*c - '0');
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

bool MatchesName(int pid, const char* name, bool wholePath) {
    char text[kCmdlineSize];
    int err = wholePath ? ReadFirstArg(pid, text, sizeof text) : U_ProcessGetNameByPid(pid, text, sizeof text);
    if (err != 0) {
        return false;
    }
    return strcmp(wholePath ? text : LastElement(text), name) == 0;
}

} // namespace

// ---- preparing and running ------------------------------------------------------------------

int U_ProcessInitEx(U_Process* p, unsigned argc, const char* const* argv, const char* workDir, uint32_t flags) {
    if (p == nullptr) {
        return EWINVAL;
    }
    *p = U_Process{};
    if (argc == 0 || argv == nullptr) {
        return EWINVAL;
    }
    if (argc > U_PROCESS_MAX_ARGS) {
        return EWRANGE;
    }
    size_t total = 0;
    for (unsigned i = 0; i < argc; ++i) {
        if (IsEmpty(argv[i])) {
            return EWINVAL;
        }
        total += strlen(argv[i]) + 1;
    }
    char* block = static_cast<char*>(malloc(total));
    if (block == nullptr) {
        return EWNOMEM;
    }
    char* cursor = block;
    for (unsigned i = 0; i < argc; ++i) {
        size_t len = strlen(argv[i]) + 1;
        memcpy(cursor, argv[i], len);
        cursor += len;
    }
    return FillRecord(p, block, argc, workDir, flags);
}

int U_ProcessInitFromCmdLineEx(U_Process* p, const char* cmdLine, const char* workDir, uint32_t flags) {
    if (p == nullptr) {
        return EWINVAL;
    }
    *p = U_Process{};
    if (IsEmpty(cmdLine)) {
        return EWINVAL;
    }
    size_t len = strlen(cmdLine);
    size_t argc = 1;
    for (size_t i = 0; i < len; ++i) {
        argc += cmdLine[i] == ' ' ? 1 : 0;
    }
    if (argc > U_PROCESS_MAX_ARGS) {
        return EWRANGE;
    }
    char* block = static_cast<char*>(malloc(len + 1));
    if (block == nullptr) {
        return EWNOMEM;
    }
    for (size_t i = 0; i <= len; ++i) {
        block[i] = cmdLine[i] == ' ' ? '\0' : cmdLine[i];
    }
    return FillRecord(p, block, static_cast<unsigned>(argc), workDir, flags);
}

int U_ProcessSetRedirectionStdout(U_Process* p, const char* path) {
    return SetRedirection(p, path, p != nullptr ? &p->filepathStdout : nullptr);
}

int U_ProcessSetRedirectionStderr(U_Process* p, const char* path) {
    return SetRedirection(p, path, p != nullptr ? &p->filepathStderr : nullptr);
}

int U_ProcessStart(U_Process* p) {
    if (p == nullptr || p->argc == 0 || p->args == nullptr) {
        return EWINVAL;
    }
    if (p->pid != 0) {
        return EWALREADY;
    }
    U_ASSERT(p->filepathStdout == NULL || (p->flags & (U_PROCESS_APPEND_STDOUT | U_PROCESS_REDIRECT_STDOUT)));
    U_ASSERT(p->filepathStderr == NULL || (p->flags & (U_PROCESS_APPEND_STDERR | U_PROCESS_REDIRECT_STDERR)));

    char program[U_FILE_PATH_MAX];
    int err = U_BoardPath(program, sizeof program, p->args);
    if (err != 0) {
        return err;
    }
    ChildPlan plan{};
    plan.program = program;
    plan.workDir = p->workDir;
    char outPath[U_FILE_PATH_MAX];
    char errPath[U_FILE_PATH_MAX];
    err = PlanRedirection(p->flags, U_PROCESS_STDOUT_TO_NULL, U_PROCESS_APPEND_STDOUT, U_PROCESS_REDIRECT_STDOUT,
                          p->filepathStdout, outPath, &plan.out);
    if (err == 0) {
        err = PlanRedirection(p->flags, U_PROCESS_STDERR_TO_NULL, U_PROCESS_APPEND_STDERR, U_PROCESS_REDIRECT_STDERR,
                              p->filepathStderr, errPath, &plan.err);
    }
    if (err != 0) {
        return err;
    }
    plan.inFd = p->stdinFd;
    plan.maxFd = DescriptorTableSize();
    sigemptyset(&plan.noSignals);
    plan.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultAction.sa_mask);
    plan.argv = BuildArgv(p);
    if (plan.argv == nullptr) {
        return EWNOMEM;
    }
    plan.envp = environ;
    if (p->flags & U_PROCESS_ENV_UTC) {
        plan.envp = BuildUtcEnvironment();
        if (plan.envp == nullptr) {
            free(plan.argv);
            return EWNOMEM;
        }
    }
    char** ownEnvp = plan.envp != environ ? plan.envp : nullptr;
    int report[2];
    err = MakeReportPipe(report);
    if (err != 0) {
        free(plan.argv);
        free(ownEnvp);
        return err;
    }
    plan.reportFd = report[1];

    pid_t pid = fork();
    if (pid == 0) {
        RunChild(plan);
    }
    err = pid < 0 ? errno : 0;
    close(report[1]);
    free(plan.argv);
    free(ownEnvp);
    if (err != 0) {
        close(report[0]);
        return err;
    }
    p->pid = pid;
    p->exitStatus = 0;
    __atomic_store_n(&p->ended, 0, __ATOMIC_RELEASE);
    int childErr = ReadChildReport(report[0]);
    close(report[0]);
    if (childErr != 0) {
        U_SyslogDebug("[%s] Erreur lors du lancement du processus %s (%d)\r\n", "_InChildStart", p->args, childErr);
    }
    return 0;
}

bool U_ProcessWaitEx(U_Process* p, uint32_t timeoutMs, int* exitStatus, int* err) {
    if (p == nullptr || p->pid <= 0 || !IsValidTimeout(timeoutMs)) {
        SetErr(err, EWINVAL);
        return false;
    }
    uint32_t start = U_GetTickCount();
    for (;;) {
        if (IsEnded(p)) {
            if (exitStatus != nullptr) {
                *exitStatus = p->exitStatus;
            }
            SetErr(err, 0);
            return true;
        }
        int ws = 0;
        pid_t r = waitpid(p->pid, &ws, timeoutMs == U_INFINITE_TIMEOUT ? 0 : WNOHANG);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            int e = errno;
            if (e == ECHILD) {
                // Another thread may have collected the child and be storing its status.
                U_Sleep(kEchildPauseMs);
                if (IsEnded(p)) {
                    continue;
                }
            }
            SetErr(err, e);
            return false;
        }
        if (r == p->pid) {
            if (!WIFEXITED(ws) && !WIFSIGNALED(ws)) {
                SetErr(err, EWSTATE); // only stopped
                return false;
            }
            StoreEnded(p, WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
            continue;
        }
        if (r != 0) {
            SetErr(err, EWSTATE);
            return false;
        }
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        if (elapsed >= timeoutMs) {
            SetErr(err, EWTIMEDOUT);
            return false;
        }
        uint32_t left = timeoutMs - elapsed;
        U_Sleep(left < kWaitPollMs ? left : kWaitPollMs);
    }
}

int U_ProcessRunAndWaitEx(unsigned argc, const char* const* argv, const char* workDir, uint32_t flags, int* exitStatus,
                          const char* fileStdout, const char* fileStderr, uint32_t timeoutMs) {
    if (exitStatus != nullptr) {
        *exitStatus = -1;
    }
    if (!IsValidTimeout(timeoutMs)) {
        return EWINVAL;
    }
    U_Process p;
    int err = U_ProcessInitEx(&p, argc, argv, workDir, flags);
    if (err != 0) {
        return err;
    }
    return RunAndWait(&p, fileStdout, fileStderr, timeoutMs, exitStatus);
}

int U_ProcessRunAndWaitFromCmdLineEx(const char* cmdLine, const char* workDir, uint32_t flags, int* exitStatus,
                                     const char* fileStdout, const char* fileStderr, uint32_t timeoutMs) {
    if (exitStatus != nullptr) {
        *exitStatus = -1;
    }
    if (!IsValidTimeout(timeoutMs)) {
        return EWINVAL;
    }
    U_Process p;
    int err = U_ProcessInitFromCmdLineEx(&p, cmdLine, workDir, flags);
    if (err != 0) {
        return err;
    }
    return RunAndWait(&p, fileStdout, fileStderr, timeoutMs, exitStatus);
}

int U_ProcessRunWithInputAndWaitEx(unsigned argc, const char* const* argv, const char* workDir, uint32_t flags,
                                   const void* input, size_t inputSz, int* exitStatus, const char* fileStdout,
                                   const char* fileStderr, uint32_t timeoutMs) {
    if (exitStatus != nullptr) {
        *exitStatus = -1;
    }
    if (!IsValidTimeout(timeoutMs) || (input == nullptr && inputSz != 0)) {
        return EWINVAL;
    }
    if (inputSz > U_PROCESS_MAX_INPUT) {
        return EWBUF2SHORT;
    }
    U_Process p;
    int err = U_ProcessInitEx(&p, argc, argv, workDir, flags);
    if (err != 0) {
        return err;
    }
    int fds[2];
    err = MakeReportPipe(fds);
    if (err != 0) {
        (void)U_ProcessClean(&p); // the pipe's failure is the one to report
        return err;
    }
    // The pipe is empty and the input fits in it: this write takes it all at once.
    ssize_t n = inputSz == 0 ? 0 : write(fds[1], input, inputSz);
    err = n == static_cast<ssize_t>(inputSz) ? 0 : (n < 0 ? errno : EWWRITE);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        (void)U_ProcessClean(&p); // the write's failure is the one to report
        return err;
    }
    p.stdinFd = fds[0];
    err = RunAndWait(&p, fileStdout, fileStderr, timeoutMs, exitStatus);
    close(fds[0]);
    return err;
}

int U_ProcessClean(U_Process* p) {
    if (p == nullptr) {
        return EWINVAL;
    }
    free(p->args);
    free(p->workDir);
    free(p->filepathStdout);
    free(p->filepathStderr);
    *p = U_Process{};
    return 0;
}

// ---- existing processes ---------------------------------------------------------------------

int U_ProcessOpenFromPid(U_Process* p, int pid) {
    if (p == nullptr || pid <= 0) {
        return EWINVAL;
    }
    *p = U_Process{};
    p->pid = pid;
    return 0;
}

int U_ProcessOpenFromPidFile(U_Process* p, const char* path) {
    if (p == nullptr) {
        return EWINVAL;
    }
    int err = 0;
    FILE* f = U_fOpen(path, U_FOPEN_READ, &err);
    if (f == nullptr) {
        return err;
    }
    char word[32];
    err = U_fReadNextSubstring(f, word, sizeof word);
    fclose(f);
    if (err != 0) {
        return EWINVAL;
    }
    char* end = nullptr;
    errno = 0;
    long pid = strtol(word, &end, 10);
    if (end == word || errno != 0 || pid <= 0 || pid > INT_MAX) {
        return EWINVAL;
    }
    return U_ProcessOpenFromPid(p, static_cast<int>(pid));
}

int U_ProcessSignal(const U_Process* p, int signal) {
    if (p == nullptr || p->pid <= 0) {
        return EWINVAL;
    }
    // A collected child's pid may already belong to another process.
    if (IsEnded(p)) {
        return ESRCH;
    }
    return kill(p->pid, signal) == 0 ? 0 : errno;
}

int U_ProcessTerminate(const U_Process* p, bool force) {
    return U_ProcessSignal(p, force ? SIGKILL : SIGTERM);
}

bool U_ProcessIsRunning(const U_Process* p) {
    return p != nullptr && p->pid > 0 && !IsEnded(p) && kill(p->pid, 0) == 0;
}

int U_ProcessGetPid(const U_Process* p) {
    U_ASSERT(p != NULL);
    return p != nullptr ? p->pid : 0;
}

int U_ProcessGetNameByPid(int pid, char* buf, size_t bufSz) {
    if (pid <= 0 || buf == nullptr || bufSz == 0) {
        return EWINVAL;
    }
    buf[0] = '\0';
    char first[kCmdlineSize];
    int err = ReadFirstArg(pid, first, sizeof first);
    if (err != 0) {
        return err;
    }
    if (strchr(first, ' ') != nullptr || strcmp(first, "/bin/sh") == 0) {
        return ReadStat(pid, buf, bufSz, nullptr);
    }
    return U_StrCopy(buf, bufSz, first);
}

int U_ProcessGetPidsByName(const char* name, int* pids, size_t capacity, size_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (IsEmpty(name) || pids == nullptr || capacity == 0) {
        return EWINVAL;
    }
    for (size_t i = 0; i < capacity; ++i) {
        pids[i] = -1;
    }
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return errno;
    }
    bool wholePath = strchr(name, '/') != nullptr;
    bool ownSessionOnly = U_IsSandboxRoot();
    int ownSession = static_cast<int>(getsid(0));
    size_t found = 0;
    int ret = 0;
    while (struct dirent* entry = readdir(dir)) {
        int pid = PidOfEntry(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        int session = 0;
        if (ownSessionOnly && (ReadStat(pid, nullptr, 0, &session) != 0 || session != ownSession)) {
            continue;
        }
        if (!MatchesName(pid, name, wholePath)) {
            continue;
        }
        if (found == capacity) {
            ret = EWBUF2SHORT;
            break;
        }
        pids[found++] = pid;
    }
    closedir(dir);
    if (count != nullptr) {
        *count = found;
    }
    return ret;
}

int U_ProcessSignalAll(const char* name, int signal, size_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    int* pids = static_cast<int*>(malloc(kSignalAllMax * sizeof(int)));
    if (pids == nullptr) {
        return ENOMEM;
    }
    size_t found = 0;
    int err = U_ProcessGetPidsByName(name, pids, kSignalAllMax, &found);
    size_t sent = 0;
    if (err == 0) {
        for (size_t i = 0; i < found; ++i) {
            sent += kill(pids[i], signal) == 0 ? 1 : 0;
        }
    }
    free(pids);
    if (count != nullptr) {
        *count = sent;
    }
    return err;
}

int U_ProcessTerminateAll(const char* name, bool force, size_t* count) {
    return U_ProcessSignalAll(name, force ? SIGKILL : SIGTERM, count);
}
