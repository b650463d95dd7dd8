// The script module in the application: the context's steps (the button table, Init,
// StartModule, the web import hook, StopModule, release), the maker of the web table of scripts
// among the page makers, the console of the option -l, and the
// registry's services for the folders below the application (the script registry of the script
// manager, the scripts of the command execution).
//
// Threads: installScriptsHook runs on the frame's thread before the context is built; the steps
// run where the context calls them, the console on the frame's thread.
#pragma once

#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// Puts the scripts record into `hooks`.
void MakeScriptsHooks(ModuleHooks& hooks);

// The scripts record among the installed hooks (the others kept), the registry's services and
// the frame's script console.
void installScriptsHook();

} // namespace Tolm2Fw
