/*
 * Feeds the reactors for key events and GPIO edges with made-up input and compares the actions
 * they ask for. A reactor runs on a thread of its own, so a test sends an event, waits until the
 * log shows that it was read, and only then takes the next step. Hold times never depend on the
 * speed of the test: the power button is measured by the time stamps in its events, the reset
 * button by a tick count that the test moves itself. The recorded actions are filled on the
 * reactor's thread and read on the test's, hence their lock.
 */
#include "app/InputReactors.h"

#include "app/PowerSupplyStateManager.h"
#include "foundation/base/SystemClock.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "support/AssertCapture.h"
#include "support/ClockRestore.h"
#include "support/KeyEventDevice.h"
#include "support/LogCapture.h"
#include "support/PipeGpioEdges.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace input_reactors_test {

namespace {

constexpr int kModule = 12;

// Every action of the buttons, noted in order; the clock is the test's.
class RecordedActions {
public:
    // The lambdas keep a pointer to this object, so it has to outlive the reactor; the tests
    // declare it first for that reason.
    Tolm2Fw::ButtonActions make() {
        Tolm2Fw::ButtonActions a;
        a.showPowerOff = [this](bool on) { add(std::string("powerOff LEDs ") + (on ? "on" : "off")); };
        a.showResetFactory = [this](bool on) { add(std::string("reset LEDs ") + (on ? "on" : "off")); };
        a.stopRemoteLink = [this] { add("link stopped"); };
        a.startRemoteLink = [this] { add("link started"); };
        a.restartApp = [this](const std::string& reason) { add("restart: " + reason); };
        a.factoryReset = [this](const std::string& reason) { add("factory reset: " + reason); };
        a.resetEthernet = [this](int) { add("Ethernet reset"); };
        a.tickMs = [this] { return tick.load(); };
        return a;
    }
    // Returns a copy made under the lock, so the caller can compare it while the reactor goes on
    // adding.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The count wraps at 4294967296, which is 7296 ms from here. A hold of 15000 ms ends at 7704,
    // and only a difference taken in unsigned 32-bit arithmetic still gives 15000.
    std::atomic<uint32_t> tick{4294960000u}; // a few seconds before the tick count wraps

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A handler logs what it read before it acts: the actions are awaited until they are the expected
// ones (or the wait gives up), then compared.
void ExpectCalls(RecordedActions& actions, const std::vector<std::string>& expected) {
    // The result of the wait is not needed: if it gave up, the comparison fails and prints both
    // lists. An empty expectation is met at once, so the caller must first make sure that the
    // events were handled.
    tolmtest::WaitFor([&] { return actions.calls() == expected; });
    EXPECT_EQ(actions.calls(), expected);
}

// Counts lines, not occurrences. It serves where each event logs the same text, since a plain
// search would be satisfied by the first one.
size_t Count(const tolmtest::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines())
        if (line.text.find(text) != std::string::npos)
            ++n;
    return n;
}

// Runs a reactor on a thread of its own until the test ends it.
class Running {
public:
    // The thread starts here and uses the task itself, not this wrapper. The task has to outlive
    // the wrapper, so it is declared before it.
    explicit Running(UtilsCpp::Runnable& task) : m_task(task), m_thread([&task] { task.Run(); }) {}
    ~Running() {
        // join() waits for Run() to return, so the end has to be asked for first.
        m_task.Terminate();
        m_thread.join();
    }

private:
    UtilsCpp::Runnable& m_task;
    std::thread m_thread;
};

// ---- power button ----------------------------------------------------------------------------

TEST(PowerButtonTest, AShortPressPausesTheLinkALongOneRestartsAndStrayEventsDoNothing) {
    struct Event {
        // The value is 1 for a press, 0 for a release and 2 for a repeat while the key is held.
        int32_t sec, usec, value;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> calls;
        // Failed assertions to expect: one for each key repeat, which is neither a press nor a
        // release.
        size_t asserts;
    };
    // The press alone already stops the link and lights the LEDs; the release then decides between
    // undoing both and restarting.
    const std::vector<std::string> pressed = {"link stopped", "powerOff LEDs on"};
    const std::vector<std::string> cancelled = {"link stopped", "powerOff LEDs on", "powerOff LEDs off",
                                                "link started"};
    const std::vector<std::string> restarted = {"link stopped", "powerOff LEDs on",
                                                "restart: requested by user via power button"};
    // The hold is the difference of the two stamps: 101.5 - 100 is 1.5 s, and 102.999 - 100.999 is
    // exactly 2 s, which still cancels, while 2.5 s restarts. The second of these also needs the
    // microseconds taken into account.
    const Case cases[] = {
        {"released after 1.5 s", {{100, 0, 1}, {101, 500000, 0}}, cancelled, 0},
        {"released after 2 s exactly", {{100, 999000, 1}, {102, 999000, 0}}, cancelled, 0},
        {"held 2.5 s", {{100, 0, 1}, {102, 500000, 0}}, restarted, 0},
        {"still held", {{100, 0, 1}}, pressed, 0},
        {"a release with no press since start", {{5000, 0, 0}}, {}, 0},
        {"key repeats while held", {{100, 0, 1}, {100, 500000, 2}, {101, 0, 2}, {101, 200000, 0}}, cancelled, 2},
        // The second release has no press of its own: the first press is not measured again.
        {"two releases in a row", {{100, 0, 1}, {101, 0, 0}, {110, 0, 0}}, cancelled, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destruction runs backwards through these declarations: the thread is joined first, then
        // the reactor goes, then the actions and captures it uses, and the board last.
        tolmtest::SandboxRoot board;
        tolmtest::KeyEventDevice device(board);
        tolmtest::LogCapture log(kModule);
        tolmtest::AssertCapture asserts;
        RecordedActions actions;
        auto reactor = Tolm2Fw::MakeInputEventReactor(kModule, actions.make());
        Running running(*reactor);
        for (const Event& e : c.events) {
            device.Write(tolmtest::KeyEventRecord(e.sec, e.usec, 1, 116, e.value));
            device.Write(tolmtest::KeyEventRecord(e.sec, e.usec, 0, 0, 0)); // the report's end
        }
        // Key events log this line and the end records do not, so the count equals the number of
        // events although twice as many records were written.
        ASSERT_TRUE(tolmtest::WaitFor([&] { return Count(log, "Power request ") == c.events.size(); }));
        ExpectCalls(actions, c.calls);
        EXPECT_TRUE(tolmtest::WaitFor([&] { return asserts.count() == c.asserts; }));
        EXPECT_EQ(asserts.count(), c.asserts);
    }
}

TEST(PowerButtonTest, ARecordOfTheWrongSizeIsReportedAndTheButtonStillServes) {
    tolmtest::SandboxRoot board;
    tolmtest::KeyEventDevice device(board);
    tolmtest::LogCapture log(kModule);
    RecordedActions actions;
    auto reactor = Tolm2Fw::MakeInputEventReactor(kModule, actions.make());
    Running running(*reactor);

    // A record in another layout (a 64-bit host's 24 bytes would leave 8 behind): cut short.
    device.Write(std::string(10, '\x01'));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("[MalformedDataException]"); }));
    // Another key is not the power key.
    device.Write(tolmtest::KeyEventRecord(1, 0, 1, 115, 1));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Input event not supported: 115\n"); }));
    EXPECT_TRUE(actions.calls().empty());

    // Pressed at 7 s and released at 8 s, a hold of 1 s that cancels. It also shows that the ten
    // stray bytes did not shift the records behind them.
    device.Write(tolmtest::KeyEventRecord(7, 0, 1, 116, 1));
    device.Write(tolmtest::KeyEventRecord(8, 0, 1, 116, 0));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Count(log, "Power request ") == 2; }));
    ExpectCalls(actions, {"link stopped", "powerOff LEDs on", "powerOff LEDs off", "link started"});
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("Power stop or restart requested: cancel \n"); }));
}

