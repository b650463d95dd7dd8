#include "devices/links/DeviceStreams.h"

#include "devices/links/DeviceCommunicationLog.h"

namespace Device {

namespace {
DeviceCommunicationLog& Trace() {
    return *DeviceCommunicationLog::getConcreteInstance();
}
} // namespace

void DeviceStreams::commLogOutFlush(const std::string& text) {
    Trace().FlushData(m_interfaceName, m_label, false, text);
}

void DeviceStreams::commLogOutAddToData(const uint8_t* data, unsigned length, bool flushNow) {
    Trace().AddToData(m_interfaceName, m_label, data, length, false, flushNow);
}

void DeviceStreams::commLogInFlush(const std::string& text) {
    Trace().FlushData(m_interfaceName, m_label, true, text);
}

void DeviceStreams::commLogInAddToData(const uint8_t* data, unsigned length, bool flushNow) {
    Trace().AddToData(m_interfaceName, m_label, data, length, true, flushNow);
}

bool DeviceStreams::commLogInEnabled() const {
    return Trace().IsLoggingEnabled(m_interfaceName);
}

} // namespace Device
