#include "app/StartStepHooks.h"

#include "app/InitialConnection.h"
#include "app/ModuleHooks.h"
#include "app/NetworkPageMakers.h"
#include "app/WebPageObjects.h"

#include <utility>

namespace Tolm2Fw {

void installStartStepHooks() {
    ModuleHooks hooks = moduleHooks();
    hooks.initialConnection = MakeInitialConnectionHook();
    hooks.webPages.create = MakeWebPagesHook().create;
    InstallSystemPageMakers(hooks.webPages.makers);
    InstallNetworkPageMakers(hooks.webPages.makers);
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
