// A file-server connection that transfers nothing, for tests of the V1 readers: what they report
// goes to the recording status log given. Any transfer is a test failure. Header only.
#pragma once

#include "settings/FtpConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace tolmtest {

class OfflineConnection : public platform::FtpConnection {
public:
    // `server` is the connection number (0 or 1: the first or second server's directories).
    explicit OfflineConnection(std::shared_ptr<RecordingStatusLog> status, int server = 0)
        : platform::FtpConnection(server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement>(std::move(status)),
                                  nullptr, nullptr) {}

protected:
    void doGetFile(std::string_view, std::string_view) override { ADD_FAILURE(); }
    int32_t doGetLastChange(std::string_view) override { return 0; }
    bool doPreparePutFile(std::string_view) override { return false; }
    void doPutFile(std::string_view, std::string_view) override { ADD_FAILURE(); }
    void doRemoveFile(std::string_view) override { ADD_FAILURE(); }
};

} // namespace tolmtest
