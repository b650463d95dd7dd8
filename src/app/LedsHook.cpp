#include "app/LedsHook.h"

#include "app/HandleLedsManagement.h"
#include "remote/RSI2.h"

#include <mutex>
#include <utility>

namespace Tolm2Fw {

namespace {

std::mutex g_liveMutex;
std::weak_ptr<HandleLedsManagement> g_live;

} // namespace

std::shared_ptr<HandleLedsManagement> ContextLedsManagement() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return g_live.lock();
}

LedsHook MakeLedsHook() {
    LedsHook hook;
    hook.create = [](int logModule) -> std::shared_ptr<void> {
        auto leds = std::make_shared<HandleLedsManagement>(logModule);
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live = leds;
        return leds;
    };
    hook.onInit = [](bool initialising) {
        if (auto leds = ContextLedsManagement())
            leds->OnInit(initialising);
    };
    hook.onUpgrade = [](bool active) {
        if (auto leds = ContextLedsManagement())
            leds->OnUpgrade(active);
    };
    return hook;
}

void installLedsHook() {
    ModuleHooks hooks = moduleHooks();
    hooks.leds = MakeLedsHook();
    hooks.remoteLink.addLedStatusListener = [] {
        // The listener outlives the LED manager in the module's list: it reaches the live one only.
        RSI2Mod::RSI2::getConcreteInstance()->m_statusListeners.push_back([](unsigned id, RSI2Mod::RSI2_Status status) {
            if (auto leds = ContextLedsManagement())
                leds->OnConnectStatus(id, status);
        });
    };
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
