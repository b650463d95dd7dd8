// The application context on a sandbox board, as the process frame drives it: a working
// directory with "./data", a sandbox board root with the GPIO files the context opens, recording
// stubs of the programs of its way out ("/usr/sbin/i2cset", "/APP/signal_update_ok.sh"), and
// recording fakes behind every module hook, each call noted as "<module>.<step>" in one list.
// The modules built today (configuration manager, time module, log module, central module...)
// run for real. Every process-wide object they leave is released before and after the test, so
// that several contexts can be built one after the other in one process. Header only.
//
//     class MyTest : public tolmtest::AppContextBoard {};
//     TEST_F(MyTest, X) {
//         auto context = makeContext();
//         runToStarted(*context);      // init and start steps
//         stopAndRelease(*context);    // stop flag, stop and un-init steps
//     }
#pragma once

#include "app/AppContext.h"
#include "app/ModuleHooks.h"
#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerManager.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "devices/links/DeviceStatusArray.h"
#include "devices/model/TemplateManager.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Mutex.h"
#include "gateway/Logging.h"
#include "gateway/StopFlag.h"
#include "gateway/Time.h"
#include "platform/Vorna.h"
#include "protocols/modbus/ModbusBridgeTcpToHal.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "settings/ConfigManager.h"
#include "settings/StatusManager.h"
#include "support/SandboxLed.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"
#include "support/WorkingDirectory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

