/*
 * Drives pulse counting and a latching relay against simulated GPIO lines. Counting is approached
 * in three stages: the table feeds levels straight into a GpioInfo, then a CountPulseTask loop on
 * a Runner thread gets its edges from a TestEdgeSource, then counting inputs read the same figures
 * through the one task of the process. Where the clock is set by hand, it has to be set before the
 * edge or read it is meant to time. The relay tests judge the recorded writes instead, and the
 * last test covers a simulated input whose level comes from a file.
 */
#include "foundation/utils/Tor.h"

#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/CountingEdges.h"
#include "support/LogCapture.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tor_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::GpioOp;
using tolmtest::LogCapture;
using tolmtest::ManualClock;
using tolmtest::SandboxGpio;
using tolmtest::SandboxRoot;
using tolmtest::ScopedGpioRecorder;
using tolmtest::TestEdgeSource;
using CountingGeneralInput = UtilsCpp::CountingGeneralInput<SandboxGpio>;
using LatchingRelay = UtilsCpp::LatchingRelay<SandboxGpio>;
using CountPulseTask = UtilsCpp::Internal::CountPulseTask<SandboxGpio>;
using UtilsCpp::Internal::CountPulseTaskBase;
using GpioInfo = CountPulseTaskBase::GpioInfo;

constexpr int kModule = 23;

// ---- the debounce table -------------------------------------------------------------------------

struct Step {
    char op;     // 'e' edge to `arg`, 'r' GetCount expecting `arg`, 'R' GetAndResetCount expecting `arg`
    uint64_t at; // clock time, relative to the start
    uint64_t arg;
    int state = -1; // the state afterwards, when not -1
};

// Not 0, so that a time left unset in a new GpioInfo would show in the two checks after its
// construction.
constexpr uint64_t kStart = 1000000;

// The states seen here are 0 for idle, 1 for active, 2 for idle again with a pulse waiting to be
// confirmed and 3 for idle again after a phase too long to count. In the second row the line falls
// at 0 and rises at 20, which gives state 2. At 39 it has been idle for 19 ms and the read gives
// 0; at 40 it is 20 ms and the read counts the pulse.
TEST(CountPulse, DebounceTable) {
    struct Case {
        const char* name;
        // A fall soon after a rise is a bounce and continues the old active phase. In the last row
        // the fall at 2^32 + 5 comes 5 ms after the rise; the rise at 2^32 + 30 therefore ends a
        // phase measured from 0, not one of 25 ms, and gives state 3 instead of 2.
        std::vector<Step> steps;
    } cases[] = {
        {"active 15 ms is a glitch", {{'e', 0, 0, 1}, {'e', 15, 1, 0}, {'r', 100, 0, 0}}},
        {"active 20 ms is enough", {{'e', 0, 0}, {'e', 20, 1, 2}, {'r', 39, 0, 2}, {'r', 40, 1, 0}}},
        {"a bounce inside one active phase",
         {{'e', 0, 0}, {'e', 50, 1, 2}, {'e', 55, 0, 1}, {'e', 105, 1, 2}, {'r', 205, 1, 0}}},
        {"read 10 ms then 25 ms after the rise, then again",
         {{'e', 0, 0}, {'e', 50, 1}, {'r', 60, 0, 2}, {'r', 75, 1, 0}, {'r', 500, 1, 0}}},
        {"the next fall counts the pulse when nobody read",
         {{'e', 0, 0}, {'e', 50, 1}, {'e', 80, 0, 1}, {'r', 85, 1, 1}, {'e', 130, 1, 2}, {'r', 150, 2, 0}}},
        {"two pulses, then reset",
         {{'e', 0, 0}, {'e', 30, 1}, {'e', 60, 0}, {'e', 90, 1}, {'R', 200, 2}, {'R', 201, 0}}},
        {"idle edges while idle and active edges while active are ignored",
         {{'e', 0, 1, 0}, {'e', 10, 0, 1}, {'e', 20, 0, 1}, {'e', 40, 1, 2}, {'e', 45, 1, 2}, {'r', 100, 1, 0}}},
        {"any non-zero level is idle", {{'e', 0, 0}, {'e', 30, 7, 2}, {'r', 60, 1, 0}}},
        {"an active phase of 49.7 days is not a pulse",
         {{'e', 0, 0},
          {'e', 4294967296ull, 1, 3},
          {'r', 4294967296ull + 100, 0, 3},
          {'e', 4294967296ull + 110, 0, 1},
          {'e', 4294967296ull + 140, 1, 2},
          {'r', 4294967296ull + 200, 1, 0}}},
        {"just below 49.7 days it is", {{'e', 0, 0}, {'e', 4294967295ull, 1, 2}, {'r', 4294967295ull + 20, 1, 0}}},
        {"a bounce after an over-long phase",
         {{'e', 0, 0}, {'e', 4294967296ull, 1, 3}, {'e', 4294967296ull + 5, 0, 1}, {'e', 4294967296ull + 30, 1, 3}}},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        clock.Set(kStart);
        GpioInfo info(5, -1, clock.Clock());
        EXPECT_EQ(info.fallTime, kStart);
        EXPECT_EQ(info.riseTime, kStart);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            clock.Set(kStart + s.at);
            if (s.op == 'e')
                info.OnNewState(static_cast<unsigned char>(s.arg), kModule);
            else if (s.op == 'r')
                EXPECT_EQ(info.GetCount(kModule), s.arg) << c.name << " step " << i;
            else
                EXPECT_EQ(info.GetAndResetCount(kModule), s.arg) << c.name << " step " << i;
            if (s.state >= 0) {
                EXPECT_EQ(info.state, s.state) << c.name << " step " << i;
            }
        }
    }
}

