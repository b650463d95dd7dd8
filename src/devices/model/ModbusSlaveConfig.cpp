#include "devices/model/ModbusSlaveConfig.h"

#include "foundation/base/Assert.h"

namespace platform {

ModbusSlaveConfig::ModbusSlaveConfig(std::string defFileName) : SiTemplateConfig(std::move(defFileName)) {
    m_protocolName = PROTOCOL_MODBUS_SLAVE;
}

std::string ModbusSlaveConfig::getProtocolName() {
    std::string tmp = SiTemplateConfig::getProtocolName();
    U_ASSERT(tmp == PROTOCOL_MODBUS_SLAVE);
    return tmp;
}

std::string ModbusSlaveConfig::updateTemplateFromWeb(ModelFields&) {
    U_ASSERT(false);
    return {};
}

bool ModbusSlaveConfig::validateProtocolParameters(std::shared_ptr<FtpConnection>, DeviceConfig*) {
    U_ASSERT(false);
    return false;
}

} // namespace platform
