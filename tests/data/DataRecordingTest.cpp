#include "data/DataManager.h"
#include "data/ModbusDataStore.h"
#include "foundation/base/Log.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableModbusFactory.h"
#include "support/AssertCapture.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace data_recording_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::FakeVariableHeader;
using tolmtest::RecordingVarListener;

class DataRecordingTest : public tolmtest::DataStoreBoard {
protected:
    // "Meter1": three measured variables, one parameter and one ignored variable.
    DataRecordingTest() {
        ignored->ignored = true;
        param->parameter = true;
        meter = device("Meter1", 1, {a, b, c, param, ignored});
        configure({meter});
    }
    std::shared_ptr<sidata::DataDevice> dataDevice() { return data().getRealDataDevice("Meter1"); }
    std::vector<int> errorCounts() {
        std::vector<int> counts;
        for (const auto& name : {"A", "B", "C"})
            counts.push_back(dataDevice()->getVariableByName(name)->getErrorCount());
        return counts;
    }

    std::shared_ptr<FakeVariableHeader> a = header("A", Common::VAR2_UINT16, "ta");
    std::shared_ptr<FakeVariableHeader> b = header("B", Common::VAR2_UINT16, "tb");
    std::shared_ptr<FakeVariableHeader> c = header("C", Common::VAR2_UINT16);
    std::shared_ptr<FakeVariableHeader> param = header("Param", Common::VAR2_UINT16);
    std::shared_ptr<FakeVariableHeader> ignored = header("Skip", Common::VAR2_UINT16);
    std::shared_ptr<tolmtest::FakeConfiguredDevice> meter;
};

TEST_F(DataRecordingTest, CountedDataSetsGiveTheStatusAndErrorCountsOfWhatCame) {
    struct Step {
        const char* what;
        std::vector<std::string> delivered;
        Device::e_DeviceStatusValue status;
        uint32_t ok;
        uint32_t inError;
        std::vector<int> errorCounts;
    };
    const std::vector<Step> steps = {
        {"nothing delivered", {}, Device::DEVICE_STATUS_NOT_READ, 0, 3, {1, 1, 1}},
        {"nothing again", {}, Device::DEVICE_STATUS_NOT_READ, 0, 3, {2, 2, 2}},
        {"one of three", {"B"}, Device::DEVICE_STATUS_PARTIAL, 1, 2, {3, 0, 3}},
        {"all, the parameter beside", {"A", "B", "C", "Param"}, Device::DEVICE_STATUS_OK, 3, 0, {0, 0, 0}},
        {"a duplicate counts once", {"A", "A", "C"}, Device::DEVICE_STATUS_PARTIAL, 2, 1, {0, 1, 0}},
        {"only the parameter", {"Param"}, Device::DEVICE_STATUS_NOT_READ, 0, 3, {1, 2, 1}},
    };
    const std::map<std::string, std::shared_ptr<FakeVariableHeader>> headers = {
        {"A", a}, {"B", b}, {"C", c}, {"Param", param}};
    AssertCapture asserts;
    double value = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        asserts.clear();
        std::vector<std::shared_ptr<tolmtest::FakeReading>> readings;
        for (const auto& name : step.delivered)
            readings.push_back(reading(headers.at(name), value++));
        data().recordDataSet(meter, set(readings), true, nullptr);
        EXPECT_EQ(dataDevice()->getDeviceStatus(), step.status);
        EXPECT_EQ(dataDevice()->getNbVariablesOK(), step.ok);
        EXPECT_EQ(dataDevice()->getNbVariablesInError(), step.inError);
        EXPECT_EQ(errorCounts(), step.errorCounts);
        // The ignored variable is never expected.
        EXPECT_EQ(dataDevice()->getVariableByName("Skip")->getErrorCount(), 0);
        EXPECT_EQ(asserts.contains("We have already handle this variable : A"),
                  std::string(step.what) == "a duplicate counts once");
    }
    // The duplicate updated the statistics twice and kept the last value; a missed variable keeps
    // its last value, it is never replaced by a zero.
    auto stored = dataDevice()->getVariableByName("A");
    EXPECT_EQ(stored->getDoubleValue(), 7.0);
    EXPECT_EQ(stored->getStatCount(), 3);
    EXPECT_EQ(stored->getStatMean(), (2.0 + 6.0 + 7.0) / 3);
    EXPECT_EQ(dataDevice()->getVariableByName("B")->getDoubleValue(), 3.0);
    EXPECT_EQ(dataDevice()->getVariableByName("Param")->getDoubleValue(), 9.0);
    EXPECT_EQ(dataDevice()->getVariableByName("Param")->getStatCount(), 0);
}

