// The settings listener of the log module: hands the level text of each new log record to the
// module, which takes plain values only. No state of its own; the module must outlive it.
#pragma once

#include "settings/ConfigListener.h"
#include "settings/LogConfig.h"

namespace LoggingMod {
class Logging;
}

namespace platform {

class LoggingConfigListener : public ConfigListener<LogConfig> {
public:
    explicit LoggingConfigListener(LoggingMod::Logging& logging) : m_logging(logging) {}

    // Passes the record's level text on. A null record is reported through the assertion sink
    // ("config") and ignored. Never throws: a level text is never refused.
    void apply(std::shared_ptr<LogConfig> config) override;

private:
    LoggingMod::Logging& m_logging;
};

} // namespace platform
