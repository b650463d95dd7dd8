/*
 * Checks how the data manager finds, reads and writes single variable values. The fixture
 * configures four devices, registers three scripted layers that log their calls, and adds two
 * virtual devices. Each test then goes through data() and compares three things: the value or
 * exception returned, the last calls a layer logged, and what the store holds afterwards. Stored
 * reads are answered without a layer, while fresh reads and writes go to the layer that claims the
 * device, and to a virtual device where no layer does. The board's clock nowMs and the captured
 * assertion reports show the effects that a return value can't.
 */
#include "data/DataManager.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "support/AssertCapture.h"
#include "support/DataStoreBoard.h"
#include "support/ScriptedHal.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace data_value_access_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::FakeVariableHeader;
using tolmtest::ScriptedHal;

// "Meter1" on a Modbus layer, "Meter2" on another, "Io1" on the board's I/O layer, "Orphan"
// configured but claimed by no layer, and the virtual devices "Calc" and "Orphan" (a script's
// device under the name of a configured one).
class DataValueAccessTest : public tolmtest::DataStoreBoard {
protected:
    // The headers and layers are members with default initialisers, so they exist before this body
    // runs and can be registered and used for readings here.
    DataValueAccessTest() {
        configure({device("Meter1", 1, {header("P", Common::VAR2_UINT16, "power")}),
                   device("Meter2", 2, {header("P", Common::VAR2_UINT16, "power")}),
                   device("Io1", 3, {header("In1", Common::VAR2_UINT16, "in1")}, "io"),
                   device("Orphan", 4, {header("P", Common::VAR2_UINT16, "opower")})});
        data().registerHal(rtu);
        data().registerHal(tcp);
        data().registerHal(io);
        // "Calc" shares the tag "power" with both meters, so a write to all devices by that tag
        // reaches it too. The second "Orphan" carries "twin" instead of the configured "opower",
        // which lets a test tell which of the two devices answered.
        addVirtual("Calc", "power");
        addVirtual("Orphan", "twin");
        // Stored values.
        data().recordDataSet(data().getDeviceForName("Meter1"), set({reading(p, 11)}), false, nullptr);
        data().recordDataSet(data().getDeviceForName("Io1"), set({reading(in1, 1)}), false, nullptr);
    }
    // The variable is built from its structure alone, without a reading, so it reads as 0 until a
    // test writes it.
    void addVirtual(const std::string& name, const std::string& tag) {
        auto v = sidata::DataVariable::makeFromStructure(header("V", Common::VAR2_UINT16, tag));
        data().updateVirtualDevice(sidata::DataDevice::makeVirtualDataDevice(name, {v}, "Calc", "script.csv", 60));
    }
    // Gives -1 when the look-up finds nothing. The tests store no negative number, so -1 can't be
    // mistaken for a stored value.
    double stored(const std::string& deviceName, const std::string& tag) {
        auto value = data().getVariableValueByTag(deviceName, tag);
        return value ? value->getDoubleValue() : -1;
    }

    std::shared_ptr<FakeVariableHeader> p = header("P", Common::VAR2_UINT16, "power");
    std::shared_ptr<FakeVariableHeader> in1 = header("In1", Common::VAR2_UINT16, "in1");
    // The set names the devices a layer claims. "Orphan" is in none of the three sets, which is
    // what sends its writes to the virtual twin.
    std::shared_ptr<ScriptedHal> rtu = std::make_shared<ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"});
    std::shared_ptr<ScriptedHal> tcp = std::make_shared<ScriptedHal>("modbusTCP", std::set<std::string>{"Meter2"});
    std::shared_ptr<ScriptedHal> io = std::make_shared<ScriptedHal>("io", std::set<std::string>{"Io1"});
};

