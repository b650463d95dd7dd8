#include "app/AppContext.h"

#include "data/DataManager.h"
#include "devices/config/AcquisitionServices.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "devices/model/IoFileNameSource.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "support/AppContextBoard.h"
#include "support/AssertCapture.h"
#include "support/FakeIoFileNameSource.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace app_context_test {

namespace {

using Tolm2Fw::AppContext;

constexpr unsigned kAppLog = 12;

class AppContextTest : public tolmtest::AppContextBoard {
protected:
    // The hook calls without the reactors' own lines, which their threads write at any time.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& call : calls->all())
            if (call.find(" running") == std::string::npos && call.find(" ended") == std::string::npos)
                out.push_back(call);
        return out;
    }
    static std::vector<std::string> stopLines(const tolmtest::LogCapture& log) {
        std::vector<std::string> names;
        for (const auto& line : log.lines()) {
            const auto at = line.text.find(" stopped in ");
            if (at != std::string::npos)
                names.push_back(line.text.substr(0, at));
        }
        return names;
    }
    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }
};

TEST_F(AppContextTest, ModulesAreStartedStoppedAndReleasedInTheirOrder) {
    tolmtest::LogCapture log(kAppLog);
    std::ofstream("data/newWEB");
    AppContext::CliOptions options;
    options.disableStartupNetConf = true;
    options.logDiag = true;
    auto context = makeContext(options);

    runToStarted(*context);
    EXPECT_EQ(24, Device::DeviceCommunicationLog::getConcreteInstance()->getCopyLogModule());
    ASSERT_TRUE(waitFor([&] {
        return calls->count("inputEvent running") == 1 && calls->count("gpio running") == 1 &&
               calls->count("signals running") == 1;
    })) << "the reactors never ran on the signal executor";
    // The two callbacks handed out are the only ways to a termination state.
    EXPECT_EQ(AppContext::TERMINATION_NONE, context->GetTerminationState());
    hooks.restartWithConnection();
    EXPECT_EQ(AppContext::TERMINATION_IMMEDIATE_CONNECTION, context->GetTerminationState());
    hooks.supplyLost();
    EXPECT_EQ(AppContext::TERMINATION_LOW_POWER, context->GetTerminationState());
    context->SetTerminationState(AppContext::TERMINATION_NONE);
    // The script module's web import reaches the central module's import, whose refusal of a
    // bad name comes back as the hook's answer.
    ASSERT_TRUE(hooks.importHook);
    auto params = std::make_shared<UtilsCpp::JsonVal>();
    params->parse(R"({"fileName":"../y.lua","fileContents":"cHJpbnQoMSk="})");
    EXPECT_EQ("Invalid script file name", hooks.importHook(params, std::make_shared<UtilsCpp::JsonVal>()));
    context->OnStartUpgrade();
    context->OnStopUpgrade();

    stopAndRelease(*context);
    EXPECT_EQ(1, calls->count("inputEvent ended"));
    EXPECT_EQ(1, calls->count("gpio ended"));
    EXPECT_EQ(1, calls->count("signals ended"));
    context->LastGasp();
    context.reset();

    const std::vector<std::string> expected = {
        "Leds.create(12)", "PowerSupply.create", "Leds.OnInit(1)",
        // start
        "Ethernet.Init(4,2,1,0)", "Ethernet.StartModule", "Ethernet.register(0)", "Ethernet.register(1)",
        "Modem.Init(5,/etc/ppp/modem_vs_atilabel.txt)", "Modem.ledListeners", "Modem.register", "Lua.buttons",
        "Lua.Init(15,/data/scripts)", "rest.Init(17)", "model.createAndRegister", "catalogue.create(17)",
        "Access.Init(16,0)", "Access.register", "http.Init(17,1,1)", "RSI2.services", "PowerSupply.addListener",
        "initial.isNeeded(0)", "RSI2.Init(6)", "RSI2.ledListener", "Lua.StartModule", "Lua.InitHook",
        "RSI2.StartModule", "i18n.setI18N", "webPages.create(17)", "Modem.smsListener", "Modem.callListener",
        "Modem.StartModule", "Leds.OnInit(0)", "reactors.inputEvent", "reactors.gpio", "PowerSupply.forceTest",
        "signals.reactor", "Leds.OnUpgrade(1)", "Leds.OnUpgrade(0)",
        // stop: the web server first, so that no request meets a module stopping
        "http.Stop", "RSI2.StopModule", "PowerSupply.terminate", "Lua.StopModule", "Modem.StopModule",
        "Ethernet.StopModule(1)",
        // un-init
        "Access.release", "Lua.release", "RSI2.release", "WebdevicesUpdater.release", "Modem.release",
        "Ethernet.release", "model.release", "i18n.release",
        // destruction
        "PowerSupply.release", "Leds.release"};
    EXPECT_EQ(expected, steps());
    EXPECT_EQ((std::vector<std::string>{"Web server", "RSI2Mod", "Sig executor", "Power supply state manager", "LuaMod",
                                        "Vorna", "Modem", "Ethernet2Mod", "LoggingMod"}),
              stopLines(log));
    EXPECT_FALSE(log.contains("not built in"));
}

