#include "remote/Tolm2ConnectionFactory.h"

#include "foundation/utils/Exceptions.h"
#include "remote/MqttConnectionStrategy.h"
#include "remote/ScriptSetKeyStrategy.h"
#include "remote/Tolm1CompliantConnectionStrategy.h"
#include "remote/UpdateFirmwareStrategy.h"

#include <utility>

namespace Tolm2_RSI2Mod {

std::unique_ptr<RSI2Mod::ConnectionStrategy>
Tolm2ConnectionFactory::CreateConnectionStrategy(const std::string& strategyName, const std::string& concentratorId,
                                                 std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                 std::shared_ptr<Http::WebService> webLog) {
    if (strategyName == RSI2Mod::RSI_STRATEGY_TOLM1_COMPLIANT)
        return std::make_unique<Tolm1CompliantConnectionStrategy>(m_logId, concentratorId, std::move(serverConfig),
                                                                  std::move(webLog));
    if (strategyName == RSI2Mod::RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP)
        return std::make_unique<Tolm1CompliantConnectionStrategyBackup>(m_logId, concentratorId,
                                                                        std::move(serverConfig), std::move(webLog));
    if (strategyName == RSI2Mod::RSI_STRATEGY_MQTT)
        return std::make_unique<MqttConnectionStrategy>(m_logId, concentratorId, std::move(serverConfig),
                                                        std::move(webLog));
    // The downloads keep no web log of their own, whatever the module has for the run.
    if (strategyName == RSI2Mod::RSI_STRATEGY_UPDATE_FIRMWARE)
        return std::make_unique<UpdateFirmwareStrategy>(m_logId, concentratorId, std::move(serverConfig));
    if (strategyName == RSI2Mod::RSI_STRATEGY_SCRIPT_SET_KEY)
        return std::make_unique<ScriptSetKeyStrategy>(m_logId, concentratorId, std::move(serverConfig));
    throw UtilsCpp::InvalidArgumentException("CreateConnectionStrategy", __FILE__, __LINE__);
}

} // namespace Tolm2_RSI2Mod
