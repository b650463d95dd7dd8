// A file-server connection for the fuzz targets of the V1 readers: reports are dropped and any
// transfer aborts, since a reader never transfers a file. Header only.
#pragma once

#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace fuzzsupport {

class SilentStatus : public Tolm2_RSI2Mod::ConnectionStatusManagement {
public:
    void log(const std::string&, int) override {}
    void logErrorCode(const std::string&, const std::exception&, int) override {}
    void log(i18n::langTags) override {}
    void logException(const std::exception&, int) override {}
    void logException(const std::string&, const std::exception&, int) override {}
    void setStatus(unsigned, RSI2Mod::RSI2_Status) override {}
};

class OfflineConnection : public platform::FtpConnection {
public:
    OfflineConnection() : platform::FtpConnection(0, std::make_shared<SilentStatus>(), nullptr, nullptr) {}

protected:
    void doGetFile(std::string_view, std::string_view) override { abort(); }
    int32_t doGetLastChange(std::string_view) override { abort(); }
    bool doPreparePutFile(std::string_view) override { abort(); }
    void doPutFile(std::string_view, std::string_view) override { abort(); }
    void doRemoveFile(std::string_view) override { abort(); }
};

} // namespace fuzzsupport
