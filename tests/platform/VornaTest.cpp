// The central module on a sandbox board: what init builds and registers, what its loop drives at
// each new second and minute, how it stands failing stores and slow minutes, and the order of its
// stop. The layers and services built beside it are fakes; the data store, the settings files,
// the Modbus TCP layer and the bridge are the real ones.
#include "platform/Vorna.h"
#include "devices/links/Serial.h"
#include "foundation/base/Log.h"
#include "platform/RegulationHelper.h"
#include "settings/SerialParameters.h"
#include "support/AssertCapture.h"
#include "support/FakeVornaProviders.h"
#include "support/LogCapture.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorna_test {

namespace {

using tolmtest::VornaBoard;

// Whether `expected` appears in `calls` in this order (other calls may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    auto it = calls.begin();
    for (const auto& want : expected) {
        it = std::find(it, calls.end(), want);
        if (it == calls.end()) {
            std::string all;
            for (const auto& c : calls)
                all += "\n  " + c;
            return ::testing::AssertionFailure() << "\"" << want << "\" missing or out of order in:" << all;
        }
        ++it;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> MinuteWork(const std::string& hhmm, int minuteOfDay) {
    return {"save lastValues", "save alarms", "save commErrors", "schedules " + hhmm,
            "io minuteTick " + std::to_string(minuteOfDay)};
}

class VornaTest : public VornaBoard {};

TEST_F(VornaTest, ConstructedModuleHasNothingBoundAndForwardsNothing) {
    tolmtest::AssertCapture asserts; // before the module's executor thread exists
    platform::Vorna module;
    EXPECT_EQ(module.getDeviceScanner(), nullptr);
    EXPECT_EQ(module.getScriptManager(), nullptr);
    for (int port = -1; port <= 3; ++port) {
        EXPECT_EQ(module.getSerialHal(port), nullptr) << port;
        EXPECT_EQ(module.getSerial(port), nullptr) << port;
    }
    module.setRelayState(true);
    module.onPowerSupplyStateChange(false);
    EXPECT_TRUE(asserts.contains("m_ioHal failed in setRelayState"));
    EXPECT_TRUE(asserts.contains("m_ioHal failed in onPowerSupplyStateChange"));
    EXPECT_THROW(module.getMqttWebService(0), UtilsCpp::NotAuthorizedException);
    EXPECT_THROW(module.getRegulationHelper(), UtilsCpp::InvalidStateException);
    EXPECT_TRUE(calls->calls().empty());
}

TEST_F(VornaTest, InitBuildsLinksLayersAndServicesOnceEachInOrder) {
    startVorna();

    const auto all = calls->calls();
    // Made in init's order, the scanner given the TIC layer, then the settings loaded: the
    // acquisition configuration reaches each layer exactly once.
    EXPECT_TRUE(InOrder(all, {"make mqtt", "make io", "make tic", "make scanner", "scanner registerTicHal tic",
                              "io apply", "tic apply"}));
    EXPECT_EQ(calls->count("io apply"), 1u);
    EXPECT_EQ(calls->count("tic apply"), 1u);
    EXPECT_EQ(calls->count("make io"), 1u);
    EXPECT_EQ(calls->count("make tic"), 1u);
    // The server settings reach the permanent MQTT services once per server.
    EXPECT_EQ(calls->count("mqtt apply"), 2u);
    // Then the thread starts the layers and runs its first turn.
    EXPECT_TRUE(InOrder(all, {"tic apply", "io startHal", "tic startThread", "secondTick 1773146040"}));

    auto io = makers.ioLayer();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->adcCount, 4u);
    EXPECT_EQ(io->countingCount, 3u);
    EXPECT_EQ(io->getLogModule(), 3);
    EXPECT_EQ(makers.ticLayer()->getLogModule(), 18);

    // The serial links, their board paths and interfaces; the USB flag stays false.
    const std::vector<std::string> paths{"/dev/ttymxc1", "/dev/ttymxc2", "/dev/ttymxc3"};
    for (int port = 0; port < 3; ++port) {
        auto serial = vorna().getSerial(port);
        ASSERT_TRUE(serial) << port;
        EXPECT_EQ(serial->getDevicePath(), paths[port]);
        EXPECT_EQ(serial->getPortIndex(), port);
        // Without saved serial settings every line defaults to Modbus RTU, bound while the
        // device file loads.
        auto layer = vorna().getSerialHal(port);
        ASSERT_TRUE(layer) << port;
        EXPECT_EQ(layer->getProtocolName(), "modbusRTU") << port;
    }
    EXPECT_FALSE(Device::SerialParameters::s_serial3isUsb0.load());

    ASSERT_NE(vorna().getDeviceScanner(), nullptr);
    EXPECT_NE(vorna().getScriptManager(), nullptr);
    EXPECT_NO_THROW(vorna().getRegulationHelper());
    EXPECT_NO_THROW(vorna().getMqttWebService(1));
    EXPECT_THROW(vorna().getMqttWebService(2), UtilsCpp::InvalidArgumentException);

    // The acknowledgement files of both servers exist as writers; the data store knows the TCP,
    // I/O and TIC layers and start-up is complete.
    EXPECT_TRUE(sidata::DataManager::getConcreteInstance()->isDevicesUpdatedOnce());

    // Forwarders reach the I/O layer.
    vorna().setRelayState(true);
    vorna().onPowerSupplyStateChange(false);
    EXPECT_TRUE(InOrder(calls->calls(), {"io setRelayState 1", "io onPowerSupplyStateChange 0"}));
}

TEST_F(VornaTest, UsbFlagMovesTheThirdPortOnlyWhenSet) {
    startVorna(true);
    EXPECT_EQ(vorna().getSerial(2)->getDevicePath(), "/dev/ttyUSB0");
    EXPECT_EQ(vorna().getSerial(1)->getDevicePath(), "/dev/ttymxc2");
    EXPECT_TRUE(Device::SerialParameters::s_serial3isUsb0.load());
    stopVorna();
    Device::SerialParameters::s_serial3isUsb0 = false;
}

TEST_F(VornaTest, LoopTicksOncePerNewSecondAndRunsTheMinuteWorkOncePerNewMinute) {
    startVorna();

    // First turn at 12:34:00: the second tick and the minute work at once; no web page yet.
    auto first = calls->calls();
    EXPECT_EQ(calls->count("secondTick 1773146040"), 1u);
    EXPECT_TRUE(InOrder(first, MinuteWork("12:34", 754)));
    EXPECT_EQ(calls->count("schedules 12:34"), 1u);
    EXPECT_EQ(calls->count("web time"), 0u);
    // The shell hands the date/time page over while the loop runs.
    vorna().setDateTimeNtpData(std::make_shared<tolmtest::FakeWebTimeRefresh>(calls));

    struct Turn {
        int64_t atMs;
        std::vector<std::string> seconds; // the second ticks of the turn
        std::string minute;               // "hh:mm" when the minute work runs, else ""
        int minuteOfDay;
    };
    const int64_t t0 = kStartMs;
    const std::vector<Turn> turns{
        {t0 + 333, {}, "", 0},                                       // same second
        {t0 + 999, {}, "", 0},                                       // still the same second
        {t0 + 1000, {"secondTick 1773146041"}, "", 0},               // new second, same minute
        {t0 + 5500, {"secondTick 1773146045"}, "", 0},               // seconds skipped: one tick
        {t0 + 59999, {"secondTick 1773146099"}, "", 0},              // 12:34:59
        {t0 + 60000, {"secondTick 1773146100"}, "12:35", 755},       // new minute
        {t0 + 60100, {}, "", 0},                                     // nothing new
        {t0 - 14 * 60000, {"secondTick 1773145200"}, "12:20", 740},  // clock set backwards
        {t0 + 3 * 3600000, {"secondTick 1773156840"}, "15:34", 934}, // clock set forwards
        {t0 + 3 * 3600000 + 1000, {"secondTick 1773156841"}, "", 0},
    };
    for (const auto& turn : turns) {
        calls->clear();
        nextTurn(turn.atMs);
        const auto got = calls->calls();
        EXPECT_EQ(calls->starting("secondTick"), turn.seconds) << turn.atMs;
        if (turn.minute.empty()) {
            EXPECT_TRUE(calls->starting("save").empty()) << turn.atMs;
            EXPECT_TRUE(calls->starting("schedules").empty()) << turn.atMs;
            EXPECT_EQ(calls->count("web time"), 0u) << turn.atMs;
        } else {
            auto expected = MinuteWork(turn.minute, turn.minuteOfDay);
            expected.push_back("web time");
            EXPECT_TRUE(InOrder(got, expected)) << turn.atMs;
            EXPECT_EQ(calls->starting("schedules").size(), 1u) << turn.atMs;
            EXPECT_EQ(calls->count("save lastValues"), 1u) << turn.atMs;
        }
    }
}

// The process's own wait: the loop sleeps until the next second, and a stop ends that sleep at
// once rather than when it runs out.
TEST_F(VornaTest, OwnWaitTurnsAtTheNextSecondAndEndsAtOnceOnAStop) {
    startVornaOnItsOwnWait();
    ASSERT_TRUE(calls->awaitCall("secondTick 1773146040", std::chrono::seconds(10)));
    clock.nowMs = kStartMs + 1000;
    ASSERT_TRUE(calls->awaitCall("secondTick 1773146041", std::chrono::seconds(10)));
    EXPECT_EQ(calls->starting("secondTick").size(), 2u);

    // The time stands at a whole second: each wait now lasts a full second.
    const auto asked = std::chrono::steady_clock::now();
    std::thread stopper([this] { stopVorna(); });
    const bool stopped = calls->awaitCall("io stopHal", std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - asked;
    stopper.join();
    ASSERT_TRUE(stopped);
    EXPECT_LT(took, std::chrono::milliseconds(800));
    EXPECT_EQ(calls->starting("secondTick").size(), 2u);
}

// Given the tick's next due second, the loop sleeps until it or the next local minute, whichever
// comes first, where it would otherwise turn at every second for nothing.
TEST_F(VornaTest, LoopSleepsUntilTheTickIsDueOrTheNextMinute) {
    std::vector<long> asked;
    std::mutex askedMutex;
    nextSecondDue = [&](long second) {
        std::lock_guard<std::mutex> lock(askedMutex);
        asked.push_back(second);
        return second + 3;
    };
    startVorna();
    struct Turn {
        int64_t atMs;
        uint32_t waitMs; // without the turn's margin
        const char* what;
    };
    const int64_t t0 = kStartMs; // 12:34:00
    const std::vector<Turn> turns{
        {t0 + 1000, 3000, "the tick's second comes first"},
        {t0 + 1250, 2750, "from within the second"},
        {t0 + 57000, 3000, "the minute comes with the tick's second"},
        {t0 + 58000, 2000, "the minute comes first"},
        {t0 + 59500, 500, "the minute in half a second"},
        {t0 + 60000, 3000, "a new minute"},
    };
    for (const auto& turn : turns) {
        nextTurn(turn.atMs);
        ASSERT_FALSE(waits().empty());
        EXPECT_EQ(waits().back(), turn.waitMs + platform::Vorna::kTurnMarginMs) << turn.what;
    }
    std::lock_guard<std::mutex> lock(askedMutex);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), (t0 + 60000) / 1000);
}

