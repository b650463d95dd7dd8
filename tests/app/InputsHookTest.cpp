/*
 * Runs an application context on a sandbox board with the inputs module installed, and checks what
 * key presses, GPIO edges and a lost supply lead to. A test feeds in key records, level texts
 * followed by an edge, a hand-moved clock and scripted supply answers. Results come back as
 * recorded actions, LED files, log lines, tool calls and the context's termination state. The
 * hooks are installed before the context is made, and outcomes that follow a stimulus are polled
 * for with WaitFor.
 */
#include "app/InputsHook.h"

#include "app/AppContext.h"
#include "app/LedsHook.h"
#include "gateway/StopFlag.h"
#include "support/AppContextBoard.h"
#include "support/AssertCapture.h"
#include "support/KeyEventDevice.h"
#include "support/LogCapture.h"
#include "support/PipeGpioEdges.h"
#include "support/SandboxLed.h"
#include "support/ScriptedSupplyWaits.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inputs_hook_test {

namespace {

using Tolm2Fw::AppContext;
using tolmtest::ScriptedSupplyWaits;

constexpr int kAppLog = 12;
// The two texts differ only in the ONLINE value, which is what the supply check goes by.
const std::string kOnline = "POWER_SUPPLY_NAME=pf1550-charger\nPOWER_SUPPLY_ONLINE=1\n";
const std::string kOffline = "POWER_SUPPLY_NAME=pf1550-charger\nPOWER_SUPPLY_ONLINE=0\n";

// The context with the real status LEDs, reactors and power-supply manager on the sandbox board;
// the buttons' other actions, the lines' edges, the clock and the supply waits are the test's.
class InputsHookTest : public tolmtest::AppContextBoard {
protected:
    InputsHookTest() {
        for (const char* led : {"activity", "modem1", "modem2"})
            tolmtest::LayOutLed(led);
        ScriptedSupplyWaits::PutCharger(kOnline);
    }

    // With `boardFactoryReset` the reset is the board's own: its marker and a reboot.
    void install(ScriptedSupplyWaits& waits, bool boardFactoryReset = false) {
        Tolm2Fw::ModuleHooks h = hooks.make();
        h.leds = Tolm2Fw::MakeLedsHook();
        Tolm2Fw::InputsBoard inputs;
        // The actions only append a text to m_actions. They capture the fixture, so the context
        // must be gone before the fixture is; the tests keep it as a local of the test body.
        inputs.actions.stopRemoteLink = [this] { add("link stopped"); };
        inputs.actions.startRemoteLink = [this] { add("link started"); };
        inputs.actions.restartApp = [this](const std::string& reason) { add("restart: " + reason); };
        if (!boardFactoryReset)
            inputs.actions.factoryReset = [this](const std::string& reason) { add("factory reset: " + reason); };
        inputs.actions.resetEthernet = [this](int) { add("Ethernet reset"); };
        // The module's clock moves only when a test adds to `tick`, so a 15 s hold costs no real
        // time.
        inputs.actions.tickMs = [this] { return tick.load(); };
        inputs.edges = edges;
        inputs.supplyWaiter = waits.waiter();
        // The set is installed and read back first, so that MakeInputsHooks extends the hooks in
        // force, LEDs included; the second install puts the extended set in place.
        Tolm2Fw::installModuleHooks(h);
        Tolm2Fw::ModuleHooks withInputs = Tolm2Fw::moduleHooks();
        Tolm2Fw::MakeInputsHooks(withInputs, std::move(inputs));
        Tolm2Fw::installModuleHooks(withInputs);
    }

    // The activity LED's blinking, as "on/off".
    std::string activity() const {
        auto read = [&](const char* attribute) {
            std::ifstream in(board.host(std::string("/sys/class/leds/activity/") + attribute));
            std::string text;
            std::getline(in, text);
            return text;
        };
        // A trigger other than "timer" is returned by its name. A missing file reads as an empty
        // text, so this can be polled before the LED is set.
        return read("trigger") == "timer" ? read("delay_on") + "/" + read("delay_off") : read("trigger");
    }

    void line(int gpio, const std::string& text) {
        // The stream is a temporary: it closes at the end of this statement, so the new level is
        // in the file before the edge announces it.
        std::ofstream(board.host("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value"), std::ios::trunc) << text;
        ASSERT_TRUE(edges->Edge(std::to_string(gpio)));
    }

    void add(std::string action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_actions.push_back(std::move(action));
    }
    std::vector<std::string> actions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_actions;
    }
    bool did(const std::string& action) {
        // Searches a copy, so the lock is held only while copying and not while the module may
        // want to add an action.
        const auto all = actions();
        return std::find(all.begin(), all.end(), action) != all.end();
    }

    std::shared_ptr<tolmtest::PipeGpioEdges> edges = std::make_shared<tolmtest::PipeGpioEdges>();
    std::atomic<uint32_t> tick{500000};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_actions;
};

