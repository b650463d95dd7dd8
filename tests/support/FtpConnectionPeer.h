// A file-server connection of the settings layer over a real FTP server on loopback: a sandbox
// board laid out for file exchanges, the server, a connected client and a connection of server 0
// (default server settings) whose status log records every line and text id. For the tests of
// everything that exchanges files through platform::FtpConnection.
#pragma once

#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/FtpClient.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FtpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolmtest {

class FtpConnectionPeer {
public:
    // A cancel event, when given, is the connection's: setting it cancels the next transfer.
    explicit FtpConnectionPeer(UtilsCpp::Event* cancelEvent = nullptr) {
        sandbox.layOutFileExchange();
        EXPECT_EQ(0, U_FtpClientLibInit());
        ftp = std::make_unique<UtilsCpp::FtpClient>(server.url(), FtpServer::kUser, FtpServer::kPassword, 0);
        ftp->SetOpTimeout(3);
        ftp->Connect();
        connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, ftp.get(), cancelEvent, serverConfig);
    }
    ~FtpConnectionPeer() {
        connection.reset();
        ftp->Disconnect();
        ftp.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    FtpConnectionPeer(const FtpConnectionPeer&) = delete;
    FtpConnectionPeer& operator=(const FtpConnectionPeer&) = delete;

    SandboxRoot sandbox;
    FtpServer server;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    std::shared_ptr<rsi::ServerConfig> serverConfig = std::make_shared<rsi::ServerConfig>(0);
    std::unique_ptr<UtilsCpp::FtpClient> ftp;
    std::shared_ptr<platform::FtpConnection> connection;
};

} // namespace tolmtest
