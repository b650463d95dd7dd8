#include "app/InputsHook.h"

#include "app/HandleLedsManagement.h"
#include "app/LedsHook.h"
#include "foundation/base/Log.h"

#include <mutex>
#include <utility>

namespace Tolm2Fw {

namespace {

// The power-supply manager of the living context.
struct PowerSupplySlot {
    std::shared_ptr<PowerSupplyStateManager> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return manager;
    }
    void set(std::shared_ptr<PowerSupplyStateManager> next) {
        std::shared_ptr<PowerSupplyStateManager> previous;
        {
            std::lock_guard<std::mutex> lock(mutex);
            previous = std::exchange(manager, std::move(next));
        }
        // Destroyed here, without the lock: its executor may wait for a task.
    }

    std::mutex mutex;
    std::shared_ptr<PowerSupplyStateManager> manager;
};

template <class F> void Fill(F& member, const F& board) {
    if (!member)
        member = board;
}

// The given actions, the board's in place of the empty ones.
ButtonActions Complete(ButtonActions actions) {
    const ButtonActions board = BoardButtonActions();
    Fill(actions.stopRemoteLink, board.stopRemoteLink);
    Fill(actions.startRemoteLink, board.startRemoteLink);
    Fill(actions.restartApp, board.restartApp);
    Fill(actions.factoryReset, board.factoryReset);
    Fill(actions.resetEthernet, board.resetEthernet);
    Fill(actions.tickMs, board.tickMs);
    // The LED manager is the context's; a press after it has gone shows nothing.
    Fill(actions.showPowerOff, std::function<void(bool)>([](bool active) {
             if (auto leds = ContextLedsManagement())
                 leds->OnPowerOff(active);
         }));
    Fill(actions.showResetFactory, std::function<void(bool)>([](bool active) {
             if (auto leds = ContextLedsManagement())
                 leds->OnResetFactory(active);
         }));
    return actions;
}

} // namespace

void MakeInputsHooks(ModuleHooks& hooks, InputsBoard board) {
    auto slot = std::make_shared<PowerSupplySlot>();
    const ButtonActions actions = Complete(std::move(board.actions));
    auto& supply = hooks.powerSupply;
    supply.create = [slot, waiter = board.supplyWaiter](SharedGpio& gpio, std::function<void()> onLost, int logModule) {
        slot->set(std::make_shared<PowerSupplyStateManager>(&gpio, std::move(onLost), logModule, waiter));
    };
    supply.addListener = [slot](std::function<void(bool)> listener) {
        if (auto manager = slot->get())
            manager->AddListener(std::move(listener));
    };
    supply.forceTestOnStartup = [slot] {
        if (auto manager = slot->get())
            manager->ForceTestForPowerSupplyStateOnStartup();
    };
    supply.terminateWaitForTasks = [slot] {
        auto manager = slot->get();
        return manager ? manager->TerminateWaitForTasks() : true;
    };
    supply.release = [slot] { slot->set(nullptr); };

    auto& reactors = hooks.reactors;
    reactors.makeInputEventReactor = [actions](int logModule) { return MakeInputEventReactor(logModule, actions); };
    reactors.makeGpioReactor = [slot, actions, edges = board.edges](int logModule, SharedGpio& resetGpio,
                                                                    SharedGpio& powerSupplyGpio) {
        return MakeGpioReactor(logModule, resetGpio, powerSupplyGpio, slot->get(), actions, edges);
    };
}

void installInputsHook(InputsBoard board) {
    ModuleHooks hooks = moduleHooks();
    MakeInputsHooks(hooks, std::move(board));
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
