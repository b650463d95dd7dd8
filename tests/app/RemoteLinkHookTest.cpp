/*
 * Runs the remote link hook through install, init, start, stop and release, with a fake connection
 * factory in place of real connections. A request made between start and stop must reach the
 * factory once, and the same request after release must not reach it.
 */
#include "app/RemoteLinkHook.h"

#include "devices/config/RemoteLinkService.h"
#include "gateway/StopFlag.h"
#include "remote/RSI2.h"
#include "support/FakeConnectionStrategy.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace remote_link_hook_test {

namespace {

using Tolm2Fw::ModuleHooks;

TEST(RemoteLinkHook, TheContextsStepsDriveTheModuleAndItsServices) {
    g_ZODereAppStopAsked.store(0);
    // Another module's hook, which installing the remote link's must keep.
    std::atomic<int> scriptsStarted{0};
    ModuleHooks others;
    others.scripts.startModule = [&] { ++scriptsStarted; };
    // Kept to be put back at the end: the hooks installed here hold references to this test's
    // local variables.
    ModuleHooks previous = Tolm2Fw::installModuleHooks(others);

    auto factory = std::make_shared<tolmtest::FactoryLog>();
    factory->control->release.SignalAll();
    // Starts at -1 so that the later check for 6 proves the factory maker ran and received the
    // module number given to init.
    int factoryLogModule = -1;
    Tolm2Fw::installRemoteLinkHook([&](int logModule) {
        factoryLogModule = logModule;
        return std::make_unique<tolmtest::FakeConnectionFactory>(factory);
    });
    Tolm2Fw::RemoteLinkHook hook = Tolm2Fw::moduleHooks().remoteLink;
    ASSERT_TRUE(Tolm2Fw::moduleHooks().scripts.startModule);
    Tolm2Fw::moduleHooks().scripts.startModule();
    EXPECT_EQ(1, scriptsStarted.load());
    ASSERT_TRUE(hook.installServices && hook.init && hook.startModule && hook.stopModule && hook.releaseInstance);
    EXPECT_FALSE(hook.addLedStatusListener); // the LED handler adds its own

    // In the context's order: services, Init, StartModule; a scheduled request then runs.
    hook.installServices();
    int restarts = 0;
    hook.init(6, [&] { ++restarts; });
    EXPECT_EQ(6, factoryLogModule);
    hook.startModule();
    platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(1, platform::kExecutionModeOnSchedule);
    // Waits for the connection to end before the calls are counted, rather than assuming the
    // request has finished when it returns.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 1; }));
    EXPECT_EQ(1u, factory->calls().size());

    // After stop and release, the schedules' requests reach nothing.
    hook.stopModule();
    hook.releaseInstance();
    platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(1, platform::kExecutionModeOnSchedule);
    // Still 1, the call made before the stop; a request that got through would make it 2.
    EXPECT_EQ(1u, factory->calls().size());
    EXPECT_EQ(0, restarts);

    Tolm2Fw::installModuleHooks(previous);
}

} // namespace

} // namespace remote_link_hook_test
