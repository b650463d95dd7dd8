// The device pages' part of the start: the catalogue tables (category, manufacturer, model and
// device tables, registered with the change fan-out, which is then installed as the process's web
// device updater) and the makers of the device family and brand tables, the device scan page and
// the current communication errors table. The fan-out is put back to the silent updater by the
// web release step.
//
// Threads: installDevicePagesHook runs on the frame's thread before the context is built; the
// hook functions run where the context calls them.
#pragma once

#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// Fills the device pages' makers; the other members stay as they are.
void InstallDevicePageMakers(WebPageMakers& makers);

// Puts the catalogue step, the web device updater's release and the device pages' makers among
// the installed hooks; the other hooks are kept.
void installDevicePagesHook();

} // namespace Tolm2Fw
