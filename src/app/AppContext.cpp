/*
 * Takes the application through init, start, stop and release, and through one last action before
 * the process ends. Modules whose code may be absent from the build are reached through the hook
 * table m_hooks, while the built-in singletons are called directly. The start steps run in a fixed
 * order and pass results on through members: the USB ports claimed by the modem, the initial
 * connection state, and the web objects to keep alive. Callbacks on other threads record why the
 * process should end in an atomic, which LastGasp reads on the normal way out and
 * LastGaspFromSignal when the stop alarm fires.
 */
#include "app/AppContext.h"

#include "app/BoardIo.h"
#include "app/ModemDetection.h"
#include "app/Providers.h"
#include "app/ReferenceFiles.h"
#include "app/SmsWhiteList.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerManager.h"
#include "devices/config/ScriptManager.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/base/Signal.h"
#include "foundation/base/Time.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Runnable.h"
#include "foundation/utils/ThreadedExecutor.h"
#include "gateway/Gpio.h"
#include "gateway/Logging.h"
#include "gateway/StopFlag.h"
#include "gateway/Time.h"
#include "platform/Vorna.h"
#include "settings/ConfigManager.h"
#include "settings/LoggingConfigListener.h"
#include "settings/NtpTimeListener.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>

namespace Tolm2Fw {

namespace {

// The log module numbers below are handed to each module as it is initialised; this class's own
// messages go out under m_logModule instead.
constexpr int kEthernetLogModule = 4;
constexpr int kModemLogModule = 5;
constexpr int kRemoteLinkLogModule = 6;
constexpr int kTimeLogModule = 8;
constexpr int kScriptsLogModule = 15;
constexpr int kAccessLogModule = 16;
constexpr int kWebLogModule = 17;
constexpr int kSchedulerLogModule = 22;
constexpr int kConfigLogModule = 23;
constexpr int kDiagLogModule = 24;
// StartNetworkAndModem registers the settings of interfaces 0 and 1 with one call each, so a
// change of this count needs a matching change there.
constexpr unsigned kEthernetInterfaces = 2;
constexpr const char* kAtiLabelFile = "/etc/ppp/modem_vs_atilabel.txt";
// Serial line 3 when the board routes it to USB (the central module opens the same path).
constexpr const char* kSerial3UsbPort = "/dev/ttyUSB0";
constexpr const char* kScriptsDir = "/data/scripts";
// A path relative to the working folder, not passed through U_BoardPath. Just the existence of the
// file counts, and it is looked at once, when the web server is initialised.
constexpr const char* kNewWebMarker = "./data/newWEB";
constexpr const char* kScriptManagerOwner = "AppContext::DoStartModules()";
constexpr unsigned kScriptManagerLendMs = 15000;
// LastGaspFromSignal writes this text to the export file with a fixed length of 2, so a GPIO
// number with one or three digits needs that length changed too.
constexpr const char* kLowPowerGpio = "84";

// The context whose last actions the stop alarm takes; one at a time.
std::atomic<AppContext*> g_liveContext{nullptr};

// Each way out has two states, one with time synchronisation and one without. These two tests
// choose the way, and the caller then compares with the NTP state to tell the connection manager
// which kind it is.
bool ViaModem(int state) {
    return state == NTP_VIA_MODEM || state == IMMEDIATE_VIA_MODEM;
}
bool ViaEthernet(int state) {
    return state == NTP_VIA_ETHERNET || state == IMMEDIATE_VIA_ETHERNET;
}

// Runs one stop step and logs "<name> stopped in N ms". A failure of the step is logged and the
// next steps still run, so that every module thread is asked to end.
template <class F> void TimedStop(int logModule, const char* name, F&& step) {
    // The difference taken at the end is unsigned, so it stays right if a 32-bit tick count wraps
    // during the step: from 4294967290 to 10 gives 16 ms.
    const uint32_t start = U_GetTickCount();
    try {
        step();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logModule), "%s stop failed : %s\n", name, e.what());
    }
    // Written after a failed step as well, so a failure is told by the error line before it and
    // not by the lack of this one.
    U_LogNotice(static_cast<unsigned>(logModule), "%s stopped in %u ms\n", name, U_GetTickCount() - start);
}

// The same for the un-init step, without the timing.
template <class F> void Guarded(int logModule, const char* what, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logModule), "%s failed : %s\n", what, e.what());
    }
}

// Only async-signal-safe calls from here on: the stop alarm's handler runs them.
void WriteSysfs(const char* path, const char* text, size_t length) noexcept {
    // Without O_CREAT a path that does not exist makes open fail, and the write is skipped in
    // silence; nothing can be logged from a signal handler.
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t written = write(fd, text, length);
    (void)written; // the kernel refuses an export already made; the next write tells
    close(fd);
}

