// The steps of the application context for the buttons and the supply watch: the power-supply
// manager (made with the context, released when it goes) and the input-event and GPIO reactors of
// the start step, with the actions the buttons take.
//
// Ownership: the hook's record keeps the power-supply manager; the reactors it hands to the
// context share it, so it lives as long as the last of them.
//
// Threads: installInputsHook runs on the frame's thread before the context is built; the hook's
// functions run where the context calls them.
#pragma once

#include "app/InputReactors.h"
#include "app/ModuleHooks.h"
#include "app/PowerSupplyStateManager.h"

#include <memory>

namespace Tolm2Fw {

// What the reactors meet on the board. Empty members are the board's: the buttons' LED patterns
// go to the LED manager of the living context, the other actions are BoardButtonActions, the
// edges are the kernel's and the supply manager really waits.
struct InputsBoard {
    ButtonActions actions;
    std::shared_ptr<GpioEdgeSource> edges;
    PowerSupplyStateManager::Waiter supplyWaiter;
};

// Puts the reactors' and the power-supply manager's records into `hooks`.
void MakeInputsHooks(ModuleHooks& hooks, InputsBoard board = {});

// The same among the installed hooks; the other modules' hooks are kept.
void installInputsHook(InputsBoard board = {});

} // namespace Tolm2Fw