// The process's own wait with the tick's next due second: the loop does not turn before it, and
// the data manager's tick wake (a collect requested, the devices changed) ends the sleep at once.
TEST_F(VornaTest, OwnWaitSleepsUntilTheTickIsDueAndTheTickWakeEndsTheSleep) {
    nextSecondDue = [](long second) { return second + 3; };
    startVornaOnItsOwnWait();
    ASSERT_TRUE(calls->awaitCall("secondTick 1773146040", std::chrono::seconds(10)));
    const auto firstTick = std::chrono::steady_clock::now();
    // A new second at once: a loop turning each second ticks it within about a second; this one
    // sleeps until its due second, two or three seconds on.
    clock.nowMs = kStartMs + 1000;
    ASSERT_TRUE(calls->awaitCall("secondTick 1773146041", std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - firstTick, std::chrono::milliseconds(1500));

    clock.nowMs = kStartMs + 2000;
    const auto woken = std::chrono::steady_clock::now();
    sidata::DataManager::wakeTick();
    ASSERT_TRUE(calls->awaitCall("secondTick 1773146042", std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::milliseconds(1500));
    stopVorna();
    // The wake goes with the loop: a later one reaches nobody.
    sidata::DataManager::wakeTick();
    EXPECT_EQ(calls->starting("secondTick").size(), 3u);
}

// The minute of the day is local: the first turn waits only at local 00:00.
struct FirstTurnCase {
    const char* tz;
    int64_t startMs;
    bool waits;             // no minute work on the first turn
    const char* nextMinute; // "hh:mm" one minute after the start
    int nextMinuteOfDay;
};

class VornaFirstTurnTest : public VornaBoard, public ::testing::WithParamInterface<FirstTurnCase> {};

TEST_P(VornaFirstTurnTest, FirstTurnRunsTheMinuteWorkAtOnceExceptAtLocalMidnight) {
    const FirstTurnCase c = GetParam();
    tolmtest::ScopedTz zone(c.tz);
    clock.nowMs = c.startMs;
    startVorna();
    EXPECT_EQ(calls->count("secondTick " + std::to_string(c.startMs / 1000)), 1u);
    EXPECT_EQ(calls->starting("schedules").empty(), c.waits);
    EXPECT_EQ(calls->starting("save").empty(), c.waits);

    calls->clear();
    nextTurn(c.startMs + 30000);
    EXPECT_TRUE(calls->starting("schedules").empty());

    calls->clear();
    nextTurn(c.startMs + 60000);
    EXPECT_TRUE(InOrder(calls->calls(), MinuteWork(c.nextMinute, c.nextMinuteOfDay)));
    stopVorna();
}

// 1773187200000 is 2026-03-11 00:00:00 UTC.
INSTANTIATE_TEST_SUITE_P(Zones, VornaFirstTurnTest,
                         ::testing::Values(FirstTurnCase{"UTC0", 1773187200000, true, "00:01", 1},
                                           FirstTurnCase{"CET-1", 1773187200000 - 3600000, true, "00:01", 1},
                                           FirstTurnCase{"CET-1", 1773187200000, false, "01:01", 61},
                                           FirstTurnCase{"UTC0", 1773187200000 - 60000, false, "00:00", 0}));

// A loaded machine makes the minute work slow: a warning when it goes over its budget, a notice
// when it is back within it, one line per change and never an assertion.
TEST_F(VornaTest, SlowMinuteWorkIsReportedFromFiveHundredMillisecondsOncePerChange) {
    std::atomic<uint32_t> workMs{0};
    makers.ioMinuteWork = [this, &workMs](int) { clock.tickMs += workMs.load(); };
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(12);
    startVorna();
    EXPECT_FALSE(log.contains("Vorna::minuteTick()"));

    struct Case {
        uint32_t ms;
        const char* line; // the line this minute adds, "" for none
        int level;
    };
    int64_t at = kStartMs;
    for (const Case c :
         {Case{499, "", 0}, Case{500, "Vorna::minuteTick() in 500 ms, over its budget of 500 ms", U_LOG_WARNING},
          Case{2000, "", 0}, Case{0, "Vorna::minuteTick() in 0 ms, back within its budget of 500 ms", U_LOG_NOTICE},
          Case{499, "", 0}, Case{2000, "Vorna::minuteTick() in 2000 ms, over its budget of 500 ms", U_LOG_WARNING}}) {
        SCOPED_TRACE(c.ms);
        log.clear();
        workMs = c.ms;
        at += 60000;
        nextTurn(at);
        std::vector<tolmtest::CapturedLine> reports;
        for (const tolmtest::CapturedLine& line : log.lines())
            if (line.text.find("Vorna::minuteTick()") != std::string::npos)
                reports.push_back(line);
        if (c.line[0] == '\0') {
            EXPECT_TRUE(reports.empty()) << reports.front().text;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].text.find(c.line), std::string::npos) << reports[0].text;
        EXPECT_EQ(reports[0].level, c.level);
    }
    EXPECT_FALSE(asserts.contains("Vorna::minuteTick()"));
}

TEST_F(VornaTest, FailingStoresAndLayersNeverStopTheLoopNorTheOtherSteps) {
    auto web = std::make_shared<tolmtest::FakeWebTimeRefresh>(calls);
    vorna().setDateTimeNtpData(web);
    makers.ioMinuteWork = [](int) { throw std::runtime_error("counter file lost"); };
    stores.setFailing({"secondTick", "save lastValues", "save alarms", "schedules"});
    startVorna();

    // Every step ran although the ones before it threw, the web time included.
    auto work = MinuteWork("12:34", 754);
    work.push_back("web time");
    EXPECT_TRUE(InOrder(calls->calls(), work));

    // The loop goes on: the next second and the next minute are still driven.
    calls->clear();
    nextTurn(kStartMs + 1000);
    EXPECT_EQ(calls->starting("secondTick"), std::vector<std::string>{"secondTick 1773146041"});
    calls->clear();
    stores.setFailing({"save commErrors"});
    nextTurn(kStartMs + 60000);
    EXPECT_TRUE(InOrder(calls->calls(), MinuteWork("12:35", 755)));

    // The last save at the end of the loop fails too; the stop still completes in order.
    stores.setFailing({"save lastValues", "save alarms", "save commErrors"});
    calls->clear();
    stopVorna();
    EXPECT_TRUE(InOrder(calls->calls(), {"save lastValues", "save alarms", "save commErrors", "mqtt stopAndJoin",
                                         "scanner unregisterAll"}));
}

TEST_F(VornaTest, StopModuleStopsTheThreadAndLayersSavesOnceMoreThenTheServices) {
    startVorna();
    nextTurn(kStartMs + 1000);
    calls->clear();
    stopVorna();

    const auto all = calls->calls();
    EXPECT_TRUE(InOrder(all, {"io stopHal", "tic stopAndJoinThread", "save lastValues", "save alarms",
                              "save commErrors", "mqtt stopAndJoin", "scanner unregisterAll"}));
    // One last save, no further tick.
    EXPECT_EQ(calls->count("save lastValues"), 1u);
    EXPECT_TRUE(calls->starting("secondTick").empty());
    EXPECT_TRUE(calls->starting("schedules").empty());
    EXPECT_EQ(calls->count("mqtt stopAndJoin"), 1u);
}

TEST_F(VornaTest, ModuleRunsWithoutTheProvidersThatAreNotInstalled) {
    platform::installVornaProviders({});
    tolmtest::AssertCapture asserts;
    startVorna();
    EXPECT_TRUE(calls->starting("make").empty());
    EXPECT_EQ(vorna().getDeviceScanner(), nullptr);
    EXPECT_THROW(vorna().getMqttWebService(0), UtilsCpp::NotAuthorizedException);
    // The loop still drives the stores.
    EXPECT_TRUE(InOrder(calls->calls(), {"secondTick 1773146040", "save lastValues", "schedules 12:34"}));
    EXPECT_TRUE(calls->starting("io").empty());
    calls->clear();
    nextTurn(kStartMs + 60000);
    EXPECT_EQ(calls->count("schedules 12:35"), 1u);
    stopVorna();
    EXPECT_TRUE(asserts.contains("m_mqttWebServiceExecutor failed in StopModule"));
    EXPECT_TRUE(asserts.contains("m_deviceScanner failed in StopModule"));
    EXPECT_EQ(calls->count("save lastValues"), 2u);
}

} // namespace

} // namespace vorna_test
