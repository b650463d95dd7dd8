// The least template a protocol layer must make for the register-described devices, and the
// installation of its makers for both families, for tests of the device model below the protocol
// layers. Header only.
#pragma once

#include "devices/model/SiTemplateConfig.h"

#include <memory>
#include <string>

namespace tolmtest {

// Adds the two operations the web and the device checks call; `m_family` tells which maker made
// it ("modbus" or "inverter").
class MinimalTemplate : public platform::SiTemplateConfig {
public:
    MinimalTemplate(std::string defFileName, std::string family)
        : SiTemplateConfig(std::move(defFileName)), m_family(std::move(family)) {}
    using SiTemplateConfig::SiTemplateConfig;
    std::string updateTemplateFromWeb(platform::ModelFields&) override { return {}; }
    bool validateProtocolParameters(std::shared_ptr<platform::FtpConnection>, platform::DeviceConfig*) override {
        return true;
    }
    std::string m_family;
};

// Installs makers of minimal templates for both families for the life of the object.
class InstalledMakers {
public:
    using Family = platform::SiTemplateConfig::TemplateFamily;
    InstalledMakers() {
        platform::SiTemplateConfig::setTemplateMaker(
            Family::Modbus, [](const std::string& name) { return std::make_shared<MinimalTemplate>(name, "modbus"); });
        platform::SiTemplateConfig::setTemplateMaker(Family::Inverter, [](const std::string& name) {
            return std::make_shared<MinimalTemplate>(name, "inverter");
        });
    }
    ~InstalledMakers() {
        platform::SiTemplateConfig::setTemplateMaker(Family::Modbus, nullptr);
        platform::SiTemplateConfig::setTemplateMaker(Family::Inverter, nullptr);
    }
    InstalledMakers(const InstalledMakers&) = delete;
    InstalledMakers& operator=(const InstalledMakers&) = delete;
};

} // namespace tolmtest