// A Modbus value of the device's variable `name`, decoded from a read reply carrying `data`.
std::shared_ptr<si::SiVariable> modbusReading(const std::string& name, Common::VariableType2 type, bool swapBytes,
                                              const std::vector<uint8_t>& data) {
    auto def = std::make_shared<Modbus::DefVariable2>();
    def->m_name = name;
    def->m_action = 4;
    def->m_address = 10;
    def->m_registerType = Modbus::REGISTER_TYPE_HOLDING;
    def->m_variableType = type;
    def->m_size = 2;
    def->m_swapBytes = swapBytes;
    const Modbus::DefRequest request = Modbus::makeModbusRequestsFromVariablesAsObjects({def}).at(0);
    auto value = Modbus::SiVariableModbusFactory::createVariable(std::make_shared<Modbus::SiVariableHeaderModbus>(def));
    value->readFromRequest(std::make_shared<Modbus::ModbusRawFrame>(1, MODBUS_READ_HOLDING, data, true, 100), request);
    return value;
}

// The recording keeps its candidates and their buffers from one pass to the next: what each pass
// stores (text, number, validity, and the bytes the built-in slave serves) is that pass's reading,
// through a value read invalid, a short reply and back, and for a device whose bytes are swapped.
TEST_F(DataRecordingTest, EachPassStoresItsOwnModbusReadingThroughInvalidValuesAndBack) {
    struct Pass {
        const char* what;
        std::vector<uint8_t> a; // register of A, plain
        std::vector<uint8_t> b; // register of B, bytes swapped by the device
        const char* aText;
        std::vector<uint8_t> aSlave;
        bool aValid;
        const char* bText;
        std::vector<uint8_t> bSlave;
    };
    const Pass passes[] = {
        {"valid", {0x12, 0x34}, {0x34, 0x12}, "4660.000000", {0x12, 0x34}, true, "4660.000000", {0x12, 0x34}},
        {"not implemented", {0xFF, 0xFF}, {0x01, 0x00}, "NaN", {0xFF, 0xFF}, false, "1.000000", {0x00, 0x01}},
        {"valid again", {0x00, 0x07}, {0xFF, 0xFF}, "7.000000", {0x00, 0x07}, true, "NaN", {0xFF, 0xFF}},
        {"short reply", {0x00}, {0x02, 0x00}, "NaN", {0xFF, 0xFF}, false, "2.000000", {0x00, 0x02}},
        {"valid at last", {0xAB, 0xCD}, {0xCD, 0xAB}, "43981.000000", {0xAB, 0xCD}, true, "43981.000000", {0xAB, 0xCD}},
    };
    AssertCapture asserts; // the short reply reports its missing byte
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.what);
        const std::vector<std::shared_ptr<si::SiVariable>> readings = {
            modbusReading("A", Common::VAR2_UINT16, false, pass.a),
            modbusReading("B", Common::VAR2_UINT16, true, pass.b)};
        data().recordDataSet(meter, readings, true, nullptr);
        auto storedA = dataDevice()->getVariableByName("A");
        EXPECT_EQ(storedA->getStringValue(), pass.aText);
        EXPECT_EQ(storedA->isValidValue(), pass.aValid);
        EXPECT_EQ(storedA->getRawValueAsBinBuffer(), pass.aSlave);
        auto storedB = dataDevice()->getVariableByName("B");
        EXPECT_EQ(storedB->getStringValue(), pass.bText);
        EXPECT_EQ(storedB->getRawValueAsBinBuffer(), pass.bSlave);
    }
    // C never came: five passes missed it; A and B came every time, whatever their value.
    EXPECT_EQ(errorCounts(), (std::vector<int>{0, 0, 5}));
}

