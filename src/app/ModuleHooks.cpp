#include "app/ModuleHooks.h"

#include "foundation/base/Log.h"

#include <mutex>

namespace Tolm2Fw {

namespace {
std::mutex g_hooksMutex;
ModuleHooks g_hooks;
} // namespace

ModuleHooks installModuleHooks(ModuleHooks hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    std::swap(g_hooks, hooks);
    return hooks;
}

ModuleHooks moduleHooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

void LogNotBuiltIn(int logModule, const char* module, const char* step) {
    U_LogNotice(static_cast<unsigned>(logModule), "%s not built in: %s skipped\n", module, step);
}

} // namespace Tolm2Fw