TEST(CountPulse, UnknownStateIsAsserted) {
    AssertCapture asserts;
    GpioInfo info(5, -1, {});
    info.state = 9;
    info.OnNewState(0, kModule);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("false"), std::string::npos);
    EXPECT_EQ(info.GetCount(kModule), 0u);
}

// ---- the counting loop through its seams --------------------------------------------------------

// Runs a task on a thread of its own until the end of the scope, also when an assertion of the
// test returns early.
class Runner {
public:
    // The task has to outlive the Runner, which keeps a reference to it; the tests declare the
    // task first.
    explicit Runner(CountPulseTaskBase& task) : m_task(task), m_thread([&task] { task.Run(); }) {}
    ~Runner() {
        // Without the request to stop, the loop would go on and join would not return.
        m_task.Terminate();
        m_thread.join();
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

private:
    CountPulseTaskBase& m_task;
    std::thread m_thread;
};

class CountPulseTaskTest : public ::testing::Test {
protected:
    // Both lines start at 1, the idle level, so the first edge a test sends is a fall.
    CountPulseTaskTest() {
        for (int gpio : {5, 9})
            SandboxGpio::SetLevel(gpio, 1);
    }

    SandboxRoot m_root;
    ScopedGpioRecorder m_recorder;
    ManualClock m_clock;
};

TEST_F(CountPulseTaskTest, MakesInputLinesWithBothEdges) {
    CountPulseTask task({9, 5}, kModule);
    std::vector<GpioOp> ops = m_recorder->Ops();
    ASSERT_EQ(ops.size(), 6u);
    const int order[] = {9, 5};
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(ops[3 * i].op, "make");
        EXPECT_EQ(ops[3 * i].gpio, order[i]);
        EXPECT_EQ(ops[3 * i].label, "CountPulseTask_" + std::to_string(order[i]));
        EXPECT_TRUE(ops[3 * i].input);
        EXPECT_EQ(ops[3 * i + 1].op, "edge");
        EXPECT_EQ(ops[3 * i + 1].value, 3); // rising and falling
        EXPECT_EQ(ops[3 * i + 2].op, "open");
    }
    EXPECT_EQ(tolmtest::TempDir::read(m_root.host("/sys/class/gpio/gpio5/edge")), "both");
    EXPECT_GE(task.GetGpioInfo(5).fd, 0);
    EXPECT_EQ(task.GetGpio(9).DoGetValue(), 1);
    EXPECT_THROW(task.GetGpioInfo(7), std::out_of_range);
    EXPECT_EQ(task.Terminate(), 10000u);
}

TEST_F(CountPulseTaskTest, RefusesEmptyAndRepeatedLists) {
    try {
        CountPulseTask task({}, kModule);
        FAIL();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find("CountPulseTask"), std::string::npos) << e.what();
    }
    AssertCapture asserts;
    EXPECT_THROW(CountPulseTask({5, 9, 5}, kModule), UtilsCpp::AlreadyDoneException);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("res.second"), std::string::npos);
}

