// The template that describes the register map of the logger's own Modbus slave. Its files live
// under "./data/config/modbus_slave"; deleteUnusedConfigFiles removes the ones no longer used.
// It may not be edited, used to create a device or deleted from the web interface;
// updateTemplateFromWeb and validateProtocolParameters must not be called. Repeated tags are
// accepted in its V1 definition.
//
// Held by std::shared_ptr; read-only once filled, like every template.
#pragma once

#include "devices/model/SiTemplateConfig.h"

#include <string_view>

namespace platform {

class ModbusSlaveConfig : public SiTemplateConfig {
public:
    // The directory of the slave's template files, relative to the working directory.
    static constexpr const char* CONFIG_DIR = "./data/config/modbus_slave";

    using SiTemplateConfig::SiTemplateConfig;
    // Made with only a definition-file name, its protocol is "ModbusSlave".
    explicit ModbusSlaveConfig(std::string defFileName);

    // The general answer, asserted to be "ModbusSlave".
    std::string getProtocolName() override;
    bool isWebCanEditTemplate() override { return false; }
    bool isWebCanCreateDevice() override { return false; }
    bool isWebCanDeleteDevice() override { return false; }
    // Asserts and answers "".
    std::string updateTemplateFromWeb(ModelFields& model) override;
    // Asserts and answers false.
    bool validateProtocolParameters(std::shared_ptr<FtpConnection> ftpConnection, DeviceConfig* device) override;
    bool isVirtual() const override { return false; }

    // Removes from CONFIG_DIR every regular file but "<currentConfigFileName>.json", logging each
    // removal at warning level on logModule. Subdirectories and symbolic links are left alone,
    // never followed. A file that cannot be removed stays and the walk goes on. Throws
    // UtilsCpp::FileNotFoundException when the directory is missing, UtilsCpp::SystemException
    // (the error number) when it cannot be opened or read.
    static void deleteUnusedConfigFiles(std::string_view currentConfigFileName, int logModule);
};

} // namespace platform
