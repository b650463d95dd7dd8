// Points the trace logger at the trace folder of a fresh sandbox board for one test, with the
// base library's modules bridged into it and the thresholds put back afterwards.
#pragma once

#include "foundation/base/Log.h"
#include "gateway/Logger.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

class TraceSandbox {
public:
    // Without the log folder the logger is left as it is: the test opens it itself.
    explicit TraceSandbox(bool createLogDir = true) : m_root(m_ownRoot.emplace()) { capture(createLogDir); }
    // The trace of a board that another fixture already laid out; that root outlives this object.
    explicit TraceSandbox(const SandboxRoot& root) : m_root(root) { capture(true); }

    ~TraceSandbox() {
        using trivial_logger::tri_logger_t;
        for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
            trivial_logger::tri_logger().set_module_log_level(static_cast<tri_logger_t::LOG_MODULE_ENUM>(m),
                                                              static_cast<tri_logger_t::LOG_LEVEL_ENUM>(m_levels[m]));
        trivial_logger::tri_logger().activate(true);
    }

    TraceSandbox(const TraceSandbox&) = delete;
    TraceSandbox& operator=(const TraceSandbox&) = delete;

    const SandboxRoot& root() const { return m_root; }
    std::string logDir() const { return m_root.host("/APP/data/log"); }
    std::string currentPath() const { return m_root.host("/APP/data/log/trace.log"); }
    std::string oldPath(int index) const {
        return m_root.host("/APP/data/log/trace_" + std::to_string(index) + ".log");
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    std::string current() const { return read(currentPath()); }
    std::vector<std::string> currentLines() const { return lines(currentPath()); }

private:
    void capture(bool createLogDir) {
        using trivial_logger::tri_logger_t;
        for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
            m_levels[m] = trivial_logger::tri_logger().module_log_level(static_cast<tri_logger_t::LOG_MODULE_ENUM>(m));
        // Another test may have captured a base-library module in this process.
        for (unsigned m = 1; m < tri_logger_t::LOG_MODULE_COUNT; ++m) {
            EXPECT_EQ(0, U_LogSetFunction2(m, trivial_logger::VLogForLogger));
            EXPECT_EQ(0, U_LogSetMaskUpTo(m, 2147483647));
        }
        if (createLogDir) {
            std::filesystem::create_directories(logDir());
            trivial_logger::detail::init_tri_logger_impl();
        }
    }

    std::optional<SandboxRoot> m_ownRoot;
    const SandboxRoot& m_root;
    int m_levels[trivial_logger::tri_logger_t::LOG_MODULE_COUNT] = {};
};

} // namespace tolmtest
