/*
 * Passes a non-null record's level text straight to the logging module, keeping no reference to
 * the record.
 */
#include "settings/LoggingConfigListener.h"

#include "foundation/base/Assert.h"
#include "gateway/Logging.h"

namespace platform {

void LoggingConfigListener::apply(std::shared_ptr<LogConfig> config) {
    if (!config) {
        U_ASSERT(config);
        return;
    }
    m_logging.apply(config->m_level);
}

} // namespace platform
