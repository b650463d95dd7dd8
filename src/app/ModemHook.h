// The modem module in the application: the context's steps (init with the power control the
// board's detection describes, the LED, data-link, SMS and call listeners, the settings listener,
// start, stop) and what it offers the folders below the application through their own seams: the
// cellular data link of the remote link (Tolm2_RSI2Mod::ModemLink), the SMS sending of command
// execution (platform::CommandServices::sendSms) and the migration's wait for the registration.
//
// A board whose kernel does not show the modem's power-control lines once they are exported has
// no modem: init then logs it, puts back the remote link's "no modem" and leaves the module
// uninitialised, and the later steps do nothing, so the process runs on without a modem. Once
// initialised, the module is the remote link's modem (again).
//
// Every adapter reaches the module's one instance at each call; the instance lives until the
// process ends (the device configuration holds it as a listener without owning it). Before the
// context's init step has initialised it, the link's operations fail with the module's
// UtilsCpp::InvalidStateException and no listener can be added; its records read as "nothing
// known yet".
//
// Tickets: the remote link holds a positive ticket and reads 0 as "none", while the module's
// tickets start at 0; the link hands out the module's ticket plus one.
//
// Threads: installModemHook runs on the frame's thread before the context is built; the hook's
// steps run on the frame's thread; the adapters run on their callers' threads.
#pragma once

#include "app/ModuleHooks.h"

#include <cstdint>
#include <functional>

namespace Tolm2Fw {

// Puts the modem record into `hooks`.
void MakeModemHooks(ModuleHooks& hooks);

// The modem record among the installed hooks (the others kept), the module as the remote link's
// modem, and its SMS sending among the command services (the services already installed kept).
void installModemHook();

// The migration's wait: up to the given milliseconds for the module's registered event; true
// when the modem is registered (or roaming).
std::function<bool(uint32_t)> ModemRegisteredWait();

} // namespace Tolm2Fw
