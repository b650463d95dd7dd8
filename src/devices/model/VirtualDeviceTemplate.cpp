#include "devices/model/VirtualDeviceTemplate.h"

#include "foundation/base/Assert.h"

namespace platform {

VirtualDeviceTemplate::VirtualDeviceTemplate(std::string defFileName) : SiTemplateConfig(std::move(defFileName)) {
    m_protocolName = PROTOCOL_NONE;
}

std::string VirtualDeviceTemplate::getProtocolName() {
    // Not the general answer: that one asserts that the template is not virtual.
    std::string tmp = m_protocolName;
    U_ASSERT(tmp == PROTOCOL_NONE);
    return tmp;
}

std::string VirtualDeviceTemplate::updateTemplateFromWeb(ModelFields&) {
    U_ASSERT(false);
    return {};
}

bool VirtualDeviceTemplate::validateProtocolParameters(std::shared_ptr<FtpConnection>, DeviceConfig*) {
    U_ASSERT(false);
    return false;
}

} // namespace platform