// Runs the program with its arguments and waits at most about five seconds for it; a program
// still running then is killed, so that the handler always returns to the alarm's end.
bool RunWithinSeconds(const char* program, char* const* argv) noexcept {
    // Parent and child both go on from here. The child keeps to async-signal-safe calls until
    // execve replaces it, because another thread may have held a lock, such as the allocator's, at
    // the moment of the fork.
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The program starts with no signal held back, whatever the thread that forked held.
        sigset_t none;
        // A blocked signal stays blocked across execve, and the kernel blocks the alarm's own
        // signal while its handler runs, unless told otherwise.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const noEnvironment[] = {nullptr};
        execve(program, argv, noEnvironment);
        // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied
        // from the parent, which exit would run and flush a second time; the status 127 makes the
        // parent return false.
        _exit(127);
    }
    const timespec pause{0, 50 * 1000 * 1000};
    // 100 rounds of 50 ms make the five seconds. A signal that cuts a nanosleep short makes the
    // total shorter, not longer.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        // With WNOHANG the answer is 0 while the child still runs, its pid once it has ended, and
        // -1 on an error. Only 0 leads to another round.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0)
            return false;
        nanosleep(&pause, nullptr);
    }
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows ends soon; it
    // reaps the child, which would otherwise stay as a zombie.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return false;
}

// The LED manager of the LEDs' hook, built with the context's log module; empty without it.
std::shared_ptr<void> MakeLedManager(const LedsHook& hook, int logModule) {
    // Called while the constructor is still initialising members, so it works from its two
    // arguments and must not be given anything that is set up later.
    if (!hook.create) {
        LogNotBuiltIn(logModule, "HandleLedsManagement", "creation");
        return nullptr;
    }
    return hook.create(logModule);
}

} // namespace

// Members are initialised in the order of their declaration, not of this list: m_hooks and
// m_logModule must hold their values before m_leds is built from them. The board paths are formed
// here because U_BoardPath returns strings that may allocate, which the signal handler may not do;
// later it just reads them.
AppContext::AppContext(bool scriptsMissing, bool configMissing, const CliOptions& options)
    : m_hooks(moduleHooks()), m_leds(MakeLedManager(m_hooks.leds, m_logModule)),
      m_resetGpio(std::make_unique<SharedGpio>("65", "ResetFactory", true, 0)),
      m_powerSupplyGpio(std::make_unique<SharedGpio>("66", "PowerSupplyState", true, 0)),
      m_sigExecutor(std::make_unique<UtilsCpp::ThreadedExecutor>(3, "SigExecutor", LOG_MODULE)),
      m_scriptsMissing(scriptsMissing), m_configMissing(configMissing), m_options(options),
      m_immediateConnectionPath(U_BoardPath(FILE_FOR_IMMEDIATE_CONNECTION)),
      m_i2csetPath(U_BoardPath("/usr/sbin/i2cset")), m_gpioExportPath(U_BoardPath("/sys/class/gpio/export")),
      m_lowPowerDirectionPath(U_BoardPath(std::string("/sys/class/gpio/gpio") + kLowPowerGpio + "/direction")),
      m_lowPowerValuePath(U_BoardPath(std::string("/sys/class/gpio/gpio") + kLowPowerGpio + "/value")) {
    // The power-supply manager: the loss of the main supply makes the way out a low-power one.
    CallHook(
        m_hooks.powerSupply.create, m_logModule, "PowerSupplyStateManager", "creation", *m_powerSupplyGpio,
        [this] { SetTerminationState(TERMINATION_LOW_POWER); }, m_logModule);
    // Published at the end of the constructor, when the paths and options that the handler reads
    // are complete. The pointer is stored before the action is set, so a handler that runs in
    // between finds a whole context.
    g_liveContext.store(this);
    UtilsZXB::FwBase_SetStopAlarmAction(&AppContext::LastGaspFromSignal);
}

// Withdraws this context from the stop alarm before any member goes, then ends the threads that
// use the members. The exchange succeeds only if this context is still the published one, so the
// registration of a context built later stays in place.
AppContext::~AppContext() {
    AppContext* self = this;
    if (g_liveContext.compare_exchange_strong(self, nullptr))
        UtilsZXB::FwBase_SetStopAlarmAction(nullptr);
    // A start that failed half-way leaves the clean-up thread to end here.
    JoinHousekeeping();
    // Reverse order of the members: the signal executor first, then the page objects, the
    // power-supply manager and the GPIOs.
    m_sigExecutor.reset();
    m_webObjectsReleasedAtStop.clear();
    m_webObjects.clear();
    // Guarded matters here because an exception that leaves a destructor ends the process through
    // std::terminate.
    Guarded(m_logModule, "Power supply state manager release", [&] {
        if (m_hooks.powerSupply.release)
            m_hooks.powerSupply.release();
    });
}

// The last caller wins: if the remote link has asked for an immediate connection and the main
// supply is then lost, the state becomes low power and the immediate-connection file is not
// created. The callbacks may run on other threads, hence the atomic.
void AppContext::SetTerminationState(TerminationState state) {
    m_terminationState.store(state);
}

