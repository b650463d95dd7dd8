// The firmware-update record ("firmware"): the name of a firmware package in the server's
// firmware folder and its MD5 digest; both empty when no update is asked. V1 section "BIN".
// No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <string>

namespace platform {

class FirmwareUpdateConfig : public JsonConfig {
public:
    FirmwareUpdateConfig();

    // Reads "BIN"."FileName" and "BIN"."Checksum" (each empty when absent). True when the section
    // is absent or both are empty or both set with a plain file name; false otherwise, with the
    // cause in the connection's status log. The values read stay even then.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_fileName;
    std::string m_checkSum;
};

} // namespace platform
