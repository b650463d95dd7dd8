// The steps of the application context that belong to modules built outside this folder and
// after it: Ethernet, modem, scripts, web server and its texts, catalogue tables, access manager,
// remote link, initial connection, status LEDs, reactors, power-supply manager, diagnostic
// signals, V1 migration and web page objects. Each module's step functions form one record of
// std::function members that the module installs (installModuleHooks) before the context is
// built. A member left empty means the module is not built into this program: the context logs
// "<module> not built in: <step> skipped" once for that step and goes on with the next one.
//
// Ownership: whatever a hook creates is owned by the module behind it, except the objects the
// hooks hand back to the context (reactors, web page objects), which the context keeps.
//
// Threads: the context copies the hooks once, when it is built; installModuleHooks and
// moduleHooks lock for themselves. The hook functions run on the frame's thread, except the
// listeners the context hands to them, which run on the modules' threads.
#pragma once

#include "app/WebPageMakers.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SharedGpio;
namespace UtilsCpp {
class JsonVal;
class Runnable;
} // namespace UtilsCpp

namespace Tolm2Fw {

struct ModemDetectionResult;

// Ethernet2Mod::Ethernet2.
struct EthernetHook {
    // (log module, number of interfaces, disableStartupNetConf, disableAllNetConf)
    std::function<void(int, unsigned, bool, bool)> init;
    std::function<void()> startModule;
    // Registers the module as listener of the network settings of interface 0 or 1.
    std::function<void(int)> registerNetworkSettings;
    std::function<void(bool)> stopModule;
    std::function<void()> releaseInstance;
};

// ModemMod::Modem2 and its listeners.
struct ModemHook {
    // (log module, the modem the board's strapping GPIOs announce, ATI label file): builds the
    // power control the detection describes and initialises the module with it.
    std::function<void(int, const ModemDetectionResult&, const std::string&)> init;
    // Forwards the modem's device, network and connection states to the status LEDs.
    std::function<void()> addLedListeners;
    // (listener of the data link: connected or not)
    std::function<void(std::function<void(bool)>)> addConnectionStateListener;
    // (listener of received SMS: sender, second field, text)
    std::function<void(std::function<void(const std::string&, const std::string&, const std::string&)>)> addSmsListener;
    // (listener of incoming calls: caller number)
    std::function<void(std::function<void(const std::string&)>)> addCallListener;
    std::function<void()> registerModemSettings;
    std::function<void()> startModule;
    std::function<void()> stopModule;
    std::function<void()> releaseInstance;
};

// LuaMod::LuaScripts and the script-button registry.
struct ScriptsHook {
    // Creates the script-button registry when it does not exist yet.
    std::function<void()> createButtons;
    // (log module, directory below the working directory)
    std::function<void(int, const std::string&)> init;
    std::function<void()> startModule;
    // Installs the web import of a script: (the request's parameters, its result) -> text result.
    using ImportHook =
        std::function<std::string(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>)>;
    std::function<void(ImportHook)> initHook;
    std::function<void()> stopModule;
    std::function<void()> releaseInstance;
};

// The web server, REST handlers, model controller, interface texts and web device updater.
struct WebHook {
    // (log module, flag, "./data/newWEB" exists)
    std::function<void(int, bool, bool)> httpInit;
    // (log module)
    std::function<void(int)> restInit;
    std::function<void()> createModelController;
    // Publishes the interface texts.
    std::function<void()> setI18N;
    // Stops serving and joins the server's threads (again later: nothing more).
    std::function<void()> stopServer;
    std::function<void()> releaseWebdevicesUpdater;
    std::function<void()> releaseModelContext;
    std::function<void()> releaseTexts;
};

// The catalogue tables of the device pages.
struct CatalogueHook {
    // (log module): creates the category, manufacturer, model and device tables in this order,
    // sets the web device updater's log module and registers the tables with it; the tables are
    // handed back to be kept among the web page objects.
    std::function<std::vector<std::shared_ptr<void>>(int)> createTables;
};

// AccessManagerMod::AccessManager.
struct AccessHook {
    // (log module, reserved)
    std::function<void(int, bool)> init;
    std::function<void()> registerAccessSettings;
    std::function<void()> releaseInstance;
};

// RSI2Mod::RSI2.
struct RemoteLinkHook {
    // Installs the remote link as the services of the folders below it (connection requests,
    // connection status setter); run before the central module is initialised.
    std::function<void()> installServices;
    // (log module, called just before the link restarts the application because a connection
    // did not end): initialises the module with its connection factory.
    std::function<void(int, std::function<void()>)> init;
    // Appends the status LEDs to the module's connection-status listeners.
    std::function<void()> addLedStatusListener;
    std::function<void()> startModule;
    std::function<void()> stopModule;
    std::function<void()> releaseInstance;
};

// The initial connection at start-up.
struct InitialConnectionHook {
    // (log module, --no_ntp) -> InitialConnectionState
    std::function<int(int, bool)> isNeeded;
    // (NTP only, log module): asks the remote link for the connection and returns at once.
    std::function<void(bool, int)> manageAsync;
};

// HandleLedsManagement.
struct LedsHook {
    // (log module) -> the LED manager, which the context keeps as a member until it goes.
    std::function<std::shared_ptr<void>(int)> create;
    // true: start-up pattern; false: running pattern.
    std::function<void(bool)> onInit;
    std::function<void(bool)> onUpgrade;
};

// The input-event and GPIO reactors.
struct ReactorsHook {
    // (log module)
    std::function<std::unique_ptr<UtilsCpp::Runnable>(int)> makeInputEventReactor;
    // (log module, reset GPIO, power-supply GPIO)
    std::function<std::unique_ptr<UtilsCpp::Runnable>(int, SharedGpio&, SharedGpio&)> makeGpioReactor;
};

// PowerSupplyStateManager.
struct PowerSupplyHook {
    // (power-supply GPIO, called when the main supply is lost, log module)
    std::function<void(SharedGpio&, std::function<void()>, int)> create;
    // (listener of the supply state: on mains or not); UtilsCpp::LockException when the
    // manager's lock is not taken within 5 seconds.
    std::function<void(std::function<void(bool)>)> addListener;
    std::function<void()> forceTestOnStartup;
    // false when its tasks did not end.
    std::function<bool()> terminateWaitForTasks;
    std::function<void()> release;
};

// The SIGUSR1 and SIGUSR2 diagnostics.
struct DiagnosticSignalsHook {
    void (*usr1Handler)(int) = nullptr;
    void (*usr2Handler)(int) = nullptr;
    // (log module): the reactor over the two signals' events, run on the signal executor.
    std::function<std::unique_ptr<UtilsCpp::Runnable>(int)> makeSignalReactor;
};

// The migration of a previous generation's configuration.
struct MigrationHook {
    // (log module)
    std::function<void(int)> prepare;
    std::function<void(int)> manage;
};

// The web page objects of the start step.
struct WebPagesHook {
    // (log module): creates and wires the objects in their order, appending each to `kept` (held
    // until the context goes) or to `releasedAtStop` (dropped by the stop step) as soon as it
    // exists, so that the objects made before a failure stay. Failures are exceptions.
    std::function<void(int, std::vector<std::shared_ptr<void>>& kept,
                       std::vector<std::shared_ptr<void>>& releasedAtStop)>
        create;
    // The page folders' makers and registries, which the creation reads (WebPageMakers.h).
    WebPageMakers makers;
    WebPageRegistries registries;
};

struct ModuleHooks {
    EthernetHook ethernet;
    ModemHook modem;
    ScriptsHook scripts;
    WebHook web;
    CatalogueHook catalogue;
    AccessHook access;
    RemoteLinkHook remoteLink;
    InitialConnectionHook initialConnection;
    LedsHook leds;
    ReactorsHook reactors;
    PowerSupplyHook powerSupply;
    DiagnosticSignalsHook signals;
    MigrationHook migration;
    WebPagesHook webPages;
};

// Installs the hooks and returns the previous ones.
ModuleHooks installModuleHooks(ModuleHooks hooks);
// A copy of the hooks in force.
ModuleHooks moduleHooks();

// The line of an empty hook: "<module> not built in: <step> skipped", a notice under the log
// module.
void LogNotBuiltIn(int logModule, const char* module, const char* step);

// Calls the hook with the arguments when it is installed, else logs its line. True when called.
template <class F, class... Args>
bool CallHook(const F& hook, int logModule, const char* module, const char* step, Args&&... args) {
    if (!hook) {
        LogNotBuiltIn(logModule, module, step);
        return false;
    }
    hook(std::forward<Args>(args)...);
    return true;
}

} // namespace Tolm2Fw
