#include "settings/DebugToolsConfig.h"

#include "settings/RecordFields.h"

namespace platform {

DebugToolsConfig::DebugToolsConfig() : CopiedRecord("debugTools") {
    BindField(m_fields, "deviceCommunicationDebugInterface", UtilsCpp::FIELD_STRING,
              &m_deviceCommunicationDebugInterface);
    BindField(m_fields, "ioCommunicationDebug", UtilsCpp::FIELD_BOOL, &m_ioCommunicationDebug);
    BindField(m_fields, "deviceCommunicationDebugInterfaceDuration", UtilsCpp::FIELD_INT64,
              &m_deviceCommunicationDebugInterfaceDuration);
}

} // namespace platform
