// Variable-change events of the scripts over the real data store: a layer stand-in records data
// sets from a thread of its own, the script's listeners queue their callbacks on the script's
// running Lua thread, and the script's counters are read back through calls of its functions.
#include "foundation/json/JsonVal.h"
#include "scripting/LuaExecutor.h"
#include "scripting/ScriptFixture.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace var_listener_test {

namespace {

using tolmtest::FakeVariableHeader;
using ZxLua::LuaContext;

constexpr const char* COUNTING = "n = 0\n"
                                 "function count() return n end\n";

class VarListener : public tolmtest::DataStoreBoard {
protected:
    VarListener() {
        meter1 = device("Meter1", 1, {a1});
        meter2 = device("Meter2", 2, {a2});
        meter3 = device("Meter3", 3, {t3});
        configure({meter1, meter2, meter3});
    }
    ~VarListener() override { script.reset(); }

    // A running script whose wsInit runs `init`; its global n counts what the callbacks add.
    void start(const std::string& init) {
        script = std::make_unique<tolmtest::LoadedScript>(
            "s", std::string(COUNTING) + "function wsInit() " + init + " end\n", false);
        auto [error, code] = script->thread->enableScript("", 15);
        ASSERT_EQ(error, "");
        ASSERT_EQ(code, 0);
    }
    // The script's n, read on its thread after what was queued before.
    std::string count() {
        auto call = std::make_shared<ZxLua::LuaExecutorMethod>("count", "count", nullptr);
        if (!script->thread->scheduleExecutorAndWaitQuietly(call, 10000) || !call->getStatus())
            return "no answer";
        return call->getStatus()->toJson(0);
    }
    bool countReaches(const std::string& expected) {
        return tolmtest::WaitFor([&] { return count() == expected; });
    }
    // One data set of a device, from a thread that is not the script's nor the test's.
    void recordFromLayer(const std::shared_ptr<tolmtest::FakeConfiguredDevice>& device,
                         const std::shared_ptr<FakeVariableHeader>& variable, double value) {
        std::thread layer([&] { data().recordDataSet(device, set({reading(variable, value)}), true, nullptr); });
        layer.join();
    }

    std::shared_ptr<FakeVariableHeader> a1 = header("A", Common::VAR2_UINT16, "ta");
    std::shared_ptr<FakeVariableHeader> t3 = header("T", Common::VAR2_STRING, "tt");
    std::shared_ptr<FakeVariableHeader> a2 = header("A", Common::VAR2_UINT16, "ta");
    std::shared_ptr<tolmtest::FakeConfiguredDevice> meter1, meter2, meter3;
    std::unique_ptr<tolmtest::LoadedScript> script;
    tolmtest::LogCapture log{LuaContext::LOG_MODULE};
};

TEST_F(VarListener, ADeviceListenerFiresOncePerNewValue) {
    start("zx.onDeviceVarChange('Meter1', 'ta', function() n = n + 1 end)");
    recordFromLayer(meter1, a1, 1);
    ASSERT_TRUE(countReaches("1"));
    recordFromLayer(meter1, a1, 1);
    EXPECT_EQ(count(), "1") << "an unchanged value does not fire";
    recordFromLayer(meter1, a1, 2);
    ASSERT_TRUE(countReaches("2"));
    recordFromLayer(meter2, a2, 9);
    EXPECT_EQ(count(), "2") << "another device's variable of the same tag is not watched";
    recordFromLayer(meter1, a1, 1);
    EXPECT_TRUE(countReaches("3")) << "back to a former value is a change";
}

TEST_F(VarListener, TextsAndNaNFireByTheirOwnComparison) {
    start("zx.onDeviceVarChange('Meter3', 'tt', function() n = n + 1 end) "
          "zx.onDeviceVarChange('Meter1', 'ta', function() n = n + 100 end)");
    auto text = [&](const std::string& value) {
        std::thread layer([&] {
            auto r = reading(t3, 0, value);
            r->bytes.assign(value.begin(), value.end());
            data().recordDataSet(meter3, set({r}), true, nullptr);
        });
        layer.join();
    };
    text("on");
    ASSERT_TRUE(countReaches("1"));
    text("on");
    EXPECT_EQ(count(), "1");
    text("off");
    ASSERT_TRUE(countReaches("2"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    recordFromLayer(meter1, a1, nan);
    ASSERT_TRUE(countReaches("102"));
    recordFromLayer(meter1, a1, nan);
    EXPECT_TRUE(countReaches("202")) << "NaN differs from itself";
}

TEST_F(VarListener, ACategoryListenerKeepsOneLastValueForAllItsDevices) {
    start("zx.onCategoryVarChange('Meter', 'ta', function() n = n + 1 end)");
    recordFromLayer(meter1, a1, 5);
    ASSERT_TRUE(countReaches("1"));
    recordFromLayer(meter2, a2, 7);
    ASSERT_TRUE(countReaches("2"));
    recordFromLayer(meter1, a1, 5);
    EXPECT_TRUE(countReaches("3"));
}

TEST_F(VarListener, ACallbackThatRaisesIsLoggedAndStaysActive) {
    start("zx.onDeviceVarChange('Meter1', 'ta', function() n = n + 1 error('boom') end)");
    recordFromLayer(meter1, a1, 1);
    ASSERT_TRUE(countReaches("1"));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("boom"); }));
    recordFromLayer(meter1, a1, 2);
    EXPECT_TRUE(countReaches("2"));
}

