// What every target has from its start (FuzzQuiet.cpp, linked into each one): an assertion the
// input reaches ends the run as a finding, but for the trace file's on a fuzzing host and the few
// a target allows, each named by its function and file with the reason beside it. What a target
// may add at every input: the notes of log module 0 dropped.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolmfuzz {

// An assertion a target lets pass, by the function and the source file (its name alone) the
// message names: one the product makes on purpose as its report of an input it refuses, or one
// about the fuzzing host rather than the input. Each target says why for each of its own; a whole
// file is never allowed (a function of null ends the target at once).
struct Allowed {
    const char* function;
    const char* file;
};

// The trace file's folder is the board's, absent on a fuzzing host: the logger's report that it
// cannot open it says nothing of the input.
inline constexpr Allowed kTraceFileAbsent{"OpenCurrent", "Logger.cpp"};

inline constexpr size_t kMostAllowed = 16;

// Written by the installation at start and by the first Quieten with a list, before any thread of
// the target starts; read by them all.
struct AssertPolicy {
    Allowed allowed[kMostAllowed]{};
    size_t count = 0;
    bool set = false;           // the sink is installed
    bool listed = false;        // the target's own list is taken
    std::atomic<int> passed{0}; // allowed assertions met since the last Quieten
};

inline AssertPolicy& Policy() {
    static AssertPolicy policy;
    return policy;
}

// True when the message ends "in <function> (<path ending in file>, <line>)".
inline bool Names(const std::string_view message, const Allowed& allowed) {
    const size_t open = message.rfind(" (");
    if (open == std::string_view::npos)
        return false;
    const std::string_view where = message.substr(open + 2);
    const size_t comma = where.rfind(", ");
    if (comma == std::string_view::npos)
        return false;
    const std::string_view path = where.substr(0, comma);
    const std::string_view file = allowed.file;
    if (path.size() < file.size() || path.substr(path.size() - file.size()) != file ||
        (path.size() > file.size() && path[path.size() - file.size() - 1] != '/'))
        return false;
    const std::string function = std::string(" in ") + allowed.function;
    const std::string_view before = message.substr(0, open);
    return before.size() >= function.size() && before.substr(before.size() - function.size()) == function;
}

// The sink: an assertion the target does not allow is a broken precondition the input reached,
// so it ends the run as a finding, its message on the standard error, as a sanitizer's report.
inline void AssertIsFinding(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    AssertPolicy& policy = Policy();
    for (size_t i = 0; i < policy.count; ++i) {
        if (Names(message, policy.allowed[i])) {
            policy.passed.fetch_add(1);
            return;
        }
    }
    std::fprintf(stderr, "assertion reached: %s\n", text);
    std::abort();
}

// Makes every assertion but the trace file's a finding. FuzzQuiet.cpp calls it for every target
// before its first input; calling it again changes nothing.
inline void InstallAssertSink() {
    AssertPolicy& policy = Policy();
    if (policy.set)
        return;
    policy.allowed[policy.count++] = kTraceFileAbsent;
    policy.set = true;
    g_assertImpl = AssertIsFinding;
}

// Adds the target's allowed assertions (the first call's list holds for the process) and drops the
// notes of log module 0 when `andLog`: refused inputs are the rule here and those notes are no
// faults. Cheap enough to call at every input.
inline void Quieten(bool andLog, std::initializer_list<Allowed> allowed = {}) {
    InstallAssertSink();
    AssertPolicy& policy = Policy();
    if (!policy.listed && allowed.size() != 0) {
        for (const Allowed& one : allowed) {
            if (policy.count == kMostAllowed || one.function == nullptr || one.file == nullptr)
                std::abort();
            policy.allowed[policy.count++] = one;
        }
        policy.listed = true;
    }
    policy.passed.store(0);
    if (andLog)
        (void)U_LogSetMaskUpTo(0, 0);
}

// The allowed assertions met since the last Quieten.
inline int AllowedAssertions() {
    return Policy().passed.load();
}

// The inverter drivers print trace lines on the standard output for every exchange they make, as
// the board's trace has them; a target makes an exchange of every input, so it would print
// without bound. Their lines are dropped (libFuzzer reports on the standard error, which stays).
// Once per process; cheap to call at every input.
inline void DropDriverTraces() {
    static const bool dropped = [] {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            std::abort();
        close(null);
        return true;
    }();
    (void)dropped;
}

} // namespace tolmfuzz
