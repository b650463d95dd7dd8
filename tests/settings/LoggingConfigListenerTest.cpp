/*
 * Applies log settings through the listener list and checks that the levels arrive in the
 * process-wide logger. The listener passes the text to a running Logging module, and the
 * thresholds may change after apply() has returned, so the test polls for them. The module has to
 * be started before the first apply().
 */
#include "settings/LoggingConfigListener.h"

#include "gateway/Logger.h"
#include "gateway/Logging.h"
#include "settings/ConfigListener.h"
#include "settings/LogConfig.h"
#include "support/AssertCapture.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace logging_config_listener_test {

namespace {

using trivial_logger::tri_logger;
using trivial_logger::tri_logger_t;

int Threshold(tri_logger_t::LOG_MODULE_ENUM module) {
    return tri_logger().module_log_level(module);
}

// Puts every threshold back as it was.
struct Thresholds {
    // The logger is shared by the whole process, so changed levels would otherwise carry over into
    // other tests.
    Thresholds() {
        for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
            saved[m] = Threshold(static_cast<tri_logger_t::LOG_MODULE_ENUM>(m));
    }
    ~Thresholds() {
        for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
            tri_logger().set_module_log_level(static_cast<tri_logger_t::LOG_MODULE_ENUM>(m),
                                              static_cast<tri_logger_t::LOG_LEVEL_ENUM>(saved[m]));
    }
    // Indexed by the module's enum value.
    int saved[tri_logger_t::LOG_MODULE_COUNT] = {};
};

// Polls every 5 ms and gives up after 10 seconds, so a lost change fails the test instead of
// hanging it.
bool WaitForTime(int level) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Threshold(tri_logger_t::LOG_MODULE_TIME) != level) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LoggingConfigListener, LogRecordsOfTheSettingsReachTheLogModule) {
    tolmtest::SandboxRoot root; // a board without the module's sources
    // Declared before the module, so the levels are restored after the module is destroyed.
    Thresholds restore;
    LoggingMod::Logging logging;
    logging.StartModule();
    platform::ConfigListeners<platform::LogConfig> listeners;
    listeners.addListener(std::make_shared<platform::LoggingConfigListener>(logging));

    auto config = std::make_shared<platform::LogConfig>();
    // The bare 2 applies to modules not named, such as RSI; Time gets its own level 1.
    config->m_level = "2,Time:1";
    listeners.apply(config);
    EXPECT_TRUE(WaitForTime(1));
    EXPECT_EQ(2, Threshold(tri_logger_t::LOG_MODULE_RSI));

    {
        tolmtest::AssertCapture asserts;
        // A null config raises one assertion, and the listeners still work afterwards.
        listeners.apply(nullptr);
        ASSERT_EQ(1u, asserts.count());
        EXPECT_NE(std::string::npos, asserts.messages()[0].find("config")) << asserts.messages()[0];
    }
    config = std::make_shared<platform::LogConfig>();
    // 4 differs from both earlier levels, so the wait cannot succeed on an old value.
    config->m_level = "2,Time:4";
    listeners.apply(config);
    EXPECT_TRUE(WaitForTime(4));
    logging.StopModule();
}

} // namespace

} // namespace logging_config_listener_test
