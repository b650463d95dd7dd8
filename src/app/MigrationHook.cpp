#include "app/MigrationHook.h"

#include <memory>
#include <utility>

namespace Tolm2Fw {

MigrationHook MakeMigrationHook(V1ToV2Migration::Services services) {
    auto migration = std::make_shared<V1ToV2Migration>(std::move(services));
    MigrationHook hook;
    hook.prepare = [migration](int logModule) { migration->PrepareV1xxToV2xx(logModule); };
    hook.manage = [migration](int logModule) { migration->ManageV1xxToV2xx(logModule); };
    return hook;
}

void installMigrationHook(V1ToV2Migration::Services services) {
    ModuleHooks hooks = moduleHooks();
    hooks.migration = MakeMigrationHook(std::move(services));
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
