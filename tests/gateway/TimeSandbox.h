// The board of a time-module test: a sandbox root with the trace file, the zone database linked
// in, recording stubs of "/sbin/hwclock" and "/usr/sbin/ntpdate", the debug lines of module Time
// written, and the sandbox's wall clock put back afterwards.
#pragma once

#include "TraceSandbox.h"
#include "gateway/Logger.h"
#include "support/ClockRestore.h"
#include "support/ToolStub.h"

#include <chrono>
#include <string>
#include <thread>

namespace tolmtest {

class TimeSandbox {
public:
    TimeSandbox() : hwclock(m_trace.root(), "/sbin/hwclock"), ntpdate(m_trace.root(), "/usr/sbin/ntpdate") {
        m_trace.root().layOutZoneInfo();
        std::filesystem::create_directories(m_trace.root().host("/etc"));
        std::filesystem::create_directories(m_trace.root().host("/tmp"));
        trivial_logger::tri_logger().set_module_log_level(trivial_logger::tri_logger_t::LOG_MODULE_TIME,
                                                          trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
    }

    const SandboxRoot& root() const { return m_trace.root(); }
    std::string host(const std::string& boardPath) const { return m_trace.root().host(boardPath); }
    std::string trace() const { return m_trace.current(); }
    bool traced(const std::string& text) const { return trace().find(text) != std::string::npos; }

    void clearCalls() const {
        hwclock.Clear();
        ntpdate.Clear();
    }

    // Polls the stub's record until it holds at least `count` runs, for up to 20 s: the stubs are
    // outside programs, with no event to wait on.
    static bool waitForCalls(const ToolStub& stub, size_t count) {
        for (int i = 0; i < 2000; ++i) {
            if (stub.Calls().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    ClockRestore m_clock;
    TraceSandbox m_trace;

public:
    ToolStub hwclock;
    ToolStub ntpdate;
};

} // namespace tolmtest