// What a device's registers give becomes the interval's statistics on the dataset line: a NaN or a
// value the device marks as not implemented takes no part (an interval of none writes the three
// fields empty, as a value not read), equal readings give that very value as their mean, and a
// 64-bit counter beyond 2^53 keeps its exact integer as its raw text without any assertion.
TEST_F(DataRecordingTest, IntervalStatisticsTakeOnlyNumbersAndKeepEqualValuesExact) {
    auto nanF32 = header("F", Common::VAR2_FLOAT32);
    auto steady = header("G", Common::VAR2_FLOAT64);
    auto counter = header("N", Common::VAR2_UINT64);
    auto inverter = device("Inverter1", 2, {nanF32, steady, counter});
    configure({meter, inverter});
    const std::vector<uint8_t> quietNan = {0xFF, 0xC0, 0x00, 0x00};
    const std::vector<uint8_t> notImplemented = {0x7F, 0xC0, 0x00, 0x00};
    const std::vector<uint8_t> oneDotOne = {0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A};
    const std::vector<uint8_t> big = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    AssertCapture asserts;
    for (int pass = 0; pass < 10; ++pass) {
        const std::vector<std::shared_ptr<si::SiVariable>> readings = {
            modbusReading("F", Common::VAR2_FLOAT32, false, pass % 2 ? quietNan : notImplemented),
            modbusReading("G", Common::VAR2_FLOAT64, false, oneDotOne),
            modbusReading("N", Common::VAR2_UINT64, false, big)};
        data().recordDataSet(inverter, readings, true, nullptr);
    }
    auto stored = data().getRealDataDevice("Inverter1");
    ASSERT_TRUE(stored);
    auto f = stored->getVariableByName("F");
    auto g = stored->getVariableByName("G");
    auto n = stored->getVariableByName("N");
    EXPECT_EQ(f->getStatCount(), 0);
    EXPECT_EQ(g->getStatCount(), 10);
    EXPECT_EQ(g->getStatMean(), 1.1);
    EXPECT_EQ(g->getStatMin(), 1.1);
    EXPECT_EQ(g->getStatMax(), 1.1);
    EXPECT_EQ(n->getRawValue(), "81985529216486895");
    EXPECT_EQ(n->getRawDoubleValue(), 81985529216486895.0);
    EXPECT_EQ(n->getStatMean(), 81985529216486895.0);
    const std::string line = stored->getDataForDataset({f, g, n}, sidata::STANDARD);
    // F: its double, min, max and mean four empty fields (";;" each, and its separator) before G.
    EXPECT_NE(line.find(";" + std::string(12, ';') + "0;0;"), std::string::npos) << line;
    EXPECT_EQ(line.find("e+308"), std::string::npos) << line;
    EXPECT_NE(line.find(";1.1;1.1;1.1;"), std::string::npos) << line;
    EXPECT_NE(line.find(";81985529216486895;"), std::string::npos) << line;
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
}

