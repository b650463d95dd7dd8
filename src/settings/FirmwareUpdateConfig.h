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

    // The keys of the V1 form, for the reader, the writer and their tests.
    std::vector<V1Key> v1Keys() const override;
    // Reads "BIN"."FileName" and "BIN"."Checksum" as a pair: a file that gives neither keeps the
    // pair in force (true); one that gives either gives both (the other empty), taken when both
    // are empty or both set with a plain file name; otherwise the pair in force stays, the cause
    // in the connection's status log, and false.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_fileName;
    std::string m_checkSum;
};

} // namespace platform
