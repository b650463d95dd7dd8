// The log record ("log"): the log levels text that the log module applies. V1 section "LOG".
// No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <string>

namespace platform {

class LogConfig : public JsonConfig {
public:
    LogConfig();

    // The keys of the V1 form, for the reader, the writer and their tests.
    std::vector<V1Key> v1Keys() const override;
    // Reads "LOG"."Level" over the level in force: left out or refused (not UTF-8), it stays.
    // True when the value given was taken.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_level;
};

} // namespace platform
