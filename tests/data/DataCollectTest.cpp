#include "data/DataManager.h"
#include "data/Serializer.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace data_collect_test {

namespace {

using sidata::DataDevice;
using tolmtest::FakeVariableHeader;

// The fields of a data line of `count` variables: the time, nine per variable, the closing one.
std::vector<std::string> Split(const std::string& line, size_t count = 2) {
    sidata::Deserializer in(line);
    std::vector<std::string> fields(2 + 9 * count);
    for (auto& field : fields)
        in.getNext(field);
    return fields;
}

// The data lines (after the three header lines) of a device's dataset file of server 0.
std::vector<std::vector<std::string>> DataLines(sidata::DatasetType type, const std::string& name) {
    const std::string path = DataDevice::getDatasetFilePath(0, type, name);
    std::vector<std::vector<std::string>> lines;
    if (!std::filesystem::exists(path))
        return lines;
    std::istringstream in(tolmtest::TempDir::read(path));
    int number = 0;
    for (std::string line; std::getline(in, line);)
        if (++number > 3)
            lines.push_back(Split(line));
    return lines;
}

// The fields of the variable with that data index in a data line: null flag, time stamp, raw,
// text; a fifth field "not in the line" when it is not there.
std::vector<std::string> FieldsOf(const std::vector<std::string>& line, const std::string& index) {
    for (size_t i = 1; i + 9 < line.size(); i += 9)
        if (line[i] == index)
            return {line[i + 1], line[i + 2], line[i + 3], line[i + 4]};
    return {"", "", "", "", "not in the line"};
}

// "Inv1": parameters P1 (index 1) and P2 (2), a measurement M (3), a variable 6-7 V (4) and an
// on-change-alarm variable A (5). "Bare": one measurement only.
class DataCollectTest : public tolmtest::DataStoreBoard {
protected:
    DataCollectTest() {
        p1->parameter = p2->parameter = true;
        v->variable67 = true;
        a->alarmDelayed = true;
        int index = 1;
        for (const auto& h : {p1, p2, m, v, a})
            h->dataIndex = index++;
        inv = device("Inv1", 1, {p1, p2, m, v, a});
        bare = device("Bare", 2, {header("X")});
        configure({inv, bare});
        DataDevice::setServerEnabledSource([](int server) { return server == 0; });
    }
    ~DataCollectTest() override { DataDevice::setServerEnabledSource(nullptr); }
    std::shared_ptr<DataDevice> dev(const std::string& name = "Inv1") { return data().getRealDataDevice(name); }
    void record(std::vector<std::shared_ptr<tolmtest::FakeReading>> readings) {
        data().recordDataSet(inv, set(std::move(readings)), true, nullptr);
    }