TEST_F(CountPulseTaskTest, AddGpioRefusesRepeatsAndLateLines) {
    CountPulseTaskBase task(kModule);
    task.AddGpio(5, -1);
    try {
        task.AddGpio(5, -1);
        FAIL();
    } catch (const UtilsCpp::AlreadyDoneException& e) {
        EXPECT_EQ(e.GetCode(), EWALREADY);
        EXPECT_NE(std::string(e.what()).find("AddGpio"), std::string::npos);
    }
    LogCapture log(kModule);
    AssertCapture asserts;
    // The optional lets the test end the loop with reset() ahead of the scope; in_place builds the
    // Runner where it stays, as it can be neither copied nor moved.
    std::optional<Runner> runner(std::in_place, task);
    // A new line is refused because the loop has started, so the test first waits for the start
    // message. Its "1 ports" also shows that the repeated line was not added.
    for (int i = 0; i < 10000 && !log.contains("Start of CountPulseTask for 1 ports\n"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THROW(task.AddGpio(6, -1), UtilsCpp::InvalidStateException);
    runner.reset();
    ASSERT_GE(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("!m_started"), std::string::npos);
}

TEST_F(CountPulseTaskTest, CountsDebouncedPulsesOfEachLine) {
    auto source = std::make_shared<TestEdgeSource>(std::vector<int>{5, 9});
    CountPulseTask task({5, 9}, kModule, m_clock.Clock(), source);
    LogCapture log(kModule);
    std::optional<Runner> runner(std::in_place, task);

    uint64_t t = 2000000;
    auto at = [&](uint64_t ms) { m_clock.Set(t + ms); };
    // line 5: a glitch, then a pulse with a bounce; line 9: two pulses
    const int edges[][3] = {{0, 5, 0},   {10, 5, 1},  {20, 9, 0},  {50, 9, 1},  {100, 5, 0},
                            {150, 5, 1}, {152, 5, 0}, {200, 5, 1}, {300, 9, 0}, {330, 9, 1}};
    for (const auto& e : edges) {
        at(static_cast<uint64_t>(e[0]));
        ASSERT_TRUE(source->Edge(e[1], e[2])) << e[0];
    }
    at(340);
    EXPECT_EQ(task.GetGpioInfo(9).GetCount(kModule), 1u); // the second one is 10 ms into its idle phase
    at(400);
    EXPECT_EQ(task.GetGpioInfo(5).GetCount(kModule), 1u);
    EXPECT_EQ(task.GetGpioInfo(9).GetAndResetCount(kModule), 2u);
    EXPECT_EQ(task.GetGpioInfo(9).GetCount(kModule), 0u);
    EXPECT_EQ(task.GetGpioInfo(5).state, 0);

    runner.reset();
    std::vector<tolmtest::CapturedLine> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().text, "Start of CountPulseTask for 2 ports\n");
    EXPECT_EQ(lines.front().level, U_LOG_NOTICE);
    EXPECT_EQ(lines.back().text, "End of CountPulseTask\n");
}

TEST_F(CountPulseTaskTest, SlowEdgesAreLogged) {
    auto source = std::make_shared<TestEdgeSource>(std::vector<int>{5});
    std::atomic<bool> slow{false};
    // Runs on the loop's thread too, which is why `slow` is atomic. With it set, each reading of
    // the time takes at least 15 ms, and handling the edge becomes slow enough to be logged.
    UtilsCpp::TickClock clock = [&slow] {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return U_GetTickCount64();
    };
    CountPulseTask task({5}, kModule, clock, source);
    LogCapture log(kModule);
    std::optional<Runner> runner(std::in_place, task);
    ASSERT_TRUE(source->Edge(5, 0));
    EXPECT_FALSE(log.contains(">>>> GPIO"));
    slow = true;
    ASSERT_TRUE(source->Edge(5, 1));
    slow = false;
    runner.reset();
    EXPECT_TRUE(log.contains(">>>> GPIO 5 OnNewState done in "));
}

TEST_F(CountPulseTaskTest, LineInErrorIsLeftOutAndTheOthersGoOn) {
    auto source = std::make_shared<TestEdgeSource>(std::vector<int>{5, 9});
    source->Break(5, 999999); // a descriptor that is not open: poll reports it invalid
    CountPulseTask task({5, 9}, kModule, m_clock.Clock(), source);
    AssertCapture asserts;
    std::optional<Runner> runner(std::in_place, task);
    m_clock.Set(10000);
    ASSERT_TRUE(source->Edge(9, 0));
    m_clock.Set(10030);
    ASSERT_TRUE(source->Edge(9, 1));
    m_clock.Set(10100);
    EXPECT_EQ(task.GetGpioInfo(9).GetCount(kModule), 1u);
    // The loop is stopped before the assertions are counted, so the bounds below cover its whole
    // run.
    runner.reset();
    // Reported once, not once per turn of a spinning loop.
    EXPECT_LE(asserts.count(), 2u);
    EXPECT_GE(asserts.count(), 1u);
}

TEST_F(CountPulseTaskTest, ReadsTheValueFromItsStart) {
    // The loop reads the line's value file through its own descriptor, from offset 0 each time.
    auto source = std::make_shared<TestEdgeSource>(std::vector<int>{5});
    CountPulseTask task({5}, kModule, m_clock.Clock(), source);
    AssertCapture asserts;
    std::optional<Runner> runner(std::in_place, task);
    // Each edge needs a fresh reading through the same descriptor. If the position stayed where
    // the last reading left it, the next one would find the end of the file and no level.
    for (int i = 0; i < 3; i++) {
        m_clock.Set(20000 + 100 * i);
        ASSERT_TRUE(source->Edge(5, 0));
        m_clock.Set(20000 + 100 * i + 50);
        ASSERT_TRUE(source->Edge(5, 1));
    }
    m_clock.Set(30000);
    EXPECT_EQ(task.GetGpioInfo(5).GetCount(kModule), 3u);
    runner.reset();
    EXPECT_EQ(asserts.count(), 0u) << (asserts.count() ? asserts.messages()[0] : "");
}

// ---- counting inputs ----------------------------------------------------------------------------

// The counting task exists once per process, so its whole life is one test.
TEST_F(CountPulseTaskTest, CountingInputsShareOneTaskStartedOnce) {
    // Static, so it survives when the test is repeated within the same process.
    static bool s_ran = false;
    if (s_ran)
        GTEST_SKIP() << "the counting task starts once per process";
    s_ran = true;
    CountingGeneralInput in5(5, 40, 1);
    CountingGeneralInput in6(6, 41, 0);
    std::vector<GpioOp> made = m_recorder->Ops("make");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].gpio, 40);
    EXPECT_EQ(made[0].label, "CountingGeneralInput_5");
    EXPECT_FALSE(made[0].input);
    EXPECT_EQ(made[0].value, 1);
    EXPECT_EQ(SandboxGpio::ReadLevel(40), 1);
    EXPECT_EQ(SandboxGpio::ReadLevel(41), 0);
    EXPECT_EQ(in5.GetClassOnLevel(), 1);
    EXPECT_EQ(in5.GetClassOffLevel(), 0);
    EXPECT_EQ(in6.GetClassOffLevel(), 1);
    in5.GetClassGpio().DoSetValue(in5.GetClassOffLevel());
    EXPECT_EQ(SandboxGpio::ReadLevel(40), 0);

    // Until the task is started there is nothing to ask, and queries throw instead of giving 0 or
    // a level that looks real.
    EXPECT_THROW(in5.GetValue(), UtilsCpp::InvalidStateException);
    EXPECT_THROW(in5.GetPulseCount(), UtilsCpp::InvalidStateException);
    try {
        in5.GetAndResetPulseCount();
        FAIL();
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_EQ(e.GetCode(), EWSTATE);
        EXPECT_NE(std::string(e.what()).find("GetAndResetPulseCount"), std::string::npos);
    }
    EXPECT_THROW(CountingGeneralInput::StopCountTask(), UtilsCpp::NotInitializedException);
    // An empty list is refused without using up the single start: the call with 5 and 9 below
    // still succeeds.
    EXPECT_THROW(CountingGeneralInput::StartCountTask({}, kModule), UtilsCpp::InvalidArgumentException);

    auto source = std::make_shared<TestEdgeSource>(std::vector<int>{5, 9});
    LogCapture log(kModule);
    CountingGeneralInput::StartCountTask({5, 9}, kModule, m_clock.Clock(), source);
    EXPECT_THROW(CountingGeneralInput::StartCountTask({5}, kModule), UtilsCpp::AlreadyDoneException);

    EXPECT_EQ(in5.GetValue(), 1);
    m_clock.Set(50000);
    ASSERT_TRUE(source->Edge(5, 0));
    EXPECT_EQ(in5.GetValue(), 0);
    m_clock.Set(50040);
    ASSERT_TRUE(source->Edge(5, 1));
    // Active for 40 ms and by now idle for 30 ms, so the read counts the pulse.
    m_clock.Set(50070);
    EXPECT_EQ(in5.GetPulseCount(), 1u);
    EXPECT_EQ(in5.GetAndResetPulseCount(), 1u);
    EXPECT_EQ(in5.GetPulseCount(), 0u);
    EXPECT_THROW(in6.GetPulseCount(), std::out_of_range); // line 6 is not counted

    m_clock.Set(50100);
    ASSERT_TRUE(source->Edge(5, 0));
    m_clock.Set(50200);
    ASSERT_TRUE(source->Edge(5, 1));
    // The stop comes while the second pulse still waits for its idle time. The read at 50300
    // counts it, 100 ms after the rise, with no loop running: confirming a pulse needs the clock
    // and a read, not the thread.
    CountingGeneralInput::StopCountTask();
    // Already logged when StopCountTask returns, so the call waits for the loop to end.
    EXPECT_TRUE(log.contains("End of CountPulseTask\n"));
    // After the stop the counts keep their values, and there is no second start.
    m_clock.Set(50300);
    EXPECT_EQ(in5.GetPulseCount(), 1u);
    EXPECT_EQ(in5.GetValue(), 1);
    EXPECT_NO_THROW(CountingGeneralInput::StopCountTask());
    EXPECT_THROW(CountingGeneralInput::StartCountTask({5}, kModule), UtilsCpp::AlreadyDoneException);
}

