// Logging by module number and syslog-numbered level.
//
// Each of the 32 modules has a mask (a line passes when its level is <= the mask), an optional
// plain sink and an optional extended sink; the extended sink wins. The library formats
// nothing: the sink gets the format and the argument list. A line that does not pass costs one
// bounds test and one comparison.
#pragma once

#include <cstdarg>
#include <cstdint>

constexpr unsigned U_LOG_MODULE_COUNT = 32;

// Flags handed to the sinks.
constexpr unsigned U_LOG_FLAG_NEWLINE = 1;      // the sink appends a newline
constexpr unsigned U_LOG_FLAG_NO_TIMESTAMP = 2; // the time-stamping sink leaves its stamp out

constexpr int U_LOG_ALERT = 1;
constexpr int U_LOG_ERR = 3;
constexpr int U_LOG_WARNING = 4;
constexpr int U_LOG_NOTICE = 5;
constexpr int U_LOG_INFO = 6;
constexpr int U_LOG_DEBUG = 7;

using U_LogFunc = void (*)(int level, unsigned flags, const char* format, va_list args);
using U_LogFunc2 = void (*)(unsigned module, int level, unsigned flags, const char* format, va_list args);

#define U_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

void U_VLogEx(unsigned module, int level, unsigned flags, const char* format, va_list args);
void U_LogEx(unsigned module, int level, unsigned flags, const char* format, ...) U_PRINTF_LIKE(4, 5);
void U_Log(unsigned module, int level, const char* format, ...) U_PRINTF_LIKE(3, 4);
void U_LogAlert(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_LogErr(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_LogWarning(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_LogNotice(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_LogInfo(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_LogDebug(unsigned module, const char* format, ...) U_PRINTF_LIKE(2, 3);

// Module 0, the library's own system log.
void U_VSyslog(int level, const char* format, va_list args);
void U_Syslog(int level, const char* format, ...) U_PRINTF_LIKE(2, 3);
void U_SyslogAlert(const char* format, ...) U_PRINTF_LIKE(1, 2);
void U_SyslogErr(const char* format, ...) U_PRINTF_LIKE(1, 2);
void U_SyslogWarning(const char* format, ...) U_PRINTF_LIKE(1, 2);
void U_SyslogNotice(const char* format, ...) U_PRINTF_LIKE(1, 2);
void U_SyslogInfo(const char* format, ...) U_PRINTF_LIKE(1, 2);
void U_SyslogDebug(const char* format, ...) U_PRINTF_LIKE(1, 2);

// Setters: 0, or EWINVAL for a module above 31. Meant for start-up, before logging threads exist.
[[nodiscard]] int U_LogSetMaskUpTo(unsigned module, int level);
int U_LogGetMaxLevel(unsigned module); // -1 for a module above 31
[[nodiscard]] int U_LogSetFunction(unsigned module, U_LogFunc sink);
[[nodiscard]] int U_LogSetFunction2(unsigned module, U_LogFunc2 sink);
[[nodiscard]] int U_SyslogSetMaskUpTo(int level);
[[nodiscard]] int U_SyslogSetFunction(U_LogFunc sink);

// Ready-made plain sinks onto standard output.
void U_LogWrapperPrintf(int level, unsigned flags, const char* format, va_list args);
void U_LogWrapperTimestampPrintf(int level, unsigned flags, const char* format, va_list args);
