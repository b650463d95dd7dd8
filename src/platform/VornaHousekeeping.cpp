#include "platform/Vorna.h"

namespace platform {

void Vorna::cleanLocalWorkingDirs(ConfigManager* /*configManager*/, const std::atomic<uint8_t>* /*terminate*/,
                                  int /*logModule*/) {}

} // namespace platform
