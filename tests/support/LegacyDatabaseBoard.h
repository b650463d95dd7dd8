// A board of the previous generation's configuration database for one test: a fresh working
// directory (where "init" and "data/backup" live), the trace log in a sandbox root with the
// database's module at debug level, the real xmllint linked at "/usr/bin/xmllint" under that
// root, and the database's waits shortened so that tests wait for events. The process-wide
// database is destroyed at the end (which writes its pending changes) and the waits put back.
// Header only, for test programs that link the database.
#pragma once

#include "gateway/Logger.h"
#include "gateway/TraceSandbox.h"
#include "legacy/ZXB.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"
#include "support/WorkingDirectory.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tolmtest {

class LegacyDatabaseBoard {
public:
    static ZXBMod::ZXB_Timing FastTiming() {
        ZXBMod::ZXB_Timing timing;
        timing.quietPeriod = std::chrono::milliseconds(150);
        timing.savePeriod = std::chrono::milliseconds(60000);
        timing.inUseWait = std::chrono::milliseconds(100);
        return timing;
    }

    explicit LegacyDatabaseBoard(const ZXBMod::ZXB_Timing& timing = FastTiming()) {
        trivial_logger::tri_logger().set_module_log_level(trivial_logger::tri_logger_t::LOG_MODULE_ZXB,
                                                          trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
        UseRealXmllint();
        std::filesystem::create_directories(m_work.file("data"));
        std::filesystem::create_directories(m_work.file("init"));
        ZXBMod::ZXB::SetTiming(timing);
    }
    ~LegacyDatabaseBoard() {
        ZXBMod::ZXB::DestroyInstance();
        ZXBMod::ZXB::SetTiming(ZXBMod::ZXB_Timing());
    }
    LegacyDatabaseBoard(const LegacyDatabaseBoard&) = delete;
    LegacyDatabaseBoard& operator=(const LegacyDatabaseBoard&) = delete;

    void UseRealXmllint() const { LinkIntoSandbox(m_trace.root(), "/usr/bin/xmllint", "/usr/bin/xmllint"); }

    // Files relative to the working directory ("init/VM.xml", "data/backup/modem_config.xml").
    std::string write(const std::string& relative, const std::string& content) const {
        return m_work.write(relative, content);
    }
    std::string read(const std::string& relative) const { return TempDir::read(m_work.file(relative)); }
    bool exists(const std::string& relative) const { return std::filesystem::exists(m_work.file(relative)); }
    std::string file(const std::string& relative) const { return m_work.file(relative); }

    const SandboxRoot& root() const { return m_trace.root(); }
    std::string trace() const { return m_trace.current(); }
    // How many lines of the trace hold the text.
    int traceCount(const std::string& text) const {
        int n = 0;
        for (const auto& line : m_trace.currentLines())
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    TraceSandbox m_trace;
    TempDir m_work;
    WorkingDirectory m_cwd{m_work.path()};
};

} // namespace tolmtest
