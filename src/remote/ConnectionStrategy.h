// The two interfaces through which the remote-link module runs a connection: the strategy that
// carries one run out, and the factory that builds a fresh strategy for each run by name.
//
// Ownership: the module asks the factory for a strategy at the start of a run; the strategy
// serves that one run and dies with the task that runs it. Threads: Init and Execute run on the
// slot's executor thread; InProgress may be asked from the thread that starts the run. The
// factory is called under the module's start lock, one run start at a time.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/MsgQueue.h"
#include "remote/ExecutionMode.h"

#include <memory>
#include <string>

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace Http {
class WebService;
} // namespace Http

namespace RSI2Mod {

// The names of the strategies, compared exactly.
inline constexpr const char* RSI_STRATEGY_TOLM1_COMPLIANT = "strategy_tolm1_compliant";
inline constexpr const char* RSI_STRATEGY_TOLM1_COMPLIANT_BACKUP = "strategy_tolm1_compliant_backup";
inline constexpr const char* RSI_STRATEGY_MQTT = "strategy_mqtt";
inline constexpr const char* RSI_STRATEGY_UPDATE_FIRMWARE = "strategy_update_firmware";
inline constexpr const char* RSI_STRATEGY_SCRIPT_SET_KEY = "strategy_script_set_key";

// The reasons that arrive while a run is in progress, taken from it by the running strategy.
using PendingRequestQueue = UtilsCpp::ClosableMsgQueue<ExecutionMode>;

class ConnectionStrategy {
public:
    virtual ~ConnectionStrategy() = default;

    // Called once, before Execute, with the slot's connection id.
    virtual void Init(unsigned connectionId) = 0;
    // The run. `cancel` is set when the run must stop; `pendingRequest` holds the reasons that
    // arrive meanwhile, and the strategy closes and clears it on every way out. A failure is
    // either a result (FAILED and its cause) or an exception, which the run's future delivers.
    virtual ConnectionResult Execute(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                                     ExecutionMode mode) = 0;
    // True while Execute runs.
    virtual bool InProgress() = 0;
};

class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;

    // A new strategy of the name for one run; `webLog` may be empty. A name it does not know is
    // refused with UtilsCpp::InvalidArgumentException; a strategy that cannot be built passes its
    // exception on.
    virtual std::unique_ptr<ConnectionStrategy>
    CreateConnectionStrategy(const std::string& strategyName, const std::string& concentratorId,
                             std::shared_ptr<rsi::ServerConfig> serverConfig,
                             std::shared_ptr<Http::WebService> webLog) = 0;
};

} // namespace RSI2Mod
