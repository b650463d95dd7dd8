#include "app/ScriptsHook.h"

#include "app/FwBase.h"
#include "scripting/LuaButtons.h"
#include "scripting/LuaScripts.h"
#include "scripting/ScriptServices.h"
#include "scripting/ScriptTable.h"

#include <utility>

namespace Tolm2Fw {

void MakeScriptsHooks(ModuleHooks& hooks) {
    ScriptsHook& scripts = hooks.scripts;
    scripts.createButtons = [] { (void)ZxLua::LuaButtons::getConcreteInstance(); };
    scripts.init = [](int logModule, const std::string& relativeDir) {
        LuaMod::LuaScripts::getConcreteInstance()->Init(logModule, relativeDir);
    };
    scripts.startModule = [] { LuaMod::LuaScripts::getConcreteInstance()->StartModule(); };
    scripts.initHook = [](ScriptsHook::ImportHook hook) {
        LuaMod::LuaScripts::getConcreteInstance()->InitHook(std::move(hook));
    };
    scripts.stopModule = [] { LuaMod::LuaScripts::getConcreteInstance()->StopModule(); };
    scripts.releaseInstance = [] { LuaMod::LuaScripts::releaseInstance(); };
    hooks.webPages.makers.scriptTable = [](int logModule) {
        WebPageObject page;
        page.object = Scripts::ScriptTable::create(logModule);
        return page;
    };
}

void installScriptsHook() {
    ModuleHooks hooks = moduleHooks();
    MakeScriptsHooks(hooks);
    installModuleHooks(std::move(hooks));
    LuaMod::installScriptServices();
    UtilsZXB::FwBaseHooks frame = UtilsZXB::FwBase_GetHooks();
    frame.runConsole = [] { LuaMod::LuaScripts::getConcreteInstance()->interpreter(); };
    UtilsZXB::FwBase_SetHooks(std::move(frame));
}

} // namespace Tolm2Fw