    std::shared_ptr<FakeVariableHeader> p1 = header("P1");
    std::shared_ptr<FakeVariableHeader> p2 = header("P2");
    std::shared_ptr<FakeVariableHeader> m = header("M");
    std::shared_ptr<FakeVariableHeader> v = header("V");
    std::shared_ptr<FakeVariableHeader> a = header("A");
    std::shared_ptr<tolmtest::FakeConfiguredDevice> inv;
    std::shared_ptr<tolmtest::FakeConfiguredDevice> bare;
    tolmtest::LogCapture log{sidata::DataManager::kLogModule};
};

TEST_F(DataCollectTest, AParameterCollectWritesTheFirstValueOfEachParameterOnce) {
    data().requestParameterCollect();
    EXPECT_TRUE(log.contains("Request parameter collect for Bare... but it has none"));
    EXPECT_TRUE(log.contains("Request parameter collect for Inv1 : 2 parameters"));
    EXPECT_FALSE(dev("Bare")->isParameterCollectReady());

    // A second request while one runs is refused with its age.
    tick += 1500;
    EXPECT_EQ(dev()->requestParameterCollect(25), 2u);
    EXPECT_TRUE(log.contains("Parameter collect for Inv1 already running since 1500 ms"));

    record({reading(p1, 1), reading(m, 50)});
    EXPECT_FALSE(dev()->isParameterCollectReady());
    EXPECT_THROW(dev()->updateParameterDataset(25), UtilsCpp::TryAgainException);
    EXPECT_TRUE(dev()->isParameterCollectRequested()); // refused writes change nothing
    // A second reading of P1 during the collect: the first one is written.
    record({reading(p1, 5), reading(p2, 2)});
    EXPECT_TRUE(log.contains("Update params P1"));
    ASSERT_TRUE(dev()->isParameterCollectReady());
    dev()->updateParameterDataset(25);
    EXPECT_TRUE(log.contains("Parameter collect done for Inv1"));

    const auto lines = DataLines(sidata::FOR_PARAMETERS, "Inv1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(FieldsOf(lines[0], "1")[0], "0");
    EXPECT_EQ(FieldsOf(lines[0], "1")[3], "1.000000");
    EXPECT_EQ(FieldsOf(lines[0], "2")[3], "2.000000");
    EXPECT_EQ(FieldsOf(lines[0], "3").size(), 5u); // only parameters
    EXPECT_EQ(lines[0].back(), "0");
    // The stored parameter holds the last reading all the same.
    EXPECT_EQ(dev()->getVariableByName("P1")->getDoubleValue(), 5.0);

    // Ended: nothing to write any more, a new request is accepted.
    EXPECT_FALSE(dev()->isParameterCollectReady());
    EXPECT_THROW(dev()->updateParameterDataset(25), UtilsCpp::InvalidStateException);
    log.clear();
    EXPECT_EQ(dev()->requestParameterCollect(25), 2u);
    EXPECT_FALSE(log.contains("already running"));
    EXPECT_FALSE(std::filesystem::exists(DataDevice::getDatasetFilePath(0, sidata::FOR_PARAMETERS, "Bare")));
}

TEST_F(DataCollectTest, AParameterCollectEndsAtItsTimeLimitWithWhatCame) {
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<FakeVariableHeader>> delivered;
        std::vector<std::string> nullFlags; // of P1, P2
        uint32_t startTick;                 // 0: where the previous case left it
    };
    const std::vector<Case> cases = {
        {"nothing came", {}, {"1", "1"}, 0},
        {"one of two", {p2}, {"1", "0"}, 0},
        {"across the wrap of the 32-bit tick", {p2}, {"1", "0"}, 0xFFFFFFFFu - 1000},
    };
    // A former value of P1 must not be written as if it had come.
    record({reading(p1, 77)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(DataDevice::getDatasetFilePath(0, sidata::FOR_PARAMETERS, "Inv1"));
        log.clear();
        if (c.startTick != 0)
            tick = c.startTick;
        ASSERT_EQ(dev()->requestParameterCollect(25), 2u);
        std::vector<std::shared_ptr<tolmtest::FakeReading>> readings;
        for (const auto& h : c.delivered)
            readings.push_back(reading(h, 3));
        record(readings);
        tick += DataDevice::PARAMETER_COLLECT_LIMIT_MS - 1;
        EXPECT_FALSE(dev()->isParameterCollectReady());
        EXPECT_THROW(dev()->updateParameterDataset(25), UtilsCpp::TryAgainException);
        tick += 1;
        EXPECT_TRUE(dev()->isParameterCollectReady());
        EXPECT_TRUE(dev()->isParameterCollectReady());
        size_t warnings = 0;
        for (const auto& line : log.lines())
            warnings += line.text.find("written with") != std::string::npos ? 1 : 0;
        EXPECT_EQ(warnings, 1u);
        tolmtest::AssertCapture asserts;
        dev()->updateParameterDataset(25);
        EXPECT_EQ(asserts.count(), 0u);
        const auto lines = DataLines(sidata::FOR_PARAMETERS, "Inv1");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(FieldsOf(lines[0], "1")[0], c.nullFlags[0]);
        EXPECT_EQ(FieldsOf(lines[0], "1")[3], "");
        EXPECT_EQ(FieldsOf(lines[0], "2")[0], c.nullFlags[1]);
        // A new request is accepted.
        EXPECT_FALSE(dev()->isParameterCollectRequested());
    }

    // A collect that nothing ever writes (no layer for the cycle) does not block new requests
    // for ever: past its limit a new request starts afresh.
    ASSERT_EQ(dev()->requestParameterCollect(25), 2u);
    tick += DataDevice::PARAMETER_COLLECT_LIMIT_MS;
    log.clear();
    EXPECT_EQ(dev()->requestParameterCollect(25), 2u);
    EXPECT_FALSE(log.contains("already running"));
    EXPECT_TRUE(log.contains("Request parameter collect for Inv1 : 2 parameters"));
    EXPECT_FALSE(dev()->isParameterCollectReady());
}

TEST_F(DataCollectTest, AVariable67SnapshotWritesRecentValuesAndNullsOldOnes) {
    // V read six minutes before the request, A four minutes before.
    record({reading(v, 6)});
    nowMs += 2 * 60000;
    record({reading(a, 4)});
    nowMs += 4 * 60000;
    EXPECT_EQ(dev()->requestVariable67Collect(25), 2u);
    EXPECT_EQ(dev("Bare")->requestVariable67Collect(25), 0u);
    EXPECT_TRUE(log.contains("Request variable 6-7 collect for Bare... but it has none"));
    EXPECT_FALSE(dev("Bare")->isVariable67CollectReady());
    // Asked again: the snapshot is taken again.
    record({reading(v, 7)});
    EXPECT_EQ(dev()->requestVariable67Collect(25), 2u);
    EXPECT_TRUE(log.contains("Variable 6-7 collect for Inv1 already exists"));
    ASSERT_TRUE(dev()->isVariable67CollectReady());
    record({reading(v, 8)}); // after the snapshot: not in the line
    dev()->updateVariable67Dataset(25);
    EXPECT_TRUE(log.contains("Variable 6-7 collect done for Inv1"));
    EXPECT_FALSE(dev()->isVariable67CollectReady());
    EXPECT_THROW(dev()->updateVariable67Dataset(25), UtilsCpp::InvalidStateException);

    auto lines = DataLines(sidata::FOR_VARIABLES_67, "Inv1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(FieldsOf(lines[0], "4")[3], "7.000000");
    EXPECT_EQ(FieldsOf(lines[0], "5")[3], "4.000000");

    // Six minutes later, without a new reading, both are written as null.
    nowMs += 6 * 60000;
    dev()->requestVariable67Collect(25);
    dev()->updateVariable67Dataset(25);
    lines = DataLines(sidata::FOR_VARIABLES_67, "Inv1");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(FieldsOf(lines[1], "4"), (std::vector<std::string>{"1", "", "", ""}));
    EXPECT_EQ(FieldsOf(lines[1], "5"), (std::vector<std::string>{"1", "", "", ""}));
}

TEST_F(DataCollectTest, TheWaitForVariable67FilesEndsWhenTheyAreWrittenOrAtItsLimit) {
    record({reading(v, 1)});
    // The cycle writes the snapshots at its next tick: here during the first sleep.
    const uint32_t start = tick;
    sidata::SetDataClock(sidata::DataClock{[this] { return nowMs.load(); }, [this] { return tick.load(); },
                                           [this](uint32_t ms) {
                                               tick += ms;
                                               if (dev()->isVariable67CollectReady())
                                                   dev()->updateVariable67Dataset(25);
                                           }});
    data().requestVariable67CollectAndWaitForFileReady(10000);
    EXPECT_EQ(tick - start, 200u);
    EXPECT_EQ(DataLines(sidata::FOR_VARIABLES_67, "Inv1").size(), 1u);

    // Nobody writes (a device without a layer): the wait ends at its limit, the collect pending.
    for (uint32_t limit : {10000u, 1u}) {
        SCOPED_TRACE(limit);
        sidata::SetDataClock(sidata::DataClock{[this] { return nowMs.load(); }, [this] { return tick.load(); },
                                               [this](uint32_t ms) { tick += ms; }});
        const uint32_t begin = tick;
        EXPECT_THROW(data().requestVariable67CollectAndWaitForFileReady(limit), UtilsCpp::TimeoutException);
        EXPECT_EQ(tick - begin, limit == 1 ? 200u : 10000u);
        EXPECT_TRUE(dev()->isVariable67CollectReady());
    }
}

} // namespace

} // namespace data_collect_test
