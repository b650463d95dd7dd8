// The connection factory of the application: builds the strategy of one run by its name.
//
//   "strategy_tolm1_compliant"         file exchange with the first server
//   "strategy_tolm1_compliant_backup"  file exchange with the second server
//   "strategy_mqtt"                    a server of an MQTT type
//   "strategy_update_firmware"         the firmware download (no web log)
//   "strategy_script_set_key"          the script-key download (no web log)
//
// Names are compared exactly; any other name is refused. The application shell creates it with
// the remote link's log module and hands it to RSI2Mod::RSI2::Init, which owns it. It holds no
// state beyond that number, so the module may call it from its start lock without further care.
#pragma once

#include "remote/ConnectionStrategy.h"

#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {

class Tolm2ConnectionFactory : public RSI2Mod::ConnectionFactory {
public:
    explicit Tolm2ConnectionFactory(int logId) : m_logId(logId) {}

    // The strategy of the name, built with the factory's log module, the concentrator identifier
    // and the settings, and the web log for the strategies that keep one. A name outside the table
    // gives UtilsCpp::InvalidArgumentException; a strategy constructor's exception passes on.
    std::unique_ptr<RSI2Mod::ConnectionStrategy>
    CreateConnectionStrategy(const std::string& strategyName, const std::string& concentratorId,
                             std::shared_ptr<rsi::ServerConfig> serverConfig,
                             std::shared_ptr<Http::WebService> webLog) override;

private:
    int m_logId;
};

} // namespace Tolm2_RSI2Mod
