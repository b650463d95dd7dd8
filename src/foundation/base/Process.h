// Running the board's command-line programs and watching processes.
//
// A program is started from an argument vector, never through a shell: the first argument is the
// program's path, used without a search of PATH. An absolute program path is a board path (it gets
// the board root in front, see BoardRoot.h), so that under a sandbox root "/sbin/ip" runs
// "<root>/sbin/ip"; argv[0] stays the path as given. A relative path is taken from the child's
// working directory. So are the redirection files: an absolute one is a board path, a relative one
// is opened in the child's working directory. The working directory itself is used as given.
//
// A redirection file is created with mode 0600 (the output of a board program may hold what
// only this process should read) and never opened through a symbolic link at its name, so that a
// link planted there cannot make the program write over another file.
//
// The child leads a process group of its own, so that a signal to this process's group (a Ctrl-C
// at the terminal) does not reach it: this process stops its children itself. It closes every
// descriptor above 2, gives SIGPIPE and every signal this process catches their default action
// (a signal that reaches the child before its program runs acts as it would on the program),
// unblocks all signals, sets the file-creation mask to 022, changes to the working directory,
// redirects its output and runs the program. A failure of any of these steps ends the child with
// the error number as its exit status (2 for a missing program, ELOOP for a link at a redirection
// file); the parent logs it on module 0 at debug level.
//
// A start does not copy this process: the child runs in its memory until the program replaces it,
// while the starting thread waits for that, so that no page of this process becomes copy-on-write.
// A redirection file whose open would wait (a FIFO without a reader) is opened by a copy of the
// process instead, which waits as long as it takes; the start stops waiting for such a child's
// report after 2 s, as for any child slow to reach its program.
//
// Time limits are those of IOGeneric.h: milliseconds, U_INFINITE_TIMEOUT for no limit, 0 for one
// look; values above U_MAX_TIMEOUT other than U_INFINITE_TIMEOUT are refused with EWINVAL.
//
// Records are not locked: one thread drives a record. Several threads may wait for the same child;
// the one that collects it stores the exit status for the others.
#pragma once

#include "foundation/base/IOGeneric.h"

#include <cstddef>
#include <cstdint>

// Redirection flags. A stream without a flag that applies (or whose file is not set) is inherited.
constexpr uint32_t U_PROCESS_APPEND_STDOUT = 0x04000000;   // stdout appended to filepathStdout
constexpr uint32_t U_PROCESS_APPEND_STDERR = 0x08000000;   // stderr appended to filepathStderr
constexpr uint32_t U_PROCESS_REDIRECT_STDOUT = 0x10000000; // filepathStdout truncated, then appended
constexpr uint32_t U_PROCESS_REDIRECT_STDERR = 0x20000000; // filepathStderr truncated, then appended
constexpr uint32_t U_PROCESS_STDOUT_TO_NULL = 0x40000000;  // "/dev/null"; wins over the stdout file flags
constexpr uint32_t U_PROCESS_STDERR_TO_NULL = 0x80000000;  // "/dev/null"; wins over the stderr file flags
// The child's environment with "TZ=UTC0" in place of any TZ of this process's, so that a program
// that prints times prints them in UTC, which a reader turns back into a time without the
// ambiguity of a local hour repeated at a change of the offset.
constexpr uint32_t U_PROCESS_ENV_UTC = 0x02000000;
// The child is killed (SIGKILL) when the thread that started it ends, this process's end by any
// signal included, so that a program that works only for this process (an unpacking of a package
// in "/tmp") never runs on without it. For a child that its starting thread waits for; never for
// one meant to outlive the thread or the process (a daemon, the board's reboot).
constexpr uint32_t U_PROCESS_END_WITH_PARENT = 0x01000000;

// Most arguments of one program, its path included.
constexpr unsigned U_PROCESS_MAX_ARGS = 255;

