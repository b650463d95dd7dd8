// The debug-tools record ("debugTools"): which interface's device communication is traced and
// for how many minutes, and the trace flag of the logger's own inputs and outputs. It has no V1
// form (the base loadV1Config and saveV1Config). No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <cstdint>
#include <string>

namespace platform {

class DebugToolsConfig : public UtilsCpp::CopiedRecord<DebugToolsConfig, JsonConfig> {
public:
    DebugToolsConfig();

    // Empty for no trace; the trace layer knows "ethernet", "tic", "serial1" to "serial3".
    std::string m_deviceCommunicationDebugInterface;
    bool m_ioCommunicationDebug = false;
    // Minutes, from the moment the record is applied.
    int64_t m_deviceCommunicationDebugInterfaceDuration = 10;
};

} // namespace platform
