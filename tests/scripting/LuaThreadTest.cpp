// The Lua thread and its executors: start and stop of a script, periodic calls, the queue's
// one-per-name rule, calls by name, time-outs, interruption and the exception boundary.
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaExecutor.h"
#include "scripting/ScriptFixture.h"
#include "support/AssertCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

#include <lua.hpp>

namespace lua_thread_test {

namespace {

using tolmtest::ScriptFixture;
using tolmtest::TempDir;
using tolmtest::WaitFor;
using ZxLua::LuaExecutor;
using ZxLua::LuaExecutorMethod;
using ZxLua::LuaExecutorOptionalMethod;
using ZxLua::LuaThread;

constexpr unsigned WAIT_MS = 60000;

std::shared_ptr<UtilsCpp::JsonVal> jsonOf(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// Appends a word to a marker file: the fixture's scripts leave their traces this way.
std::string appender(const std::string& markerPath) {
    return "local function mark(word) local f = io.open(" + markerPath + ", 'a') f:write(word, '\\n') f:close() end\n";
}

size_t countLines(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word + "\n"); at != std::string::npos; at = text.find(word + "\n", at + 1))
        if (at == 0 || text[at - 1] == '\n')
            ++n;
    return n;
}

TEST(LuaThreadTest, EntryPointsRunAtStartIdleAndStop) {
    ScriptFixture fixture;
    std::string marker = fixture.marker("ticks");
    auto thread = fixture.thread("ticks.lua", appender(marker) + "function wsInit(a) mark('init ' .. tostring(a)) end\n"
                                                                 "function wsHalfTick(a) mark('half') end\n"
                                                                 "function wsTick(a) mark('tick') end\n"
                                                                 "function wsStop(a) mark('stop') end\n");
    auto [error, code] = thread->enableScript("abc", 15);
    EXPECT_EQ(error, "");
    EXPECT_EQ(code, 0);
    std::string path = fixture.markerFile("ticks");
    ASSERT_TRUE(WaitFor([&] { return countLines(TempDir::read(path), "tick") >= 3; }, WAIT_MS));
    auto [stopError, stopCode] = thread->disableScript();
    EXPECT_EQ(stopError, "");
    EXPECT_EQ(stopCode, 0);
    std::string marks = TempDir::read(path);
    EXPECT_EQ(marks.rfind("init abc\n", 0), 0u) << marks;
    size_t ticks = countLines(marks, "tick"), halves = countLines(marks, "half");
    // Half ticks come every 50 idle turns, ticks about every 102: two halves per tick.
    EXPECT_GE(halves, 2 * ticks - 1) << marks;
    EXPECT_LE(halves, 2 * ticks + 2) << marks;
    EXPECT_EQ(countLines(marks, "stop"), 1u);
    EXPECT_EQ(marks.substr(marks.size() - 5), "stop\n");
}

TEST(LuaThreadTest, ScriptWithoutEntryPointsEnablesAndDisablesCleanly) {
    ScriptFixture fixture;
    auto thread = fixture.thread("bare.lua", "x = 1\n");
    EXPECT_EQ(thread->enableScript("", 15), std::make_pair(std::string(), 0));
    EXPECT_EQ(thread->disableScript(), std::make_pair(std::string(), 0));
}

TEST(LuaThreadTest, InitErrorAndLoadErrorAreReported) {
    ScriptFixture fixture;
    auto failing = fixture.thread("meter.lua", "\nfunction wsInit()\n  error('bad meter')\nend\n");
    auto [error, code] = failing->enableScript("", 15);
    EXPECT_EQ(error, "[meter.lua 3]  bad meter");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(failing->disableScript().second, 0);

    auto broken = fixture.thread("broken.lua", "function (\n");
    auto [loadError, loadCode] = broken->enableScript("", 15);
    EXPECT_NE(loadError, "");
    EXPECT_EQ(loadCode, 0);
    EXPECT_FALSE(broken->isStarted());
}

TEST(LuaThreadTest, LoopingInitTimesOutAndDisableInterruptsIt) {
    ScriptFixture fixture;
    auto thread = fixture.thread("spin.lua", "function wsInit()\n  while true do end\nend\n"
                                             "function wsStop() end\n");
    thread->setTimeouts(300, 300);
    auto [error, code] = thread->enableScript("", 15);
    EXPECT_EQ(error, "[spin.lua wsInit] Failure to execute in expected delay");
    EXPECT_EQ(code, EWTIMEDOUT);
    // The stop request breaks the looping call at once, and "wsStop" runs.
    auto [stopError, stopCode] = thread->disableScript();
    EXPECT_EQ(stopError, "");
    EXPECT_EQ(stopCode, 0);
    EXPECT_EQ(thread->getLuaContext()->getLastError(), " break requested");
}

TEST(LuaThreadTest, MethodCallsReachOnlyTheScriptsFunctions) {
    ScriptFixture fixture;
    auto thread = fixture.thread("calls.lua", "function two(p) return 1, 2 end\n"
                                              "function echo(p) return p end\n"
                                              "function none() end\n"
                                              "function fail() error({code = 1}) end\n"
                                              "notAFunction = {}\n");
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    auto run = [&](std::shared_ptr<LuaExecutor> executor) {
        EXPECT_TRUE(thread->scheduleExecutorAndWaitQuietly(executor, WAIT_MS));
        return executor;
    };
    struct Case {
        const char* function;
        const char* parameters;
        bool error;
        const char* status; // "" : not checked
        const char* errorText;
    } cases[] = {
        {"two", "", false, "2", ""},
        {"echo", R"({"a":"b"})", false, R"({"a":"b"})", ""},
        {"echo", R"("text")", false, R"("text")", ""},
        {"none", "", false, "null", ""},
        {"undefined", "", true, "", "attempt to call a nil value"},
        {"fail", "", true, "", "lua NULL error message"},
        {"dofile", "", true, "", "Method dofile is not a function of the script"},
        {"print", "", true, "", "Method print is not a function of the script"},
        {"zx", "", true, "", "Method zx is not a function of the script"},
        {"os", "", true, "", "Method os is not a function of the script"},
        {"__LuaContext", "", true, "", "Method __LuaContext is not a function of the script"},
        {"notAFunction", "", true, "", "Method notAFunction is not a function of the script"},
    };
    for (const Case& c : cases) {
        auto params = c.parameters[0] ? jsonOf(c.parameters) : nullptr;
        auto executor = run(std::make_shared<LuaExecutorMethod>("webService", c.function, params));
        EXPECT_EQ(executor->isTerminatedWithError(), c.error) << c.function;
        EXPECT_EQ(executor->getErrorText(), c.errorText) << c.function;
        if (c.status[0]) {
            EXPECT_EQ(executor->getStatus()->toJson(0), c.status) << c.function;
        }
    }
    auto optional = run(std::make_shared<LuaExecutorOptionalMethod>("webService", "undefined", nullptr));
    EXPECT_FALSE(optional->isTerminatedWithError());
    EXPECT_EQ(thread->disableScript().second, 0);
}

TEST(LuaThreadTest, AHostileGlobalMetatableCannotEndTheProcess) {
    ScriptFixture fixture;
    auto thread = fixture.thread("hostile.lua", "function ok() return 1 end\n"
                                                "setmetatable(_G, {__index = function() error('no') end})\n");
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    auto missing = std::make_shared<LuaExecutorOptionalMethod>("webService", "missing", nullptr);
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(missing, WAIT_MS));
    EXPECT_FALSE(missing->isTerminatedWithError());
    auto ok = std::make_shared<LuaExecutorMethod>("webService", "ok", nullptr);
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(ok, WAIT_MS));
    EXPECT_EQ(ok->getStatus()->toJson(0), "1");
    EXPECT_EQ(thread->disableScript().second, 0);
}

