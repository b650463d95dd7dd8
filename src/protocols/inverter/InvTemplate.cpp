#include "protocols/inverter/InvTemplate.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/InterfaceType.h"
#include "foundation/base/Assert.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "settings/FtpConnection.h"

namespace Modbus {

InvTemplate::InvTemplate(const std::string& defFileName) : SiTemplateConfig(defFileName) {}

InvTemplate::InvTemplate(const std::string& defFileName, const std::string& category, const std::string& manufacturer,
                         const std::string& model, const std::string& protocol, bool valid)
    : SiTemplateConfig(defFileName, category, manufacturer, model, protocol, valid) {
    U_ASSERT(Common::isProtocolInv(m_protocolName, true));
}

void InvTemplate::installTemplateMaker() {
    setTemplateMaker(TemplateFamily::Inverter,
                     [](const std::string& defFileName) { return std::make_shared<InvTemplate>(defFileName); });
}

bool InvTemplate::loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                               std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    const bool loaded = SiTemplateConfig::loadV1Config(connection, configV1);
    if (loaded) {
        preSaveToJson();
        m_valid = true;
    }
    return loaded;
}

// An inverter's variables come from its definition file or the bus search; the web record holds
// none of them, so a change from the web would leave the template empty.
std::string InvTemplate::updateTemplateFromWeb(platform::ModelFields&) {
    return si::NOT_WEB_EDITABLE;
}

bool InvTemplate::validateProtocolParameters(std::shared_ptr<platform::FtpConnection> connection,
                                             platform::DeviceConfig* device) {
    U_ASSERT(device != nullptr);
    if (device == nullptr)
        return false;
    const std::string label = "Inverter" + std::to_string(device->m_daqId.getId());
    platform::DeviceInvFields* fields = device->findBrand(m_protocolName);
    if (fields == nullptr) {
        reportV1(connection, "No protocol defined in " + m_defFileName);
        return false;
    }
    if (fields->m_bus == -1) {
        logWarning(connection, "", label, "Bus", "0");
        return false;
    }
    if (fields->m_scanDelay == -1) {
        const long long timeout = m_protocolName == "SMANET" ? 3000 : 1000;
        logWarning(connection, "", label, "Timeout", std::to_string(timeout));
        fields->m_scanDelay = timeout;
    }
    return true;
}

} // namespace Modbus
