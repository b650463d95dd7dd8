/*
 * Checks that the last values of on-change-alarm variables survive a restart through a JSON file,
 * and that the file is rewritten only when needed. The first tests work on the record and store
 * types directly: how two device records compare, and what loading a damaged file returns, keeps
 * and moves aside. The later tests go through a DataManager: updateDevices brings stored values
 * in, mergeVariables changes them, and handleDataColdStorage decides whether to write. Outcomes
 * are read from return codes, captured log lines and the files on disk. The paths are relative, so
 * every test depends on the fixture having switched to its own temporary directory first.
 */
#include "data/DataColdStorage.h"

#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/config/DaqFileConfig.h"

#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/FileSizeLimit.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/FixedText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

namespace data_cold_storage_test {

namespace {

using sidata::DataColdStorage;
using sidata::DataColdStorageDevice;
using sidata::JsonDataVariable;
using tolmtest::TempDir;

namespace fs = std::filesystem;

// The stores built here and the fixture's log capture are given the same module number; the log
// checks depend on the two matching.
constexpr unsigned kLogModule = 25;

// One stored variable as the file holds it.
std::string variableJson(const std::string& name) {
    // The name is inserted without any escaping, so it must not contain quotes or backslashes. The
    // alarm time (…000) and the time stamp (…500) differ on purpose of telling them apart: a test
    // that reads one back cannot pass with the other.
    return R"({"doubleValue":12.000000,"index":4,"isAddress":false,"isIgnored":false,"isNull":false,)"
           R"("isNumeric":true,"lastAlarmTimeStamp":1700000000000,"name":")" +
           name +
           R"(","rawDoubleValue":12.000000,"rawValue":"12","stringValue":"12.000000","tag":"t",)"
           R"("timeStamp":1700000000500,"unit":"W","variableType":5})";
}

using Change = std::function<void(UtilsCpp::JsonVal&)>;

// The change is applied to the parsed tree before the record reads it, so a changed record differs
// from the plain one in exactly the member the change touches. An empty text from fromJsonVal
// means success; a change that made the record unreadable would show up here and not as a puzzling
// comparison result later.
std::shared_ptr<JsonDataVariable> variableRecord(const std::string& name, const Change& change = nullptr) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->parse(variableJson(name));
    if (change)
        change(*tree);
    auto record = std::make_shared<JsonDataVariable>();
    EXPECT_EQ("", record->fromJsonVal(tree));
    return record;
}

// The list is taken by value and its pointers are moved into the device, so a caller that passes a
// named vector keeps its own copy intact.
std::shared_ptr<DataColdStorageDevice> deviceRecord(const std::string& name,
                                                    std::vector<std::shared_ptr<JsonDataVariable>> variables) {
    auto device = std::make_shared<DataColdStorageDevice>();
    device->m_deviceName = name;
    for (auto& variable : variables)
        device->m_dataVariables.push_back(std::move(variable));
    return device;
}

class DataColdStorageTest : public ::testing::Test {
protected:
    // m_dir must be declared before m_cwd: members are built in declaration order, and m_cwd needs
    // the finished directory's path. The relative create_directories call comes last, when the
    // working directory is already the temporary one. Destruction runs the other way round, so
    // m_cwd goes before the directory it refers to.
    DataColdStorageTest() : m_cwd(m_dir.path()) { fs::create_directories("data/config"); }

    TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
    tolmtest::LogCapture m_log{kLogModule};
    tolmtest::AssertCapture m_asserts;
};