// Our own check at the Lua boundary: a C function that fails it, run through `guarded`.
class AssertingExecutor : public LuaExecutor {
public:
    AssertingExecutor() : LuaExecutor("assert") {}
    bool runLua(ZxLua::LuaContext* context) override {
        lua_pushcfunction(context->getState(), [](lua_State* L) {
            return ZxLua::LuaContext::guarded(L, [](lua_State*, ZxLua::LuaContext*) -> int {
                __cpp__assert_fail("x > 0", "lvm.c", 12, "luaV_execute");
            });
        });
        luaPCall(context, false, 0, 0, 0);
        lua_settop(context->getState(), 0);
        return isTerminatedWithError();
    }
};

TEST(LuaThreadTest, FailedCheckBecomesTheExecutorsErrorAndTheNextOneRuns) {
    ScriptFixture fixture;
    auto thread = fixture.thread("checks.lua", "function ok() return 'fine' end\n");
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    auto failing = std::make_shared<AssertingExecutor>();
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(failing, WAIT_MS));
    EXPECT_TRUE(failing->isTerminatedWithError());
    std::string text = failing->getErrorText();
    EXPECT_NE(text.find("[AssertionFailException]"), std::string::npos) << text;
    EXPECT_NE(text.find("assertion x > 0 lvm.c:12 luaV_execute()"), std::string::npos) << text;
    try {
        __cpp__assert_fail("x > 0", "lvm.c", 12, "luaV_execute");
    } catch (const ZxLua::LuaAssertException& e) {
        EXPECT_EQ(e.GetCode(), 118001);
    }
    auto next = std::make_shared<LuaExecutorMethod>("webService", "ok", nullptr);
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(next, WAIT_MS));
    EXPECT_FALSE(next->isTerminatedWithError());
    EXPECT_EQ(next->getStatus()->toJson(0), "\"fine\"");
    EXPECT_EQ(thread->disableScript().second, 0);
}

