#include "app/RemoteLinkHook.h"

#include "remote/ConnectionStrategy.h"
#include "remote/MqttWebService.h"
#include "remote/MqttWrapper.h"
#include "remote/MqttWrapperFactory.h"
#include "remote/RSI2.h"
#include "remote/RemoteLinkServices.h"
#include "settings/ServerConfig.h"

#include <utility>

namespace Tolm2Fw {

RemoteLinkHook MakeRemoteLinkHook(ConnectionFactoryMaker makeFactory) {
    RemoteLinkHook hook;
    hook.installServices = [] { RSI2Mod::installRemoteLinkServices(); };
    hook.init = [makeFactory = std::move(makeFactory)](int logModule, std::function<void()> restartCallback) {
        RSI2Mod::RSI2::getConcreteInstance()->Init(makeFactory(logModule), restartCallback, logModule);
    };
    hook.startModule = [] { RSI2Mod::RSI2::getConcreteInstance()->StartModule(); };
    hook.stopModule = [] { RSI2Mod::RSI2::getConcreteInstance()->StopModule(); };
    hook.releaseInstance = [] {
        // The services first: a late request must not bring a fresh module to life.
        RSI2Mod::uninstallRemoteLinkServices();
        RSI2Mod::RSI2::releaseInstance();
    };
    return hook;
}

void installRemoteLinkHook(ConnectionFactoryMaker makeFactory) {
    ModuleHooks hooks = moduleHooks();
    // The LEDs' status listener belongs to the LEDs' hook, installed before or after this one.
    auto ledStatusListener = std::move(hooks.remoteLink.addLedStatusListener);
    hooks.remoteLink = MakeRemoteLinkHook(std::move(makeFactory));
    hooks.remoteLink.addLedStatusListener = std::move(ledStatusListener);
    installModuleHooks(std::move(hooks));
}

void installPermanentMqttServices() {
    Tolm2_RSI2Mod::installMqttWebServices(Tolm2_RSI2Mod::MqttWebServiceWrappersOf<Tolm2_RSI2Mod::MqttWrapper>(
        [](std::shared_ptr<rsi::ServerConfig> config, int logId) {
            // The service keeps no run status of its own; the connection number is the server's.
            const unsigned connectionNumber = static_cast<unsigned>(config->m_serverNumber) + 1;
            return Tolm2_RSI2Mod::MqttWrapperFactory::MakeMqttWrapper(std::move(config), nullptr, connectionNumber,
                                                                      logId);
        }));
}

} // namespace Tolm2Fw