AppContext::TerminationState AppContext::GetTerminationState() const {
    return static_cast<TerminationState>(m_terminationState.load());
}

InitialConnectionState AppContext::GetInitialConnectionState() const {
    return static_cast<InitialConnectionState>(m_initialConnectionState.load());
}

std::string AppContext::GetDirForZumlexReferenceFiles(std::string_view basePath, int logId) const {
    // The namespace is needed: without it the name would find this member function again and the
    // call would recurse without end.
    return Tolm2Fw::GetDirForZumlexReferenceFiles(basePath, logId);
}

// ---- init -------------------------------------------------------------------------------------

void AppContext::DoInitModules() {
    // 1. SIGUSR2, then SIGUSR1.
    const auto& signals = m_hooks.signals;
    // Both handlers or neither: if one is absent, the other is not installed either.
    if (signals.usr2Handler == nullptr || signals.usr1Handler == nullptr) {
        LogNotBuiltIn(m_logModule, "Diagnostic signals", "SIGUSR handlers");
    } else {
        int err = U_SetSignalHandler(SIGUSR2, signals.usr2Handler);
        U_ASSERT(err == 0);
        err = U_SetSignalHandler(SIGUSR1, signals.usr1Handler);
        U_ASSERT(err == 0);
    }
    // 2.
    CallHook(m_hooks.leds.onInit, m_logModule, "HandleLedsManagement", "OnInit(true)", true);
    // 3.
    m_v1ToV2Due = m_configMissing && U_DirExists(U_BoardPath(kBackupDir).c_str()) &&
                  U_FileExists(U_BoardPath(kUpdatePendingMarker).c_str());
    // 4. A failure leaves the transfers to report their own errors when they run.
    (void)U_HttpClientLibInit();
    (void)U_FtpClientLibInit();
    // 5.
    platform::ConfigManager::getConcreteInstance()->init(kConfigLogModule, m_options.noDetectCrash);
    // 6.
    auto time = TimeMod::Time::getInstance();
    // The same Time instance is initialised first and then given to the listener, so the listener
    // is built on a module that already has its log number and its noNtp option.
    time->Init(kTimeLogModule, m_options.noNtp);
    platform::ConfigManager::getConcreteInstance()->registerNtpConfigListener(
        std::make_shared<platform::NtpTimeListener>(time));
}

// ---- start ------------------------------------------------------------------------------------

void AppContext::DoStartModules() {
    try {
        StartModulesInOrder();
    } catch (const UtilsCpp::ExceptionRoot& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in DoStartModules() : %s\n", e.what());
        // The start has failed, so the caller must hear of it; the catch is there to log it. An
        // exception outside the ExceptionRoot tree passes through without this log line.
        throw;
    }
}

// Some later steps depend on what earlier ones leave in members. The ports claimed in step 6 are
// handed over in step 11, and the state stored in step 13 decides steps 16 and 31. Except where a
// step catches its own exceptions, a throw ends the start there and the remaining steps do not
// run.
void AppContext::StartModulesInOrder() {
    // 1. to 3.
    auto* logging = LoggingMod::Logging::getConcreteInstance();
    logging->StartModule();
    if (m_options.logDiag)
        Device::DeviceCommunicationLog::getConcreteInstance()->setCopyLogModule(kDiagLogModule);
    // The module is a process-wide singleton: the listener holds it without owning it.
    platform::ConfigManager::getConcreteInstance()->registerLogConfigListener(
        std::make_shared<platform::LoggingConfigListener>(*logging));
    // 4.
    if (m_v1ToV2Due)
        CallHook(m_hooks.migration.prepare, m_logModule, "V1 migration", "PrepareV1xxToV2xx", m_logModule);
    // 5. and 6.
    StartNetworkAndModem();
    // 7. to 10.
    StartWebServerAndAccess();
    // 11. to 13.
    StartCentralModule();
    // 14. to 19.
    StartRemoteLinkAndScripts();
    // 20.
    StartWebTexts();
    // 21. to 26.
    StartModemAndReactors();
    // 27.
    RunUpdatePendingScript();
    // 28.
    StartHousekeeping();
    // 29.
    if (m_v1ToV2Due)
        CallHook(m_hooks.migration.manage, m_logModule, "V1 migration", "ManageV1xxToV2xx", m_logModule);
    // 30.
    if (m_scriptsMissing)
        ImportReferenceScripts();
    // 31.
    const int state = m_initialConnectionState.load();
    // The modem states are left alone here, since OnModemConnectState consumes them when the modem
    // connects. With NTP_VIA_ETHERNET the member becomes NONE and the hook gets true; with
    // IMMEDIATE_VIA_ETHERNET it gets false.
    if (ViaEthernet(state)) {
        // Cleared before the hook is called, so that GetInitialConnectionState no longer reports a
        // connection as waiting once its handling has begun.
        m_initialConnectionState.store(NONE);
        U_LogNotice(static_cast<unsigned>(m_logModule), "Force initial connection via Ethernet\n");
        CallHook(m_hooks.initialConnection.manageAsync, m_logModule, "Initial connection",
                 "ManageInitialConnectionAsync", state == NTP_VIA_ETHERNET, m_logModule);
    }
}

