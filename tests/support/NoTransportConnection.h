// A file-server connection without a transport, for tests of what reads or writes through a
// connection without exchanging files: the V1 readers of the settings records and their status
// log. Every transfer throws UtilsCpp::InvalidStateException.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "settings/FtpConnection.h"

#include <memory>
#include <string_view>

namespace tolmtest {

class NoTransportConnection : public platform::NoTransferConnection {
public:
    explicit NoTransportConnection(int server = 0,
                                   std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> status = nullptr,
                                   std::shared_ptr<rsi::ServerConfig> serverConfig = nullptr)
        : NoTransferConnection(server, std::move(status), std::move(serverConfig), "no transport in this test") {}
};

} // namespace tolmtest