TEST_F(DataValueAccessTest, StoredReadsGiveCopiesOrTheLookUpFailure) {
    // Tags and names are looked up separately: "P" asked for as a tag fails with NO_TAG, and
    // "power" asked for as a name fails with NO_VARIABLE, though both belong to the same variable
    // of "Meter1".
    enum Expect { VALUE, NO_DEVICE, NO_TAG, NO_VARIABLE };
    struct Case {
        std::string device;
        std::string key;
        bool byName;
        Expect expect;
        double value;
    };
    const std::vector<Case> cases = {
        {"Meter1", "power", false, VALUE, 11}, {"Meter1", "P", true, VALUE, 11},
        {"Meter1", "P", false, NO_TAG, 0},     {"Meter1", "power", true, NO_VARIABLE, 0},
        {"Calc", "power", false, VALUE, 0},    {"Calc", "V", true, VALUE, 0},
        {"Calc", "nope", false, NO_TAG, 0},    {"Ghost", "power", false, NO_DEVICE, 0},
        {"Orphan", "P", true, VALUE, 0}, // the configured device comes before its virtual twin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + c.key);
        auto plain =
            c.byName ? data().getVariableValueByName(c.device, c.key) : data().getVariableValueByTag(c.device, c.key);
        // A lambda delays the call until it runs inside the expectation. Called here directly, an
        // expected exception would end the test.
        auto throwing = [&] {
            return c.byName ? data().getVariableValueByNameThrowing(c.device, c.key)
                            : data().getVariableValueByTagThrowing(c.device, c.key);
        };
        switch (c.expect) {
        case VALUE:
            // Fatal on purpose: the next line dereferences the pointer.
            ASSERT_TRUE(plain);
            EXPECT_EQ(plain->getDoubleValue(), c.value);
            EXPECT_EQ(throwing()->getDoubleValue(), c.value);
            break;
        case NO_DEVICE:
            EXPECT_FALSE(plain);
            EXPECT_THROW(throwing(), sidata::NoDeviceException);
            break;
        case NO_TAG:
            EXPECT_FALSE(plain);
            EXPECT_THROW(throwing(), sidata::NoTagException);
            break;
        case NO_VARIABLE:
            EXPECT_FALSE(plain);
            EXPECT_THROW(throwing(), sidata::NoVariableException);
            break;
        }
    }
    // A copy: changing it changes nothing stored.
    data().getVariableValueByTag("Meter1", "power")->setValue(99.0);
    EXPECT_EQ(stored("Meter1", "power"), 11);
}

TEST_F(DataValueAccessTest, FreshReadsComeFromTheLayerTheStoreOrTheVirtualDevice) {
    AssertCapture asserts;
    // A Modbus layer reads now.
    rtu->reading = reading(p, 42);
    auto fresh = data().getVariableValueByTagSync("Meter1", "power");
    EXPECT_EQ(fresh->getDoubleValue(), 42.0);
    // The layer logs the call with device and tag, which proves that 42 came from it and not from
    // the store, where 11 still stands.
    EXPECT_EQ(rtu->calls().back(), "getVariableValueSync Meter1 power");
    EXPECT_EQ(stored("Meter1", "power"), 11); // a fresh read does not record

    // The I/O layer refreshes its stored values itself: served from the store, reported when old.
    EXPECT_EQ(data().getVariableValueByTagSync("Io1", "in1")->getDoubleValue(), 1.0);
    EXPECT_EQ(asserts.count(), 0u);
    // Without a clock step the same read gave no report; 150 ms later the value is still served,
    // but its age is reported.
    nowMs += 150;
    EXPECT_EQ(data().getVariableValueByTagSync("Io1", "in1")->getDoubleValue(), 1.0);
    EXPECT_TRUE(asserts.contains("tmp->getTimestamp() <"));
    EXPECT_TRUE(io->calls().empty() || io->calls().back() != "getVariableValueSync Io1 in1");
    EXPECT_THROW(data().getVariableValueByTagSync("Io1", "nope"), sidata::NoTagException);

    // No layer: the virtual device of that name, or the layer's absence.
    EXPECT_EQ(data().getVariableValueByTagSync("Calc", "power")->getDoubleValue(), 0.0);
    // Drops the report about the old value so that the next check sees just what the failed
    // look-up adds.
    asserts.clear();
    // A tag missing from a virtual device ends in the absent layer's exception, not in
    // NoTagException as for "Io1", which has a layer.
    auto missingTag =
        tolmtest::Thrown<sidata::NoHalForDeviceException>([&] { data().getVariableValueByTagSync("Calc", "nope"); });
    EXPECT_EQ(std::string(missingTag.GetMessage()), "No hal for device Calc");
    EXPECT_TRUE(asserts.contains("false failed"));
    EXPECT_THROW(data().getVariableValueByTagSync("Ghost", "power"), sidata::NoHalForDeviceException);

    // The layer's failure passes unchanged; a layer that read nothing has failed, no value made up.
    rtu->readFailure = [] { throw UtilsCpp::TimeoutException("no answer"); };
    EXPECT_THROW(data().getVariableValueByTagSync("Meter1", "power"), UtilsCpp::TimeoutException);
    // The failure must be cleared first, or it would throw before the missing reading could
    // matter.
    rtu->readFailure = nullptr;
    rtu->reading = nullptr;
    EXPECT_THROW(data().getVariableValueByTagSync("Meter1", "power"), UtilsCpp::IOException);
}