// The script's "hold" marks that it runs, then spins until the flag file exists: the test fills
// the queue meanwhile, without any timing assumption.
std::string holdingScript(const ScriptFixture& fixture, const std::string& script) {
    return appender(fixture.marker(script)) + "function hold() mark('holding') while not io.open(" +
           fixture.marker("flag") + ") do end end\n" + "function note(p) mark(p) end\n";
}

TEST(LuaThreadTest, QueueKeepsOnePerNameAndReleasesTheDropped) {
    ScriptFixture fixture;
    auto thread = fixture.thread("queue.lua", holdingScript(fixture, "queue"));
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    thread->scheduleExecutor(std::make_shared<LuaExecutorMethod>("a", "hold", nullptr));
    std::string order = fixture.markerFile("queue");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(order) == "holding\n"; }, WAIT_MS));

    auto replaced = std::make_shared<LuaExecutorMethod>("webService", "note", jsonOf("\"first\""));
    std::atomic<bool> listenerCalled{false};
    replaced->addTerminationListener([&] { listenerCalled = true; });
    thread->scheduleExecutor(replaced);
    auto queued = std::make_shared<LuaExecutorMethod>("webService", "note", jsonOf("\"second\""));
    std::atomic<bool> released{false};
    std::thread waiter([&] { released = thread->scheduleExecutorAndWaitQuietly(queued, LuaThread::WAIT_FOREVER); });
    // The end is recorded before the listener runs, on the thread that ended it: wait for both.
    ASSERT_TRUE(WaitFor([&] { return replaced->hasEnded() && listenerCalled; }, WAIT_MS));
    EXPECT_TRUE(replaced->isTerminatedWithError());
    EXPECT_EQ(replaced->getErrorText(), LuaExecutor::NOT_RUN);

    // Still held: the stop request interrupts "hold", "wsStop" runs, the queued call is dropped.
    thread->setTimeouts(300, 300);
    auto [error, code] = thread->disableScript();
    EXPECT_EQ(error, "");
    EXPECT_EQ(code, 0);
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(queued->hasEnded());
    EXPECT_EQ(queued->getErrorText(), LuaExecutor::NOT_RUN);
    EXPECT_EQ(TempDir::read(order), "holding\n");
}

TEST(LuaThreadTest, QueuedWorkRunsInNameOrderNotArrivalOrder) {
    ScriptFixture fixture;
    auto thread = fixture.thread("order.lua", holdingScript(fixture, "order"));
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    thread->scheduleExecutor(std::make_shared<LuaExecutorMethod>("a", "hold", nullptr));
    std::string order = fixture.markerFile("order");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(order) == "holding\n"; }, WAIT_MS));
    auto z = std::make_shared<LuaExecutorMethod>("z", "note", jsonOf("\"z\""));
    auto m = std::make_shared<LuaExecutorMethod>("m", "note", jsonOf("\"m\""));
    thread->scheduleExecutor(z);
    thread->scheduleExecutor(m);
    std::ofstream(fixture.markerFile("flag"));
    ASSERT_TRUE(WaitFor([&] { return z->hasEnded(); }, WAIT_MS));
    EXPECT_EQ(TempDir::read(order), "holding\nm\nz\n");
    EXPECT_EQ(thread->disableScript().second, 0);
}

TEST(LuaThreadTest, ConsoleLineGivesItsValuesLastFirst) {
    ScriptFixture fixture;
    auto thread = fixture.thread("console.lua", "");
    ASSERT_EQ(thread->enableScript("", 15).first, "");
    auto line = std::make_shared<ZxLua::LuaExecutorInterpreter>("lua", "return 1, 'a'");
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(line, WAIT_MS));
    EXPECT_FALSE(line->isTerminatedWithError());
    EXPECT_EQ(line->getOutput(), "\"a\"\n1\n");
    auto bad = std::make_shared<ZxLua::LuaExecutorInterpreter>("lua", "return (");
    ASSERT_TRUE(thread->scheduleExecutorAndWaitQuietly(bad, WAIT_MS));
    EXPECT_TRUE(bad->isTerminatedWithError());
    EXPECT_EQ(thread->disableScript().second, 0);
}

TEST(LuaThreadTest, TimeoutMessageBeforeAnyLineHasABlankFilePart) {
    ScriptFixture fixture;
    auto thread = fixture.thread("idle.lua", "");
    EXPECT_EQ(thread->getTimeoutMessage("wsStop"), "[ wsStop] Failure to execute in expected delay");
}

} // namespace

} // namespace lua_thread_test