// Single-precision readings of seven and more digits keep them in their interval's mean, as each
// reading does: constant readings give that very reading, others the shortest decimal of the
// float nearest their mean, and the dataset line holds the same digits for minimum, maximum and
// mean.
TEST_F(DataRecordingTest, TheMeanOfFloatReadingsHasTheirDigitsAndStaysInTheirRange) {
    struct Case {
        const char* name;
        std::vector<float> readings;
        double mean;
        const char* statistics; // minimum;maximum;mean on the dataset line
    };
    const std::vector<Case> cases = {
        {"A", {123456.7f, 123456.7f, 123456.7f}, 123456.7, ";123456.7;123456.7;123456.7;"},
        {"B", {1234.567f, 1234.567f}, 1234.567, ";1234.567;1234.567;1234.567;"},
        {"C", {12345678.0f, 12345678.0f}, 12345678.0, ";12345678;12345678;12345678;"},
        {"D", {123456.7f, 123456.8f}, 123456.75, ";123456.7;123456.8;123456.75;"},
        {"E", {0.1234567f, 0.1234567f, 0.1234568f}, 0.12345673, ";0.1234567;0.1234568;0.12345673;"},
    };
    std::vector<std::shared_ptr<FakeVariableHeader>> headers;
    for (const Case& c : cases)
        headers.push_back(header(c.name, Common::VAR2_FLOAT32));
    auto meter2 = device("Meter2", 2, headers);
    configure({meter, meter2});
    auto bytesOf = [](float f) {
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        return std::vector<uint8_t>{static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                                    static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    };
    AssertCapture asserts;
    for (size_t pass = 0; pass < 3; ++pass) {
        std::vector<std::shared_ptr<si::SiVariable>> readings;
        for (const Case& c : cases) {
            if (pass < c.readings.size())
                readings.push_back(modbusReading(c.name, Common::VAR2_FLOAT32, false, bytesOf(c.readings[pass])));
        }
        data().recordDataSet(meter2, readings, true, nullptr);
    }
    auto stored = data().getRealDataDevice("Meter2");
    ASSERT_TRUE(stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto variable = stored->getVariableByName(c.name);
        ASSERT_TRUE(variable);
        EXPECT_EQ(variable->getStatMean(), c.mean);
        EXPECT_GE(variable->getStatMean(), variable->getStatMin());
        EXPECT_LE(variable->getStatMean(), variable->getStatMax());
        const std::string line = stored->getDataForDataset({variable}, sidata::STANDARD);
        EXPECT_NE(line.find(c.statistics), std::string::npos) << line;
    }
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
}

// The device's row of the status table shows the status of its last data set after every kind of
// change: the device's own recordings, a status set by its layer, a rebuild of the devices; and
// a recording always lands in the data device its configured device's name has at that moment.
TEST_F(DataRecordingTest, TheStatusRowAndTheDataDeviceFollowRecordingsStatusesAndRebuilds) {
    const int group = Device::DeviceStatusRowFields::groupOf(meter->getInterfaceType());
    auto row = [group]() -> Device::e_DeviceStatusValue {
        const auto& rows = Device::DeviceStatusArray::getConcreteInstance()->rows();
        if (rows.size() != 1)
            return Device::DEVICE_STATUS_NONE;
        return static_cast<Device::e_DeviceStatusValue>(rows.front()->m_fields.m_cells.at(group).status);
    };
    double value = 1;
    double lastB = 0;
    auto record = [&](const std::vector<std::shared_ptr<FakeVariableHeader>>& delivered) {
        std::vector<std::shared_ptr<tolmtest::FakeReading>> readings;
        for (const auto& h : delivered) {
            if (h == b)
                lastB = value;
            readings.push_back(reading(h, value++));
        }
        data().recordDataSet(meter, set(readings), true, nullptr);
    };
    enum Act { RECORD, LAYER_STATUS, REBUILD, NEW_CONFIGURED_DEVICE };
    struct Step {
        const char* what;
        Act act;
        std::vector<std::shared_ptr<FakeVariableHeader>> delivered;
        Device::e_DeviceStatusValue row;
    };
    const std::vector<Step> steps = {
        {"all read", RECORD, {a, b, c}, Device::DEVICE_STATUS_OK},
        {"all read again", RECORD, {a, b, c}, Device::DEVICE_STATUS_OK},
        {"one missing", RECORD, {a, b}, Device::DEVICE_STATUS_PARTIAL},
        {"the layer sets a status", LAYER_STATUS, {}, Device::DEVICE_STATUS_PARTIAL},
        {"nothing read", RECORD, {}, Device::DEVICE_STATUS_NOT_READ},
        {"all read once more", RECORD, {a, b, c}, Device::DEVICE_STATUS_OK},
        {"rebuilt", REBUILD, {}, Device::DEVICE_STATUS_NOT_READ},
        {"all read after the rebuild", RECORD, {a, b, c}, Device::DEVICE_STATUS_OK},
        {"rebuilt from a new configured device", NEW_CONFIGURED_DEVICE, {}, Device::DEVICE_STATUS_NOT_READ},
        {"one missing after that", RECORD, {b, c}, Device::DEVICE_STATUS_PARTIAL},
    };
    EXPECT_EQ(row(), Device::DEVICE_STATUS_NOT_READ);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.act == RECORD)
            record(step.delivered);
        else if (step.act == LAYER_STATUS)
            data().setDeviceStatus(meter, Device::DEVICE_STATUS_NOT_READ); // a Modbus device's own counts win
        else if (step.act == NEW_CONFIGURED_DEVICE)
            meter = device("Meter1", 1, {a, b, c, param, ignored});
        if (step.act == REBUILD || step.act == NEW_CONFIGURED_DEVICE)
            configure({meter});
        EXPECT_EQ(row(), step.row);
        // The registry's device of the name holds the last value, whichever object it is now.
        EXPECT_EQ(dataDevice()->getVariableByName("B")->getDoubleValue(), lastB);
    }
    // The configured device now bears another name, which no data device has: nothing is stored.
    AssertCapture asserts;
    const double kept = lastB;
    meter->m_name = "Renamed";
    record({a, b, c});
    EXPECT_TRUE(asserts.contains("DataDevice null for Renamed"));
    EXPECT_EQ(dataDevice()->getVariableByName("B")->getDoubleValue(), kept);
    EXPECT_EQ(row(), Device::DEVICE_STATUS_PARTIAL);
}