TEST_F(VarListener, BadArgumentsRegisterNothingAndTimersOnlyCheckTheirs) {
    tolmtest::LoadedScript loaded("s", COUNTING);
    struct Case {
        const char* call;
        const char* result;
        const char* logged;
    } cases[] = {
        {"return zx.onDeviceVarChange('d', 't', 'f')", "false", "argument 3 must be a function name"},
        {"return zx.onDeviceVarChange(1, 't', print)", "false", "argument 1 must be a device name"},
        {"return zx.onDeviceVarChange('d', 2, print)", "false", "argument 2 must be a tag name"},
        {"return zx.onCategoryVarChange(1, 't', print)", "false", "argument 1 must be a category name"},
        {"return zx.onTimerSecond(1, print)", "false", "argument 1 must be a timer name"},
        {"return zx.onTimerMinute('n', 'f')", "false", "argument 2 must be a function name"},
        {"return zx.onTimerSecond('n', function() n = n + 1 end)", "true", ""},
        {"return zx.onTimerMinute('n', function() n = n + 1 end)", "true", ""},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(loaded.run(c.call), c.result) << c.call;
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.call;
        }
    }
    EXPECT_EQ(loaded.context().listenerCount(), 0u);
    EXPECT_EQ(loaded.run("return zx.onDeviceVarChange('extra', 'Meter1', 'ta', print)"), "true");
    EXPECT_EQ(loaded.context().listenerCount(), 1u);
}

// Recording goes on while the script stops and its thread and context go: the listener is out of
// the data store before them (the sanitizers see any late call).
TEST_F(VarListener, RecordingWhileTheScriptStopsAndGoes) {
    start("for i = 1, 10 do zx.onDeviceVarChange('Meter1', 'ta', function() n = n + 1 end) end");
    std::atomic<bool> stop{false};
    std::thread layer([&] {
        for (int i = 0; !stop; ++i)
            data().recordDataSet(meter1, set({reading(a1, i % 7)}), true, nullptr);
    });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return count() != "0"; }));
    auto [error, code] = script->thread->disableScript();
    EXPECT_EQ(error, "");
    EXPECT_EQ(code, 0);
    script.reset();
    stop = true;
    layer.join();
    data().recordDataSet(meter1, set({reading(a1, 99)}), true, nullptr);
}

} // namespace

} // namespace var_listener_test