void AppContext::StartNetworkAndModem() {
    // Before the settings are loaded, so their first record fills the list of SMS senders; the
    // list serves the command set and the test SMS even without the modem module.
    RegisterWhiteListSettings(*platform::DeviceConfigFile::getInstance());
    const auto& ethernet = m_hooks.ethernet;
    // The module is started and its two interfaces registered only when the init call reports
    // true, so a build without this module skips the whole block.
    if (CallHook(ethernet.init, m_logModule, "Ethernet2Mod", "Init", kEthernetLogModule, kEthernetInterfaces,
                 m_options.disableStartupNetConf, m_options.disableAllNetConf)) {
        CallHook(ethernet.startModule, m_logModule, "Ethernet2Mod", "StartModule");
        CallHook(ethernet.registerNetworkSettings, m_logModule, "Ethernet2Mod", "network settings", 0);
        CallHook(ethernet.registerNetworkSettings, m_logModule, "Ethernet2Mod", "network settings", 1);
    }

    const auto& modem = m_hooks.modem;
    if (!modem.init) {
        // Without the modem module nothing would take the detection's answer: the strapping
        // GPIOs are not read.
        LogNotBuiltIn(m_logModule, "ModemMod", "Init");
        return;
    }
    const ModemDetectionResult detected = CreateModemPowerControlFromGpioDetection(kModemLogModule);
    // The modem's ports are claimed only when they are USB ones. A detection may leave one of the
    // two names empty, and an empty name must not enter the list that InstallProviders receives.
    if (detected.serialPorts.usbDevice)
        for (const std::string& port : {detected.serialPorts.data, detected.serialPorts.application})
            if (!port.empty())
                m_claimedUsbPorts.push_back(port);
    // The detection result is handed over before the listeners and settings are registered; the
    // modem module itself is started much later, in StartModemAndReactors.
    modem.init(kModemLogModule, detected, kAtiLabelFile);
    CallHook(modem.addLedListeners, m_logModule, "ModemMod", "LED listeners");
    CallHook(modem.registerModemSettings, m_logModule, "ModemMod", "modem settings");
}

void AppContext::StartWebServerAndAccess() {
    // 7.
    const auto& scripts = m_hooks.scripts;
    CallHook(scripts.createButtons, m_logModule, "LuaMod", "LuaButtons");
    CallHook(scripts.init, m_logModule, "LuaMod", "Init", kScriptsLogModule, std::string(kScriptsDir));
    // 8.
    // The routes, tables and users are put in place before the server listens: a client that
    // reaches it right after the start gets their answers, never the fallback's "Not implemented"
    // nor a login refused for want of the user.
    const auto& web = m_hooks.web;
    CallHook(web.restInit, m_logModule, "http_rest", "Init", kWebLogModule);
    CallHook(web.createModelController, m_logModule, "ZxModelController", "createAndRegister");
    // 9.
    if (m_hooks.catalogue.createTables) {
        // The tables are moved into m_webObjects, which keeps them alive until the destructor
        // clears it.
        for (auto& table : m_hooks.catalogue.createTables(kWebLogModule))
            m_webObjects.push_back(std::move(table));
    } else {
        LogNotBuiltIn(m_logModule, "Catalogue tables", "creation");
    }
    // 10.
    const auto& access = m_hooks.access;
    if (CallHook(access.init, m_logModule, "AccessManagerMod", "Init", kAccessLogModule, m_options.reserved3))
        CallHook(access.registerAccessSettings, m_logModule, "AccessManagerMod", "access settings");
    // Kept as the last call of this method: the REST routes, the model controller, the tables and
    // the access settings are registered by the calls above it.
    CallHook(web.httpInit, m_logModule, "http", "Init", kWebLogModule, true, U_FileExists(kNewWebMarker));
}

