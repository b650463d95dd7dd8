/*
 * Drives the data manager's one-second tick by hand and checks which devices get a dataset line,
 * what is logged and which second is due next. The fixture replaces the clocks, the enabled-server
 * check and the working directory, so time is whatever a test passes to secondTick. Devices enter
 * through updateDevices or as virtual devices, readings through recordDataSet, and results are
 * read back from dataset files and the captured log. The manager is a singleton, so it is released
 * around each test.
 */
#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/LogCapture.h"
#include "support/ScriptedHal.h"
#include "support/TempDir.h"
#include "support/TemplateManagerBoard.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace data_cycle_test {

namespace {

namespace fs = std::filesystem;
using sidata::DataDevice;
using sidata::DataManager;
using sidata::DataVariable;
using tolmtest::FakeVariableHeader;

// The data lines of the device or script of that name (each has its own dataset).
size_t DataLines(const std::string& name) {
    size_t lines = 0;
    for (bool ofScript : {false, true}) {
        const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, name, ofScript);
        if (!fs::exists(path))
            continue;
        std::istringstream in(tolmtest::TempDir::read(path));
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        // The first three lines of a dataset are not data: a file of 5 lines gives 2. The
        // comparison comes first because count is unsigned, and 2 - 3 would wrap to a huge number.
        lines += count < 3 ? 0 : count - 3;
    }
    return lines;
}

// A fresh data manager in a working directory of its own, server 0 enabled, a fake tick.
class DataCycleTest : public tolmtest::TemplateManagerBoard {
protected:
    // A manager left over is released before the directory and clock change, so the one a test
    // creates on first use starts with the replaced ones. Server 0, the only one enabled, is also
    // the one DataLines reads.
    DataCycleTest() {
        DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
        cwd = std::make_unique<tolmtest::WorkingDirectory>(dir.path());
        sidata::DataClock clock;
        clock.realTimeMs = [] { return int64_t{1700000000000}; };
        // Reads the member at each call, so a test moves time by changing tick. The lambda
        // captures this, so the previous clock must be back before the fixture is gone.
        clock.tickMs = [this] { return tick; };
        previousClock = sidata::SetDataClock(clock);
        DataDevice::setServerEnabledSource([](int server) { return server == 0; });
    }
    ~DataCycleTest() override {
        DataDevice::setServerEnabledSource(nullptr);
        sidata::SetDataClock(previousClock);
        DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
        cwd.reset();
    }
    DataManager& data() { return *DataManager::getConcreteInstance(); }
    // A name added a second time replaces the device of that name, period included, which the
    // tests below rely on.
    void addVirtual(const std::string& name, uint32_t period) {
        auto header = std::make_shared<FakeVariableHeader>("v", Common::VAR2_UINT16, "v");
        header->dataIndex = 1;
        auto v = DataVariable::makeFromStructure(header);
        data().updateVirtualDevice(DataDevice::makeVirtualDataDevice(name, {v}, "Calc", "script.csv", period));
    }

    // The configured meter "Meter1": one parameter ("Mode") and one variable 6-7 ("State").
    struct CollectMeter {
        std::shared_ptr<FakeVariableHeader> parameter;
        std::shared_ptr<tolmtest::FakeConfiguredDevice> configured;
        std::shared_ptr<platform::DaqFileConfig> daq;
    };
    CollectMeter collectMeter() {
        auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
        modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
        auto parameter = std::make_shared<FakeVariableHeader>("Mode", Common::VAR2_UINT16, "mode");
        parameter->dataIndex = 1;
        parameter->parameter = true;
        auto snapshot = std::make_shared<FakeVariableHeader>("State", Common::VAR2_UINT16, "state");
        snapshot->dataIndex = 2;
        snapshot->variable67 = true;
        modelTemplate->headers = {parameter, snapshot};
        auto configured = std::make_shared<tolmtest::FakeConfiguredDevice>("Meter1", 1, modelTemplate);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->m_devices.push_back(configured);
        return {parameter, configured, daq};
    }