// The calls made through the hooks, in order, from any thread.
class HookCalls {
public:
    // Reactors note their calls from their own threads while the test may be reading, so the list
    // is touched only under the lock.
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Position of the first call, or -1.
    int indexOf(const std::string& call) const {
        // Searches a snapshot. Taking m_mutex here as well would deadlock, since all() locks it
        // and std::mutex is not recursive. In a test of order, remember that -1 is lower than any
        // real position: indexOf(a) < indexOf(b) also holds when a was not called at all.
        const auto calls = all();
        auto it = std::find(calls.begin(), calls.end(), call);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
    // Whole texts are compared, arguments included: "Leds.OnInit(1)" does not count a call noted
    // as "Leds.OnInit(0)".
    int count(const std::string& call) const {
        const auto calls = all();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Every hook of every module, each noting its call. The listeners and callbacks the context hands
// over are kept, so that a test can play the module calling them.
struct RecordingHooks {
    explicit RecordingHooks(std::shared_ptr<HookCalls> calls) : calls(std::move(calls)) {}

    // The closure holds its own shared pointer to the list and not this, so it stays usable
    // whatever happens to the RecordingHooks object.
    std::function<void()> note(std::string call) {
        return [c = calls, call] { c->add(call); };
    }

    // Some of the closures made here capture this, to store a listener or to read a setting at
    // call time. The RecordingHooks object must therefore stay where it is for as long as the
    // hooks are installed. AppContextBoard holds it as a member and puts the former hooks back in
    // its destructor.
    Tolm2Fw::ModuleHooks make() {
        Tolm2Fw::ModuleHooks h;
        auto c = calls;
        // Flags are written as 1 or 0, so a call with log 2, n 1, startup true and all false is
        // noted as "Ethernet.Init(2,1,1,0)".
        h.ethernet.init = [c](int log, unsigned n, bool startup, bool all) {
            c->add("Ethernet.Init(" + std::to_string(log) + "," + std::to_string(n) + "," + (startup ? "1" : "0") +
                   "," + (all ? "1" : "0") + ")");
        };
        h.ethernet.startModule = note("Ethernet.StartModule");
        h.ethernet.registerNetworkSettings = [c](int i) { c->add("Ethernet.register(" + std::to_string(i) + ")"); };
        h.ethernet.stopModule = [c](bool flag) {
            c->add(std::string("Ethernet.StopModule(") + (flag ? "1" : "0") + ")");
        };
        h.ethernet.releaseInstance = note("Ethernet.release");
        // The detection result is not part of the note; only the log number and the labels can be
        // checked from the list.
        h.modem.init = [c](int log, const Tolm2Fw::ModemDetectionResult&, const std::string& labels) {
            c->add("Modem.Init(" + std::to_string(log) + "," + labels + ")");
        };
        h.modem.addLedListeners = note("Modem.ledListeners");
        h.modem.addConnectionStateListener = [this, c](std::function<void(bool)> listener) {
            c->add("Modem.connectionListener");
            modemConnectionListener = std::move(listener);
        };
        // The parameter type is left to the hook's own signature; what arrives must be assignable
        // to smsListener, which takes three strings.
        h.modem.addSmsListener = [this, c](auto listener) {
            c->add("Modem.smsListener");
            smsListener = std::move(listener);
        };
        // This listener is noted but not kept, so a test cannot play an incoming call through it.
        // The argument type is spelled out because it cannot be deduced from the text.
        h.modem.addCallListener = note1<std::function<void(const std::string&)>>("Modem.callListener");
        h.modem.registerModemSettings = note("Modem.register");
        h.modem.startModule = note("Modem.StartModule");
        h.modem.stopModule = note("Modem.StopModule");
        h.modem.releaseInstance = note("Modem.release");
        h.scripts.createButtons = note("Lua.buttons");
        h.scripts.init = [c](int log, const std::string& dir) {
            c->add("Lua.Init(" + std::to_string(log) + "," + dir + ")");
        };
        h.scripts.startModule = note("Lua.StartModule");
        h.scripts.initHook = [this, c](Tolm2Fw::ScriptsHook::ImportHook hook) {
            c->add("Lua.InitHook");
            importHook = std::move(hook);
        };
        h.scripts.stopModule = note("Lua.StopModule");
        h.scripts.releaseInstance = note("Lua.release");
        h.web.httpInit = [c](int log, bool flag, bool newWeb) {
            c->add("http.Init(" + std::to_string(log) + "," + (flag ? "1" : "0") + "," + (newWeb ? "1" : "0") + ")");
        };
        h.web.restInit = [c](int log) { c->add("rest.Init(" + std::to_string(log) + ")"); };
        h.web.createModelController = note("model.createAndRegister");
        h.web.setI18N = note("i18n.setI18N");
        h.web.stopServer = note("http.Stop");
        h.web.releaseWebdevicesUpdater = note("WebdevicesUpdater.release");
        h.web.releaseModelContext = note("model.release");
        h.web.releaseTexts = note("i18n.release");
        // Stands in for the tables with four separate objects. A shared_ptr<void> made from a
        // shared_ptr<int> keeps the int deleter, so the caller can drop them without knowing their
        // type.
        h.catalogue.createTables = [c](int log) {
            c->add("catalogue.create(" + std::to_string(log) + ")");
            return std::vector<std::shared_ptr<void>>{std::make_shared<int>(1), std::make_shared<int>(2),
                                                      std::make_shared<int>(3), std::make_shared<int>(4)};
        };
        h.access.init = [c](int log, bool reserved) {
            c->add("Access.Init(" + std::to_string(log) + "," + (reserved ? "1" : "0") + ")");
        };
        h.access.registerAccessSettings = note("Access.register");
        h.access.releaseInstance = note("Access.release");
        h.remoteLink.installServices = note("RSI2.services");
        h.remoteLink.init = [this, c](int log, std::function<void()> onRestart) {
            c->add("RSI2.Init(" + std::to_string(log) + ")");
            restartWithConnection = std::move(onRestart);
        };
        h.remoteLink.addLedStatusListener = note("RSI2.ledListener");
        h.remoteLink.startModule = note("RSI2.StartModule");
        h.remoteLink.stopModule = note("RSI2.StopModule");
        h.remoteLink.releaseInstance = note("RSI2.release");
        // The answer is read from initialState when the hook is called, so a test can still change
        // it after the hooks were installed.
        h.initialConnection.isNeeded = [this, c](int, bool noNtp) {
            c->add(std::string("initial.isNeeded(") + (noNtp ? "1" : "0") + ")");
            return initialState;
        };
        h.initialConnection.manageAsync = [c](bool ntpOnly, int) {
            c->add(std::string("initial.manageAsync(") + (ntpOnly ? "ntp" : "connection") + ")");
        };
        // The deleter notes "Leds.release" when the last holder lets go of the object. Its place
        // in the list thus shows when the context dropped the LEDs relative to the other steps.
        h.leds.create = [c](int log) -> std::shared_ptr<void> {
            c->add("Leds.create(" + std::to_string(log) + ")");
            return std::shared_ptr<int>(new int(0), [c](int* p) {
                c->add("Leds.release");
                delete p;
            });
        };
        h.leds.onInit = [c](bool starting) { c->add(std::string("Leds.OnInit(") + (starting ? "1" : "0") + ")"); };
        h.leds.onUpgrade = [c](bool on) { c->add(std::string("Leds.OnUpgrade(") + (on ? "1" : "0") + ")"); };
        h.reactors.makeInputEventReactor = [this, c](int) {
            c->add("reactors.inputEvent");
            return reactor("inputEvent");
        };
        h.reactors.makeGpioReactor = [this, c](int, SharedGpio&, SharedGpio&) {
            c->add("reactors.gpio");
            return reactor("gpio");
        };
        // The context's callback is kept in supplyLost, so a test can play the loss of power by
        // calling it.
        h.powerSupply.create = [this, c](SharedGpio&, std::function<void()> onLost, int) {
            c->add("PowerSupply.create");
            supplyLost = std::move(onLost);
        };
        h.powerSupply.addListener = [this, c](std::function<void(bool)> listener) {
            c->add("PowerSupply.addListener");
            supplyListener = std::move(listener);
        };
        h.powerSupply.forceTestOnStartup = note("PowerSupply.forceTest");
        // Answers true at once, as the fake has no tasks to wait for.
        h.powerSupply.terminateWaitForTasks = [c] {
            c->add("PowerSupply.terminate");
            return true;
        };
        h.powerSupply.release = note("PowerSupply.release");
        // Both handlers are empty and leave no note: add() locks a mutex and allocates memory,
        // which a signal handler must not do.
        h.signals.usr1Handler = [](int) {};
        h.signals.usr2Handler = [](int) {};
        h.signals.makeSignalReactor = [this, c](int) {
            c->add("signals.reactor");
            return reactor("signals");
        };
        h.migration.prepare = note1<int>("V1.prepare");
        // The call is noted first, then onManage runs if the test has set it. This lets a test
        // act, or throw, in the middle of the migration step.
        h.migration.manage = [this, c](int) {
            c->add("V1.manage");
            if (onManage)
                onManage();
        };
        // Each list gets one object that this struct holds too. A test can read use_count() on
        // keptPage and stopPage to see whether the context still has its copy: the count is back
        // to 1 once the copies are gone.
        h.webPages.create = [this, c](int log, std::vector<std::shared_ptr<void>>& kept,
                                      std::vector<std::shared_ptr<void>>& releasedAtStop) {
            c->add("webPages.create(" + std::to_string(log) + ")");
            kept.push_back(keptPage);
            releasedAtStop.push_back(stopPage);
            // The failure comes after both lists were filled, so the context has objects to give
            // back when it handles the exception.
            if (!webPagesFailure.empty())
                throw std::runtime_error(webPagesFailure);
        };
        return h;
    }

    // The counterpart of note() for hooks with one argument, which is dropped.
    template <class Arg> std::function<void(Arg)> note1(std::string call) {
        return [c = calls, call](Arg) { c->add(call); };
    }

    // A reactor that runs until the executor asks it to end, noting both.
    std::unique_ptr<UtilsCpp::Runnable> reactor(const std::string& name) {
        // The callable runs later on another thread, so it takes the list and the name by value; a
        // reference to the parameter name would dangle by then.
        auto c = calls;
        return std::make_unique<UtilsCpp::InterruptibleCallableWrapper>(
            [c, name](UtilsCpp::Event& stop) {
                c->add(name + " running");
                // Each wait ends either on the stop event, which leaves the loop, or without it,
                // which starts another wait. The "ended" note is therefore written only after a
                // stop was asked for.
                while (!stop.WaitQuietly(1000)) {
                }
                c->add(name + " ended");
            },
            2000);
    }

    // Shared with the closures and with the test, so all of them see one list.
    std::shared_ptr<HookCalls> calls;
    int initialState = Tolm2Fw::NONE;
    // Any text set here makes webPages.create throw a std::runtime_error with that text.
    std::string webPagesFailure;
    std::function<void()> onManage;
    std::shared_ptr<int> keptPage = std::make_shared<int>(10);
    std::shared_ptr<int> stopPage = std::make_shared<int>(20);
    // This and the callbacks below stay empty until the context has called the matching hook.
    // Calling an empty std::function throws std::bad_function_call, so a test should start the
    // context first.
    std::function<void(bool)> modemConnectionListener;
    std::function<void(const std::string&, const std::string&, const std::string&)> smsListener;
    Tolm2Fw::ScriptsHook::ImportHook importHook;
    std::function<void()> restartWithConnection;
    std::function<void()> supplyLost;
    std::function<void(bool)> supplyListener;
};

// The constructor lays out the files, clears what earlier tests left in the process and installs
// the recording hooks; only then does the test body build a context. The destructor takes the
// hooks out and clears the process-wide state again, also after a failed test.
class AppContextBoard : public testing::Test {
protected:
    AppContextBoard()
        : cwd(work.path()), i2cset(board, "/usr/sbin/i2cset"), updateOk(board, "/APP/signal_update_ok.sh") {
        // These paths are relative. The member initialisers have already run, so cwd has moved the
        // process into the temporary directory and the folders are created there.
        for (const char* dir : {"data/config", "data/scripts", "data/ack1", "data/ack2", "data/acq1", "data/acq2",
                                "data/ftp1", "data/ftp2", "data/log", "data/log1", "data/log2"})
            std::filesystem::create_directories(dir);
        // The reference files of the firmware image: definition files and scripts of one version.
        std::filesystem::create_directories("files/def_4.6.5.42288");
        std::filesystem::create_directories("files/scripts_4.6.5.42288");
        // board.host() turns a path of the board into its place below the sandbox root, so the
        // real /dev and /APP are not touched.
        std::filesystem::create_directories(board.host("/dev"));
        std::filesystem::create_directories(board.host("/APP/data/log"));
        board.layOutFileExchange();
        layOutGpio();
        for (const char* led : {"tx485-1", "rx485-1", "tx485-2", "rx485-2", "tx485-3", "rx485-3"})
            LayOutLed(led);
        releaseProcessObjects();
        // The flag belongs to the whole process. A 1 left by an earlier test would ask the next
        // context to stop as soon as it runs.
        g_ZODereAppStopAsked.store(0);
        Modbus::ModbusBridgeTcpToHal::setListenAddress(htonl(INADDR_LOOPBACK));
        // The call returns the set that was installed before, which the destructor puts back.
        m_previousHooks = Tolm2Fw::installModuleHooks(hooks.make());
    }

    ~AppContextBoard() override {
        // The recording closures point into hooks, which dies with this fixture, so they are taken
        // out before anything else.
        Tolm2Fw::installModuleHooks(m_previousHooks);
        // releaseProcessObjects() does not cover this instance, so its Ethernet registration is
        // removed here and does not reach the next test.
        Modbus::ModbusSunSpec::getConcreteInstance()->UnRegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
        g_ZODereAppStopAsked.store(0);
        releaseProcessObjects();
    }

    // The options come first here but last in the AppContext constructor. The two flags default to
    // false, meaning that neither scripts nor configuration are reported missing.
    std::unique_ptr<Tolm2Fw::AppContext> makeContext(Tolm2Fw::AppContext::CliOptions options = {},
                                                     bool scriptsMissing = false, bool configMissing = false) {
        return std::make_unique<Tolm2Fw::AppContext>(scriptsMissing, configMissing, options);
    }
    static void runToStarted(Tolm2Fw::AppContext& context) {
        context.DoInitModules();
        context.DoStartModules();
    }
    // The stop flag is raised before the stop steps run. It stays at 1 until the destructor clears
    // it, which matters to a test that builds a second context.
    static void stopAndRelease(Tolm2Fw::AppContext& context) {
        g_ZODereAppStopAsked.store(1);
        context.DoStopModules();
        context.DoUnInitModules();
    }

    // Installs an empty set of hooks: every later module missing, as the program is today.
    void withoutHooks() { Tolm2Fw::installModuleHooks({}); }

    // Creates the parent folders as needed. Opening the stream also empties a file that already
    // exists.
    void touch(const std::string& boardPath) const {
        std::filesystem::create_directories(std::filesystem::path(board.host(boardPath)).parent_path());
        std::ofstream(board.host(boardPath));
    }
    bool exists(const std::string& boardPath) const { return std::filesystem::exists(board.host(boardPath)); }
    // Reads the first line without its line end. A missing file and an empty one both give an
    // empty text. For example, gpio 65 and "value" read "/sys/class/gpio/gpio65/value" in the
    // sandbox, which starts as "0".
    std::string gpioFile(int gpio, const std::string& attribute) const {
        std::ifstream in(board.host("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + attribute));
        std::string text;
        std::getline(in, text);
        return text;
    }

    // The order of these members matters: cwd needs the path of work, the stubs are written into
    // board, and hooks is built from calls. Destruction runs the other way, so cwd goes before the
    // directory it stands in.
    TempDir work;
    WorkingDirectory cwd;
    SandboxRoot board;
    ToolStub i2cset;
    ToolStub updateOk;
    std::shared_ptr<HookCalls> calls = std::make_shared<HookCalls>();
    RecordingHooks hooks{calls};

private:
    // The lines the context opens, as the kernel shows them once exported: "in" for the inputs,
    // "out" for the low-power line, whose value file starts empty so that it shows what was
    // written (writes append, and the first line of a direction file is what is read back).
    void layOutGpio() const {
        std::filesystem::create_directories(board.host("/sys/class/gpio"));
        // Left empty; it exists so that the code can open it as it would the kernel's export file.
        std::ofstream(board.host("/sys/class/gpio/export"));
        for (int gpio : {65, 66, 84}) {
            const std::string dir = board.host("/sys/class/gpio/gpio" + std::to_string(gpio));
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/direction") << (gpio == 84 ? "out\n" : "in\n");
            std::ofstream(dir + "/value") << (gpio == 84 ? "" : "0\n");
            // "none" is the sysfs setting for a line that raises no interrupt on a change.
            std::ofstream(dir + "/edge") << "none";
        }
        // The modem's strapping inputs: all high, the Sierra module.
        for (int gpio : {107, 108, 109, 110}) {
            const std::string dir = board.host("/sys/class/gpio/gpio" + std::to_string(gpio));
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/direction") << "in\n";
            std::ofstream(dir + "/value") << "1\n";
        }
    }

    // A test that failed half-way leaves modules running: they are stopped here.
    static void releaseProcessObjects() {
        // Runs twice for each test, from the constructor and from the destructor, so every step
        // has to cope with an object that is already gone. A new process-wide object used by the
        // context belongs in this list, or its state carries over to the next test.
        platform::Vorna::releaseInstance();
        LoggingMod::Logging::getConcreteInstance()->StopModule();
        LoggingMod::Logging::releaseInstance();
        TimeMod::Time::releaseInstance();
        sidata::DataManager::releaseInstance();
        sidata::AlarmsManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
        Device::DeviceCommunicationErrors::releaseInstance();
        Device::DeviceCommunicationLog::releaseInstance();
        platform::StatusManager::releaseInstance();
        platform::DeviceConfigFile::releaseInstance();
        platform::SchedulerManager::releaseInstance();
        platform::ConfigManager::releaseInstance();
        platform::TemplateManager::releaseInstance();
    }

    Tolm2Fw::ModuleHooks m_previousHooks;
};

} // namespace tolmtest
