// How tolm_bench_app ends when it is stopped before its end: by SIGTERM (a time limit, a
// supervisor), SIGINT (Ctrl-C), SIGHUP (its terminal gone) or its parent ending (the kernel then
// sends it SIGTERM). Its boards run for minutes, each a tree of processes (run-board, tolmd, tee,
// the simulator, the FTP server, the broker, a bare loop beside them) in a folder of its own: a
// stopped run leaves none of them behind, and keeps every line it printed.
//
// From before main, stdout is line-buffered (each line is out once printed, whatever stdout is),
// and those signals are blocked in every thread and taken by a thread of their own. On one it
// closes the stop gate for good, so that the benchmarks start no process, remove nothing and print
// no figure from then on (a figure taken while the stop ends the processes would be wrong), ends
// every process descended from the program (SIGTERM, then SIGKILL to those still there after a
// limit), removes every folder of the program's prefix from the temporary folder, and ends the
// program by the same signal. A benchmark that fails because its processes were ended (an
// uncaught exception) waits for that end instead of aborting. A signal the program was started
// with ignored (nohup's SIGHUP, the SIGINT of a shell's background command) stays ignored. SIGPIPE
// stays blocked: a reader of the output gone makes a write fail, not the program end half-way
// through its stop.
#pragma once

#include <mutex>
#include <string>

#include <sys/types.h>

namespace tolmbench {

// One object, at namespace scope of the benchmark file: sets the above up before main runs.
class StopOnSignal {
public:
    StopOnSignal();
    // At the normal end of the program: the stop gate is closed, so that a signal arriving while
    // the program ends does not start a stop half-way through it.
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
};

// Held while a child process is started or stopped, and while a figure is printed: once a stop has
// begun, taking it blocks until the program ends.
std::mutex& StopGate();

// The name prefix of the program's folders in the temporary folder ("tolm-bench-app-<pid>-").
std::string FolderPrefix();

// In a child process just forked, before it runs or executes anything: the signals blocked in the
// program unblocked, and SIGTERM asked for when `parent` ends (or at once, if it has already).
// Async-signal-safe.
void BecomeChild(pid_t parent);

} // namespace tolmbench