void AppContext::StartCentralModule() {
    // 11.
    platform::SchedulerManager::getConcreteInstance()->setLogModule(kSchedulerLogModule);
    const std::string refDir = GetDirForZumlexReferenceFiles("./files/def_", m_logModule);
    // The same option goes to the central module's init below, so the claim on the port and the
    // use of it by that module agree.
    if (m_options.serial3IsUsb0)
        m_claimedUsbPorts.push_back(kSerial3UsbPort);
    m_providers = InstallProviders(m_claimedUsbPorts);
    CallHook(m_hooks.remoteLink.installServices, m_logModule, "RSI2Mod", "services");
    platform::Vorna::getConcreteInstance()->init(m_logModule, BoardAnalogueInputs(), BoardPulseInputs(), BoardRelay(),
                                                 m_options.cmdRebootIsOnlyRestart, m_options.simPeriodicChangeForPulse,
                                                 m_options.logAllModbusFrames, m_options.serial3IsUsb0, refDir);
    // 12. The manager's UtilsCpp::LockException ends the start step.
    CallHook(m_hooks.powerSupply.addListener, m_logModule, "PowerSupplyStateManager", "central module listener",
             [](bool onMains) { platform::Vorna::getConcreteInstance()->onPowerSupplyStateChange(onMains); });
    // 13.
    int state = NONE;
    if (m_hooks.initialConnection.isNeeded)
        state = m_hooks.initialConnection.isNeeded(m_logModule, m_options.noNtp);
    else
        LogNotBuiltIn(m_logModule, "Initial connection", "IsInitialConnectionNeeded");
    // The migration does its own time synchronisation, so only the NTP states are dropped. With a
    // migration due, NTP_VIA_MODEM becomes NONE, no modem listener is added in step 16 and step 31
    // does nothing; IMMEDIATE_VIA_MODEM stays as it is.
    if (m_v1ToV2Due && (state == NTP_VIA_MODEM || state == NTP_VIA_ETHERNET)) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Need for NTP synchronisation but v1->v2 will manage\n");
        state = NONE;
    }
    m_initialConnectionState.store(state);
}

void AppContext::StartRemoteLinkAndScripts() {
    // 14. and 15.
    const auto& link = m_hooks.remoteLink;
    // The callback holds this context by a bare pointer, so the link has to be stopped before the
    // context is destroyed; DoStopModules asks for that. The callback just stores a state, and the
    // action follows in LastGasp.
    if (CallHook(link.init, m_logModule, "RSI2Mod", "Init", kRemoteLinkLogModule,
                 std::function<void()>([this] { SetTerminationState(TERMINATION_IMMEDIATE_CONNECTION); })))
        CallHook(link.addLedStatusListener, m_logModule, "RSI2Mod", "LED status listener");
    // 16.
    if (ViaModem(m_initialConnectionState.load()))
        CallHook(m_hooks.modem.addConnectionStateListener, m_logModule, "ModemMod", "initial connection listener",
                 std::function<void(bool)>([this](bool connected) { OnModemConnectState(connected); }));
    // 17. A script manager still lent after the wait ends the start step.
    const auto& scripts = m_hooks.scripts;
    CallHook(scripts.startModule, m_logModule, "LuaMod", "StartModule");
    {
        // Waits up to 15 seconds for the script manager. The inner block ends the loan at its
        // closing brace, so the manager is free again before the scripts' import hook is installed
        // and the remote link starts.
        auto writable = platform::Vorna::getConcreteInstance()->getScriptManager()->preemptToChangeConfig(
            kScriptManagerOwner, kScriptManagerLendMs);
        writable->loadConfig(true);
    }
    // 18.
    CallHook(scripts.initHook, m_logModule, "LuaMod", "InitHook",
             ScriptsHook::ImportHook(
                 [](std::shared_ptr<UtilsCpp::JsonVal> params, std::shared_ptr<UtilsCpp::JsonVal> result) {
                     return platform::Vorna::getConcreteInstance()->importScriptFromWeb(std::move(params),
                                                                                        std::move(result));
                 }));
    // 19.
    CallHook(link.startModule, m_logModule, "RSI2Mod", "StartModule");
}

void AppContext::StartWebTexts() {
    // Unlike the steps before it, a failure here is logged and the start goes on: the board still
    // works without these texts and pages. Objects created before the failure stay in the two
    // lists.
    try {
        CallHook(m_hooks.web.setI18N, m_logModule, "I18nContext", "setI18N");
        if (m_hooks.webPages.create)
            m_hooks.webPages.create(kWebLogModule, m_webObjects, m_webObjectsReleasedAtStop);
        else
            LogNotBuiltIn(m_logModule, "Web page objects", "creation");
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception during web init : %s\n", e.what());
    }
}