// ---- latching relay -----------------------------------------------------------------------------

class LatchingRelayTest : public ::testing::Test {
protected:
    // The pulses given on a line after `from`: each a pulse-level write followed by a rest-level
    // write at least 10 ms later.
    std::vector<int> Pulses(int gpio, int restLevel, size_t from = 0) const {
        std::vector<GpioOp> sets;
        for (const GpioOp& op : m_recorder->Ops("set"))
            if (op.gpio == gpio)
                sets.push_back(op);
        std::vector<int> pulses;
        // Looks at pairs of neighbouring writes on the one line. With rest level 0 and writes 0,
        // 1, 0 the first pair starts at rest and is passed over, the second is a pulse, and the
        // extra i++ skips its closing write. Comparing i + 1 with the size also works when nothing
        // was written, where size - 1 would wrap.
        for (size_t i = from; i + 1 < sets.size(); i++) {
            if (sets[i].value != restLevel && sets[i + 1].value == restLevel) {
                EXPECT_GE(sets[i + 1].tickMs - sets[i].tickMs, 10u);
                pulses.push_back(static_cast<int>(i));
                i++;
            }
        }
        return pulses;
    }

    SandboxRoot m_root;
    ScopedGpioRecorder m_recorder;
    std::vector<unsigned char> m_values;
    std::function<void(unsigned char)> m_callback = [this](unsigned char v) { m_values.push_back(v); };
};