TEST_F(AppContextTest, RunsWithEveryLaterModuleMissingAndCanBeBuiltAgain) {
    withoutHooks();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        tolmtest::LogCapture log(kAppLog);
        auto context = makeContext();
        runToStarted(*context);
        g_ZODereAppStopAsked.store(1);
        context->DoStopModules();
        context->DoUnInitModules();
        context->LastGasp();
        context.reset();
        g_ZODereAppStopAsked.store(0);

        for (const char* line :
             {"Ethernet2Mod not built in: Init skipped", "ModemMod not built in: Init skipped",
              "RSI2Mod not built in: StartModule skipped", "Web page objects not built in: creation skipped",
              "Input reactors not built in: GPIO reactor skipped"})
            EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_FALSE(log.contains("Exception in DoStartModules()"));
        EXPECT_EQ((std::vector<std::string>{"Web server", "RSI2Mod", "Sig executor", "Power supply state manager",
                                            "LuaMod", "Vorna", "Modem", "Ethernet2Mod", "LoggingMod"}),
                  stopLines(log));
    }
}

TEST_F(AppContextTest, ServicesBuiltTodayAreInstalledForTheRunAndPutBackAfterIt) {
    // One Modbus TCP device of a user template in the device acquisition file.
    std::filesystem::create_directories("data/config/template_dev");
    std::ofstream("data/config/template_dev/meter.json")
        << R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":"meter","variables":[)"
        << R"({"index":0,"registerType":3,"address":1,"size":1,"variableType":1,"name":"reg1","tag":"r1","action":4}]}}})";
    std::ofstream("data/config/devices.json")
        << R"({"cptModified":1,"configs":{"modbus":{"modbusSlaveEnabled":false,"devices":[)"
        << R"({"daqId":"_1","name":"meter","acqPeriod":60,"defFileName":"meter",)"
        << R"("modbusTCP":{"ipAddress":"127.0.0.1","port":1,"slave":1,"respTimeout":1000}}]}}})";
    tolmtest::ScopedIoFileNameSource ioNames;
    ioNames->setIoFileName("not the device file");
    auto store = std::make_shared<tolmtest::RecordingDeviceDataStore>();
    const auto previousStore = platform::DeviceDataStore::install(store);
    auto context = makeContext();
    runToStarted(*context);

    // The device file's devices reached the data manager, not the store installed before.
    EXPECT_EQ(1u, sidata::DataManager::getConcreteInstance()->getVariableValuesByDeviceName("meter").size());
    EXPECT_TRUE(store->records().empty());
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getIoFileName(),
              platform::IoFileNameSource::getInstance()->getIoFileName());
    const auto firmware = platform::vornaProviders().firmwareInfo;
    ASSERT_TRUE(firmware);
    EXPECT_EQ("ZumlexVOR-NA_1.0", firmware->FwBase_GetInfos().productId);

    stopAndRelease(*context);
    context.reset();
    EXPECT_EQ(store, platform::DeviceDataStore::getInstance());
    EXPECT_EQ("not the device file", platform::IoFileNameSource::getInstance()->getIoFileName());
    EXPECT_FALSE(platform::vornaProviders().firmwareInfo);
    platform::DeviceDataStore::install(previousStore);
}

TEST_F(AppContextTest, MigrationIsDueOnlyWithoutConfigurationWithBackupAndPendingUpdate) {
    struct Case {
        bool configMissing;
        bool backupDir;
        bool updatePending;
        bool due;
    };
    const Case cases[] = {
        {true, true, true, true},   {false, true, true, false},  {true, false, true, false},
        {true, true, false, false}, {true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configMissing << c.backupDir << c.updatePending);
        std::filesystem::remove_all(board.host("/APP/data/backup"));
        std::filesystem::remove(board.host("/APP/data/update_pending"));
        if (c.backupDir)
            std::filesystem::create_directories(board.host("/APP/data/backup"));
        if (c.updatePending)
            touch("/APP/data/update_pending");
        auto context = makeContext({}, false, c.configMissing);
        context->DoInitModules();
        EXPECT_EQ(c.due, context->IsV1ToV2Due());
        context->DoUnInitModules();
    }
    // A backup that is a plain file is no backup.
    touch("/APP/data/update_pending");
    std::filesystem::remove_all(board.host("/APP/data/backup"));
    touch("/APP/data/backup");
    auto context = makeContext({}, false, true);
    context->DoInitModules();
    EXPECT_FALSE(context->IsV1ToV2Due());
    context->DoUnInitModules();
}

