// The status LEDs' steps of the application context: the LED manager it keeps, its start-up and
// upgrade patterns, and the remote link's connection statuses forwarded to it.
//
// The context owns the LED manager; this file keeps only a weak reference to it, through which
// the modules' listeners (remote link, modem, buttons) reach the live manager and reach nothing
// once the context has gone.
//
// Threads: installLedsHook runs on the frame's thread before the context is built; the
// listeners run on the modules' threads.
#pragma once

#include "app/ModuleHooks.h"

#include <memory>

namespace Tolm2Fw {

class HandleLedsManagement;

// The hook record: create builds the manager and makes it the live one.
LedsHook MakeLedsHook();

// Puts that record in place of the LEDs' hook and adds the remote link's LED status listener;
// the other modules' hooks are kept.
void installLedsHook();

// The LED manager of the context that lives now; empty when none does.
std::shared_ptr<HandleLedsManagement> ContextLedsManagement();

} // namespace Tolm2Fw