// ---- reset-factory button and supply GPIO ------------------------------------------------------

// The two input lines of the GPIO reactor under a sandbox root, both released / on mains.
class GpioBoard : public testing::Test {
protected:
    GpioBoard() {
        std::filesystem::create_directories(board.host("/sys/class/gpio"));
        std::ofstream(board.host("/sys/class/gpio/export"));
        for (int gpio : {65, 66}) {
            const std::string dir = board.host("/sys/class/gpio/gpio" + std::to_string(gpio));
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/direction") << "in\n";
            std::ofstream(dir + "/value") << "1\n";
            // Left empty, so what edgeOf() finds later was written by the code under test.
            std::ofstream(dir + "/edge");
        }
        resetGpio = std::make_unique<SharedGpio>("65", "ResetFactory", true, 0);
        supplyGpio = std::make_unique<SharedGpio>("66", "PowerSupplyState", true, 0);
    }

    // Puts the text in the line's value file and reports an edge; waits until the handler read it.
    void level(tolmtest::LogCapture& log, int gpio, const std::string& text, const char* readLine) {
        // Taken before the edge, because earlier steps may have logged the same line; only a
        // higher count proves that this edge was handled.
        const size_t before = Count(log, readLine);
        // The value has to be in the file before the edge is reported, as the handler reads it
        // then. The temporary stream is closed at the end of this statement, which writes the text
        // out.
        std::ofstream(board.host("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value"), std::ios::trunc) << text;
        ASSERT_TRUE(edges->Edge(std::to_string(gpio)));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return Count(log, readLine) > before; }));
    }
    // What the line's edge file was last given (sysfs writes land at its end here).
    std::string edgeOf(int gpio) const {
        std::ifstream in(board.host("/sys/class/gpio/gpio" + std::to_string(gpio) + "/edge"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Four characters are the length of "both": out of "noneboth" only the last write remains.
        // A shorter text comes back whole.
        return text.size() >= 4 ? text.substr(text.size() - 4) : text;
    }
    void reset(tolmtest::LogCapture& log, const std::string& text) {
        level(log, 65, text, "ResetFactory request read ");
    }

    // Declared before the GPIO objects, so the tree is still there while they are destroyed.
    tolmtest::SandboxRoot board;
    std::unique_ptr<SharedGpio> resetGpio;
    std::unique_ptr<SharedGpio> supplyGpio;
    // Shared with the reactor; the test keeps its own share to report edges.
    std::shared_ptr<tolmtest::PipeGpioEdges> edges = std::make_shared<tolmtest::PipeGpioEdges>();
};

TEST_F(GpioBoard, TheResetButtonActsByTheTimeItWasHeldOnTheMonotonicClock) {
    struct Case {
        const char* name;
        uint32_t heldMs;
        std::vector<std::string> afterPress;
        bool clockStep; // the wall clock stepped a day forward during the hold
    };
    const std::vector<std::string> cancel = {"reset LEDs on", "reset LEDs off"};
    const std::vector<std::string> ethernet = {"reset LEDs on", "Ethernet reset", "reset LEDs off"};
    // No "reset LEDs off" follows: once a factory reset is asked for, the pattern stays on.
    const std::vector<std::string> factory = {"reset LEDs on", "factory reset: reset factory button"};
    // The limits are tested from both sides: 5999 ms cancels and 6000 resets Ethernet, 14999 still
    // does so and 15000 asks for the factory reset.
    const Case cases[] = {
        {"3 s", 3000, cancel, false},    {"5.9 s", 5999, cancel, false},
        {"6 s", 6000, ethernet, false},  {"14.9 s", 14999, ethernet, false},
        {"15 s", 15000, factory, false}, {"3 s with the wall clock stepped a day forward", 3000, cancel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::ClockRestore clock;
        tolmtest::LogCapture log(kModule);
        RecordedActions actions;
        auto reactor = Tolm2Fw::MakeGpioReactor(kModule, *resetGpio, *supplyGpio, nullptr, actions.make(), edges);
        // Both edges are asked for when the reactor is made, before its thread runs.
        EXPECT_EQ(edgeOf(65), "both");
        Running running(*reactor);
        reset(log, "0\n");
        if (c.clockStep) {
            struct timespec now = {};
            clock_gettime(CLOCK_REALTIME, &now);
            // A day is far beyond the 15 s limit, so a hold measured on the wall clock would end
            // in a factory reset and not in a cancel.
            now.tv_sec += 86400;
            ASSERT_EQ(0, U_SetSystemClock(&now));
        }
        actions.tick += c.heldMs;
        reset(log, "1\n");
        ExpectCalls(actions, c.afterPress);
        EXPECT_TRUE(log.contains("ResetFactory request KEY PRESSED ")) << c.name;
    }
}

TEST_F(GpioBoard, StrayLevelsAndReleasesOfTheResetButtonDoNothing) {
    tolmtest::LogCapture log(kModule);
    tolmtest::AssertCapture asserts;
    RecordedActions actions;
    auto reactor = Tolm2Fw::MakeGpioReactor(kModule, *resetGpio, *supplyGpio, nullptr, actions.make(), edges);
    Running running(*reactor);

    // A release before any press since start.
    reset(log, "1\n");
    EXPECT_TRUE(log.contains("ResetFactory request read 2 1\n"));
    // Texts that are no level: reported, neither a press nor a release.
    for (const char* text : {"x", "", "1111111111", "0 0", "-0"})
        reset(log, text);
    // Five texts, five reports: an empty file, too many digits, two numbers and "-0" are as little
    // a level as "x" is.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return asserts.count() == 5u; }));
    EXPECT_TRUE(actions.calls().empty());

    // A press held 3 s, then a second release 20 s later: the second one has no press of its own.
    reset(log, "0\n");
    actions.tick += 3000;
    reset(log, "1\n");
    // If the press were still remembered, the release below would end a hold of 23 s and ask for a
    // factory reset.
    actions.tick += 20000;
    reset(log, "1");
    ExpectCalls(actions, (std::vector<std::string>{"reset LEDs on", "reset LEDs off"}));

    // Two presses in a row: the hold counts from the last one.
    reset(log, "0\n");
    // From the first press to the release 13 s pass, which would reset Ethernet; from the second
    // only 3 s, which cancels. Each press lights the LEDs, hence the repeated entry.
    actions.tick += 10000;
    reset(log, "0\n");
    actions.tick += 3000;
    reset(log, "1\n");
    ExpectCalls(actions, (std::vector<std::string>{"reset LEDs on", "reset LEDs off", "reset LEDs on", "reset LEDs on",
                                                   "reset LEDs off"}));
}

TEST_F(GpioBoard, AFailedEthernetResetLeavesThePatternOnAndTheReactorGoesOn) {
    tolmtest::LogCapture log(kModule);
    RecordedActions actions;
    auto made = actions.make();
    made.resetEthernet = [](int) { throw UtilsCpp::TryAgainException("Preempt by HandleResetFactoryButton failed"); };
    auto reactor = Tolm2Fw::MakeGpioReactor(kModule, *resetGpio, *supplyGpio, nullptr, made, edges);
    Running running(*reactor);
    reset(log, "0\n");
    // 7 s lies between the limits of 6 and 15 s, so the action that throws is the one called.
    actions.tick += 7000;
    reset(log, "1\n");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Preempt by HandleResetFactoryButton failed"); }));
    // The LEDs are turned off only after the Ethernet reset has returned, so the exception leaves
    // them on.
    ExpectCalls(actions, std::vector<std::string>{"reset LEDs on"});
    reset(log, "0\n");
    // A short hold that cancels shows that the reactor's thread outlived the exception.
    actions.tick += 1000;
    reset(log, "1\n");
    ExpectCalls(actions, (std::vector<std::string>{"reset LEDs on", "reset LEDs on", "reset LEDs off"}));
}

TEST_F(GpioBoard, TheSupplyLineReachesThePowerSupplyManager) {
    tolmtest::LogCapture log(kModule);
    RecordedActions actions;
    std::atomic<int> lowPower{0};
    // The confirmation waits until the stop: only the hand-over is looked at here.
    auto manager = std::make_shared<Tolm2Fw::PowerSupplyStateManager>(
        supplyGpio.get(), [&] { ++lowPower; }, kModule,
        [](UtilsCpp::Event& cancel, unsigned) { return cancel.WaitQuietly(U_INFINITE_TIMEOUT); });
    auto reactor = Tolm2Fw::MakeGpioReactor(kModule, *resetGpio, *supplyGpio, manager, actions.make(), edges);
    EXPECT_EQ(edgeOf(66), "both");
    Running running(*reactor);
    // Level 1 means that the supply is present: the change is read and logged, but no check is
    // begun.
    level(log, 66, "1\n", "Power supply state change : ");
    EXPECT_FALSE(log.contains("Power supply lost ?"));
    level(log, 66, "0\n", "Power supply state change : ");
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("Power supply lost ?\n"); }));
    // Ends the confirmation, which waits without a time limit. It then reports itself canceled,
    // and since no loss was confirmed the low power action is not called.
    EXPECT_TRUE(manager->TerminateWaitForTasks());
    EXPECT_TRUE(log.contains("Power supply state check : canceled\n"));
    EXPECT_EQ(lowPower.load(), 0);
    EXPECT_TRUE(actions.calls().empty());
}

} // namespace

} // namespace input_reactors_test
