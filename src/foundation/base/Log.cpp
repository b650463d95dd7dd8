/*
 * Filters each log line by its module's level mask and hands the unformatted text and arguments to
 * that module's sink. The variadic entry points pack their arguments into a va_list and end in
 * U_VLogEx, the one place where mask and sinks are consulted; the syslog calls are the same path
 * fixed to module 0. Masks and sinks live in three atomic tables indexed by module, which the
 * setters change and U_VLogEx reads on the calling thread.
 */
#include "foundation/base/Log.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

// Any thread logs while another may change the tables: an entry is read and written whole, so a
// logging thread sees the old sink or level or the new one. Relaxed order only: what a sink uses
// is set up before the threads that log through it start.
std::atomic<int> s_maxLogLevels[U_LOG_MODULE_COUNT] = {65535};
// Only the first element is given a value, so module 0 starts with the printf sink. Modules 1 to
// 31 start with null and stay silent until a sink is set.
std::atomic<U_LogFunc> s_logImpls[U_LOG_MODULE_COUNT] = {U_LogWrapperPrintf};
std::atomic<U_LogFunc2> s_logImpls2[U_LOG_MODULE_COUNT] = {};

} // namespace

// The module test must come first, since it guards the table index. With a mask of 4, level 4
// passes (4 < 4 is false) and level 5 is dropped.
void U_VLogEx(unsigned module, int level, unsigned flags, const char* format, va_list args) {
    if (module >= U_LOG_MODULE_COUNT || s_maxLogLevels[module].load(std::memory_order_relaxed) < level ||
        format == nullptr)
        return;
    // The return matters: a sink that has walked args leaves it unusable for a second one, so a
    // line goes to one sink at most.
    if (U_LogFunc2 sink2 = s_logImpls2[module].load(std::memory_order_relaxed)) {
        sink2(module, level, flags, format, args);
        return;
    }
    // One load serves both the null test and the call, so a sink cleared by another thread in
    // between cannot turn into a null call.
    if (U_LogFunc sink = s_logImpls[module].load(std::memory_order_relaxed))
        sink(level, flags, format, args);
}

void U_LogEx(unsigned module, int level, unsigned flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    U_VLogEx(module, level, flags, format, args);
    va_end(args);
}

// C++ cannot pass "..." on to another variadic function, so each generated function opens and
// closes its own va_list. Flags are 0, so the sink is not asked for a newline.
#define U_DEFINE_LEVEL_LOG(name, lvl)                                                                                  \
    void name(unsigned module, const char* format, ...) {                                                              \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        U_VLogEx(module, lvl, 0, format, args);                                                                        \
        va_end(args);                                                                                                  \
    }

#define U_DEFINE_LEVEL_SYSLOG(name, lvl)                                                                               \
    void name(const char* format, ...) {                                                                               \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        U_VLogEx(0, lvl, 0, format, args);                                                                             \
        va_end(args);                                                                                                  \
    }

void U_Log(unsigned module, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    U_VLogEx(module, level, 0, format, args);
    va_end(args);
}

U_DEFINE_LEVEL_LOG(U_LogAlert, U_LOG_ALERT)
U_DEFINE_LEVEL_LOG(U_LogErr, U_LOG_ERR)
U_DEFINE_LEVEL_LOG(U_LogWarning, U_LOG_WARNING)
U_DEFINE_LEVEL_LOG(U_LogNotice, U_LOG_NOTICE)
U_DEFINE_LEVEL_LOG(U_LogInfo, U_LOG_INFO)
U_DEFINE_LEVEL_LOG(U_LogDebug, U_LOG_DEBUG)

void U_VSyslog(int level, const char* format, va_list args) {
    U_VLogEx(0, level, 0, format, args);
}

void U_Syslog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    U_VLogEx(0, level, 0, format, args);
    va_end(args);
}

U_DEFINE_LEVEL_SYSLOG(U_SyslogAlert, U_LOG_ALERT)
U_DEFINE_LEVEL_SYSLOG(U_SyslogErr, U_LOG_ERR)
U_DEFINE_LEVEL_SYSLOG(U_SyslogWarning, U_LOG_WARNING)
U_DEFINE_LEVEL_SYSLOG(U_SyslogNotice, U_LOG_NOTICE)
U_DEFINE_LEVEL_SYSLOG(U_SyslogInfo, U_LOG_INFO)
U_DEFINE_LEVEL_SYSLOG(U_SyslogDebug, U_LOG_DEBUG)

int U_LogSetMaskUpTo(unsigned module, int level) {
    if (module >= U_LOG_MODULE_COUNT)
        return EWINVAL;
    // The level is stored unchecked; a mask of -1 silences levels 0 and above.
    s_maxLogLevels[module].store(level, std::memory_order_relaxed);
    return 0;
}

int U_LogGetMaxLevel(unsigned module) {
    return module < U_LOG_MODULE_COUNT ? s_maxLogLevels[module].load(std::memory_order_relaxed) : -1;
}

int U_LogSetFunction(unsigned module, U_LogFunc sink) {
    if (module >= U_LOG_MODULE_COUNT)
        return EWINVAL;
    s_logImpls[module].store(sink, std::memory_order_relaxed);
    return 0;
}

int U_LogSetFunction2(unsigned module, U_LogFunc2 sink) {
    if (module >= U_LOG_MODULE_COUNT)
        return EWINVAL;
    // Null is accepted and hands the module back to its plain sink.
    s_logImpls2[module].store(sink, std::memory_order_relaxed);
    return 0;
}

int U_SyslogSetMaskUpTo(int level) {
    return U_LogSetMaskUpTo(0, level);
}

int U_SyslogSetFunction(U_LogFunc sink) {
    return U_LogSetFunction(0, sink);
}

void U_LogWrapperPrintf(int /*level*/, unsigned flags, const char* format, va_list args) {
    vfprintf(stdout, format, args);
    if (flags & U_LOG_FLAG_NEWLINE)
        fputc('\n', stdout);
    // Pushes the line out at once, even when stdout is a pipe or file that stdio would buffer.
    fflush(stdout);
}

void U_LogWrapperTimestampPrintf(int level, unsigned flags, const char* format, va_list args) {
    if (!(flags & U_LOG_FLAG_NO_TIMESTAMP)) {
        struct timespec now = {};
        int ret = U_GetSystemClock(&now);
        U_ASSERT(ret == 0);
        // Nanoseconds become milliseconds padded to three digits: 12 s and 5000000 ns print as
        // "[12.005] ".
        fprintf(stdout, "[%u.%.3u] ", static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_nsec / 1000000));
    }
    U_LogWrapperPrintf(level, flags, format, args);
}