    // Declared before cwd, which is built on its path, and so destroyed after it.
    tolmtest::TempDir dir;
    std::unique_ptr<tolmtest::WorkingDirectory> cwd;
    sidata::DataClock previousClock;
    // It starts 16 below 2^32, so the first step of 400 brings it to 384. Only an unsigned 32-bit
    // difference still gives 400 across that step.
    uint32_t tick = 0xFFFFFFF0u; // the 32-bit tick wraps during the tests
};

// A tick covers the seconds after the previous tick up to its own. With {118, 121} and period 60
// that range holds 120, so one line is written with a gap of 121 - 120 = 1 s. With {100, 700} and
// period 300 both 300 and 600 are passed, yet one line is written and the gap counts from the
// earlier: 700 - 300 = 400 s.
TEST_F(DataCycleTest, EachDeviceIsAcquiredOnceAtTheEarliestMultipleOfItsPeriod) {
    // 36525 * 864 equals 365.25 * 86400 without a fraction. The L suffix makes the product a long;
    // added to 1700000040 it passes the signed 32-bit limit.
    constexpr long kFiftyYears = 50L * 36525 * 864; // 50 * 365.25 days, in seconds
    struct Case {
        const char* what;
        std::vector<long> ticks;
        uint32_t period;
        size_t lines;
        std::vector<std::string> notices; // expected, in this order
    };
    // A step back costs one line: at period 1 the ticks 200, 190 and 191 give two lines, not
    // three. In the fifty-year case the first second is itself a multiple of 60 and gives one
    // line, so the whole jump adds just one more.
    const std::vector<Case> cases = {
        {"one second after another", {119, 120}, 60, 1, {"Acquisition for device V\n"}},
        {"two seconds missed", {118, 121}, 60, 1, {"Gap for acquisition for device V is 1 s\n"}},
        {"a jump over several periods", {100, 700}, 300, 1, {"Gap for acquisition for device V is 400 s\n"}},
        {"a step back, then on", {200, 190, 191}, 1, 2, {}},
        {"the first tick tests only its own second", {600}, 60, 1, {}},
        {"the first tick off a multiple", {601}, 60, 0, {}},
        {"period 0 is never acquired", {0, 1, 2, 3600}, 0, 0, {}},
        {"fifty years forward",
         {1700000040, 1700000040 + kFiftyYears},
         60,
         2,
         {"Gap for acquisition for device V is "}},
        {"past 2038", {4102444799, 4102444800}, 86400, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The manager goes before its files, so a case inherits neither the last tick nor the
        // lines of the previous one.
        DataManager::releaseInstance();
        fs::remove_all("./data");
        addVirtual("V", c.period);
        tolmtest::LogCapture log(DataManager::kLogModule);
        tolmtest::AssertCapture asserts;
        for (long t : c.ticks) {
            data().secondTick(t);
            tick += 400;
        }
        EXPECT_EQ(DataLines("V"), c.lines);
        for (const auto& notice : c.notices)
            EXPECT_TRUE(log.contains(notice)) << notice;
        // rfind at position 0 matches only at the start, so this picks the cases whose first
        // notice is not a gap. Those must not log one.
        if (c.notices.empty() || c.notices[0].rfind("Gap", 0) != 0) {
            EXPECT_FALSE(log.contains("Gap for acquisition")) << c.what;
        }
    }
}

TEST_F(DataCycleTest, DevicesOfDifferentPeriodsShareATickAndReportIt) {
    addVirtual("A", 60);
    addVirtual("B", 300);
    addVirtual("C", 7);
    tolmtest::LogCapture log(DataManager::kLogModule);
    // 299 is a multiple of none of the periods. The next tick covers 300 and 301, so A and B are a
    // second late while C is on time.
    data().secondTick(299);
    data().secondTick(301);
    EXPECT_EQ(DataLines("A"), 1u);
    EXPECT_EQ(DataLines("B"), 1u);
    EXPECT_EQ(DataLines("C"), 1u); // 301 = 43 * 7
    EXPECT_TRUE(log.contains("Gap for acquisition for device A is 1 s\n"));
    EXPECT_FALSE(log.contains("Gap for acquisition for device C"));
    EXPECT_TRUE(log.contains(">>> 3 acquisitions in 0\n"));
}

// The tick skips the seconds due for no device: a device added or replaced between two ticks is
// due at its own period from the next tick on.
TEST_F(DataCycleTest, ADeviceAddedOrReplacedBetweenTicksIsDueAtItsOwnPeriod) {
    addVirtual("A", 60);
    data().secondTick(299);
    addVirtual("B", 7);
    data().secondTick(301); // 43 * 7; A at 300, a second late
    EXPECT_EQ(DataLines("A"), 1u);
    EXPECT_EQ(DataLines("B"), 1u);
    // With period 7 the device was next due at 308. With 13 the seconds 302 to 308 hold no
    // multiple, so a due second kept from the old device would show up as an extra line.
    addVirtual("B", 13);    // replaced, with another period
    data().secondTick(308); // 44 * 7: no longer due
    EXPECT_EQ(DataLines("B"), 1u);
    data().secondTick(312); // 24 * 13
    EXPECT_EQ(DataLines("B"), 2u);
    // Left in place, B would be due at 325, within this tick's range. Its dataset stays on disk,
    // so the count holds at 2 instead of falling to 0.
    data().deleteVirtualDeviceQuietly("B");
    data().secondTick(360);
    EXPECT_EQ(DataLines("A"), 2u);
    EXPECT_EQ(DataLines("B"), 2u);
}

TEST_F(DataCycleTest, RealDeviceIsAcquiredOnlyWithItsLayerAndWhateverItsLastDataSetRead) {
    auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
    modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
    std::vector<std::shared_ptr<FakeVariableHeader>> headers;
    for (const char* name : {"P", "Q"}) {
        headers.push_back(std::make_shared<FakeVariableHeader>(name, Common::VAR2_UINT16, name));
        headers.back()->dataIndex = static_cast<long long>(headers.size());
        modelTemplate->headers.push_back(headers.back());
    }
    auto configured = std::make_shared<tolmtest::FakeConfiguredDevice>("Meter1", 1, modelTemplate);
    auto daq = std::make_shared<platform::DaqFileConfig>();
    daq->m_devices.push_back(configured);
    data().updateDevices(daq);

    tolmtest::LogCapture log(DataManager::kLogModule);
    // Second 60 is due, but no HAL serves Meter1 yet, so the tick logs that it ignores the device
    // and writes nothing.
    data().secondTick(60);
    EXPECT_TRUE(log.contains("Ignore acquisition for device Meter1\n"));
    EXPECT_EQ(DataLines("Meter1"), 0u);

    data().registerHal(std::make_shared<tolmtest::ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"}));
    auto reading = [](const std::shared_ptr<FakeVariableHeader>& header) {
        auto r = std::make_shared<tolmtest::FakeReading>(header);
        r->rawValue = r->stringValue = "5.000000";
        r->rawDouble = r->doubleValue = 5;
        r->bytes = {0, 5};
        r->timestamp = 1700000000000;
        return std::shared_ptr<si::SiVariable>(r);
    };
    struct Case {
        std::vector<std::shared_ptr<si::SiVariable>> readings;
        const char* notice;
    };
    // The data set grows from no reading to one of two to both, and the notice changes with it.
    // The line break ending the last notice keeps it from matching the two longer ones, which
    // begin with the same words.
    const std::vector<Case> cases = {
        {{}, "Acquisition for device Meter1, yet it is NOK\n"},
        {{reading(headers[0])}, "Acquisition for device Meter1, yet it has errors\n"},
        {{reading(headers[0]), reading(headers[1])}, "Acquisition for device Meter1\n"},
    };
    long second = 120;
    size_t lines = 0;
    for (const auto& c : cases) {
        data().recordDataSet(configured, c.readings, true, nullptr);
        // Cleared after the data set is recorded, so the notice found below comes from the tick.
        log.clear();
        data().secondTick(second);
        second += 60;
        EXPECT_EQ(DataLines("Meter1"), ++lines) << c.notice; // a line even when nothing was read
        EXPECT_TRUE(log.contains(c.notice)) << c.notice;
    }
}

TEST_F(DataCycleTest, CompletedCollectsAreWrittenByTheTickOnceTheirDeviceHasALayer) {
    const CollectMeter meter = collectMeter();
    const auto& parameter = meter.parameter;
    const auto& configured = meter.configured;
    data().updateDevices(meter.daq);
    auto reading = std::make_shared<tolmtest::FakeReading>(parameter);
    reading->rawValue = reading->stringValue = "3.000000";
    reading->rawDouble = reading->doubleValue = 3;
    reading->bytes = {0, 3};
    reading->timestamp = 1700000000000;

    const std::string parameterFile = DataDevice::getDatasetFilePath(0, sidata::FOR_PARAMETERS, "Meter1");
    const std::string snapshotFile = DataDevice::getDatasetFilePath(0, sidata::FOR_VARIABLES_67, "Meter1");
    // Both collects are requested before the data set arrives, so that it counts for them. It
    // holds a reading of the parameter only; the snapshot file is written all the same.
    data().requestParameterCollect();
    data().requestVariable67Collect();
    data().recordDataSet(configured, {reading}, true, nullptr);
    tolmtest::LogCapture log(DataManager::kLogModule);
    // Without a HAL the requests are kept, not dropped: the tick at 62 finds both still pending.
    data().secondTick(61); // not an acquisition second: only the collects are due
    EXPECT_TRUE(log.contains("No HAL for device Meter1"));
    EXPECT_FALSE(fs::exists(parameterFile));
    EXPECT_FALSE(fs::exists(snapshotFile));

    data().registerHal(std::make_shared<tolmtest::ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"}));
    log.clear();
    data().secondTick(62);
    EXPECT_TRUE(log.contains(">>> 2 acquisitions in "));
    const std::string written = tolmtest::TempDir::read(parameterFile);
    EXPECT_NE(written.find("\n1700000000000;1;0;1700000000000;3.000000;3.000000;3;;;;;;;;;;0\n"), std::string::npos)
        << written;
    EXPECT_TRUE(fs::exists(snapshotFile));
    EXPECT_EQ(DataLines("Meter1"), 0u);
    // Written once: the next tick has nothing pending.
    log.clear();
    data().secondTick(63);
    EXPECT_FALSE(log.contains("acquisitions in"));
}

// What the loop that ticks may sleep over: a tick at each second before the one given would do
// nothing, and the one given is the acquisition second when one comes within the limit.
TEST_F(DataCycleTest, TheNextSecondDueIsTheFirstAnyTickWouldActAtWithinTheLimit) {
    struct Case {
        const char* what;
        std::vector<uint32_t> periods;
        long current;
        long limit;
        long next;
        bool acquiresThen;
    };
    // The answer lies between current + 1 and current + limit. From 1018 with limit 4 the range
    // ends at 1022 and holds 1020 = 17 * 60, so 1020 is next. From 1020 the next multiple is 1080,
    // so the limit gives 1024. A limit of 0 counts as 1, which keeps the answer ahead of the
    // current second.
    const std::vector<Case> cases = {
        {"no device: the limit", {}, 1000, 4, 1004, false},
        {"a minute's device far off", {60}, 1000, 4, 1004, false},
        {"a minute's device within the limit", {60}, 1018, 4, 1020, true},
        {"due at the next second", {60}, 1019, 4, 1020, true},
        {"the current second is not looked at again", {60}, 1020, 4, 1024, false},
        {"the sooner of two periods", {60, 7}, 1011, 10, 1015, true}, // 145 * 7
        {"a second's device", {1}, 1000, 4, 1001, true},
        {"period 0 is never due", {0}, 1000, 4, 1004, false},
        {"a limit of one second", {60}, 1000, 1, 1001, false},
        {"no limit below one second", {60}, 1000, 0, 1001, false},
        {"past 2038", {86400}, 4102444798, 4, 4102444800, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataManager::releaseInstance();
        fs::remove_all("./data");
        for (size_t i = 0; i < c.periods.size(); ++i)
            addVirtual("V" + std::to_string(i), c.periods[i]);
        const auto lines = [&] {
            size_t all = 0;
            for (size_t i = 0; i < c.periods.size(); ++i)
                all += DataLines("V" + std::to_string(i));
            return all;
        };
        // This tick may write a line itself, as at 1020 with period 60, so the baseline count is
        // taken after it.
        data().secondTick(c.current);
        const size_t before = lines();
        EXPECT_EQ(data().nextSecondDue(c.current, c.limit), c.next);
        for (long second = c.current + 1; second < c.next; ++second)
            data().secondTick(second);
        EXPECT_EQ(lines(), before);
        data().secondTick(c.next);
        // At 1015 only the device with period 7 is due; the one with period 60 waits for 1020, so
        // one line is added, not two.
        EXPECT_EQ(lines(), before + (c.acquiresThen ? 1 : 0));
    }
}

// Each door that makes the tick due sooner than a sleeping loop planned wakes it: a collect
// requested (looked at each second until it is written), a device added, remade or removed.
TEST_F(DataCycleTest, WhatMakesTheTickDueSoonerWakesWhoeverSleepsBetweenTicks) {
    std::atomic<int> wakes{0};
    DataManager::setTickWake([&wakes] { ++wakes; });
    // A shared_ptr runs its deleter even for a null pointer, so the hook is cleared however the
    // scope is left. Declared after wakes, it is destroyed first, and the hook never outlives the
    // counter it refers to.
    auto noWake = std::shared_ptr<void>(nullptr, [](void*) { DataManager::setTickWake(nullptr); });

    const auto daq = collectMeter().daq;
    data().registerHal(std::make_shared<tolmtest::ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"}));

    // The order matters: V is added, replaced, then removed, and the meter is known before a
    // collect is requested. Meter1 ends up as the only device, with both collects pending.
    const std::vector<std::pair<const char*, std::function<void()>>> doors = {
        {"devices updated", [&] { data().updateDevices(daq); }},
        {"virtual device added", [&] { addVirtual("V", 60); }},
        {"virtual device replaced", [&] { addVirtual("V", 300); }},
        {"virtual device removed", [&] { data().deleteVirtualDeviceQuietly("V"); }},
        {"parameter collect requested", [&] { data().requestParameterCollect(); }},
        {"variable 6-7 collect requested", [&] { data().requestVariable67Collect(); }},
    };
    for (const auto& [what, door] : doors) {
        const int before = wakes.load();
        door();
        EXPECT_GT(wakes.load(), before) << what;
    }
    // While a collect waits, the tick is due at every second.
    EXPECT_EQ(data().nextSecondDue(1000, 4), 1001);
    data().secondTick(1001); // writes both collects (the parameter one at its limit or whole)
    // No data set is recorded here, so the parameter collect may take several ticks. The fake tick
    // moves by 1000 to keep pace with the seconds, and the bound of 1100 turns a collect that
    // never ends into a failed check instead of an endless loop.
    for (long second = 1002; DataDevice::requestedCollects() != 0 && second < 1100; ++second) {
        tick += 1000;
        data().secondTick(second);
    }
    EXPECT_EQ(DataDevice::requestedCollects(), 0);
    // With no collect pending only the period counts. Meter1 is next due at 1140, beyond the
    // limit, so the answer is 1100 + 4.
    EXPECT_EQ(data().nextSecondDue(1100, 4), 1104);
    // Ticking and looking wake nobody: a loop woken by its own turn would never sleep.
    const int before = wakes.load();
    data().secondTick(1101);
    (void)data().nextSecondDue(1101, 4);
    EXPECT_EQ(wakes.load(), before);
}

} // namespace

} // namespace data_cycle_test