TEST_F(DataColdStorageTest, StoredDevicesAreEqualWhenOnlyTheirTimeStampsDiffer) {
    const auto stored = deviceRecord("D", {variableRecord("A"), variableRecord("B")});
    // Builds two new records on each call and changes only "A"; "B" stays equal to the stored one,
    // so a case's result hangs on the single changed member.
    auto inA = [](Change change) { return std::vector{variableRecord("A", change), variableRecord("B")}; };
    struct Case {
        const char* name;
        std::string device;
        std::vector<std::shared_ptr<JsonDataVariable>> variables;
        bool equal;
    } cases[] = {
        {"same", "D", inA(nullptr), true},
        {"new time stamp", "D", inA([](auto& v) { v.setAttribNumber("timeStamp", 1800000000000LL); }), true},
        {"new value text", "D", inA([](auto& v) { v.setAttribString("stringValue", "13.000000"); }), false},
        {"new double", "D", inA([](auto& v) { v.setAttribDouble("doubleValue", 12.5); }), false},
        {"new raw double", "D", inA([](auto& v) { v.setAttribDouble("rawDoubleValue", 12.5); }), false},
        {"new last alarm time", "D", inA([](auto& v) { v.setAttribNumber("lastAlarmTimeStamp", 1); }), false},
        {"now null", "D", inA([](auto& v) { v.setAttribBool("isNull", true); }), false},
        {"now ignored", "D", inA([](auto& v) { v.setAttribBool("isIgnored", true); }), false},
        {"other unit", "D", inA([](auto& v) { v.setAttribString("unit", "kW"); }), false},
        {"other tag", "D", inA([](auto& v) { v.setAttribString("tag", "u"); }), false},
        {"other index", "D", inA([](auto& v) { v.setAttribNumber("index", 5); }), false},
        {"other type", "D", inA([](auto& v) { v.setAttribNumber("variableType", 6); }), false},
        {"one variable less", "D", {variableRecord("A")}, false},
        {"other device", "E", inA(nullptr), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored record is always the left side. For "new time stamp" only timeStamp moves,
        // from 1700000000500 to 1800000000000, and the devices still count as equal;
        // lastAlarmTimeStamp does take part, so changing it to 1 makes them differ.
        EXPECT_EQ(c.equal, stored->equalsForDataColdStorage(*deviceRecord(c.device, c.variables)));
    }

    // Doubles compare as the file holds them: 0.0 equals -0.0, and a NaN equals a NaN (both are
    // written null) but no number.
    auto zero = deviceRecord("D", {variableRecord("A", [](auto& v) { v.setAttribDouble("doubleValue", 0.0); })});
    // Bitwise or text comparison would tell 0.0 and -0.0 apart; the expected result is that of the
    // numeric ==.
    auto minusZero = deviceRecord("D", {variableRecord("A", [](auto& v) { v.setAttribDouble("doubleValue", -0.0); })});
    EXPECT_TRUE(zero->equalsForDataColdStorage(*minusZero));
    auto withNan = deviceRecord("D", {variableRecord("A", [](auto& v) { v.setAttribDouble("doubleValue", NAN); })});
    auto otherNan = deviceRecord("D", {variableRecord("A", [](auto& v) { v.setAttribNull("rawDoubleValue"); })});
    // A plain == on the doubles would fail even for a record compared with itself, because NaN
    // never equals NaN. A stored NaN would then look like a change at each save.
    EXPECT_TRUE(withNan->equalsForDataColdStorage(*withNan));
    EXPECT_FALSE(withNan->equalsForDataColdStorage(*zero));
    // Here the null sits in rawDoubleValue instead of doubleValue, so both members are checked
    // against the number 12.
    EXPECT_FALSE(otherNan->equalsForDataColdStorage(*stored));
}

TEST_F(DataColdStorageTest, ABadFileIsLoggedMovedAsideAndWhatWasReadBeforeTheFaultWrittenBack) {
    const std::string a = variableJson("A");
    const std::string b = variableJson("B");
    const std::string dev1 = R"({"dataVariables":[)" + a + "," + b + R"(],"deviceName":"D1"})";
    // The return value tells how far reading got. With -1 the text as a whole is no JSON object,
    // and nothing is kept, not even the complete D1 in "truncated". With -2 the text parses but a
    // part has the wrong shape, and what came before that part stays. In the last case D2 keeps
    // its good variable A and loses only C, which gives {2, 1}; a device with a missing name is
    // dropped whole, although its variable A is fine, which gives {2}.
    struct Case {
        const char* name;
        std::string file;
        int ret;
        std::vector<size_t> variablesPerDevice;
    } cases[] = {
        {"read whole",
         R"({"dataDevices":[)" + dev1 + R"(,{"dataVariables":[)" + a + R"(],"deviceName":"D2"}]})",
         0,
         {2, 1}},
        {"no device", R"({"dataDevices":null})", 0, {}},
        {"truncated", R"({"dataDevices":[)" + dev1 + R"(,{"dataVar)", -1, {}},
        {"not JSON", "\x01\x02", -1, {}},
        {"an array at the top", "[" + dev1 + "]", -1, {}},
        {"devices not an array", R"({"dataDevices":"D1"})", -2, {}},
        {"device not an object", R"({"dataDevices":[)" + dev1 + R"(,[]]})", -2, {2}},
        {"device name of the wrong kind", R"({"dataDevices":[)" + dev1 + R"(,{"deviceName":7}]})", -2, {2}},
        {"device name missing", R"({"dataDevices":[)" + dev1 + R"(,{"dataVariables":[)" + a + "]}]}", -2, {2}},
        {"variables not an array",
         R"({"dataDevices":[)" + dev1 + R"(,{"dataVariables":{},"deviceName":"D2"}]})",
         -2,
         {2}},
        {"variable member of the wrong kind",
         R"({"dataDevices":[)" + dev1 + R"(,{"dataVariables":[)" + a + R"(,{"name":"C","doubleValue":"x"}],)" +
             R"("deviceName":"D2"}]})",
         -2,
         {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each faulty case leaves a bad file behind; without this removal a later case could pass
        // on its predecessor's file.
        fs::remove(sidata::LAST_VALUES_BAD_FILE);
        m_dir.write("data/config/last_values.json", c.file);
        m_log.clear();
        DataColdStorage store(kLogModule);
        EXPECT_EQ(c.ret, store.loadFromFile());
        std::vector<size_t> read;
        for (const auto& device : store.m_dataDevices)
            read.push_back(device->m_dataVariables.size());
        EXPECT_EQ(c.variablesPerDevice, read);
        // A clean read must leave nothing pending; otherwise each start would rewrite a file that
        // already holds the right content.
        if (c.ret == 0) {
            EXPECT_FALSE(store.isWritePending());
            EXPECT_FALSE(m_log.contains("unreadable"));
            EXPECT_FALSE(fs::exists(sidata::LAST_VALUES_BAD_FILE));
            continue;
        }
        EXPECT_TRUE(m_log.contains("unreadable")) << "an error is logged";
        // The moved file must match the input byte for byte, including the two control characters
        // of "not JSON", and the original name must be free afterwards.
        EXPECT_EQ(c.file, TempDir::read(sidata::LAST_VALUES_BAD_FILE));
        EXPECT_FALSE(fs::exists(sidata::LAST_VALUES_FILE));
        // What was read before the fault is written again at the next save.
        EXPECT_EQ(DataColdStorage::WriteOutcome::WRITTEN, store.writePending());
        // A second store reads the rewritten file, which proves that it is well formed. This also
        // holds for the -1 cases, where no device was kept: an empty store must write something
        // that loads with 0.
        DataColdStorage reread(kLogModule);
        EXPECT_EQ(0, reread.loadFromFile());
        EXPECT_EQ(store.m_dataDevices.size(), reread.m_dataDevices.size());
        // A successful write clears the pending state, so an immediate second call has nothing to
        // do.
        EXPECT_EQ(DataColdStorage::WriteOutcome::NOT_NEEDED, store.writePending());
    }

    // No file at first start: an empty store, nothing logged, nothing to write.
    fs::remove(sidata::LAST_VALUES_FILE);
    m_log.clear();
    DataColdStorage store(kLogModule);
    // A missing file has its own code, -3, apart from the -1 and -2 of a damaged one, and unlike
    // those it must not leave a write pending.
    EXPECT_EQ(-3, store.loadFromFile());
    EXPECT_TRUE(store.m_dataDevices.empty());
    EXPECT_FALSE(store.isWritePending());
    EXPECT_TRUE(m_log.lines().empty());
}

// A configuration of one device "Inv1" (data index 1) whose "P" and "Q" have on-change alarms
// (unless told otherwise) and "R" has none.
std::shared_ptr<platform::DaqFileConfig> plantConfig(bool alarms = true) {
    auto tpl = std::make_shared<tolmtest::FakeTemplate>();
    // The headers go into the template in call order, each with a tag made of "t" and the name, as
    // in reading(), so that configured variables and readings agree.
    auto header = [&](const std::string& name, long long index, bool alarm) {
        auto h = std::make_shared<tolmtest::FakeVariableHeader>(name, Common::VAR2_INT16, "t" + name);
        h->dataIndex = index;
        h->unit = "W";
        h->alarmImmediate = alarm;
        tpl->headers.push_back(h);
    };
    header("P", 1, alarms);
    header("Q", 2, alarms);
    header("R", 3, false);
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(std::make_shared<tolmtest::FakeConfiguredDevice>("Inv1", 1, tpl));
    return config;
}

// A reading of the device's variable as a protocol layer hands it over, with the alarm time the
// alarm check would set.
std::shared_ptr<sidata::DataVariable> reading(const std::string& variable, double value, int64_t timestamp,
                                              int64_t alarmTime) {
    auto header = std::make_shared<tolmtest::FakeVariableHeader>(variable, Common::VAR2_INT16, "t" + variable);
    auto fake = std::make_shared<tolmtest::FakeReading>(header);
    // "%f" gives six decimals, so 12 becomes "12.000000", the form that the string comparisons and
    // the stored JSON use.
    char text[32];
    std::snprintf(text, sizeof text, "%f", value);
    fake->stringValue = text;
    // The raw text and the byte below keep only the whole part: 12.5 would give "12". A value must
    // lie between 0 and 255 to fit the single byte; the tests stay within 1 to 30.
    fake->rawValue = std::to_string(static_cast<int>(value));
    fake->doubleValue = value;
    fake->rawDouble = value;
    fake->timestamp = timestamp;
    fake->bytes = {0, static_cast<uint8_t>(value)};
    fake->setValid(true);
    auto result = sidata::DataVariable::makeFromValue(fake);
    // The alarm time belongs to the DataVariable and not to the fake reading, so it can be set
    // only after the conversion.
    result->setLastAlarmTimestamp(alarmTime);
    return result;
}

// Must return void because ASSERT_TRUE leaves the function with a plain return. It ends only this
// helper, not the calling test. The device exists only after updateDevices has been given a
// configuration with "Inv1".
void setValue(sidata::DataManager& manager, const std::string& variable, double value, int64_t alarmTime,
              int64_t timestamp = 1700000000000) {
    auto device = manager.getRealDataDevice("Inv1");
    ASSERT_TRUE(device);
    device->mergeVariables(std::vector{reading(variable, value, timestamp, alarmTime)});
}

std::string valueOf(sidata::DataManager& manager, const std::string& variable) {
    // Neither pointer is checked, so the device and the variable must both be configured before
    // this is called.
    return manager.getRealDataDevice("Inv1")->getVariableByName(variable)->getStringValue();
}

TEST_F(DataColdStorageTest, TheFirstDeviceUpdateRestoresTheStoredValuesAndLaterOnesDoNot) {
    const std::string stored = R"({"dataDevices":[{"dataVariables":[)" + variableJson("Gone") + "," +
                               variableJson("P") + R"(],"deviceName":"Inv1"},{"dataVariables":[)" + variableJson("P") +
                               R"(],"deviceName":"Old"}]})";
    // The file is put in place before the manager is created, so it is there whenever the manager
    // comes to read it.
    m_dir.write("data/config/last_values.json", stored);
    sidata::DataManager manager;
    auto config = plantConfig();
    manager.updateDevices(config);
    EXPECT_EQ("12.000000", valueOf(manager, "P"));
    // Expects the file's lastAlarmTimeStamp, not its timeStamp, which ends in 500.
    EXPECT_EQ(1700000000000, manager.getRealDataDevice("Inv1")->getVariableByName("P")->getLastAlarmTimestamp());
    EXPECT_EQ("", valueOf(manager, "Q")) << "not stored, still null";
    EXPECT_TRUE(manager.getRealDataDevice("Inv1")->getVariableByName("Q")->isNull());
    // The stored names are listed, the one the device lacks included; the unconfigured device is
    // skipped without a word.
    EXPECT_TRUE(m_log.contains("Set initial values for device Inv1, variables Gone, P\n"));
    EXPECT_FALSE(m_log.contains("Old"));

    // 30 differs from the stored 12, so a second restore would show up as "12.000000" in the check
    // after the next update.
    setValue(manager, "P", 30, 5);
    m_log.clear();
    manager.updateDevices(config);
    EXPECT_EQ("30.000000", valueOf(manager, "P")) << "a later update keeps the current value";
    EXPECT_FALSE(m_log.contains("Set initial values"));
}

TEST_F(DataColdStorageTest, WithoutAnyOnChangeAlarmVariableTheFileIsEmptiedOnceThenLeftAlone) {
    m_dir.write("data/config/last_values.json",
                R"({"dataDevices":[{"dataVariables":[)" + variableJson("P") + R"(],"deviceName":"Inv1"}]})");
    sidata::DataManager manager;
    // With alarms off, none of P, Q and R qualifies for storage. The stored P therefore has to
    // disappear, and that difference makes the first save write. The null list it leaves is the
    // form that the "no device" case above loads with 0.
    manager.updateDevices(plantConfig(false));
    manager.handleDataColdStorage();
    EXPECT_EQ(R"({"dataDevices":null})", TempDir::read(sidata::LAST_VALUES_FILE));
    m_log.clear();
    manager.handleDataColdStorage();
    EXPECT_TRUE(m_log.contains("Save last values not needed"));
}

// A float register that answers the "not available" word reads as not-a-number: the file writes
// it null, and the next start reads the variable back, and every variable and device after it.
TEST_F(DataColdStorageTest, ANotANumberValueIsStoredAndRestoredWithEveryLaterValue) {
    // Two devices of float variables "P" and "Q", both with on-change alarms.
    auto tpl = std::make_shared<tolmtest::FakeTemplate>();
    for (const char* name : {"P", "Q"}) {
        auto h = std::make_shared<tolmtest::FakeVariableHeader>(name, Common::VAR2_FLOAT32, std::string("t") + name);
        h->dataIndex = name[0] == 'P' ? 1 : 2;
        h->alarmImmediate = true;
        tpl->headers.push_back(h);
    }
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(std::make_shared<tolmtest::FakeConfiguredDevice>("Inv1", 1, tpl));
    config->m_devices.push_back(std::make_shared<tolmtest::FakeConfiguredDevice>("Inv2", 2, tpl));
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    auto store = [&](sidata::DataManager& manager, const std::string& device, const std::string& name, double value,
                     int64_t alarmTime) {
        auto header = std::make_shared<tolmtest::FakeVariableHeader>(name, Common::VAR2_FLOAT32, "t" + name);
        auto fake = std::make_shared<tolmtest::FakeReading>(header);
        fake->stringValue = UtilsCpp::FixedText(value);
        fake->rawValue = fake->stringValue;
        fake->doubleValue = value;
        fake->rawDouble = value;
        fake->timestamp = 1700000000000;
        fake->bytes = {0xFF, 0xFF, 0xFF, 0xFF};
        fake->setValid(true);
        auto reading = sidata::DataVariable::makeFromValue(fake);
        reading->setLastAlarmTimestamp(alarmTime);
        manager.getRealDataDevice(device)->mergeVariables(std::vector{reading});
    };
    {
        // The block ends the first manager's life before the second one is built, which plays the
        // part of a restart with only the file carried over.
        sidata::DataManager manager;
        manager.updateDevices(config);
        // The NaN goes in first, in the first device, so that 7.5 and 3.25 come after the null in
        // the file and show that reading goes on past it. The three alarm times differ, so swapped
        // variables would be noticed.
        store(manager, "Inv1", "P", nan, 100);
        store(manager, "Inv1", "Q", 7.5, 200);
        store(manager, "Inv2", "P", 3.25, 300);
        manager.handleDataColdStorage();
        ASSERT_TRUE(m_log.contains("Save last values needed"));
        // The unchanged NaN is no change: the file is not rewritten at the next minute.
        m_log.clear();
        manager.handleDataColdStorage();
        EXPECT_TRUE(m_log.contains("Save last values not needed"));
    }
    const std::string written = TempDir::read(sidata::LAST_VALUES_FILE);
    EXPECT_NE(std::string::npos, written.find(R"("doubleValue":null)")) << written;

    // The next start.
    m_log.clear();
    sidata::DataManager manager;
    manager.updateDevices(config);
    EXPECT_FALSE(m_log.contains("unreadable")) << "the file reads whole";
    EXPECT_FALSE(fs::exists(sidata::LAST_VALUES_BAD_FILE));
    auto restored = [&](const std::string& device, const std::string& name) {
        return manager.getRealDataDevice(device)->getVariableByName(name);
    };
    // A null number in the file must not turn into a null variable: P has a value, and that value
    // is NaN.
    ASSERT_FALSE(restored("Inv1", "P")->isNull());
    // EXPECT_EQ cannot be used with NaN, since it compares unequal to itself.
    EXPECT_TRUE(std::isnan(restored("Inv1", "P")->getDoubleValue()));
    EXPECT_TRUE(std::isnan(restored("Inv1", "P")->getRawDoubleValue()));
    EXPECT_EQ(100, restored("Inv1", "P")->getLastAlarmTimestamp());
    EXPECT_EQ(7.5, restored("Inv1", "Q")->getDoubleValue());
    EXPECT_EQ(200, restored("Inv1", "Q")->getLastAlarmTimestamp());
    EXPECT_EQ(3.25, restored("Inv2", "P")->getDoubleValue());
    EXPECT_EQ(300, restored("Inv2", "P")->getLastAlarmTimestamp());
    m_log.clear();
    manager.handleDataColdStorage();
    // Restoring must leave the manager's view equal to the file, NaN included; a difference would
    // cause a needless write after every start.
    EXPECT_TRUE(m_log.contains("Save last values not needed")) << "what was restored is what the file holds";
    EXPECT_EQ(written, TempDir::read(sidata::LAST_VALUES_FILE));
}

TEST_F(DataColdStorageTest, TheMinuteSaveWritesOnlyWhenAStoredValuePartChangedAndRetriesAFailedWrite) {
    auto config = plantConfig();
    std::string written;
    {
        sidata::DataManager manager;
        EXPECT_EQ(0u, m_asserts.count()) << "a missing file at first start is no fault";
        m_log.clear();
        // No device update has come yet, so a write here could replace stored values with an empty
        // list.
        manager.handleDataColdStorage();
        EXPECT_TRUE(m_log.contains("Save last values not needed -> done in"))
            << "before the first device update nothing is saved";
        EXPECT_FALSE(fs::exists(sidata::LAST_VALUES_FILE));
        manager.updateDevices(config);
        setValue(manager, "P", 12, 100);
        setValue(manager, "Q", 1, 200);
        m_log.clear();
        manager.handleDataColdStorage();
        EXPECT_TRUE(m_log.contains("Save last values needed -> done in"));
        // Kept for the failed-write check further down, where it serves as the old file that must
        // survive.
        written = TempDir::read(sidata::LAST_VALUES_FILE);
        EXPECT_NE(std::string::npos, written.find(R"("deviceName":"Inv1")"));
        EXPECT_NE(std::string::npos, written.find(R"("name":"Q")"));
        EXPECT_EQ(std::string::npos, written.find(R"("name":"R")")) << "only on-change-alarm variables";
    }

    // After a restart the restored values are what the file holds: nothing to write.
    sidata::DataManager manager;
    manager.updateDevices(config);
    m_log.clear();
    manager.handleDataColdStorage();
    EXPECT_TRUE(m_log.contains("Save last values not needed"));

    // The steps build on each other, so their order matters. They start from the restored P with
    // value 12 and alarm time 100; step two saves 13, step three saves alarm time 101, and step
    // four repeats both and needs nothing.
    struct Step {
        const char* name;
        double value;
        int64_t alarmTime;
        bool needed;
    } steps[] = {
        {"only a new time stamp", 12, 100, false},
        {"new value", 13, 100, true},
        {"same value, new alarm time", 13, 101, true},
        {"nothing new", 13, 101, false},
    };
    int64_t timestamp = 1700000000000;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The time stamp moves on by a minute in each step, so the steps that expect no write also
        // prove that a newer time stamp alone does not cause one.
        timestamp += 60000;
        setValue(manager, "P", step.value, step.alarmTime, timestamp);
        // With the file gone beforehand, its presence after the call shows that this very call
        // wrote it.
        fs::remove(sidata::LAST_VALUES_FILE);
        m_log.clear();
        manager.handleDataColdStorage();
        EXPECT_EQ(step.needed, m_log.contains("Save last values needed"));
        EXPECT_EQ(step.needed, fs::exists(sidata::LAST_VALUES_FILE));
    }

    // A write that fails leaves the old file whole and is made again at the next minute, even
    // with nothing new.
    manager.handleDataColdStorage();
    // The last step left no file behind, so an old one is put back; its content need not match the
    // manager's current values, only stay unchanged.
    m_dir.write("data/config/last_values.json", written);
    setValue(manager, "P", 14, 300);
    {
        // One variable's JSON alone is longer than 64 bytes, so the write cannot complete. The
        // limit ends with the block, and the retry below can then succeed.
        tolmtest::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        manager.handleDataColdStorage();
    }
    EXPECT_EQ(written, TempDir::read(sidata::LAST_VALUES_FILE));
    EXPECT_TRUE(m_log.contains("Cannot write last values"));
    // The failed attempt must not leave a temporary file in the directory either.
    EXPECT_TRUE(TempDir::tmpFiles(m_dir.file("data/config")).empty());
    m_log.clear();
    // No value was set since the failure, so "needed" can come only from the write still being
    // owed. The file must now hold 14, the value that failed to reach it.
    manager.handleDataColdStorage();
    EXPECT_TRUE(m_log.contains("Save last values needed"));
    EXPECT_NE(std::string::npos, TempDir::read(sidata::LAST_VALUES_FILE).find(R"("stringValue":"14.000000")"));
}

} // namespace

} // namespace data_cold_storage_test
