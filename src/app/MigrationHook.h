// The migration's steps of the application context: the prepare and manage steps of the
// migration of a previous generation's configuration, over one migration object that keeps the
// prepared records from the first step to the second.
//
// Threads: installMigrationHook runs on the frame's thread before the context is built; the
// hook's functions run on the start step's thread.
#pragma once

#include "app/ModuleHooks.h"
#include "app/V1ToV2Migration.h"

namespace Tolm2Fw {

// The hook record over a new migration with these services.
MigrationHook MakeMigrationHook(V1ToV2Migration::Services services);

// Puts that record in place of the migration's hook among the installed hooks; the other
// modules' hooks are kept.
void installMigrationHook(V1ToV2Migration::Services services);

} // namespace Tolm2Fw
