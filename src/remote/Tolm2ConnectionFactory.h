// The connection factory of the application: builds the strategy of one run by its name. It
// knows the file-exchange strategies of the two servers; any other name is refused.
//
// The application shell creates it with the remote link's log module and hands it to
// RSI2Mod::RSI2::Init, which owns it. It holds no state beyond that number, so the module may
// call it from its start lock without further care.
#pragma once

#include "remote/ConnectionStrategy.h"

#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {

class Tolm2ConnectionFactory : public RSI2Mod::ConnectionFactory {
public:
    explicit Tolm2ConnectionFactory(int logId) : m_logId(logId) {}

    // "strategy_tolm1_compliant" and "strategy_tolm1_compliant_backup", compared exactly; any other
    // name gives UtilsCpp::InvalidArgumentException. A strategy constructor's exception passes.
    std::unique_ptr<RSI2Mod::ConnectionStrategy>
    CreateConnectionStrategy(const std::string& strategyName, const std::string& concentratorId,
                             std::shared_ptr<rsi::ServerConfig> serverConfig,
                             std::shared_ptr<Http::WebService> webLog) override;

private:
    int m_logId;
};

} // namespace Tolm2_RSI2Mod