void AppContext::StartModemAndReactors() {
    // 21.
    const auto& modem = m_hooks.modem;
    // The listeners are added before the modem module starts, so that a message or call that
    // arrives at once already finds them.
    CallHook(modem.addSmsListener, m_logModule, "ModemMod", "SMS listener",
             std::function<void(const std::string&, const std::string&, const std::string&)>(
                 [](const std::string& sender, const std::string& second, const std::string& text) {
                     platform::Vorna::getConcreteInstance()->onSmsCommand(sender, second, text);
                 }));
    CallHook(modem.addCallListener, m_logModule, "ModemMod", "call listener",
             std::function<void(const std::string&)>(
                 [](const std::string& number) { std::printf(">>>>>> call from %s\n", number.c_str()); }));
    // 22. and 23.
    CallHook(modem.startModule, m_logModule, "ModemMod", "StartModule");
    // The counterpart of OnInit(true) in DoInitModules: the two calls bracket the start for the
    // LEDs.
    CallHook(m_hooks.leds.onInit, m_logModule, "HandleLedsManagement", "OnInit(false)", false);
    // 24.
    const auto& reactors = m_hooks.reactors;
    if (reactors.makeInputEventReactor)
        ExecuteOnSigExecutor(reactors.makeInputEventReactor(m_logModule));
    else
        LogNotBuiltIn(m_logModule, "Input reactors", "input-event reactor");
    // The reactor works on this context's two GPIO objects by reference, which is why the
    // destructor ends the signal executor before the GPIOs go.
    if (reactors.makeGpioReactor)
        ExecuteOnSigExecutor(reactors.makeGpioReactor(m_logModule, *m_resetGpio, *m_powerSupplyGpio));
    else
        LogNotBuiltIn(m_logModule, "Input reactors", "GPIO reactor");
    // 25.
    CallHook(m_hooks.powerSupply.forceTestOnStartup, m_logModule, "PowerSupplyStateManager",
             "ForceTestForPowerSupplyStateOnStartup");
    // 26.
    if (m_hooks.signals.makeSignalReactor)
        ExecuteOnSigExecutor(m_hooks.signals.makeSignalReactor(m_logModule));
    else
        LogNotBuiltIn(m_logModule, "Diagnostic signals", "signal reactor");
}

// A factory may return null, in which case nothing is queued.
void AppContext::ExecuteOnSigExecutor(std::unique_ptr<UtilsCpp::Runnable> reactor) {
    if (!reactor)
        return;
    m_sigExecutor->Execute(std::move(reactor));
    // Ownership must have passed to the executor; a pointer that still holds the reactor would
    // mean that it was not taken.
    U_ASSERT(!reactor);
}

// Runs the script once per update: the marker is removed whatever the script's outcome, so the
// next start does not run it again. Its removal does not disturb step 29, because m_v1ToV2Due was
// worked out from the same marker in DoInitModules.
void AppContext::RunUpdatePendingScript() {
    const std::string marker = U_BoardPath(kUpdatePendingMarker);
    if (!U_FileExists(marker.c_str()))
        return;
    U_LogInfo(static_cast<unsigned>(m_logModule), "Update pending. Launching signal_update_ok.sh script\n");
    // The program path is a board path: the process layer puts the board root in front.
    const char* const argv[] = {kUpdateOkScript, nullptr};
    int exitStatus = 0;
    (void)U_ProcessRunAndWaitEx(1, argv, nullptr, 0, &exitStatus, nullptr, nullptr); // result not looked at
    (void)U_FileRemoveEx(marker.c_str(), false);
}

void AppContext::StartHousekeeping() {
    // Assigning to a std::thread that is still joinable calls std::terminate, so a former clean-up
    // thread is ended first.
    JoinHousekeeping();
    // The thread gets its own copy of the number and does not capture this, so it touches no
    // member of the context.
    const int logModule = m_logModule;
    m_housekeeping = std::thread([logModule] {
        // Linux takes at most 15 characters for a thread name and refuses a longer one; this one
        // has 12.
        pthread_setname_np(pthread_self(), "Housekeeping");
        // An exception that leaves a thread's function ends the whole process, so a failed
        // clean-up is reduced to a warning here.
        try {
            // The clean-up is given the address of the stop flag, so it can notice a stop asked
            // for while it runs; DoStopModules relies on that when it joins the thread.
            platform::Vorna::cleanLocalWorkingDirs(platform::ConfigManager::getConcreteInstance(),
                                                   &g_ZODereAppStopAsked, logModule);
        } catch (const std::exception& e) {
            U_LogWarning(static_cast<unsigned>(logModule), "Housekeeping failed : %s\n", e.what());
        }
    });
}

void AppContext::JoinHousekeeping() {
    // A joined thread is no longer joinable, so the start, stop and destructor paths may each call
    // this, in whatever combination they occur.
    if (m_housekeeping.joinable())
        m_housekeeping.join();
}

// A failed import costs a warning and not the start: the exception stops here and the remaining
// steps follow.
void AppContext::ImportReferenceScripts() {
    try {
        const std::string dir = GetDirForZumlexReferenceFiles("./files/scripts_", m_logModule);
        platform::Vorna::getConcreteInstance()->importAllScriptsFromDirectory(dir.c_str());
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception registering Zumlex scripts : %s\n", e.what());
    }
}

void AppContext::OnModemConnectState(bool connected) {
    if (!connected)
        return;
    // The local copy keeps the state after a successful exchange, which writes NONE to the member
    // alone. With NTP_VIA_MODEM the hook below therefore gets true; a second connection event
    // reads NONE and returns.
    int state = m_initialConnectionState.load();
    // Only a modem state starts it here, and only once: the exchange fails for every later event.
    if (!ViaModem(state) || !m_initialConnectionState.compare_exchange_strong(state, NONE))
        return;
    U_LogNotice(static_cast<unsigned>(m_logModule), "Force initial connection via Modem\n");
    CallHook(m_hooks.initialConnection.manageAsync, m_logModule, "Initial connection", "ManageInitialConnectionAsync",
             state == NTP_VIA_MODEM, m_logModule);
}

