// The CPU time of the process's threads that have ended, by kernel name: a thread that lived too
// short for anyone to see it in the task list is still counted, at its end, from its own CPU-time
// clock.
//
// A thread takes part once it has called U_ThreadCountCpuAtEnd (the thread-start helpers do it
// for every thread they start); when it ends, its CPU time since it began goes to the entry of the
// name it carries then. The table is bounded: past its last name, the threads of the names it
// could not hold go to one entry, "(other names)". Once a file is set (the process's start does
// it), the whole table is written to it, replaced atomically, then each time a counted thread
// ends: one line per name, "<name>\t<threads ended>\t<CPU nanoseconds>".
//
// All functions may be called from any thread; the table lives until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/Thread.h"

// Names the table holds apart; threads of further names are counted under kThreadCpuOtherNames.
constexpr size_t U_THREAD_CPU_NAMES = 64;
constexpr const char* kThreadCpuOtherNames = "(other names)";

struct U_ThreadEndedCpu {
    char name[U_THREAD_NAME_MAX + 1];
    uint64_t threads; // ended so far
    uint64_t cpuNs;   // their CPU time, summed
};

// Counts the calling thread's CPU time into the table when it ends. Calling it again in the same
// thread changes nothing.
void U_ThreadCountCpuAtEnd();

// The board path of the file that gets the table at each counted end; null or "" writes none
// (the default). The table is written to it at once, then at each counted end. 0; EWBUF2SHORT
// when the path, as a board path, is too long.
[[nodiscard]] int U_ThreadSetEndedCpuFile(const char* path);

// Copies up to `max` entries, in the order their names first ended, and returns how many the
// table holds (which may exceed `max`).
size_t U_ThreadGetEndedCpu(U_ThreadEndedCpu* out, size_t max);
