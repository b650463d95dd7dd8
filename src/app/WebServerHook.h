// The web server's and the access manager's steps of the application context: the server with
// its legacy endpoints, the REST routes, the request logs handed to the remote link and to the
// field-device links, the access manager and its access settings.
//
// A web server that cannot start (its port taken) is logged and the start-up goes on without it.
// The access manager's release stops the web server first, so that no request still runs in it.
//
// Threads: installWebServerHook runs on the frame's thread before the context is built; the
// hook's functions run where the context calls them.
#pragma once

#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// Puts the web server's and the access manager's steps among the installed hooks; the other
// steps of the web record (model controller, texts, updater) are kept.
void installWebServerHook();

} // namespace Tolm2Fw
