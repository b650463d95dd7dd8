#include "data/AlarmsManager.h"

#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/RecordingWebAlarmListener.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "foundation/json/JsonVal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace alarms_manager_test {

namespace {

using sidata::AlarmListElement;
using sidata::AlarmsManager;
using tolmtest::TempDir;

namespace fs = std::filesystem;

class AlarmsManagerTest : public ::testing::Test {
protected:
    AlarmsManagerTest() : m_cwd(m_dir.path()) { fs::create_directories("data"); }

    // A variable alarm of a device as the recording of readings makes it, numbered by the manager.
    static std::shared_ptr<AlarmListElement> alarmOf(AlarmsManager& manager, long long deviceIndex,
                                                     const std::string& device, const std::string& variable,
                                                     bool delayed = false) {
        auto alarm = std::make_shared<AlarmListElement>();
        alarm->m_index.setId(manager.getNextId());
        alarm->m_deviceIndex = deviceIndex;
        alarm->m_deviceName = device;
        alarm->m_variableName = variable;
        alarm->m_value = "1.000000";
        alarm->m_delayed = delayed;
        return alarm;
    }

    static std::string stored() { return TempDir::read(sidata::ALARMS_FILE); }

    // A configured device whose variable "Pac" has an on-change alarm and holds `value`.
    static std::shared_ptr<sidata::DataDevice> alarmDevice(const std::string& name, int daqId, bool delayed,
                                                           double value) {
        auto header = std::make_shared<tolmtest::FakeVariableHeader>("Pac", Common::VAR2_INT16, "pac");
        header->alarmImmediate = !delayed;
        header->alarmDelayed = delayed;
        auto tpl = std::make_shared<tolmtest::FakeTemplate>();
        tpl->headers = {header};
        auto device =
            std::make_shared<sidata::DataDevice>(std::make_shared<tolmtest::FakeConfiguredDevice>(name, daqId, tpl));
        auto fake = std::make_shared<tolmtest::FakeReading>(header);
        char text[32];
        std::snprintf(text, sizeof text, "%f", value);
        fake->stringValue = text;
        fake->rawValue = std::to_string(static_cast<int>(value));
        fake->doubleValue = fake->rawDouble = value;
        fake->bytes = {0, static_cast<uint8_t>(value)};
        fake->setValid(true);
        device->mergeVariables(std::vector{sidata::DataVariable::makeFromValue(fake)});
        return device;
    }

    TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
    tolmtest::ScopedRemoteLink m_link;
    tolmtest::LogCapture m_log{AlarmsManager::LOG_MODULE};
};

TEST_F(AlarmsManagerTest, NumbersAlarmsFromZeroAndAfterARestartFromTheLastStoredOne) {
    {
        AlarmsManager manager;
        EXPECT_EQ(0u, manager.getNextId());
        manager.addAlarm(alarmOf(manager, 3, "D", "V"));
        manager.addAlarm(alarmOf(manager, 3, "D", "V"));
        EXPECT_EQ(2u, manager.getNextId());
    }
    struct Case {
        const char* file;
        uint64_t nextId;
    } cases[] = {
        {R"({"alarms":[{"index":"_41","deviceIndex":3}],"alarmsDevice":null})", 42},
        // The last alarm's number counts, not the largest one.
        {R"({"alarms":[{"index":"_50","deviceIndex":3},{"index":"_41","deviceIndex":3}]})", 42},
        // Zero-filled texts read as their number.
        {R"({"alarms":[{"index":"_00000000000000000007"}]})", 8},
        // System alarms play no part.
        {R"({"alarms":null,"alarmsDevice":[{"type":"GATEWAY","info":"Power ON"}]})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        m_dir.write("data/alarms.json", c.file);
        AlarmsManager manager;
        EXPECT_EQ(c.nextId, manager.getNextId());
        manager.addAlarm(alarmOf(manager, 3, "D", "V"));
        EXPECT_EQ(c.nextId, manager.getAlarms().back()->m_index.getId());
        EXPECT_FALSE(m_log.contains("unreadable"));
    }
}

// An alarm is sent once every enabled server has it: one server's copy is not enough while the
// other server is enabled.
struct EnabledServers {
    explicit EnabledServers(long long mask) {
        sidata::DataDevice::setServerEnabledSource([mask](int server) { return (mask >> server) & 1; });
    }
    ~EnabledServers() { sidata::DataDevice::setServerEnabledSource(nullptr); }
    EnabledServers(const EnabledServers&) = delete;
    EnabledServers& operator=(const EnabledServers&) = delete;
};

TEST_F(AlarmsManagerTest, KeepsTheNewestThousandAlarmsPerDeviceAndCountsTheUnsentOnesItErases) {
    AlarmsManager manager;
    auto enabled = std::make_unique<EnabledServers>(3);
    for (int i = 0; i < 1200; ++i)
        manager.addAlarm(alarmOf(manager, 9, "Other", "W"));
    for (int i = 0; i < 1000; ++i)
        manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(1000u, manager.getDeviceAlarmCount(9));
    // The first erasure was said with its count, the 199 after it within the minute held back.
    auto lines = m_log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("1 alarms erased before every enabled server had them (a device keeps its newest 1000)\n",
              lines[0].text);
    m_log.clear();

    // The 1001st alarm of device 1 erases its oldest one, which no server received.
    manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(1000u, manager.getDeviceAlarmCount(1));
    EXPECT_EQ(1000u, manager.getDeviceAlarmCount(9));
    std::vector<uint64_t> ids1;
    for (const auto& alarm : manager.getAlarms())
        if (alarm->m_deviceIndex == 1)
            ids1.push_back(alarm->m_index.getId());
    ASSERT_EQ(1000u, ids1.size());
    EXPECT_EQ(1201u, ids1.front()) << "the oldest alarm of device 1 (1200) is gone";
    EXPECT_EQ(2200u, ids1.back());
    EXPECT_TRUE(m_log.lines().empty()) << "a flood writes at most a line a minute";

    // Server 2 took them all: with server 1 enabled too they are still unsent; with server 2
    // alone they are sent.
    for (const auto& alarm : manager.getAlarms())
        if (alarm->m_deviceIndex == 1)
            alarm->m_servers = 2;
    enabled = std::make_unique<EnabledServers>(2);
    manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(1000u, manager.getDeviceAlarmCount(1));
    EXPECT_EQ(2000u, manager.getAlarms().size());
    manager.minuteTick();
    EXPECT_TRUE(m_log.lines().empty()) << "nothing unsent was erased since the last line";
}

TEST_F(AlarmsManagerTest, KeepsAThousandSystemAlarmsTheOldestSentOnesGoingFirst) {
    {
        AlarmsManager manager;
        EnabledServers enabled(3);
        for (int i = 0; i < 1000; ++i)
            manager.addSystemAlarm("SCRIPT", "n" + std::to_string(i), true);
        auto all = manager.getSystemAlarms();
        ASSERT_EQ(1000u, all.size());
        for (int i = 500; i < 510; ++i)
            all[i]->m_servers = 3;
        // Taken by one of the two enabled servers: not sent yet.
        all[0]->m_servers = 1;
        m_log.clear();
        // Past the bound, the sent ones go first, oldest first, without a word.
        for (int i = 1000; i < 1010; ++i)
            manager.addSystemAlarm("SCRIPT", "n" + std::to_string(i), true);
        all = manager.getSystemAlarms();
        ASSERT_EQ(1000u, all.size());
        EXPECT_EQ("n0", all.front()->m_info);
        EXPECT_EQ("n499", all[499]->m_info);
        EXPECT_EQ("n510", all[500]->m_info);
        EXPECT_EQ("n1009", all.back()->m_info);
        EXPECT_TRUE(m_log.lines().empty());
        // None sent left: the oldest goes, and the loss is logged with its count.
        manager.addSystemAlarm("SCRIPT", "n1010", true);
        all = manager.getSystemAlarms();
        ASSERT_EQ(1000u, all.size());
        EXPECT_EQ("n1", all.front()->m_info);
        auto lines = m_log.lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("1 system alarms erased before every enabled server had them (the newest 1000 kept)\n",
                  lines[0].text);

        // A flood of 4000 unsent alarms erases 4000 and writes no line more within the minute.
        for (int i = 0; i < 4000; ++i)
            manager.addSystemAlarm("SCRIPT", "f" + std::to_string(i), true);
        EXPECT_EQ(1u, m_log.lines().size());

        // A script raising thousands of alarms that the servers take leaves the bound in the store.
        for (int i = 0; i < 5000; ++i) {
            manager.addSystemAlarm("SCRIPT", "m" + std::to_string(i), true);
            manager.getSystemAlarms().back()->m_servers = 3;
        }
        EXPECT_EQ(1000u, manager.getSystemAlarms().size());
        manager.minuteTick();
    }
    const auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->parse(stored());
    auto list = tree->getValue("alarmsDevice");
    ASSERT_TRUE(list);
    EXPECT_EQ(1000u, list->m_items.size());
}

TEST_F(AlarmsManagerTest, AStoreHoldingMoreSystemAlarmsThanTheBoundIsTrimmedAtLoad) {
    {
        AlarmsManager manager;
        for (int i = 0; i < 1000; ++i)
            manager.addSystemAlarm("SCRIPT", "n" + std::to_string(i), true);
        manager.minuteTick();
    }
    // A store written before the bound, with 1200 entries.
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->parse(stored());
    auto list = tree->getValue("alarmsDevice");
    ASSERT_TRUE(list);
    const auto first = list->m_items.front();
    for (int i = 0; i < 200; ++i)
        list->addItem(first);
    std::ofstream(sidata::ALARMS_FILE, std::ios::trunc) << tree->toJson(0);
    AlarmsManager manager;
    EXPECT_EQ(1000u, manager.getSystemAlarms().size());
}

TEST_F(AlarmsManagerTest, AsksForAConnectionOnlyForAlarmsThatAreNotDelayedAndOnlyOnce) {
    struct Case {
        const char* name;
        bool variable;
        bool delayed;
        unsigned requests;
    } cases[] = {
        {"variable alarm at once", true, false, 1},
        {"delayed variable alarm", true, true, 0},
        {"system alarm at once", false, false, 1},
        {"delayed system alarm", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmsManager manager;
        tolmtest::ScopedRemoteLink link;
        if (c.variable)
            manager.addAlarm(alarmOf(manager, 1, "D", "V", c.delayed));
        else
            manager.addSystemAlarm("GATEWAY", "Power OFF", c.delayed);
        manager.checkAlarmsToSend();
        EXPECT_EQ(c.requests, link.link->alarmRequests());
        manager.checkAlarmsToSend();
        EXPECT_EQ(c.requests, link.link->alarmRequests()) << "the flag went down with the first request";
    }

    // An alarm filed while the request runs asks again at the next check, and the request runs
    // with the manager's lock free for other threads.
    AlarmsManager manager;
    std::atomic<bool> lockFree{false};
    m_link.link->setDuringAlarm([&] {
        std::thread other([&] {
            if (manager.getMutex().Trylock()) {
                lockFree = true;
                manager.getMutex().Unlock();
            }
        });
        other.join();
        if (m_link.link->alarmRequests() == 1)
            manager.addSystemAlarm("GATEWAY", "Power ON", false);
    });
    manager.addSystemAlarm("GATEWAY", "Power OFF", false);
    manager.checkAlarmsToSend();
    EXPECT_TRUE(lockFree);
    manager.checkAlarmsToSend();
    EXPECT_EQ(2u, m_link.link->alarmRequests());
    manager.checkAlarmsToSend();
    EXPECT_EQ(2u, m_link.link->alarmRequests());
}

TEST_F(AlarmsManagerTest, MinuteTickSavesOnlyAfterAChangeAndRetriesAFailedSave) {
    AlarmsManager manager;
    manager.minuteTick();
    EXPECT_FALSE(fs::exists(sidata::ALARMS_FILE)) << "nothing changed yet";

    manager.addSystemAlarm("GATEWAY", "Power ON", true);
    manager.minuteTick();
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->parse(stored());
    EXPECT_EQ(UtilsCpp::JsonVal::TYPE_NULL, tree->m_attribs.find("alarms")->second->m_type);
    const std::string withSystemAlarm = stored();
    EXPECT_NE(std::string::npos, withSystemAlarm.find(R"("info":"Power ON")"));
    EXPECT_NE(std::string::npos, withSystemAlarm.find(R"("servers":0)"));

    fs::remove(sidata::ALARMS_FILE);
    manager.minuteTick();
    EXPECT_FALSE(fs::exists(sidata::ALARMS_FILE)) << "no change since the last save";

    // A save that cannot be written leaves the old file whole and is tried again next minute.
    m_dir.write("data/alarms.json", withSystemAlarm);
    for (int i = 0; i < 20; ++i)
        manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    {
        tolmtest::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        manager.minuteTick();
    }
    EXPECT_EQ(withSystemAlarm, stored());
    EXPECT_TRUE(m_log.contains("Cannot save alarms"));
    EXPECT_TRUE(TempDir::tmpFiles(m_dir.file("data")).empty());
    manager.minuteTick();
    AlarmsManager restarted;
    EXPECT_EQ(20u, restarted.getAlarms().size());
    EXPECT_EQ(1u, restarted.getSystemAlarms().size());
    EXPECT_EQ(20u, restarted.getNextId());
    EXPECT_EQ(20u, restarted.getDeviceAlarmCount(1));
}

TEST_F(AlarmsManagerTest, ABadStoreIsMovedAsideLoggedAndWhatWasReadBeforeTheFaultKept) {
    const std::string good = R"({"index":"_5","deviceIndex":2,"deviceName":"D","variableName":"V"})";
    struct Case {
        const char* name;
        std::string file;
        size_t alarms;
        size_t systemAlarms;
    } cases[] = {
        {"truncated", R"({"alarms":[)" + good + R"(,{"index":"_6")", 0, 0},
        {"not JSON", "garbage", 0, 0},
        {"empty file", "", 0, 0},
        {"an array at the top", "[" + good + "]", 0, 0},
        {"alarms not an array", R"({"alarms":7,"alarmsDevice":[{"info":"x"}]})", 0, 1},
        {"element not an object", R"({"alarms":[)" + good + R"(,3,)" + good + "]}", 1, 0},
        {"member of the wrong kind", R"({"alarms":[)" + good + R"(,{"index":"_6","dateTime":"x"}]})", 1, 0},
        {"index without number", R"({"alarms":[)" + good + R"(,{"index":"_x1"}]})", 1, 0},
        {"index not beginning with _", R"({"alarms":[)" + good + R"(,{"index":"7"}]})", 1, 0},
        {"index of a row to create", R"({"alarms":[)" + good + R"(,{"index":"_new"}]})", 1, 0},
        {"index missing", R"({"alarms":[)" + good + R"(,{"deviceIndex":2}]})", 1, 0},
        {"index negative", R"({"alarms":[)" + good + R"(,{"index":"_-1"}]})", 1, 0},
        {"index too large", R"({"alarms":[)" + good + R"(,{"index":"_99999999999999999999"}]})", 1, 0},
        {"system alarm of the wrong kind", R"({"alarms":[)" + good + R"(],"alarmsDevice":[{"dateTime":"x"}]})", 1, 0},
    };
    tolmtest::AssertCapture asserts; // the index reader reports texts that are not numbers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(sidata::ALARMS_BAD_FILE);
        m_dir.write("data/alarms.json", c.file);
        m_log.clear();
        AlarmsManager manager;
        EXPECT_EQ(c.alarms, manager.getAlarms().size());
        EXPECT_EQ(c.systemAlarms, manager.getSystemAlarms().size());
        EXPECT_EQ(c.alarms, manager.getDeviceAlarmCount(2));
        EXPECT_EQ(c.alarms == 0 ? 0u : 6u, manager.getNextId());
        EXPECT_TRUE(m_log.contains("unreadable")) << "an error is logged";
        EXPECT_EQ(c.file, TempDir::read(sidata::ALARMS_BAD_FILE));
        EXPECT_FALSE(fs::exists(sidata::ALARMS_FILE));
        // What was kept is written back at the next minute.
        manager.minuteTick();
        AlarmsManager restarted;
        EXPECT_EQ(c.alarms, restarted.getAlarms().size());
        EXPECT_EQ(c.systemAlarms, restarted.getSystemAlarms().size());
    }
}

TEST_F(AlarmsManagerTest, TheWebTableGetsEachNewAlarmAndKeepsItsFiftyNewestRows) {
    AlarmsManager manager;
    auto table = std::make_shared<tolmtest::RecordingWebAlarmListener>();
    manager.setWebAlarmListener(table);
    for (int i = 0; i < 50; ++i)
        manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(50u, table->m_count.load());
    EXPECT_TRUE(table->deleted().empty());
    auto first = table->added().front();
    auto stored = manager.getAlarms().front();
    EXPECT_EQ(stored->m_index.getIndex(), first->m_index.getIndex());
    EXPECT_EQ("D", first->m_deviceName);
    EXPECT_EQ("V", first->m_variableName);
    EXPECT_EQ("1.000000", first->m_value);

    manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(50u, table->m_count.load());
    EXPECT_EQ(std::vector<std::string>{stored->m_index.getIndex()}, table->deleted());
    EXPECT_EQ(51u, manager.getAlarms().size()) << "only the web table shrinks";
    manager.addSystemAlarm("GATEWAY", "Power ON", false);
    EXPECT_EQ(51u, table->added().size()) << "system alarms are not shown";

    // An erased alarm leaves the table too.
    for (int i = 0; i < 1000; ++i)
        manager.addAlarm(alarmOf(manager, 1, "D", "V"));
    EXPECT_EQ(50u, table->m_count.load());
    EXPECT_EQ(1000u, manager.getAlarms().size());
    EXPECT_EQ(manager.getAlarms()[950]->m_index.getIndex(), table->rows().front());
}

TEST_F(AlarmsManagerTest, AlarmsFiledFromManyThreadsAreNumberedOnceAndSavedWhole) {
    AlarmsManager manager;
    auto table = std::make_shared<tolmtest::RecordingWebAlarmListener>();
    manager.setWebAlarmListener(table);
    constexpr int kThreads = 3;
    constexpr int kEach = 100;
    std::atomic<bool> done{false};
    std::thread central([&] {
        while (!done) {
            manager.minuteTick();
            manager.checkAlarmsToSend();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> layers;
    for (int t = 0; t < kThreads; ++t)
        layers.emplace_back([&, t] {
            auto device = alarmDevice("D" + std::to_string(t), t, true, t);
            for (int i = 0; i < kEach; ++i) {
                if (i % 10 == 0)
                    manager.addSystemAlarm("GATEWAY", "Power ON", false);
                else
                    manager.addAlarm(*device, *device->getVariableByName("Pac"));
                (void)manager.getAlarms();
            }
        });
    for (auto& layer : layers)
        layer.join();
    done = true;
    central.join();
    manager.checkAlarmsToSend();
    manager.minuteTick();

    // Each alarm took its number and its place in the list under one hold of the lock.
    auto alarms = manager.getAlarms();
    ASSERT_EQ(static_cast<size_t>(kThreads * (kEach - kEach / 10)), alarms.size());
    for (size_t i = 0; i < alarms.size(); ++i)
        EXPECT_EQ(i, alarms[i]->m_index.getId());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(static_cast<uint32_t>(kEach - kEach / 10), manager.getDeviceAlarmCount(t));
    EXPECT_EQ(alarms.size(), manager.getNextId());
    EXPECT_EQ(50u, table->m_count.load());
    EXPECT_EQ(alarms[alarms.size() - 50]->m_index.getIndex(), table->rows().front()) << "the 50 newest are shown";
    EXPECT_GE(m_link.link->alarmRequests(), 1u);
    AlarmsManager restarted;
    EXPECT_EQ(alarms.size(), restarted.getAlarms().size());
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach / 10), restarted.getSystemAlarms().size());
}

TEST_F(AlarmsManagerTest, ADeviceVariableAlarmCarriesTheVariablesCurrentValueAndTheNextNumber) {
    m_dir.write("data/alarms.json", R"({"alarms":[{"index":"_41","deviceIndex":4}]})");
    AlarmsManager manager;
    auto device = alarmDevice("Inv1", 4, false, 12);
    manager.addAlarm(*device, *device->getVariableByName("Pac"));
    auto alarm = manager.getAlarms().back();
    EXPECT_EQ(42u, alarm->m_index.getId());
    EXPECT_EQ("12.000000", alarm->m_value);
    EXPECT_EQ("Inv1", alarm->m_deviceName);
    EXPECT_EQ(2u, manager.getDeviceAlarmCount(4));
    EXPECT_EQ(43u, manager.getNextId());
    manager.checkAlarmsToSend();
    EXPECT_EQ(1u, m_link.link->alarmRequests());
}

} // namespace

} // namespace alarms_manager_test
