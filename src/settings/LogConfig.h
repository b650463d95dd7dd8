// The log record ("log"): the log levels text that the log module applies. V1 section "LOG".
// No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <string>

namespace platform {

class LogConfig : public JsonConfig {
public:
    LogConfig();

    // Reads "LOG"."Level" (empty when absent). True; false after a reader's error, reported
    // through the assertion sink.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_level;
};

} // namespace platform
