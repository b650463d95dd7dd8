#include "settings/DebugToolsConfig.h"

#include "settings/RecordFields.h"

namespace platform {

DebugToolsConfig::DebugToolsConfig() : JsonConfig("debugTools") {
    BindField(m_fields, "deviceCommunicationDebugInterface", UtilsCpp::FIELD_STRING,
              &m_deviceCommunicationDebugInterface);
    BindField(m_fields, "ioCommunicationDebug", UtilsCpp::FIELD_BOOL, &m_ioCommunicationDebug);
    BindField(m_fields, "deviceCommunicationDebugInterfaceDuration", UtilsCpp::FIELD_INT64,
              &m_deviceCommunicationDebugInterfaceDuration);
}

DebugToolsConfig::DebugToolsConfig(const DebugToolsConfig& other) : DebugToolsConfig() {
    *this = other;
}

DebugToolsConfig& DebugToolsConfig::operator=(const DebugToolsConfig& other) {
    m_deviceCommunicationDebugInterface = other.m_deviceCommunicationDebugInterface;
    m_ioCommunicationDebug = other.m_ioCommunicationDebug;
    m_deviceCommunicationDebugInterfaceDuration = other.m_deviceCommunicationDebugInterfaceDuration;
    return *this;
}

} // namespace platform