// ---- stop and release -------------------------------------------------------------------------

void AppContext::DoStopModules() {
    // The stop flag must be set before this method is called: the clean-up thread, joined further
    // down, watches it, and without it the join would last as long as the whole clean-up.
    if (g_ZODereAppStopAsked.load() == 0)
        U_ASSERT_MSG("g_ZODereAppStopAsked");
    const int log = m_logModule;
    // A request served while the modules stop would meet them stopping and their records
    // released (the device file goes with the central module): the web server stops first, its
    // threads joined, so that nothing it runs outlives what it reads.
    TimedStop(log, "Web server", [&] { CallHook(m_hooks.web.stopServer, log, "Web server", "Stop"); });
    // 1.
    TimedStop(log, "RSI2Mod", [&] { CallHook(m_hooks.remoteLink.stopModule, log, "RSI2Mod", "StopModule"); });
    // 2.
    m_webObjectsReleasedAtStop.clear();
    // 3.
    TimedStop(log, "Sig executor", [&] {
        // The executor itself says how long its tasks may need to end, and that figure bounds the
        // wait on the next line.
        const unsigned waitMs = m_sigExecutor->TerminateTasks();
        const bool b = m_sigExecutor->WaitForTasks(waitMs);
        U_ASSERT(b);
    });
    // 4.
    {
        const uint32_t start = U_GetTickCount();
        if (m_hooks.powerSupply.terminateWaitForTasks) {
            const bool b = m_hooks.powerSupply.terminateWaitForTasks();
            U_ASSERT(b);
        } else {
            LogNotBuiltIn(log, "PowerSupplyStateManager", "TerminateWaitForTasks");
        }
        U_LogNotice(static_cast<unsigned>(log), "Power supply state manager stopped in %u ms\n",
                    U_GetTickCount() - start);
    }
    // 5. to 9.
    TimedStop(log, "LuaMod", [&] { CallHook(m_hooks.scripts.stopModule, log, "LuaMod", "StopModule"); });
    TimedStop(log, "Vorna", [&] {
        // The clean-up thread has seen the stop flag; it reads the configuration manager, which
        // the central module's stop releases.
        JoinHousekeeping();
        // Runs after the join in the same step. If the join were moved behind it, the clean-up
        // thread could read the configuration manager while it is being released.
        platform::Vorna::getConcreteInstance()->StopModule();
    });
    TimedStop(log, "Modem", [&] { CallHook(m_hooks.modem.stopModule, log, "ModemMod", "StopModule"); });
    TimedStop(log, "Ethernet2Mod",
              [&] { CallHook(m_hooks.ethernet.stopModule, log, "Ethernet2Mod", "StopModule", true); });
    // Logging is stopped last, so that the other modules can still write their messages while they
    // stop.
    TimedStop(log, "LoggingMod", [&] { LoggingMod::Logging::getConcreteInstance()->StopModule(); });
}

// Releases the singletons, and is meant to follow DoStopModules, which has ended their threads.
// Each release has its own guard, so one that throws does not keep the following ones from
// running.
void AppContext::DoUnInitModules() {
    const int log = m_logModule;
    Guarded(log, "Vorna release", [] { platform::Vorna::releaseInstance(); });
    Guarded(log, "AccessManagerMod release",
            [&] { CallHook(m_hooks.access.releaseInstance, log, "AccessManagerMod", "release"); });
    Guarded(log, "LuaMod release", [&] { CallHook(m_hooks.scripts.releaseInstance, log, "LuaMod", "release"); });
    Guarded(log, "RSI2Mod release", [&] { CallHook(m_hooks.remoteLink.releaseInstance, log, "RSI2Mod", "release"); });
    Guarded(log, "WebdevicesUpdater release",
            [&] { CallHook(m_hooks.web.releaseWebdevicesUpdater, log, "WebdevicesUpdater", "release"); });
    Guarded(log, "TimeMod release", [] { TimeMod::Time::releaseInstance(); });
    Guarded(log, "ModemMod release", [&] { CallHook(m_hooks.modem.releaseInstance, log, "ModemMod", "release"); });
    Guarded(log, "Ethernet2Mod release",
            [&] { CallHook(m_hooks.ethernet.releaseInstance, log, "Ethernet2Mod", "release"); });
    Guarded(log, "LoggingMod release", [] { LoggingMod::Logging::releaseInstance(); });
    Guarded(log, "ZxModelContext release",
            [&] { CallHook(m_hooks.web.releaseModelContext, log, "ZxModelContext", "release"); });
    Guarded(log, "I18n release", [&] { CallHook(m_hooks.web.releaseTexts, log, "I18n", "release"); });
    // An orderly end is no crash: the next start must neither count it nor undo its settings.
    Guarded(log, "Backups deletion",
            [] { platform::ConfigManager::getConcreteInstance()->stopDeleteBackupFilesTask(); });
    (void)U_FtpClientLibUnInit();
    (void)U_HttpClientLibUnInit();
}

