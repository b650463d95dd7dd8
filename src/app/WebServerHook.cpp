#include "app/WebServerHook.h"

#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Log.h"
#include "remote/WebLogRegistry.h"
#include "settings/ConfigManager.h"
#include "web/http/AccessManager.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/http/RequestLogger.h"
#include "web/rest/RestEndpoints.h"

#include <exception>
#include <memory>

namespace Tolm2Fw {

namespace {

// The manager is a process-wide singleton: the settings' listener holds it without owning it.
std::shared_ptr<AccessManagerMod::AccessManager> LentAccessManager() {
    return std::shared_ptr<AccessManagerMod::AccessManager>(AccessManagerMod::AccessManager::getConcreteInstance(),
                                                            [](AccessManagerMod::AccessManager*) {});
}

} // namespace

void installWebServerHook() {
    ModuleHooks hooks = moduleHooks();
    hooks.web.httpInit = [](int logModule, bool loopback, bool newWeb) {
        Tolm2_RSI2Mod::WebLogRegistry::install(std::make_shared<Http::WebLoggerRegistry>());
        Device::DeviceCommunicationLog::getConcreteInstance()->setWebLog(
            std::make_shared<Http::DiagnosticRequestLog>());
        try {
            http::http::getConcreteInstance()->Init(logModule, loopback, newWeb);
        } catch (const std::exception& e) {
            U_LogErr(static_cast<unsigned>(logModule), "Web server not running : %s\n", e.what());
        }
    };
    hooks.web.stopServer = [] { http::http::getConcreteInstance()->Stop(); };
    hooks.web.restInit = [](int logModule) {
        http::installRestEndpoints();
        http::http_rest::getConcreteInstance()->Init(logModule);
    };
    hooks.access.init = [](int logModule, bool) {
        AccessManagerMod::AccessManager::getConcreteInstance()->Init(logModule);
    };
    hooks.access.registerAccessSettings = [] {
        platform::ConfigManager::getConcreteInstance()->registerAccessConfigListener(LentAccessManager());
    };
    hooks.access.releaseInstance = [] {
        http::http::getConcreteInstance()->Stop();
        // The settings outlive the manager: a record applied after it went must not reach it.
        platform::ConfigManager::getConcreteInstance()->unregisterAccessConfigListener(LentAccessManager());
        AccessManagerMod::AccessManager::releaseInstance();
    };
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
