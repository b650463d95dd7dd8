#include "devices/links/DeviceStreams.h"

#include "devices/links/DeviceCommunicationLog.h"
#include "devices/links/ReadIntoArguments.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <algorithm>

namespace Device {

namespace {
DeviceCommunicationLog& Trace() {
    return *DeviceCommunicationLog::getConcreteInstance();
}
} // namespace

void DeviceOutputStream::send(const uint8_t* data, unsigned length, std::vector<uint8_t>* sent) {
    clear();
    if (data != nullptr && length > 0)
        writeByteArray(std::make_shared<ByteArray>(data, length));
    flush(sent);
}

bool ReadIntoWanted(const uint8_t* buffer, unsigned needed, unsigned room) {
    U_ASSERT(buffer != nullptr || needed == 0);
    U_ASSERT(room >= needed);
    if (needed == 0)
        return false;
    if (buffer == nullptr || room < needed)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    return true;
}

unsigned DeviceInputStream::readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) {
    (void)room;
    if (needed == 0)
        return 0;
    auto bytes = std::make_shared<ByteArray>(static_cast<int>(needed));
    readByteArray(bytes, received);
    std::copy(bytes->getData(), bytes->getData() + needed, buffer);
    return needed;
}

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
