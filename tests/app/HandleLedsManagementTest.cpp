#include "app/HandleLedsManagement.h"

#include "app/LedsHook.h"
#include "foundation/utils/Exceptions.h"
#include "remote/RSI2.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "settings/StatusManager.h"
#include "support/LogCapture.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/SandboxLed.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace handle_leds_management_test {

namespace {

// A radio state of the signal level (0 to 5) and registration state given.
Tolm2Fw::ModemNetworkState Network(int16_t signal, int registration) {
    Tolm2Fw::ModemNetworkState state;
    state.rssi = signal;
    state.registrationState = static_cast<ModemManagerMod::RegistrationState>(registration);
    return state;
}

// A data link up or down.
Tolm2Fw::ModemConnectionState Link(bool connected) {
    Tolm2Fw::ModemConnectionState state;
    state.isConnected = connected;
    return state;
}

using Tolm2Fw::HandleLedsManagement;
using Tolm2Fw::WanLedState;
using namespace Tolm2Fw;
using RSI2Mod::RSI2_Status;

// Every door of the manager, by name: the life-cycle flags set to `flag`, the first server's
// connection through `statuses` in turn, and a modem's news.
std::vector<std::pair<const char*, std::function<void()>>> EveryDoor(HandleLedsManagement& leds, bool flag,
                                                                     std::vector<RSI2_Status> statuses) {
    return {
        {"OnInit", [&leds, flag] { leds.OnInit(flag); }},
        {"OnPowerOff", [&leds, flag] { leds.OnPowerOff(flag); }},
        {"OnResetFactory", [&leds, flag] { leds.OnResetFactory(flag); }},
        {"OnUpgrade", [&leds, flag] { leds.OnUpgrade(flag); }},
        {"OnConnectStatus",
         [&leds, statuses] {
             for (RSI2_Status status : statuses)
                 leds.OnConnectStatus(1, status);
         }},
        {"OnModemNetworkState", [&leds] { leds.OnModemNetworkState(Network(3, 1)); }},
        {"OnModemConnectState", [&leds] { leds.OnModemConnectState(Link(true)); }},
        {"OnModemDeviceState",
         [&leds] {
             leds.OnModemDeviceState({true, true, true, true, true});
         }},
    };
}

constexpr int kAppLog = 12;

// The LED manager with its lock reachable, to hold it from another thread.
class HeldLeds : public HandleLedsManagement {
public:
    using HandleLedsManagement::HandleLedsManagement;
    std::recursive_timed_mutex& mutex() { return m_mutex; }
};

// How the first server is set up for a case.
enum class Server { ETHERNET, MODEM, SDCARD, MQTT, DISABLED };

// The three LEDs under a sandbox root, and a configuration manager in a working directory of its
// own whose first server each test sets.
class LedsTest : public testing::Test {
protected:
    LedsTest() : cwd(work.path()) {
        for (const char* led : {"activity", "modem1", "modem2"})
            tolmtest::LayOutLed(led);
        std::filesystem::create_directories("data/config");
        platform::ConfigManager::releaseInstance();
        auto* manager = platform::ConfigManager::getConcreteInstance();
        manager->init(23, true);
        manager->setPermanentRoutes(std::make_shared<tolmtest::RecordingPermanentRoutes>());
        testing::internal::CaptureStdout();
        manager->loadConfig();
        testing::internal::GetCapturedStdout();
    }
    ~LedsTest() override {
        platform::ConfigManager::releaseInstance();
        platform::StatusManager::releaseInstance();
    }

    static void setServer(int number, Server kind) {
        auto* manager = platform::ConfigManager::getConcreteInstance();
        auto server = std::make_shared<rsi::ServerConfig>(number);
        server->copyFrom(*manager->getServerConfig(number));
        server->m_serverType = kind == Server::MQTT ? "mqtt" : "ftp";
        server->m_ftp.m_address = kind == Server::DISABLED || kind == Server::MQTT ? "" : "127.0.0.1";
        server->m_mqtt.m_address = kind == Server::MQTT ? "127.0.0.1" : "";
        server->m_interface = kind == Server::MODEM    ? rsi::SERVER_CONFIG_INTERFACE_MODEM
                              : kind == Server::SDCARD ? rsi::SERVER_CONFIG_INTERFACE_SDCARD
                                                       : rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
        testing::internal::CaptureStdout();
        manager->setServerConfig(number, server);
        testing::internal::GetCapturedStdout();
    }