TEST_F(InputsHookTest, TheButtonsReachTheirActionsAndShowTheirPatternsWhileTheContextRuns) {
    tolmtest::KeyEventDevice keys(board);
    ScriptedSupplyWaits waits({kOnline});
    install(waits);
    tolmtest::LogCapture log(kAppLog);
    tolmtest::AssertCapture asserts;
    auto context = makeContext();
    runToStarted(*context);
    // The start-up check of the supply: one wait, then the comeback.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Signal power supply comeback -> done"); }));
    EXPECT_EQ(waits.waits(), std::vector<unsigned>{60000});
    EXPECT_EQ(activity(), "1800/200");

    // The power key: pressed, the link pauses and the power-off pattern shows; released after 1 s,
    // both come back.
    keys.Write(tolmtest::KeyEventRecord(300, 0, 1, 116, 1));
    // The action and the LED are separate effects, so the wait needs both and assumes no order
    // between them.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return did("link stopped") && activity() == "200/800"; }));
    // The 1 s hold lies in the records' own times, 300 and 301; `tick` stays where it is.
    keys.Write(tolmtest::KeyEventRecord(301, 0, 1, 116, 0));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return did("link started") && activity() == "1800/200"; }));

    // The reset button held 15 s.
    line(65, "0\n");
    // The pattern shows that the press was taken while `tick` was still 500000. Moving the clock
    // earlier could let the press be timed at 515000, and the hold would come out as 0.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return activity() == "200/800"; }));
    tick += 15000;
    line(65, "1\n");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return did("factory reset: reset factory button"); }));
    // Comparing the whole list also shows that no restart and no Ethernet reset ran.
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"link stopped", "link started", "factory reset: reset factory button"}));

    stopAndRelease(*context);
    EXPECT_TRUE(log.contains("Sig executor stopped in "));
    EXPECT_FALSE(asserts.contains("b failed")) << (asserts.count() ? asserts.messages()[0] : "");
    EXPECT_EQ(context->GetTerminationState(), AppContext::TERMINATION_NONE);
}

TEST_F(InputsHookTest, AFifteenSecondHoldLeavesTheFactoryMarkerAndRebootsTheBoard) {
    tolmtest::ToolStub reboot(board, "/sbin/reboot");
    ScriptedSupplyWaits waits({kOnline});
    install(waits, true);
    auto context = makeContext();
    runToStarted(*context);
    line(65, "0\n");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return activity() == "200/800"; }));
    tick += 16000;
    line(65, "1\n");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return reboot.Calls().size() == 1; }));
    // These checks do not poll: both files must already be there when the reboot call is seen.
    EXPECT_TRUE(exists("/APP/data/factory"));
    EXPECT_TRUE(exists("/APP/data/software_reboot"));
    stopAndRelease(*context);
}

TEST_F(InputsHookTest, MainsMissingAtBothChecksMakesTheWayOutALowPowerOne) {
    struct Case {
        bool noLowPower;
        std::vector<std::string> i2cset;
        std::string lowPowerLine;
    };
    const Case cases[] = {
        {false, {"-f -y 1 8 0x5B 2"}, "1"},
        {true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noLowPower ? "--no_low_power" : "low power");
        // A stop request left from the first case would satisfy the wait below at once. The i2cset
        // lines and the GPIO 84 file are emptied for the same reason: the second case expects both
        // to stay empty.
        g_ZODereAppStopAsked.store(0);
        i2cset.Clear();
        std::ofstream(board.host("/sys/class/gpio/gpio84/value"), std::ios::trunc);
        // One answer for each wait: online for the start-up check, then offline for the two checks
        // after the line falls.
        ScriptedSupplyWaits waits({kOnline, kOffline, kOffline});
        install(waits);
        tolmtest::LogCapture log(kAppLog);
        tolmtest::AssertCapture asserts;
        AppContext::CliOptions options;
        options.noLowPower = c.noLowPower;
        auto context = makeContext(options);
        runToStarted(*context);
        ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Signal power supply comeback -> done"); }));

        // The supply line falls: both checks find the charger offline.
        line(66, "0\n");
        ASSERT_TRUE(tolmtest::WaitFor([&] { return g_ZODereAppStopAsked.load() != 0; }));
        EXPECT_EQ(waits.waits(), (std::vector<unsigned>{60000, 10000, 60000}));
        // The state is low power in both cases; `noLowPower` changes only what reaches the board
        // after LastGasp.
        EXPECT_EQ(context->GetTerminationState(), AppContext::TERMINATION_LOW_POWER);
        EXPECT_TRUE(log.contains("Power supply state check : power supply is not available => go to low power mode"));

        stopAndRelease(*context);
        context->LastGasp();
        EXPECT_EQ(i2cset.Lines(), c.i2cset);
        EXPECT_EQ(gpioFile(84, "value"), c.lowPowerLine);
        EXPECT_EQ(log.contains("No low power mode !"), c.noLowPower);
        context.reset();
    }
}

} // namespace

} // namespace inputs_hook_test
