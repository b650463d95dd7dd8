// The assertion facility of every layer: a broken precondition is reported and the code goes on.
//
// An assertion never stops the process, never throws and never changes the status of the
// operation. Its message goes to the process-wide sink g_assertImpl, then U_debugbreak is called.
// The sink is read without a lock by every thread: set it once, before threads start.
#pragma once

using U_AssertFunc = void (*)(const char* format, ...);

// Process-wide sink of assertion messages; initially U_SyslogErr (log module 0, which prints on
// standard output until a sink is installed for it).
extern U_AssertFunc g_assertImpl;

// Called after every failed assertion; an empty place for a debugger breakpoint.
void U_debugbreak();

// Condition form: reports the expression's text, the function, the file and the line when false.
#define U_ASSERT(expr)                                                                                                 \
    do {                                                                                                               \
        if (!(expr)) {                                                                                                 \
            g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", #expr, __func__, __FILE__, __LINE__);            \
            U_debugbreak();                                                                                            \
        }                                                                                                              \
    } while (0)

// Message form, for a failure the code detects itself: U_ASSERT_MSG("Open failed %d", err).
#define U_ASSERT_MSG(fmt, ...)                                                                                         \
    do {                                                                                                               \
        g_assertImpl("***** [ASSERT] " fmt " in %s (%s, %d)\n" __VA_OPT__(, ) __VA_ARGS__, __func__, __FILE__,         \
                     __LINE__);                                                                                        \
        U_debugbreak();                                                                                                \
    } while (0)

// The unconditional assertion of a branch that must not be reached.
#define U_ASSERT_FALSE()                                                                                               \
    do {                                                                                                               \
        g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", "FALSE", __func__, __FILE__, __LINE__);              \
        U_debugbreak();                                                                                                \
    } while (0)