TEST_F(LatchingRelayTest, ConstructionRestsBothLinesThenPulsesIntoTheInitialValue) {
    // Both polarities: with rest 1 the pulse goes to 0 and back. The records are cleared each
    // round, as the one before left its own.
    for (int rest : {0, 1}) {
        m_recorder->Clear();
        m_values.clear();
        LatchingRelay relay(30, 31, rest, 1, m_callback);
        std::vector<GpioOp> ops = m_recorder->Ops();
        ASSERT_EQ(ops.size(), 6u) << rest;
        EXPECT_EQ(ops[0].op, "make");
        EXPECT_EQ(ops[0].gpio, 30);
        EXPECT_EQ(ops[0].label, "LatchingRelay_30");
        EXPECT_FALSE(ops[0].input);
        EXPECT_EQ(ops[0].value, rest);
        EXPECT_EQ(ops[1].label, "LatchingRelay_31");
        // both lines at rest, then the on line pulsed
        EXPECT_EQ(ops[2].op + std::to_string(ops[2].gpio) + std::to_string(ops[2].value),
                  "set30" + std::to_string(rest));
        EXPECT_EQ(ops[3].op + std::to_string(ops[3].gpio) + std::to_string(ops[3].value),
                  "set31" + std::to_string(rest));
        EXPECT_EQ(ops[4].gpio, 30);
        EXPECT_EQ(ops[4].value, rest == 0 ? 1 : 0);
        EXPECT_EQ(ops[5].gpio, 30);
        EXPECT_EQ(ops[5].value, rest);
        EXPECT_EQ(Pulses(30, rest).size(), 1u);
        EXPECT_EQ(Pulses(31, rest).size(), 0u);
        EXPECT_EQ(m_values, std::vector<unsigned char>{1});
        EXPECT_EQ(relay.GetValue(), 1);
        EXPECT_EQ(SandboxGpio::ReadLevel(30), rest);
    }
}

