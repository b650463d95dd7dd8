// The template of one model of inverter (or weather station) that speaks its maker's protocol:
// the device-template record of the Modbus family whose protocol is one of the twelve inverter
// protocols. It differs from its base in that its web model cannot be edited, it refreshes its
// JSON form after a V1 load, and it checks and completes the inverter part of the device
// configurations that use it.
//
// No lock of its own: like every template it is filled by the thread that made it, then shared
// read-only through std::shared_ptr.
#pragma once

#include "devices/model/SiTemplateConfig.h"

#include <memory>
#include <string>

namespace Modbus {

class InvTemplate : public platform::SiTemplateConfig {
public:
    // Empty, valid when the name is not empty; filled afterwards from JSON or a V1 file.
    explicit InvTemplate(const std::string& defFileName);
    // The protocol must be an inverter protocol (asserted).
    InvTemplate(const std::string& defFileName, const std::string& category, const std::string& manufacturer,
                const std::string& model, const std::string& protocol, bool valid);

    // Installs the maker of inverter templates in the template factory; removed by
    // setTemplateMaker(TemplateFamily::Inverter, nullptr).
    static void installTemplateMaker();

    // The base's reading; on success the JSON form is refreshed and the template made valid.
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // The web's model edit does not apply to inverter templates: success, nothing changed.
    std::string updateTemplateFromWeb(platform::ModelFields& model) override;
    // False, with the reason on the connection's status, when the device has no inverter part for
    // the template's protocol or no bus; a missing time-out ("scanDelay" -1) gets the family's
    // default (3000 ms for SMANET, 1000 ms otherwise) with a warning.
    bool validateProtocolParameters(std::shared_ptr<platform::FtpConnection> connection,
                                    platform::DeviceConfig* device) override;
};

} // namespace Modbus
