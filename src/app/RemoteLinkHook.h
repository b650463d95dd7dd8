// The remote link's steps of the application context: its services for the folders below it,
// its Init with the application's connection factory, its start, stop and release.
//
// The status LEDs' listener is the LEDs' hook's (LedsHook.h); installing this hook keeps it.
//
// Threads: installRemoteLinkHook runs on the frame's thread before the context is built; the
// hook's functions run where the context calls them.
#pragma once

#include "app/ModuleHooks.h"

#include <functional>
#include <memory>

namespace RSI2Mod {
class ConnectionFactory;
} // namespace RSI2Mod

namespace Tolm2Fw {

// Builds the connection factory of the remote link for its log module.
using ConnectionFactoryMaker = std::function<std::unique_ptr<RSI2Mod::ConnectionFactory>(int logModule)>;

// The hook record; the factory is made when the context initialises the link.
RemoteLinkHook MakeRemoteLinkHook(ConnectionFactoryMaker makeFactory);

// Puts that record in place of the remote link's hook among the installed hooks; the other
// modules' hooks are kept.
void installRemoteLinkHook(ConnectionFactoryMaker makeFactory);

// Gives the central module the makers of the servers' permanent MQTT services, whose connections
// are the clients of the servers' types (plain, TLS or a cloud service). Called with
// installRemoteLinkHook, before the context is built.
void installPermanentMqttServices();

} // namespace Tolm2Fw