TEST_F(LatchingRelayTest, EachValuePulsesItsLineEvenWhenAlreadyHeld) {
    LatchingRelay relay(30, 31, 0, 0, m_callback);
    EXPECT_EQ(Pulses(31, 0).size(), 1u);
    m_recorder->Clear();
    m_values.clear();

    relay.SetValue(1);
    EXPECT_EQ(Pulses(30, 0).size(), 1u);
    EXPECT_EQ(Pulses(31, 0).size(), 0u);
    // The same value again still gives a pulse; the held value is not used to skip it.
    relay.SetValue(1);
    EXPECT_EQ(Pulses(30, 0).size(), 2u);
    relay.SetValue(0);
    EXPECT_EQ(Pulses(31, 0).size(), 1u);
    relay._DoSetValue(5); // any value other than 0 is on
    EXPECT_EQ(Pulses(30, 0).size(), 3u);
    // 5 reaches the callback and GetValue unchanged; it is reduced to on or off just for choosing
    // the line.
    EXPECT_EQ(m_values, (std::vector<unsigned char>{1, 1, 0, 5}));

    m_recorder->Clear();
    EXPECT_EQ(relay.GetValue(), 5);
    EXPECT_TRUE(m_recorder->Ops().empty()); // the contacts are not read back
}

TEST_F(LatchingRelayTest, WorksWithoutCallback) {
    LatchingRelay relay(30, 31, 1, 1, nullptr);
    relay.SetValue(0);
    EXPECT_EQ(relay.GetValue(), 0);
    EXPECT_EQ(Pulses(31, 1).size(), 1u);
}

// ---- simulated counting input -------------------------------------------------------------------

TEST(FakeCountingGeneralInput, LevelFromItsFileAndOnePulsePerQuery) {
    // The file is relative to the working directory: use a number no other test uses.
    int number = 900000 + static_cast<int>(getpid() % 100000);
    std::filesystem::create_directories("tmp");
    std::string path = "tmp/DI" + std::to_string(number);
    // A file left by an earlier run would hide the first case, in which no file exists and the
    // level is 1.
    remove(path.c_str());

    UtilsCpp::FakeCountingGeneralInput input(number);
    EXPECT_EQ(input.GetValue(), 1);
    // Leading blanks are skipped and the first number counts; text that is no number, or an empty
    // file, gives 0 and not the 1 of a missing file.
    for (auto [content, level] : {std::pair{"0\n", 0}, std::pair{" 1 2", 1}, std::pair{"x", 0}, std::pair{"", 0}}) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(content, f);
        fclose(f);
        EXPECT_EQ(input.GetValue(), level) << content;
    }
    remove(path.c_str());

    // Each query adds a pulse before it answers. The reset hands out its own, the fourth, and then
    // starts from 0 again, so the next query gives 1.
    EXPECT_EQ(input.GetPulseCount(), 1u);
    EXPECT_EQ(input.GetPulseCount(), 2u);
    EXPECT_EQ(input.GetPulseCount(), 3u);
    EXPECT_EQ(input.GetAndResetPulseCount(), 4u);
    EXPECT_EQ(input.GetPulseCount(), 1u);

    UtilsCpp::FakeCountingGeneralInput started(number, 41);
    EXPECT_EQ(started.GetPulseCount(), 42u);
}

} // namespace

} // namespace tor_test