// The process record, owned by the caller and zeroed by the init functions.
struct U_Process {
    uint8_t argc;         // arguments, the program path included
    char* args;           // owned: the arguments one after the other, each ended by a NUL
    char* workDir;        // owned, may be null: the child's working directory
    uint32_t flags;       // redirection flags and U_PROCESS_ENV_UTC
    int pid;              // 0 while not started
    uint8_t ended;        // set once the exit status has been collected
    int exitStatus;       // 0 to 255, or -1 when the child was ended by a signal
    char* filepathStdout; // owned, may be null
    char* filepathStderr; // owned, may be null
    int stdinFd;          // not owned: above 2, read by the child as its standard input; otherwise inherited
};

// ---- preparing and running ------------------------------------------------------------------

// Zeroes the record and copies the arguments and the working directory (may be null) into it.
// 0; EWINVAL for a null record or array, a zero count or an empty or null argument; EWRANGE for more
// than 255 arguments; EWNOMEM when an allocation fails (nothing kept).
[[nodiscard]] int U_ProcessInitEx(U_Process* p, unsigned argc, const char* const* argv, const char* workDir,
                                  uint32_t flags);

// As U_ProcessInitEx with the arguments of a command line split at every blank: each blank ends a
// word, so two blanks in a row make an empty argument; there is no quoting and no shell. EWRANGE
// when that makes more than 255 arguments; EWINVAL for a null record or a null or empty line; EWNOMEM.
[[nodiscard]] int U_ProcessInitFromCmdLineEx(U_Process* p, const char* cmdLine, const char* workDir, uint32_t flags);

// Stores a copy of the path as filepathStdout / filepathStderr, replacing an earlier one. 0; EWINVAL
// for a null record or a null or empty path; EWSTATE once started; EWNOMEM when the copy fails.
[[nodiscard]] int U_ProcessSetRedirectionStdout(U_Process* p, const char* path);
[[nodiscard]] int U_ProcessSetRedirectionStderr(U_Process* p, const char* path);

// Starts the program. 0 once the child exists (its own failures show as its exit status); EWINVAL
// for a null record, a zero count or no arguments; EWALREADY when the record holds a pid; EWBUF2SHORT when
// the board path of the program or of a redirection file does not fit; EWNOMEM; errno when the child
// cannot be made.
[[nodiscard]] int U_ProcessStart(U_Process* p);

// Waits for the end of a started child. True with status 0 and the exit status once it has ended;
// false with EWTIMEDOUT when it still runs after the limit (polled every 100 ms), EWINVAL for a null
// record, a record without pid or an invalid limit, EWSTATE when the child only stopped, errno when
// waiting fails (ECHILD for a process that is not a child). exitStatus and err may be null.
bool U_ProcessWaitEx(U_Process* p, uint32_t timeoutMs, int* exitStatus, int* err);

// Init, set the redirection files (a null or empty path sets none; the caller passes the matching
// flags), start, wait, clean. Without a limit (the default) the wait lasts as long as the program
// runs: an archive of a large file or a firmware script takes the time it needs. A caller that
// gives a limit has a child still running at it killed and collected, and gets EWTIMEDOUT with
// the exit status -1. The first failing status otherwise; the program's exit status goes to
// exitStatus (may be null).
[[nodiscard]] int U_ProcessRunAndWaitEx(unsigned argc, const char* const* argv, const char* workDir, uint32_t flags,
                                        int* exitStatus, const char* fileStdout, const char* fileStderr,
                                        uint32_t timeoutMs = U_INFINITE_TIMEOUT);
// The same from a command line split as U_ProcessInitFromCmdLineEx does.
[[nodiscard]] int U_ProcessRunAndWaitFromCmdLineEx(const char* cmdLine, const char* workDir, uint32_t flags,
                                                   int* exitStatus, const char* fileStdout, const char* fileStderr,
                                                   uint32_t timeoutMs = U_INFINITE_TIMEOUT);