TEST_F(DataRecordingTest, UncountedDataSetsAndStrangersChangeNoCounters) {
    AssertCapture asserts;
    // TIC and I/O layers record without error accounting.
    data().recordDataSet(meter, set({reading(a, 4)}), false, nullptr);
    EXPECT_EQ(dataDevice()->getDeviceStatus(), Device::DEVICE_STATUS_OK);
    EXPECT_EQ(dataDevice()->getNbVariablesOK(), 0u);
    EXPECT_EQ(dataDevice()->getNbVariablesInError(), 0u);
    EXPECT_EQ(errorCounts(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(dataDevice()->getVariableByName("A")->getDoubleValue(), 4.0);
    EXPECT_EQ(asserts.count(), 0u);

    // A variable the device does not have is skipped, the others applied.
    auto stranger = header("Nope");
    data().recordDataSet(meter, set({reading(stranger, 9), reading(b, 5)}), false, nullptr);
    EXPECT_TRUE(asserts.contains("Try to update unknown variable Nope for device Meter1"));
    EXPECT_EQ(dataDevice()->getVariableByName("B")->getDoubleValue(), 5.0);

    // A NaN reading is stored as it came; it takes no part in the statistics.
    data().recordDataSet(meter, set({reading(c, 2), reading(c, std::nan(""))}), false, nullptr);
    auto nan = dataDevice()->getVariableByName("C");
    EXPECT_TRUE(std::isnan(nan->getDoubleValue()));
    EXPECT_EQ(nan->getStatMax(), 2.0);
    EXPECT_EQ(nan->getStatMin(), 2.0);
    EXPECT_EQ(nan->getStatCount(), 1);
    EXPECT_EQ(nan->getStatMean(), 2.0);

    // A device the registry does not hold: nothing changes, nobody is told.
    auto listener = std::make_shared<RecordingVarListener>();
    data().registerVarListeners(listener);
    auto ghost = device("Ghost", 7, {header("A", Common::VAR2_UINT16, "ta")});
    data().recordDataSet(ghost, set({reading(a, 1)}), true, nullptr);
    EXPECT_TRUE(asserts.contains("DataDevice null for Ghost"));
    EXPECT_TRUE(listener->calls().empty());
    EXPECT_EQ(dataDevice()->getVariableByName("A")->getDoubleValue(), 4.0);
}

TEST_F(DataRecordingTest, OnChangeAlarmsAreFiledWhenTheTextChanges) {
    struct Case {
        const char* what;
        bool delayed;
        std::vector<std::string> texts;
        size_t alarms;
        unsigned connections;
    };
    const std::vector<Case> cases = {
        {"first value after null", false, {"1"}, 0, 0},
        {"1 then 2", false, {"1", "2"}, 1, 1},
        {"the same text", false, {"1", "1"}, 0, 0},
        {"the same number, another text", false, {"1", "1.0"}, 1, 1},
        {"1, 2, 1", false, {"1", "2", "1"}, 2, 2},
        {"delayed alarm waits for the next connection", true, {"1", "2"}, 1, 0},
    };
    int index = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = header("State", Common::VAR2_UINT16, "state");
        h->alarmImmediate = !c.delayed;
        h->alarmDelayed = c.delayed;
        auto alarmed = device("Alarmed" + std::to_string(index), index, {h});
        ++index;
        configure({meter, alarmed});
        const size_t alarmsBefore = alarms().getAlarms().size();
        const unsigned requestsBefore = m_link.link->alarmRequests();
        // The remote link is asked with the device's lock released: a read of the device from
        // inside the request must not wait for it.
        auto dataAlarmed = data().getRealDataDevice(alarmed->getName());
        m_link.link->setDuringAlarm([dataAlarmed] { (void)dataAlarmed->getNbOfVariables(); });
        std::vector<int64_t> stamps;
        for (const auto& text : c.texts) {
            nowMs += 1000;
            data().recordDataSet(alarmed, set({reading(h, std::stod(text), text)}), true, nullptr);
            stamps.push_back(dataAlarmed->getVariableByName("State")->getLastAlarmTimestamp());
        }
        const auto filed = alarms().getAlarms();
        ASSERT_EQ(filed.size() - alarmsBefore, c.alarms);
        EXPECT_EQ(m_link.link->alarmRequests() - requestsBefore, c.connections);
        if (c.alarms > 0) {
            EXPECT_EQ(filed.back()->m_deviceName, alarmed->getName());
            EXPECT_EQ(filed.back()->m_variableName, "State");
            EXPECT_EQ(filed.back()->m_value, c.texts.back() == "1" ? "1" : c.texts.back());
            EXPECT_EQ(filed.back()->m_delayed, c.delayed);
        }
        // The time of the last alarm is kept by the readings that raise none.
        EXPECT_EQ(stamps.front(), 0);
        EXPECT_EQ(stamps.back(), c.alarms > 0 ? nowMs.load() : 0);
        m_link.link->setDuringAlarm(nullptr);
    }
}

TEST_F(DataRecordingTest, EveryTaggedVariableIsNotifiedToEveryListenerAfterEachDataSet) {
    auto text = header("Name", Common::VAR2_STRING, "tname");
    auto bits = header("Flags", Common::VAR2_BITFIELD, "tflags");
    auto ip = header("Addr", Common::VAR2_IPV4, "taddr");
    auto mixed = device("Mixed", 3, {a, text, bits, ip, c});
    configure({meter, mixed});
    // Before any reading, a text variable has an empty text and a number 0.
    auto first = std::make_shared<RecordingVarListener>("first");
    auto failing = std::make_shared<RecordingVarListener>("failing", true);
    auto last = std::make_shared<RecordingVarListener>("last");
    for (const auto& l : {first, failing, last})
        data().registerVarListeners(l);
    data().registerVarListeners(first); // again: one entry

    tolmtest::LogCapture log(sidata::DataManager::kLogModule);
    data().recordDataSet(mixed, set({reading(text, 0, "pump A"), reading(bits, 5)}), false, nullptr);
    // In name order, untagged C left out; A comes though it was not part of the data set.
    const std::vector<std::string> expected = {"Meter/Mixed/ta=d:0", "Meter/Mixed/taddr=s:", "Meter/Mixed/tflags=d:5",
                                               "Meter/Mixed/tname=s:pump A"};
    for (const auto& l : {first, failing, last}) {
        std::vector<std::string> calls = l->calls();
        ASSERT_EQ(calls.size(), expected.size());
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_NE(calls[i].find(expected[i]), std::string::npos) << calls[i];
    }
    EXPECT_TRUE(log.contains("listener failing failed"));

    // A listener unregistered once is gone, however often it was registered.
    data().unRegisterVarListeners(first);
    data().unRegisterVarListeners(std::make_shared<RecordingVarListener>()); // never registered
    first->clear();
    last->clear();
    data().recordDataSet(mixed, set({reading(a, 2)}), false, nullptr);
    EXPECT_TRUE(first->calls().empty());
    EXPECT_EQ(last->calls().size(), 4u);
}

TEST_F(DataRecordingTest, TheModbusMastersRecordCountedPassesAndReadStoredValues) {
    sidata::ModbusDataStore store(data());
    // A pass that stopped early is still a counted data set: what it missed is a missed reading.
    store.recordDataSet(meter, set({reading(a, 12)}), false, nullptr);
    EXPECT_EQ(dataDevice()->getDeviceStatus(), Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(errorCounts(), (std::vector<int>{0, 1, 1}));

    auto stored = store.getVariableValueByName("Meter1", "A");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, Common::VAR2_UINT16);
    EXPECT_FALSE(stored->isNull);
    EXPECT_EQ(stored->value, 12.0);
    auto never = store.getVariableValueByName("Meter1", "B");
    ASSERT_TRUE(never);
    EXPECT_TRUE(never->isNull);
    EXPECT_FALSE(store.getVariableValueByName("Meter1", "Z"));
    EXPECT_FALSE(store.getVariableValueByName("Ghost", "A"));
}

// A loaded machine makes recordings slow: a warning when a device's recordings go over their
// budget, a notice when they are back within it, one line per change and never an assertion.
TEST_F(DataRecordingTest, ASlowRecordingIsReportedWithItsDurationOncePerChange) {
    AssertCapture asserts;
    tolmtest::LogCapture log(sidata::DataManager::kLogModule);
    struct Slow : sidata::VarListener {
        std::atomic<uint32_t>* tick;
        std::atomic<uint32_t> ms{0};
        void varChanged(const std::string&, const std::string&, const std::string&, double) override { *tick += ms; }
        void varChanged(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    };
    auto listener = std::make_shared<Slow>();
    listener->tick = &tick;
    data().registerVarListeners(listener);
    const std::string over = "recordDataSet(Meter1) in ";
    auto lines = [&](const std::string& what) {
        size_t n = 0;
        for (const tolmtest::CapturedLine& line : log.lines())
            n += line.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    };
    // Two tagged variables: twice the listener's time per recording.
    struct Case {
        uint32_t listenerMs;
        const char* line; // the line this recording adds, "" for none
        int level;
    } cases[] = {
        {10, "", 0},
        {60, "recordDataSet(Meter1) in 120 ms, over its budget of 100 ms", U_LOG_WARNING},
        {50, "", 0}, // 100 ms: still over
        {20, "recordDataSet(Meter1) in 40 ms, back within its budget of 100 ms", U_LOG_NOTICE},
        {0, "", 0},
        {70, "recordDataSet(Meter1) in 140 ms, over its budget of 100 ms", U_LOG_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listenerMs);
        log.clear();
        listener->ms = c.listenerMs;
        data().recordDataSet(meter, set({reading(a, 1)}), true, nullptr);
        if (c.line[0] == '\0') {
            EXPECT_EQ(lines(over), 0u);
            continue;
        }
        ASSERT_EQ(lines(over), 1u);
        EXPECT_EQ(lines(c.line), 1u);
        for (const tolmtest::CapturedLine& line : log.lines()) {
            if (line.text.find(over) != std::string::npos) {
                EXPECT_EQ(line.level, c.level) << line.text;
            }
        }
    }
    data().unRegisterVarListeners(listener);
    EXPECT_FALSE(asserts.contains("recordDataSet(")) << asserts.count();
}

// Several layers record for their devices while scripts register listeners and write a virtual
// device: run under ThreadSanitizer this shows the locks are taken in one order.
TEST_F(DataRecordingTest, ConcurrentRecordingsListenersAndVirtualWrites) {
    auto h = header("State", Common::VAR2_UINT16, "state");
    h->alarmImmediate = true;
    auto second = device("Meter2", 2, {h});
    configure({meter, second});
    auto v = sidata::DataVariable::makeFromStructure(header("V", Common::VAR2_UINT16, "v"));
    data().updateVirtualDevice(sidata::DataDevice::makeVirtualDataDevice("Calc", {v}, "Calc", "script.csv", 60));
    auto listener = std::make_shared<RecordingVarListener>();
    constexpr int kRounds = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i)
            data().recordDataSet(meter, set({reading(a, i), reading(b, i)}), true, nullptr);
    });
    threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i)
            data().recordDataSet(second, set({reading(h, i % 2)}), true, nullptr);
    });
    threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            data().registerVarListeners(listener);
            data().setVariableValueSync("Calc", {"v", false}, static_cast<double>(i));
            data().unRegisterVarListeners(listener);
        }
    });
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(dataDevice()->getVariableByName("A")->getDoubleValue(), kRounds - 1);
    EXPECT_EQ(data().getVariableValueByTag("Calc", "v")->getDoubleValue(), kRounds - 1);
    // Every change of Meter2's state after the first value filed one alarm.
    EXPECT_EQ(alarms().getDeviceAlarmCount(2), static_cast<uint32_t>(kRounds - 1));
}

} // namespace

} // namespace data_recording_test
