// The template of a script virtual device: a device that no protocol layer reads, whose
// variables a script declares (the script layer fills it with the full constructor, the protocol
// "none" and setVariables). It may not be edited, used to create a device or deleted from the
// web interface; updateTemplateFromWeb and validateProtocolParameters must not be called.
//
// Held by std::shared_ptr; read-only once filled, like every template.
#pragma once

#include "devices/model/SiTemplateConfig.h"

namespace platform {

class VirtualDeviceTemplate : public SiTemplateConfig {
public:
    using SiTemplateConfig::SiTemplateConfig;
    // Made with only a definition-file name, its protocol is "none".
    explicit VirtualDeviceTemplate(std::string defFileName);

    // The stored name, asserted to be "none".
    std::string getProtocolName() override;
    bool isWebCanEditTemplate() override { return false; }
    bool isWebCanCreateDevice() override { return false; }
    bool isWebCanDeleteDevice() override { return false; }
    // Asserts and answers "".
    std::string updateTemplateFromWeb(ModelFields& model) override;
    // Asserts and answers false.
    bool validateProtocolParameters(std::shared_ptr<FtpConnection> ftpConnection, DeviceConfig* device) override;
    bool isVirtual() const override { return true; }
};

} // namespace platform