    std::string led(const std::string& name, const std::string& attribute) const {
        std::ifstream in(board.host("/sys/class/leds/" + name + "/" + attribute));
        std::string text;
        std::getline(in, text);
        return text;
    }
    // "trigger on/off" of a blinking LED, "on", or "off".
    std::string shows(const std::string& name) const {
        if (led(name, "trigger") == "timer" && led(name, "brightness") != "0")
            return "timer " + led(name, "delay_on") + "/" + led(name, "delay_off");
        if (led(name, "brightness") == "0")
            return "off";
        return led(name, "brightness") == "1" && led(name, "trigger") == "none" ? "on" : "?";
    }
    // The trigger and its delays, whatever the brightness.
    std::string timerOf(const std::string& name) const {
        return led(name, "trigger") + " " + led(name, "delay_on") + "/" + led(name, "delay_off");
    }
    // The LEDs write "brightness" only to switch off, and a LED set to blink keeps the value it
    // had: the test marks the LEDs lit before a change, so that a blinking one shows as lit.
    void markLit(std::initializer_list<const char*> names = {"modem1", "modem2"}) const {
        for (const char* name : names)
            std::ofstream(board.host(std::string("/sys/class/leds/") + name + "/brightness")) << "1";
    }
    // The WAN LED task has started: it switches both LEDs off first.
    bool wanTaskStarted() const {
        return tolmtest::WaitFor(
            [&] { return led("modem1", "brightness") == "0" && led("modem2", "brightness") == "0"; });
    }

    // A modem powered and whole, registered at the signal level, with its data link up.
    static void modemUp(HandleLedsManagement& leds, uint16_t signal) {
        leds.OnModemDeviceState({true, true, true, true, true});
        leds.OnModemNetworkState(Network(signal, 1));
        leds.OnModemConnectState(Link(true));
    }

