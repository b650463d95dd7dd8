// The log-level text comes from the settings, which a server or the web may write: parsing it
// and applying it to the logger's thresholds must hold for any bytes, with every threshold left
// inside 0 to 7.
#include "gateway/Logger.h"
#include "gateway/Logging.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using trivial_logger::tri_logger;
    using trivial_logger::tri_logger_t;
    std::string text(reinterpret_cast<const char*>(data), size);
    LoggingMod::LogLevelText parsed = LoggingMod::ParseLogLevel(text);
    if (parsed.globalLevel < 0 || parsed.globalLevel > tri_logger_t::LOG_LEVEL_CRIT)
        abort();
    tri_logger().activate(false); // the thresholds are what is checked, not the trace file
    tri_logger().set_log_level(static_cast<tri_logger_t::LOG_LEVEL_ENUM>(parsed.globalLevel));
    for (const auto& [name, level] : parsed.modules) {
        if (level < 0 || level > tri_logger_t::LOG_LEVEL_CRIT)
            abort();
        tri_logger().set_module_log_level(name, static_cast<tri_logger_t::LOG_LEVEL_ENUM>(level));
    }
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m) {
        int level = tri_logger().module_log_level(static_cast<tri_logger_t::LOG_MODULE_ENUM>(m));
        if (level < 0 || level > tri_logger_t::LOG_LEVEL_CRIT)
            abort();
    }
    LoggingMod::MaskPassword(text);
    return 0;
}