void AppContext::OnStartUpgrade() {
    CallHook(m_hooks.leds.onUpgrade, m_logModule, "HandleLedsManagement", "OnUpgrade(true)", true);
}

void AppContext::OnStopUpgrade() {
    CallHook(m_hooks.leds.onUpgrade, m_logModule, "HandleLedsManagement", "OnUpgrade(false)", false);
}

// ---- the way out ------------------------------------------------------------------------------

void AppContext::LastGasp() {
    // The normal way out, free to log, allocate and throw. LastGaspFromSignal does the same work
    // under a signal handler's limits, so a change to one action usually has to be made in both.
    switch (m_terminationState.load()) {
    case TERMINATION_NONE:
        return;
    case TERMINATION_IMMEDIATE_CONNECTION:
        // A file that cannot be created ends in an assertion message and not in an exception, so
        // the process can finish its way out.
        try {
            UtilsCpp::File::FileCreate(m_immediateConnectionPath.c_str());
        } catch (const std::exception& e) {
            U_ASSERT_MSG("%s", e.what());
        }
        return;
    case TERMINATION_LOW_POWER:
        if (m_options.noLowPower) {
            U_LogWarning(static_cast<unsigned>(m_logModule), "No low power mode !\n");
            return;
        }
        // Throws if the command fails, and the exception then goes to the caller of LastGasp
        // without reaching the assertion below.
        SwitchToLowPower();
        // The board has switched its supply off by now; on a board that did not, say so.
        U_ASSERT(false);
        return;
    default:
        U_ASSERT(false);
    }
}

void AppContext::SwitchToLowPower() {
    U_LogWarning(static_cast<unsigned>(m_logModule), "Prepare low power mode...\n");
    // Starts at -1 so that a status which is not filled in cannot be taken for the success value
    // 0.
    int exitStatus = -1;
    // Two failures are told apart: err means the command could not be run, exitStatus that it ran
    // and reported an error. Either one throws before the GPIO is touched.
    const int err = U_ProcessRunAndWaitFromCmdLineEx(kLowPowerCommand, nullptr, 0, &exitStatus, nullptr, nullptr);
    if (err != 0)
        throw UtilsCpp::ProcessException(kLowPowerCommand, err, UTILS_LOCATION);
    if (exitStatus != 0)
        throw UtilsCpp::ProcessException(kLowPowerCommand, exitStatus, UTILS_LOCATION);
    // The GPIO comes after the command because raising it cuts the supply; what is to be done must
    // be done by then.
    SharedGpio lowPower(kLowPowerGpio, "LowPowerMode", false, 1);
    lowPower.SetValue(1);
}

// Runs inside the alarm's signal handler, possibly while another thread holds the allocator or log
// lock. It therefore takes no lock, allocates nothing, logs nothing, and uses strings formed in
// the constructor.
void AppContext::LastGaspFromSignal() noexcept {
    AppContext* context = g_liveContext.load();
    if (context == nullptr)
        return;
    switch (context->m_terminationState.load()) {
    case TERMINATION_IMMEDIATE_CONNECTION: {
        // Without O_TRUNC a file that already exists is left as it is. The mode 0666 is narrowed
        // by the process's umask.
        int fd = open(context->m_immediateConnectionPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
        return;
    }
    case TERMINATION_LOW_POWER: {
        if (context->m_options.noLowPower)
            return;
        // The same program and arguments as kLowPowerCommand, without the process layer (which
        // allocates) but at the board path it would run.
        char program[] = "/usr/sbin/i2cset";
        // Writable arrays, because execve takes pointers to non-const characters and string
        // literals may not be passed as such.
        char force[] = "-f", yes[] = "-y", bus[] = "1", chip[] = "8", reg[] = "0x5B", value[] = "2";
        char* const argv[] = {program, force, yes, bus, chip, reg, value, nullptr};
        // As in SwitchToLowPower, a command that fails or is killed after its time leaves the GPIO
        // untouched.
        if (!RunWithinSeconds(context->m_i2csetPath.c_str(), argv))
            return;
        // The export must come first, since it makes the gpio84 folder that holds the two other
        // files. Writing "high" makes the pin an output that starts at 1, so it does not pass
        // through 0 before the last write. The lengths 2, 4 and 1 are those of the texts "84",
        // "high" and "1".
        WriteSysfs(context->m_gpioExportPath.c_str(), kLowPowerGpio, 2);
        WriteSysfs(context->m_lowPowerDirectionPath.c_str(), "high", 4);
        WriteSysfs(context->m_lowPowerValuePath.c_str(), "1", 1);
        return;
    }
    // No assertion for an unknown state, unlike LastGasp: the assertion sink is not something a
    // signal handler may call.
    default:
        return;
    }
}

} // namespace Tolm2Fw
