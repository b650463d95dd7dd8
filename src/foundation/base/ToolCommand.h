// A command of a board tool as an argument vector: the shared way the network functions run
// "/sbin/ip", iptables, sysctl and ping without a shell.
#pragma once

#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The longest command line a board tool takes, arguments joined by blanks.
constexpr size_t U_TOOL_COMMAND_MAX = 255;

// The time limit of a board tool (ip, iptables, sysctl, ping): one still running after it is
// killed and the run reports 30027, so that a hung tool cannot hold the network functions.
constexpr uint32_t U_TOOL_RUN_TIMEOUT = 120000;

// One command of a board tool, built as an argument vector in a fixed buffer: each value is one
// argument whatever it holds, and the length of the command written as one line (arguments
// joined by blanks) is kept to the tool's limit.
class U_ToolCommand {
public:
    U_ToolCommand(const char* program, size_t maxLineLen) : m_maxLineLen(maxLineLen) { Add(program); }

    void Add(const char* arg) {
        size_t n = strlen(arg);
        m_lineLen += (m_argc != 0 ? 1 : 0) + n;
        if (m_lineLen > m_maxLineLen || m_argc == kMaxArgs || m_used + n + 1 > sizeof m_buf) {
            m_overflow = true;
            return;
        }
        memcpy(m_buf + m_used, arg, n + 1);
        m_argv[m_argc++] = m_buf + m_used;
        m_used += n + 1;
    }

    void Addf(const char* format, ...) U_PRINTF_LIKE(2, 3) {
        char arg[U_TOOL_COMMAND_MAX + 1];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(arg, sizeof arg, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof arg) {
            m_overflow = true;
            return;
        }
        Add(arg);
    }

    // Runs the command and waits for it. 0; EWBUF2SHORT when it is too long (nothing runs); the process
    // layer's status; otherwise the exit status in *exitStatus, and 0 when it is 0, `band` plus it
    // when not (255 for a tool ended by a signal).
    int Run(int band, uint32_t flags, uint32_t timeoutMs = U_TOOL_RUN_TIMEOUT, int* exitStatus = nullptr) const {
        int status = -1;
        if (exitStatus != nullptr)
            *exitStatus = -1;
        if (m_overflow)
            return EWBUF2SHORT;
        int err = U_ProcessRunAndWaitEx(m_argc, m_argv, nullptr, flags, &status, nullptr, nullptr, timeoutMs);
        if (err != 0)
            return err;
        if (status < 0)
            status = 255;
        if (exitStatus != nullptr)
            *exitStatus = status;
        return status == 0 ? 0 : band + status;
    }

private:
    static constexpr unsigned kMaxArgs = 32;
    char m_buf[U_TOOL_COMMAND_MAX + 1];
    const char* m_argv[kMaxArgs];
    unsigned m_argc = 0;
    size_t m_used = 0;
    size_t m_lineLen = 0;
    size_t m_maxLineLen;
    bool m_overflow = false;
};
