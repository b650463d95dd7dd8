#include "foundation/base/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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
// The child is started without a copy of this process (see StartSharingMemory): it runs in this
// process's memory, on a stack of its own, while the starting thread waits for it to reach the
// program or to end and the other threads go on. Everything it needs is prepared before it exists;
// it writes nothing but its own stack (and the errno of the waiting thread), touches no heap, calls
// only async-signal-safe functions, never returns from ChildEntry, and runs none of this process's
// signal handlers: it is born with every signal blocked and gives each signal that has a handler
// its default action before unblocking them. Under ThreadSanitizer, whose interceptors would run in
// the child on the waiting thread's own records, it is a copy made by fork, as is the second try of
// a start whose redirection file would make the child wait (kOpenWouldWait).

#if defined(__SANITIZE_THREAD__)
#define TOLM_PROCESS_START_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLM_PROCESS_START_BY_FORK 1
#endif
#endif
#ifdef TOLM_PROCESS_START_BY_FORK
constexpr bool kStartSharingMemory = false;
#else
constexpr bool kStartSharingMemory = true;
#endif

// The child's code runs on a stack AddressSanitizer does not know and never returns: it is left
// uninstrumented, so that it poisons no shadow memory of this process for frames that never end.
#define TOLM_CHILD_CODE __attribute__((no_sanitize("address")))

// The child's stack: its few frames and the libc calls it makes need a few KiB.
constexpr size_t kChildStackSize = 64 * 1024;

// Reported by a child that shares this process's memory when opening a redirection file would
// wait (a FIFO without a reader, a file under a lease): the start is made again with fork, whose
// child waits for as long as it takes while this thread goes on.
constexpr int kOpenWouldWait = -1;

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
    int inFd;          // above 2: becomes the standard input
    int reportFd;      // write end of the close-on-exec pipe that carries a failure's errno
    int maxFd;         // the descriptor table's size, for kernels without close_range
    bool sharesMemory; // started by StartSharingMemory: an open of a redirection file must not wait
    pid_t endWith;     // not 0: this process's pid, whose starting thread's end kills the child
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

[[noreturn]] TOLM_CHILD_CODE void ChildFail(int reportFd, int e) {
    if (write(reportFd, &e, sizeof e) < 0) {
        // Nothing more can be said: the exit status carries the error.
    }
    _exit(e & 0xFF);
}

TOLM_CHILD_CODE void CloseDescriptorsAbove2(int keep, int maxFd) {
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

// Every signal that this process catches gets its default action, SIGPIPE even where this process
// ignores it; the others keep being ignored, as the program will find them.
TOLM_CHILD_CODE void DefaultSignalActions(const struct sigaction& defaultAction) {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        bool caught =
            sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL;
        if (caught || sig == SIGPIPE) {
            sigaction(sig, &defaultAction, nullptr);
        }
    }
}

TOLM_CHILD_CODE int RedirectStream(const Redirection& r, int target, bool mustNotWait) {
    if (r.path == nullptr) {
        return 0;
    }
    int fd = open(r.path, r.openFlags | (mustNotWait ? O_NONBLOCK : 0), kRedirectionMode);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader; EWOULDBLOCK: a lease another process holds.
        return mustNotWait && (errno == ENXIO || errno == EWOULDBLOCK) ? kOpenWouldWait : errno;
    }
    // The program gets the stream as a plain open would have made it: F_SETFL takes only the status
    // flags of openFlags (O_APPEND) and so drops O_NONBLOCK.
    int ret = mustNotWait && fcntl(fd, F_SETFL, r.openFlags) != 0 ? errno : 0;
    if (ret == 0 && fd != target) {
        ret = dup2(fd, target) < 0 ? errno : 0;
    }
    if (ret != 0 || fd != target) {
        close(fd);
    }
    return ret;
}