TEST_F(DataValueAccessTest, WritesGoToTheLayerOrInPlaceToTheVirtualDevice) {
    // The flag beside the key says how to match it: false for a tag, true for a variable name.
    data().setVariableValueSync("Meter1", {"power", false}, 5.0);
    data().setVariableValueAsync("Meter2", {"P", true}, 6.0);
    EXPECT_EQ(rtu->calls().back(), "setVariableValueSyncNG Meter1 power");
    EXPECT_EQ(tcp->calls().back(), "setVariableValueAsyncNG Meter2 P");
    EXPECT_EQ(stored("Meter1", "power"), 11); // the layer records what it reads back, not the write

    // A virtual write is done when the call returns, asynchronous or not.
    data().setVariableValueAsync("Calc", {"power", false}, 7.0);
    EXPECT_EQ(stored("Calc", "power"), 7.0);
    data().setVariableValueSync("Calc", {"power", false}, 8.0);
    EXPECT_EQ(stored("Calc", "power"), 8.0);
    EXPECT_EQ(data().getVariableValueByTag("Calc", "power")->getTimestamp(), nowMs.load());
    // "Orphan" has no layer: its virtual twin is written.
    data().setVariableValueSync("Orphan", {"twin", false}, 9.0);
    // Read from the virtual device directly, because a stored read of "Orphan" finds the
    // configured device first.
    EXPECT_EQ(data().getVirtualDataDeviceThrowing("Orphan")->getVariableByTag("twin")->getDoubleValue(), 9.0);

    // "Ghost" exists nowhere, while "Calc" exists but lacks the tag. Both give the same exception,
    // with the device's name in the message.
    for (const std::string name : {"Ghost", "Calc"}) {
        SCOPED_TRACE(name);
        auto e = tolmtest::Thrown<sidata::NoHalForDeviceException>([&] {
            data().setVariableValueAsync(name, {"nope", false}, 1.0);
        });
        EXPECT_EQ(std::string(e.GetMessage()), "No hal for device " + name);
    }
    // A value of the wrong kind for the variable is refused and changes nothing.
    EXPECT_THROW(data().setVariableValueSync("Calc", {"power", false}, std::string_view("text")),
                 UtilsCpp::InvalidStateException);
    EXPECT_EQ(stored("Calc", "power"), 8.0);
    rtu->writeFailure = [] { throw UtilsCpp::TimeoutException("no answer"); };
    EXPECT_THROW(data().setVariableValueSync("Meter1", {"power", false}, 5.0), UtilsCpp::TimeoutException);
}

TEST_F(DataValueAccessTest, WriteToAllDevicesCountsTheDevicesWritten) {
    AssertCapture asserts;
    struct Case {
        const char* what;
        si::TagOrVarName key;
        std::function<void()> failure;
        // Counts successful writes, not attempts. With one layer failing, both layers still log a
        // call, yet the result is 2: "Meter1" and "Calc".
        unsigned written;
        std::vector<std::string> layerWrites;
    };
    const auto fails = [] { throw UtilsCpp::TimeoutException("no answer"); };
    const std::vector<Case> cases = {
        // Real devices by name through their layers, then the virtual device.
        {"two real, one virtual",
         {"power", false},
         nullptr,
         3,
         {"setVariableValueSyncNG Meter1 power", "setVariableValueSyncNG Meter2 power"}},
        {"one layer fails",
         {"power", false},
         fails,
         2,
         {"setVariableValueSyncNG Meter1 power", "setVariableValueSyncNG Meter2 power"}},
        // Matched by variable name; "Orphan" has P but no layer, and its virtual twin no tag "P".
        {"by variable name",
         {"P", true},
         nullptr,
         2,
         {"setVariableValueSyncNG Meter1 P", "setVariableValueSyncNG Meter2 P"}},
        {"only the virtual twin", {"twin", false}, nullptr, 1, {}},
        {"nobody", {"nope", false}, nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The logs grow over all cases, so their sizes beforehand mark where this case's calls
        // begin.
        std::vector<std::string> before = rtu->calls();
        std::vector<std::string> beforeTcp = tcp->calls();
        // Assigning the case's null function also removes the failure left by an earlier case.
        tcp->writeFailure = c.failure;
        asserts.clear();
        EXPECT_EQ(data().setVariableValueForAllDevicesSync(c.key, 3.0), c.written);
        // Named copies make begin and end belong to the same vector when the new calls are cut out
        // below.
        const std::vector<std::string> rtuCalls = rtu->calls();
        const std::vector<std::string> tcpCalls = tcp->calls();
        std::vector<std::string> writes(rtuCalls.begin() + before.size(), rtuCalls.end());
        writes.insert(writes.end(), tcpCalls.begin() + beforeTcp.size(), tcpCalls.end());
        EXPECT_EQ(writes, c.layerWrites);
        // A layer's failure doesn't leave the call as an exception: it is reported, and the
        // remaining devices are still written.
        EXPECT_EQ(asserts.contains("no answer"), c.failure != nullptr);
        // Just the key "P" matches the configured "Orphan", which has no layer. "twin" isn't among
        // its tags, so that case goes to the virtual device without a report.
        EXPECT_EQ(asserts.contains("No hal for device Orphan"), std::string(c.what) == "by variable name");
    }
}

} // namespace

} // namespace data_value_access_test