// The most bytes U_ProcessRunWithInputAndWaitEx hands to a program: what an empty pipe takes at
// once, so that the input is written in full before the program starts and can never block.
constexpr size_t U_PROCESS_MAX_INPUT = 4096;

// As U_ProcessRunAndWaitEx, with `input` (inputSz bytes, null only with a size of 0) given to the
// program on its standard input through a pipe, after which the program reads end of file. The
// input goes through no file and no command line, so a secret can be handed over this way.
// EWINVAL also for a null input with a size; EWBUF2SHORT for an input above U_PROCESS_MAX_INPUT
// (nothing runs); errno when the pipe cannot be made.
[[nodiscard]] int U_ProcessRunWithInputAndWaitEx(unsigned argc, const char* const* argv, const char* workDir,
                                                 uint32_t flags, const void* input, size_t inputSz, int* exitStatus,
                                                 const char* fileStdout, const char* fileStderr,
                                                 uint32_t timeoutMs = U_INFINITE_TIMEOUT);

// Frees every copy the record holds and zeroes it; the process itself is not touched (a child
// never waited for stays a zombie). EWINVAL for a null record.
[[nodiscard]] int U_ProcessClean(U_Process* p);

// ---- existing processes ---------------------------------------------------------------------

// Zeroes the record and stores the pid of a process that is not a child: it can be signalled and
// tested, not waited for. EWINVAL for a null record or a pid of 0 or less.
[[nodiscard]] int U_ProcessOpenFromPid(U_Process* p, int pid);
// Reads a decimal pid from the file and attaches to it. errno when the file cannot be opened;
// EWINVAL when it holds no positive number.
[[nodiscard]] int U_ProcessOpenFromPidFile(U_Process* p, const char* path);

// kill. 0; EWINVAL when the record has no positive pid; errno on failure.
[[nodiscard]] int U_ProcessSignal(const U_Process* p, int signal);
// SIGKILL when forced, SIGTERM otherwise.
[[nodiscard]] int U_ProcessTerminate(const U_Process* p, bool force);
// True when the pid is positive and kill with signal 0 succeeds (a child that has ended but was
// not waited for still counts).
bool U_ProcessIsRunning(const U_Process* p);
int U_ProcessGetPid(const U_Process* p);

// The program name of a process: the first argument of its command line, or the kernel's short
// command name when that argument holds a blank or is "/bin/sh" (a script run by the shell). 0;
// EWINVAL for a pid of 0 or less, a null buffer or a zero size; EWNOTINIT when the process does not
// exist; EWNOTAUTHORIZED when its command line is empty; EWBUF2SHORT when cut; the read's status otherwise.
[[nodiscard]] int U_ProcessGetNameByPid(int pid, char* buf, size_t bufSz);

// Fills pids (first set to all -1) with the pids of the processes of that name, in the order of
// /proc. A name holding "/" is compared with the first argument of the command line, any other
// with the last path element of U_ProcessGetNameByPid. Processes whose name cannot be read are
// skipped. Under a sandbox root only processes of the caller's own session are seen, so that a
// sandboxed run never reaches the host's daemons. 0; EWBUF2SHORT when more match than the capacity (the
// array holds the first ones); errno when /proc cannot be read; EWINVAL for a null or empty name,
// a null array or a zero capacity. count (may be null) gets the number of pids stored.
[[nodiscard]] int U_ProcessGetPidsByName(const char* name, int* pids, size_t capacity, size_t* count);

// Looks up at most 256 processes by name and sends the signal to each; count (may be null) gets
// the number of successful sends. The lookup's status: with more than 256 matches (EWBUF2SHORT) nothing
// is signalled; ENOMEM when the pid buffer cannot be allocated.
[[nodiscard]] int U_ProcessSignalAll(const char* name, int signal, size_t* count);
// SIGKILL when forced, SIGTERM otherwise.
[[nodiscard]] int U_ProcessTerminateAll(const char* name, bool force, size_t* count);
