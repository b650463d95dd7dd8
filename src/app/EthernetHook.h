// The Ethernet module in the application: the context's steps (init, start, the listeners of
// both interfaces' settings, stop) and the services it gives the folders below the application:
// the checks of the network settings, the interfaces' names and configurations for the device
// discovery, the permanent routes of the configuration manager and the remote link, and the
// routes of a host for the time module.
//
// Every adapter reaches the module's one instance at each call; the instance lives until the
// process ends (the device configuration holds it as a listener without owning it).
//
// Threads: the install functions run on the frame's thread before the context is built (the
// hook and the static services) or during its init (InstallEthernetProviders); the adapters run
// on their callers' threads.
#pragma once

#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// Puts the Ethernet record into `hooks`.
void MakeEthernetHooks(ModuleHooks& hooks);

// The Ethernet record among the installed hooks (the others kept), the settings checker and the
// discovery's view of the interfaces.
void installEthernetHook();

// The permanent routes on the configuration manager and the host routes on the time module;
// both exist when it runs. They go with those objects.
void InstallEthernetProviders();

} // namespace Tolm2Fw