TEST_F(AppContextTest, PendingUpdateScriptRunsOnceBeforeTheMigrationWhichTakesOverTheNtpSynchronisation) {
    struct Case {
        bool migration;
        int initialState;
        std::vector<std::string> connections;
        bool warning;
    };
    const Case cases[] = {
        {true, Tolm2Fw::NTP_VIA_ETHERNET, {}, true},
        {true, Tolm2Fw::IMMEDIATE_VIA_ETHERNET, {"initial.manageAsync(connection)"}, false},
        {false, Tolm2Fw::NTP_VIA_ETHERNET, {"initial.manageAsync(ntp)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.migration << " state " << c.initialState);
        tolmtest::LogCapture log(kAppLog);
        updateOk.Clear();
        std::filesystem::remove_all(board.host("/APP/data/backup"));
        if (c.migration)
            std::filesystem::create_directories(board.host("/APP/data/backup"));
        touch("/APP/data/update_pending");
        hooks.initialState = c.initialState;
        auto recorded = std::make_shared<tolmtest::HookCalls>();
        hooks.calls = recorded;
        size_t scriptRunsAtManage = 99;
        bool markerAtManage = true;
        hooks.onManage = [&] {
            scriptRunsAtManage = updateOk.Calls().size();
            markerAtManage = exists("/APP/data/update_pending");
        };
        Tolm2Fw::installModuleHooks(hooks.make());
        auto context = makeContext({}, false, c.migration);
        runToStarted(*context);

        EXPECT_EQ(1u, updateOk.Calls().size());
        EXPECT_FALSE(exists("/APP/data/update_pending"));
        EXPECT_TRUE(log.contains("Update pending. Launching signal_update_ok.sh script"));
        EXPECT_EQ(c.warning, log.contains("Need for NTP synchronisation but v1->v2 will manage"));
        std::vector<std::string> connections;
        for (const auto& call : recorded->all())
            if (call.rfind("initial.manageAsync", 0) == 0)
                connections.push_back(call);
        EXPECT_EQ(c.connections, connections);
        if (c.migration) {
            EXPECT_LT(recorded->indexOf("V1.prepare"), recorded->indexOf("Ethernet.Init(4,2,0,0)"));
            EXPECT_GT(recorded->indexOf("V1.manage"), recorded->indexOf("signals.reactor"));
            EXPECT_EQ(1u, scriptRunsAtManage);
            EXPECT_FALSE(markerAtManage);
        } else {
            EXPECT_EQ(-1, recorded->indexOf("V1.prepare"));
            EXPECT_EQ(-1, recorded->indexOf("V1.manage"));
        }
        stopAndRelease(*context);
        context.reset();
        g_ZODereAppStopAsked.store(0);
    }
}

TEST_F(AppContextTest, InitialConnectionStartsOnceOverItsRoute) {
    struct Case {
        int state;
        bool modemListener;
        std::string connection; // the request made, "" for none
    };
    const Case cases[] = {
        {Tolm2Fw::NTP_VIA_MODEM, true, "initial.manageAsync(ntp)"},
        {Tolm2Fw::IMMEDIATE_VIA_MODEM, true, "initial.manageAsync(connection)"},
        {Tolm2Fw::NTP_VIA_ETHERNET, false, "initial.manageAsync(ntp)"},
        {Tolm2Fw::IMMEDIATE_VIA_ETHERNET, false, "initial.manageAsync(connection)"},
        {Tolm2Fw::NONE, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        tolmtest::LogCapture log(kAppLog);
        hooks.initialState = c.state;
        hooks.modemConnectionListener = nullptr;
        auto recorded = std::make_shared<tolmtest::HookCalls>();
        hooks.calls = recorded;
        Tolm2Fw::installModuleHooks(hooks.make());
        auto context = makeContext();
        runToStarted(*context);

        EXPECT_EQ(c.modemListener, recorded->count("Modem.connectionListener") == 1);
        if (c.modemListener) {
            EXPECT_EQ(c.state, context->GetInitialConnectionState());
            ASSERT_TRUE(hooks.modemConnectionListener);
            hooks.modemConnectionListener(false);
            EXPECT_EQ(0, recorded->count(c.connection));
            hooks.modemConnectionListener(true);
            hooks.modemConnectionListener(true);
            EXPECT_TRUE(log.contains("Force initial connection via Modem"));
        } else if (!c.connection.empty()) {
            EXPECT_TRUE(log.contains("Force initial connection via Ethernet"));
        }
        EXPECT_EQ(c.connection.empty() ? 0 : 1, recorded->count(c.connection));
        EXPECT_EQ(Tolm2Fw::NONE, context->GetInitialConnectionState());
        stopAndRelease(*context);
        context.reset();
        g_ZODereAppStopAsked.store(0);
    }
}

TEST_F(AppContextTest, WebInitFailureIsLoggedAndTheRestOfTheStartGoesOn) {
    tolmtest::LogCapture log(kAppLog);
    hooks.webPagesFailure = "page constructor failed";
    Tolm2Fw::installModuleHooks(hooks.make());
    auto context = makeContext();
    runToStarted(*context);

    EXPECT_TRUE(log.contains("Exception during web init : page constructor failed"));
    EXPECT_FALSE(log.contains("Exception in DoStartModules()"));
    const int pages = calls->indexOf("webPages.create(17)");
    for (const char* later : {"Modem.StartModule", "reactors.inputEvent", "reactors.gpio", "signals.reactor"})
        EXPECT_GT(calls->indexOf(later), pages) << later;
    // The objects made before the failure stay: one until the stop step, one until the end.
    EXPECT_EQ(2, hooks.keptPage.use_count());
    EXPECT_EQ(2, hooks.stopPage.use_count());
    stopAndRelease(*context);
    EXPECT_EQ(1, hooks.stopPage.use_count());
    EXPECT_EQ(2, hooks.keptPage.use_count());
    context.reset();
    EXPECT_EQ(1, hooks.keptPage.use_count());
}

TEST_F(AppContextTest, TerminationStateDecidesTheLastActionAlsoWhenTheStopAlarmFires) {
    struct Case {
        AppContext::TerminationState state;
        bool noLowPower;
        int i2csetStatus;
        bool marker;
        bool lowPower;       // i2cset run and the low-power line raised
        const char* warning; // "" for none
        bool throws;
    };
    const Case cases[] = {
        {AppContext::TERMINATION_NONE, false, 0, false, false, "", false},
        {AppContext::TERMINATION_IMMEDIATE_CONNECTION, false, 0, true, false, "", false},
        {AppContext::TERMINATION_LOW_POWER, false, 0, false, true, "Prepare low power mode...", false},
        {AppContext::TERMINATION_LOW_POWER, true, 0, false, false, "No low power mode !", false},
        {AppContext::TERMINATION_LOW_POWER, false, 1, false, false, "Prepare low power mode...", true},
    };
    for (bool fromAlarm : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (fromAlarm ? "alarm " : "") << "state " << c.state << " noLowPower "
                                            << c.noLowPower << " i2cset " << c.i2csetStatus);
            std::filesystem::remove(board.host(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));
            std::ofstream(board.host("/sys/class/gpio/gpio84/value"), std::ios::trunc);
            i2cset.Clear();
            i2cset.SetStatus(c.i2csetStatus);
            tolmtest::LogCapture log(kAppLog);
            tolmtest::AssertCapture asserts;
            AppContext::CliOptions options;
            options.noLowPower = c.noLowPower;
            auto context = makeContext(options);
            context->SetTerminationState(c.state);

            if (fromAlarm) {
                AppContext::LastGaspFromSignal();
            } else if (c.throws) {
                EXPECT_THROW(context->LastGasp(), UtilsCpp::ProcessException);
            } else {
                context->LastGasp();
            }

            EXPECT_EQ(c.marker, exists(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));
            const bool i2csetRan = c.state == AppContext::TERMINATION_LOW_POWER && !c.noLowPower;
            EXPECT_EQ(i2csetRan ? std::vector<std::string>{"-f -y 1 8 0x5B 2"} : std::vector<std::string>{},
                      i2cset.Lines());
            EXPECT_EQ(c.lowPower ? "1" : "", gpioFile(84, "value"));
            if (!fromAlarm) {
                if (*c.warning != '\0') {
                    EXPECT_TRUE(log.contains(c.warning));
                }
                EXPECT_EQ(c.lowPower, asserts.contains("false failed"));
            }
        }
    }
    // An existing marker is reported, not thrown.
    touch(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION);
    tolmtest::AssertCapture asserts;
    auto context = makeContext();
    context->SetTerminationState(AppContext::TERMINATION_IMMEDIATE_CONNECTION);
    EXPECT_NO_THROW(context->LastGasp());
    EXPECT_EQ(1u, asserts.count());
    // Without a living context the alarm's action does nothing.
    context.reset();
    std::filesystem::remove(board.host(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));
    AppContext::LastGaspFromSignal();
    EXPECT_FALSE(exists(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));
}

} // namespace

} // namespace app_context_test