[[noreturn]] TOLM_CHILD_CODE void RunChild(const ChildPlan& c) {
    // A group of its own: a Ctrl-C at the terminal, or any signal to this process's group, is
    // meant for this process, which stops its board programs itself, in its own order.
    if (setpgid(0, 0) != 0) {
        ChildFail(c.reportFd, errno);
    }
    // Asked before looking at the parent: a parent gone in between shows as a new parent.
    if (c.endWith != 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        ChildFail(c.reportFd, errno);
    }
    if (c.endWith != 0 && getppid() != c.endWith) {
        ChildFail(c.reportFd, ESRCH);
    }
    // Before the descriptors above 2 go, the input among them.
    if (c.inFd > 2 && dup2(c.inFd, STDIN_FILENO) < 0) {
        ChildFail(c.reportFd, errno);
    }
    CloseDescriptorsAbove2(c.reportFd, c.maxFd);
    DefaultSignalActions(c.defaultAction);
    sigprocmask(SIG_SETMASK, &c.noSignals, nullptr);
    umask(022);
    if (c.workDir != nullptr && chdir(c.workDir) != 0) {
        ChildFail(c.reportFd, errno);
    }
    int e = RedirectStream(c.out, STDOUT_FILENO, c.sharesMemory);
    if (e == 0) {
        e = RedirectStream(c.err, STDERR_FILENO, c.sharesMemory);
    }
    if (e != 0) {
        ChildFail(c.reportFd, e);
    }
    execve(c.program, c.argv, c.envp);
    ChildFail(c.reportFd, errno);
}

TOLM_CHILD_CODE int ChildEntry(void* plan) {
    RunChild(*static_cast<const ChildPlan*>(plan));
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

// The child in this process's memory, as a C library's spawn makes it: no page table is copied and
// no page of this process is write-protected for copy-on-write, a cost that grows with the
// process's memory and is paid again in a fault at the next write of each page. The calling
// thread is suspended until the child runs the program or ends (CLONE_VFORK), and cannot be
// cancelled meanwhile. The pid, or -1 with errno.
pid_t StartSharingMemory(ChildPlan* plan) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = kChildStackSize + page;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    // The lowest page is a guard: a child running past its stack faults instead of writing over
    // whatever this process keeps below it.
    if (mprotect(stack, page, PROT_NONE) != 0) {
        int e = errno;
        munmap(stack, size);
        errno = e;
        return -1;
    }
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pid_t pid = clone(ChildEntry, static_cast<char*>(stack) + size, CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
    int e = errno; // meaningful on failure only: the child may have left its own in errno
    pthread_setcancelstate(cancelState, nullptr);
    munmap(stack, size);
    errno = e;
    return pid;
}

pid_t StartByFork(const ChildPlan& plan) {
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(plan);
    }
    return pid;
}

// Starts the child of the plan with a fresh report pipe and reads its report: 0 with the pid and
// the child's report (0 once the program runs, its errno, or kOpenWouldWait); errno when the pipe
// or the child cannot be made.
int Launch(ChildPlan* plan, pid_t* pid, int* childErr) {
    int report[2];
    int err = MakeReportPipe(report);
    if (err != 0) {
        return err;
    }
    plan->reportFd = report[1];
    // The child is born with every signal blocked, and unblocks them once none of them can run a
    // handler of this process's any more (DefaultSignalActions).
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    *pid = plan->sharesMemory ? StartSharingMemory(plan) : StartByFork(*plan);
    err = *pid < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    if (err == 0) {
        *childErr = ReadChildReport(report[0]);
    }
    close(report[0]);
    return err;
}

// Collects a child that has ended or is ending.
void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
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
    plan.sharesMemory = kStartSharingMemory;
    plan.endWith = (p->flags & U_PROCESS_END_WITH_PARENT) != 0 ? getpid() : 0;
    pid_t pid = 0;
    int childErr = 0;
    err = Launch(&plan, &pid, &childErr);
    if (err == 0 && childErr == kOpenWouldWait) {
        // That child has ended; a copy of this process waits at the file instead of this thread.
        Reap(pid);
        plan.sharesMemory = false;
        childErr = 0;
        err = Launch(&plan, &pid, &childErr);
    }
    free(plan.argv);
    free(ownEnvp);
    if (err != 0) {
        return err;
    }
    p->pid = pid;
    p->exitStatus = 0;
    __atomic_store_n(&p->ended, 0, __ATOMIC_RELEASE);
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