    tolmtest::SandboxRoot board;
    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
};

// The WAN state shown for each modem and connection state: what the first server's interface and
// type are, and what the manager is told, in order.
TEST_F(LedsTest, WanStateFollowsTheFirstServerAndTheModem) {
    struct Case {
        const char* name;
        Server server;
        std::function<void(HandleLedsManagement&)> play;
        WanLedState expected;
    };
    auto status = [](unsigned id, RSI2_Status s) {
        return [id, s](HandleLedsManagement& l) { l.OnConnectStatus(id, s); };
    };
    auto then = [](std::function<void(HandleLedsManagement&)> a, std::function<void(HandleLedsManagement&)> b) {
        return [a, b](HandleLedsManagement& l) {
            a(l);
            b(l);
        };
    };
    auto modem = [](uint16_t signal) { return [signal](HandleLedsManagement& l) { modemUp(l, signal); }; };
    const std::vector<Case> cases = {
        {"idle over Ethernet", Server::ETHERNET, status(1, RSI2Mod::IDLE), WAN_OFF},
        {"route opening", Server::ETHERNET, status(1, RSI2Mod::ROUTE_OPENING), WAN_MODEM2_FAST},
        {"route open", Server::ETHERNET, status(1, RSI2Mod::ROUTE_OPEN), WAN_MODEM2_FAST},
        {"connected", Server::ETHERNET, status(1, RSI2Mod::CONNECTED), WAN_MODEM2_FAST},
        {"failed", Server::ETHERNET, status(1, RSI2Mod::FAILED), WAN_MODEM1_SLOW},
        {"aborted over Ethernet", Server::ETHERNET, status(1, RSI2Mod::ABORTED), WAN_MODEM2_SLOW},
        {"success over Ethernet", Server::ETHERNET, status(1, RSI2Mod::SUCCESS), WAN_MODEM2_SLOW},
        {"success over the SD card", Server::SDCARD, status(1, RSI2Mod::SUCCESS), WAN_MODEM2_SLOW},
        {"idle after a success", Server::ETHERNET, then(status(1, RSI2Mod::SUCCESS), status(1, RSI2Mod::IDLE)),
         WAN_OFF},
        // The modem's signal level as bursts of flashes.
        {"success over the modem, signal 2", Server::MODEM, then(modem(2), status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_2_FLASHES},
        {"success over the modem, signal 3", Server::MODEM, then(modem(3), status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_3_FLASHES},
        {"aborted over the modem, signal 4", Server::MODEM, then(modem(4), status(1, RSI2Mod::ABORTED)),
         WAN_MODEM2_4_FLASHES},
        {"success over the modem, signal 5", Server::MODEM, then(modem(5), status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_5_FLASHES},
        {"success over the modem, signal above 5", Server::MODEM, then(modem(7), status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_5_FLASHES},
        {"failed over the modem", Server::MODEM, then(modem(3), status(1, RSI2Mod::FAILED)), WAN_MODEM1_SLOW},
        // The modem's own condition wins over the connection.
        {"modem without SIM", Server::MODEM,
         then(status(1, RSI2Mod::SUCCESS),
              [](HandleLedsManagement& l) {
                  l.OnModemDeviceState({true, false, true, true, true}); // no SIM
              }),
         WAN_MODEM1_ON},
        {"modem not answering", Server::MODEM,
         then(then(modem(3), status(1, RSI2Mod::SUCCESS)),
              [](HandleLedsManagement& l) {
                  l.OnModemDeviceState({true, true, false, true, true});
              }),
         WAN_MODEM1_ON},
        // Until a status names the route, the modem's condition is not shown.
        {"modem fault before any status", Server::MODEM,
         [](HandleLedsManagement& l) {
             l.OnModemDeviceState({true, false, false, false, false});
         },
         WAN_OFF},
        {"registered, data link down", Server::MODEM,
         then(modem(3),
              then([](HandleLedsManagement& l) { l.OnModemConnectState(Link(false)); }, status(1, RSI2Mod::SUCCESS))),
         WAN_MODEM1_FAST},
        {"link up, signal 1", Server::MODEM, then(modem(1), status(1, RSI2Mod::SUCCESS)), WAN_MODEM1_FAST},
        {"registration lost", Server::MODEM,
         then(then(modem(3), status(1, RSI2Mod::SUCCESS)),
              [](HandleLedsManagement& l) { l.OnModemNetworkState(Network(3, 2)); }),
         WAN_MODEM1_FAST},
        {"a registration report keeps the link up", Server::MODEM,
         then(then(modem(3), [](HandleLedsManagement& l) { l.OnModemNetworkState(Network(4, 5)); }),
              status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_4_FLASHES},
        {"modem powered off", Server::MODEM,
         then(then(modem(3), status(1, RSI2Mod::SUCCESS)),
              [](HandleLedsManagement& l) {
                  l.OnModemDeviceState({false, false, false, false, false});
              }),
         WAN_MODEM1_ON},
        // The modem does not matter to a server reached over Ethernet.
        {"modem fault over Ethernet", Server::ETHERNET,
         then(
             [](HandleLedsManagement& l) {
                 l.OnModemDeviceState({true, false, false, false, false});
             },
             status(1, RSI2Mod::SUCCESS)),
         WAN_MODEM2_SLOW},
        // The SD-card failures flash once, then the connection shows again.
        {"SD card mount failed", Server::SDCARD,
         then(status(1, RSI2Mod::SUCCESS), status(1, RSI2Mod::SDCARD_MOUNT_FAILED)), WAN_MODEM1_ON},
        {"SD card write failed", Server::SDCARD, status(1, RSI2Mod::SDCARD_WRITE_FAILED), WAN_MODEM1_FAST},
        {"SD card read failed", Server::SDCARD, status(1, RSI2Mod::SDCARD_READ_FAILED), WAN_MODEM1_FAST},
        {"the next refresh after a flash", Server::SDCARD,
         then(then(status(1, RSI2Mod::SUCCESS), status(1, RSI2Mod::SDCARD_MOUNT_FAILED)),
              [](HandleLedsManagement& l) { l.OnInit(false); }),
         WAN_MODEM2_SLOW},
        {"a flash waits for the modem's link", Server::MODEM,
         then(then(status(1, RSI2Mod::SUCCESS), status(1, RSI2Mod::SDCARD_MOUNT_FAILED)), modem(3)), WAN_MODEM1_ON},
        // Statuses that are not the first file-exchange server's change nothing.
        {"second server", Server::ETHERNET, status(2, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"firmware download", Server::ETHERNET, status(3, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"script-key download", Server::ETHERNET, status(4, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"connection 0", Server::ETHERNET, status(0, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"MQTT server", Server::MQTT, status(1, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"disabled server", Server::DISABLED, status(1, RSI2Mod::SUCCESS), WAN_STOP_TASK},
        {"a status out of range refreshes", Server::ETHERNET,
         then(status(1, RSI2Mod::SUCCESS), status(1, static_cast<RSI2_Status>(12))), WAN_MODEM2_SLOW},
    };
    // The second server is a file server too, so that only its index keeps it off the LEDs.
    setServer(1, Server::ETHERNET);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setServer(0, c.server);
        HandleLedsManagement leds(kAppLog);
        c.play(leds);
        EXPECT_EQ(c.expected, leds.GetLastWanState());
    }
}

// The WAN LED task shows the states on "modem1" and "modem2" and ends with both off.
TEST_F(LedsTest, TheWanTaskShowsTheNewestStateOnTheTwoLeds) {
    tolmtest::LogCapture log(kAppLog);
    setServer(0, Server::ETHERNET);
    {
        HandleLedsManagement leds(kAppLog);
        ASSERT_TRUE(wanTaskStarted());
        markLit({"modem2"});
        leds.OnConnectStatus(1, RSI2Mod::SUCCESS);
        EXPECT_TRUE(tolmtest::WaitFor([&] { return shows("modem2") == "timer 200/800"; })) << shows("modem2");
        EXPECT_EQ("off", shows("modem1"));

        // Failures and routes: each state on its LEDs.
        const std::vector<std::tuple<RSI2_Status, std::string, std::string>> steps = {
            {RSI2Mod::FAILED, "timer 200/800", "off"},
            {RSI2Mod::ROUTE_OPENING, "off", "timer 100/100"},
            {RSI2Mod::SDCARD_MOUNT_FAILED, "on", "off"},
            {RSI2Mod::IDLE, "off", "off"},
        };
        for (const auto& [s, modem1, modem2] : steps) {
            SCOPED_TRACE(static_cast<int>(s));
            markLit();
            leds.OnConnectStatus(1, s);
            EXPECT_TRUE(tolmtest::WaitFor([&, m1 = modem1, m2 = modem2] {
                return shows("modem1") == m1 && shows("modem2") == m2;
            })) << shows("modem1")
                << " " << shows("modem2");
        }

        // A storm of changes, more than the queue holds: the task ends on the newest, the only
        // one that lights "modem1" steadily.
        for (int i = 0; i < 20; ++i)
            leds.OnConnectStatus(1, i % 2 == 0 ? RSI2Mod::FAILED : RSI2Mod::CONNECTED);
        leds.OnConnectStatus(1, RSI2Mod::SDCARD_MOUNT_FAILED);
        EXPECT_TRUE(tolmtest::WaitFor([&] { return shows("modem1") == "on" && shows("modem2") == "off"; }))
            << shows("modem1") << " " << shows("modem2");
    }
    EXPECT_EQ("off", shows("modem1"));
    EXPECT_EQ("off", shows("modem2"));
    EXPECT_EQ("off", shows("activity"));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(log.contains("Start WanLedTask..."));
    EXPECT_NE(std::string::npos, lines.back().text.find("Stop WanLedTask"));
}

// Over the modem, the signal level shows as a burst of flashes on "modem2", which a new state
// cuts short.
TEST_F(LedsTest, TheSignalBurstBlinksModem2UntilTheNextState) {
    setServer(0, Server::MODEM);
    HandleLedsManagement leds(kAppLog);
    ASSERT_TRUE(wanTaskStarted());
    modemUp(leds, 3);
    // A failure first: once its timer shows, the task has handled every earlier state (the
    // modem's own states switch the LEDs off, so they are marked lit only after).
    leds.OnConnectStatus(1, RSI2Mod::FAILED);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return timerOf("modem1") == "timer 200/800"; })) << timerOf("modem1");
    markLit();
    leds.OnConnectStatus(1, RSI2Mod::SUCCESS);
    EXPECT_EQ(WAN_MODEM2_3_FLASHES, leds.GetLastWanState());
    // The burst switches "modem2" off between its flashes, and the sandbox's brightness file
    // keeps that 0 when the next flashes start: on a loaded machine the first flashes can be
    // over before a look, so the burst shows by its trigger (no earlier state set 200/800 on
    // "modem2").
    EXPECT_TRUE(tolmtest::WaitFor([&] { return timerOf("modem2") == "timer 200/800" && shows("modem1") == "off"; }))
        << shows("modem1") << " " << timerOf("modem2");
    // The next failure comes in during the burst and shows at once; the burst never touches
    // "modem1" again.
    markLit({"modem1"});
    leds.OnConnectStatus(1, RSI2Mod::FAILED);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return shows("modem1") == "timer 200/800" && shows("modem2") == "off"; }))
        << shows("modem1") << " " << shows("modem2");
}

// The activity LED's pattern for each combination of the life-cycle flags.
TEST_F(LedsTest, ActivityPatternFollowsTheLifeCycle) {
    struct Case {
        const char* name;
        std::function<void(HandleLedsManagement&)> play;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"initialising", [](HandleLedsManagement& l) { l.OnInit(true); }, "timer 200/200"},
        {"running", [](HandleLedsManagement& l) { l.OnInit(false); }, "timer 1800/200"},
        {"power off",
         [](HandleLedsManagement& l) {
             l.OnInit(false);
             l.OnPowerOff(true);
         },
         "timer 200/800"},
        {"factory reset",
         [](HandleLedsManagement& l) {
             l.OnInit(false);
             l.OnResetFactory(true);
         },
         "timer 200/800"},
        {"power off ended",
         [](HandleLedsManagement& l) {
             l.OnInit(false);
             l.OnPowerOff(true);
             l.OnPowerOff(false);
         },
         "timer 1800/200"},
        {"upgrade", [](HandleLedsManagement& l) { l.OnUpgrade(true); }, "timer 100/100"},
        {"upgrade wins over power off",
         [](HandleLedsManagement& l) {
             l.OnPowerOff(true);
             l.OnUpgrade(true);
         },
         "timer 100/100"},
        {"upgrade failed while running",
         [](HandleLedsManagement& l) {
             l.OnInit(false);
             l.OnUpgrade(true);
             l.OnUpgrade(false);
         },
         "timer 1800/200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto leds = std::make_unique<HandleLedsManagement>(kAppLog);
        EXPECT_EQ("off", shows("activity"));
        markLit({"activity"});
        c.play(*leds);
        EXPECT_EQ(c.expected, shows("activity"));
        leds.reset();
        // Only a running upgrade outlives the manager.
        if (std::string(c.expected) == "timer 100/100")
            EXPECT_EQ("timer 100/100", shows("activity"));
        else
            EXPECT_EQ("off", shows("activity"));
    }
}

// Every event refreshes the LEDs, a connection status several times a minute; one that keeps the
// activity pattern must not write it again: a rewritten trigger restarts the blink on a board.
TEST_F(LedsTest, AnEventThatKeepsTheActivityPatternLeavesItsLedAlone) {
    setServer(0, Server::ETHERNET);
    HandleLedsManagement leds(kAppLog);
    ASSERT_TRUE(wanTaskStarted());
    markLit({"activity"});
    leds.OnInit(false);
    ASSERT_EQ("timer 1800/200", shows("activity"));
    // What a board may say while it runs, by every door: the life-cycle flags set to what they
    // already are, a whole connection's statuses, the modem.
    const auto events = EveryDoor(leds, false,
                                  {RSI2Mod::ROUTE_OPENING, RSI2Mod::ROUTE_OPEN, RSI2Mod::CONNECTED, RSI2Mod::SUCCESS,
                                   RSI2Mod::FAILED, RSI2Mod::IDLE});
    for (const auto& [name, event] : events) {
        SCOPED_TRACE(name);
        for (const char* attribute : {"trigger", "delay_on", "delay_off"})
            std::ofstream(board.host(std::string("/sys/class/leds/activity/") + attribute)) << "kept";
        event();
        EXPECT_EQ("kept kept/kept", timerOf("activity"));
    }
    // A change of pattern is still written, and so is the way back.
    leds.OnPowerOff(true);
    EXPECT_EQ("timer 200/800", timerOf("activity"));
    leds.OnPowerOff(false);
    EXPECT_EQ("timer 1800/200", timerOf("activity"));
}

// An operation that cannot take the lock in time throws and changes nothing.
TEST_F(LedsTest, ALockNotObtainedInTimeThrowsAndChangesNothing) {
    setServer(0, Server::ETHERNET);
    HeldLeds leds(kAppLog, 50);
    markLit({"activity"});
    leds.OnInit(false);
    leds.OnConnectStatus(1, RSI2Mod::SUCCESS);
    ASSERT_EQ("timer 1800/200", shows("activity"));

    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_timed_mutex> lock(leds.mutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    const auto operations = EveryDoor(leds, true, {RSI2Mod::FAILED});
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_THROW(operation(), UtilsCpp::LockException);
    }
    release.set_value();
    holder.join();
    EXPECT_EQ("timer 1800/200", shows("activity"));
    EXPECT_EQ(WAN_MODEM2_SLOW, leds.GetLastWanState());
    // Once free, the lock serves again.
    leds.OnConnectStatus(1, RSI2Mod::FAILED);
    EXPECT_EQ(WAN_MODEM1_SLOW, leds.GetLastWanState());
}

// The hook: the context's LED manager is the live one while it lives, and the remote link's
// statuses reach it; once it has gone they reach nothing.
TEST_F(LedsTest, TheHookMakesTheContextsManagerLiveAndForwardsTheRemoteLinksStatuses) {
    setServer(0, Server::ETHERNET);
    testing::internal::CaptureStdout();
    platform::StatusManager::getConcreteInstance()->loadConfig();
    testing::internal::GetCapturedStdout();
    RSI2Mod::RSI2::releaseInstance();
    const ModuleHooks previous = installModuleHooks({});
    installLedsHook();
    const ModuleHooks hooks = moduleHooks();
    ASSERT_TRUE(hooks.leds.create && hooks.leds.onInit && hooks.leds.onUpgrade);
    ASSERT_TRUE(hooks.remoteLink.addLedStatusListener);
    EXPECT_FALSE(ContextLedsManagement());

    std::shared_ptr<void> owned = hooks.leds.create(kAppLog);
    ASSERT_TRUE(ContextLedsManagement());
    ASSERT_TRUE(wanTaskStarted());
    markLit({"activity", "modem1", "modem2"});
    hooks.remoteLink.addLedStatusListener();
    // A success over Ethernet, stored and announced by the remote link.
    RSI2Mod::RSI2::getConcreteInstance()->SetConnectionStatus(1, RSI2Mod::SUCCESS);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return shows("modem2") == "timer 200/800"; })) << shows("modem2");
    EXPECT_EQ("off", shows("modem1"));
    EXPECT_EQ("200", led("modem2", "delay_on"));
    EXPECT_EQ("800", led("modem2", "delay_off"));
    hooks.leds.onInit(false);
    EXPECT_EQ("timer 1800/200", shows("activity"));
    hooks.leds.onUpgrade(true);
    EXPECT_EQ("timer 100/100", shows("activity"));
    hooks.leds.onUpgrade(false);

    owned.reset();
    EXPECT_FALSE(ContextLedsManagement());
    EXPECT_EQ("off", shows("modem2"));
    // Nothing left to reach: no LED changes, nothing fails.
    RSI2Mod::RSI2::getConcreteInstance()->SetConnectionStatus(1, RSI2Mod::FAILED);
    hooks.leds.onInit(false);
    EXPECT_EQ("off", shows("modem1"));
    EXPECT_EQ("off", shows("activity"));

    RSI2Mod::RSI2::releaseInstance();
    installModuleHooks(previous);
}

} // namespace

} // namespace handle_leds_management_test
