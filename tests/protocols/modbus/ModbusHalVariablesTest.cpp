// Variable reads and writes on demand and raw read requests through a serial master, against the
// simulated slave on a pty standing for serial line 1.
#include "hal/DataStoreExceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/ModbusSerialMasterBoard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace modbus_hal_variables_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;
using tolmsim::Fault;

// A 32-bit register pair at the address of the plant's set-point.
const std::string kMeter = R"([
    {"index":0,"registerType":3,"address":256,"size":2,"variableType":2,"name":"energy","tag":"tenergy","action":4}])";

// One variable of each writable kind, and two that cannot be written.
const std::string kWritable = R"([
    {"index":0,"registerType":1,"address":10,"size":1,"variableType":11,"name":"relay","tag":"trelay","action":4},
    {"index":1,"registerType":3,"address":256,"size":1,"variableType":1,"name":"setpoint","tag":"tset","action":4},
    {"index":3,"registerType":3,"address":300,"size":1,"variableType":1,"name":"power","tag":"tpower","action":4,
     "coeffA":0.1},
    {"index":4,"registerType":3,"address":301,"size":1,"variableType":1,"name":"scaled","tag":"tscaled",
     "action":4,"coeffA":0.1,"scaleFactor":"sf"},
    {"index":5,"registerType":3,"address":302,"size":1,"variableType":5,"name":"sf","tag":"tsf","action":4},
    {"index":7,"registerType":4,"address":5,"size":1,"variableType":1,"name":"measure","tag":"tmeasure","action":4}])";

// Fixture for the serial master tests. The board base supplies the simulated slave `sim`, the
// value store and the master. Both installed devices sit at slave address 1 and both define
// holding register 256, one as a 16-bit set-point and the other as the first half of a 32-bit
// value, so a write through one device changes what the other would read.
class SerialVariables : public testing::Test, public tolmtest::ModbusSerialMasterBoard {
protected:
    void SetUp() override {
        plant = device("plant", 1, kWritable);
        meter = device("meter", 1, kMeter);
        other = device("otherline", 1, kWritable, 1);
        // The order matters from here on: `master` is dereferenced right after this call, and the
        // polling switch and the device list are set before startHal() so that the loop finds them
        // in place from its first turn.
        makeMaster();
        // Only the test's own frames reach the slave: the request log then holds them alone.
        master->pendingOnly = true;
        // `other` is left out of the list on purpose. Tests use it to see what the master does
        // with a device of a different line.
        master->apply(daq({plant, meter}));
        master->startHal();
    }

    // The request PDUs the slave received since the mark.
    std::vector<Bytes> sentSince(size_t mark) {
        // One copy is taken and both iterators come from it. Calling pdus() once for the start and
        // once for the end could mix two snapshots while the loop is still running.
        auto all = sim.pdus();
        // The min() keeps the start inside the copy: a mark larger than the log gives an empty
        // result instead of an iterator past the end.
        return {all.begin() + static_cast<long>(std::min(mark, all.size())), all.end()};
    }

    std::shared_ptr<platform::DeviceConfig> plant;
    std::shared_ptr<platform::DeviceConfig> meter;
    std::shared_ptr<platform::DeviceConfig> other;
};

// Parses any JSON text, not just objects: the raw read test also passes an array through it to get
// parameters of the wrong shape.
std::shared_ptr<UtilsCpp::JsonVal> json(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// The message of what `call` throws; empty when it throws nothing.
std::string thrownText(const std::function<void()>& call) {
    // Exceptions that do not derive from std::exception are not caught here and reach the test
    // framework. An exception with an empty message would look the same as no exception, so
    // callers compare against a known piece of text.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Each case notes the length of the request log, writes one value and compares everything logged
// since. The comparison is with a list of exactly one PDU, so an additional read or a repeated
// write fails the case as well as wrong bytes do.
TEST_F(SerialVariables, WritesReachTheSlaveAsTheirFunctionsPayload) {
    struct Case {
        std::string name;
        double value;
        Bytes pdu;
    };
    // The bytes are function code, address, then data, high byte first. For "energy", 100000 is
    // 0x000186A0: function 0x10, address 0x0100, 2 registers, 4 data bytes, 00 01 86 A0. For
    // "power", 230.5 / 0.1 = 2305 = 0x0901 at address 300 = 0x012C.
    const std::vector<Case> cases = {
        // A coil of a template goes out as a multiple-coil write of one bit.
        {"relay", 1, {0x0F, 0x00, 0x0A, 0x00, 0x01, 0x01, 0x01}},
        {"setpoint", 0x1234, {0x06, 0x01, 0x00, 0x12, 0x34}},
        {"energy", 100000, {0x10, 0x01, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x86, 0xA0}},
        // coeffA 0.1: the engineering value is divided once.
        {"power", 230.5, {0x06, 0x01, 0x2C, 0x09, 0x01}},
    };
    for (const auto& c : cases) {
        const size_t mark = sim.pdus().size();
        // "energy" is defined in the meter's template alone; the other names belong to the plant.
        auto target = c.name == "energy" ? meter : plant;
        // The flag beside the text picks the lookup: true searches by variable name, false by tag.
        EXPECT_NO_THROW(master->setVariableValueSyncNG(target, {c.name, true}, c.value)) << c.name;
        EXPECT_EQ(sentSince(mark), (std::vector<Bytes>{c.pdu})) << c.name;
    }
    // Register 256 no longer holds the 0x1234 of the "setpoint" case, because the later "energy"
    // case wrote its high word over it.
    EXPECT_EQ(sim.holding(256), 0x0001);
    EXPECT_EQ(sim.holding(257), 0x86A0);
    EXPECT_EQ(sim.holding(300), 2305);

    // By tag, and raw bytes as they are.
    const uint8_t raw[] = {0xBE, 0xEF};
    // The buffer is written in its own order: 0xBE becomes the high byte of the register and 0xEF
    // the low one.
    master->setVariableValueSyncNG(plant, {"tset", false}, hal::BinBufferAsPair{raw, 2});
    EXPECT_EQ(sim.holding(256), 0xBEEF);

    // The queued form reaches the slave too, later.
    master->setVariableValueAsyncNG(plant, {"setpoint", true}, 77.0);
    // The asynchronous call may return before the frame is on the line, so the register is polled
    // until the value shows up rather than checked at once.
    EXPECT_TRUE(waitFor([&] { return sim.holding(256) == 77; }));
}

// The register value is the engineering value divided by coeffA and then by ten to the power of
// the stored factor. 2305 / 0.1 = 23050; a factor of 1 gives 2305, 0 leaves 23050, and -1 gives
// 230500, which is above 65535.
TEST_F(SerialVariables, ScaleFactorComesFromTheStoreAndIsAppliedOnce) {
    struct Case {
        std::string label;
        std::optional<StoredValue> stored;
        std::string refusal; // empty: written
        uint16_t expected;
    };
    // 2305 with coeffA 0.1 is 23050 before the scale factor.
    const std::vector<Case> cases = {
        {"not set", std::nullopt, "Scale factor not set", 0},
        {"never read", StoredValue{Common::VAR2_INT16, true, 0}, "Scale factor not read yet", 0},
        {"a text", StoredValue{Common::VAR2_STRING, false, 1}, "Scale factor not numeric", 0},
        {"an address", StoredValue{Common::VAR2_IPV4, false, 1}, "Scale factor not numeric", 0},
        {"power 1", StoredValue{Common::VAR2_INT16, false, 1}, "", 2305},
        {"power 0 as bits", StoredValue{Common::VAR2_BITFIELD, false, 0}, "", 23050},
        // 230500 does not fit in 16 bits: refused as any value out of range.
        {"power -1", StoredValue{Common::VAR2_INT16, false, -1}, "[InvalidArgumentException]", 0},
    };
    for (const auto& c : cases) {
        // The factor of the previous case must not survive into the next one; a case without a
        // stored value relies on the store having none.
        store->stored.clear();
        if (c.stored)
            store->setStored("plant", "sf", *c.stored);
        // Clearing the register makes sure that the value checked below was written by this case.
        sim.setHolding(301, 0);
        const size_t mark = sim.pdus().size();
        const std::string thrown = thrownText([&] { master->setVariableValueSyncNG(plant, {"scaled", true}, 2305.0); });
        // A refusal has to come before the exchange, so both the message and the silence on the
        // line are checked.
        if (!c.refusal.empty()) {
            EXPECT_NE(thrown.find(c.refusal), std::string::npos) << c.label << ": " << thrown;
            EXPECT_TRUE(sentSince(mark).empty()) << c.label;
        } else {
            EXPECT_EQ(thrown, "") << c.label;
            EXPECT_EQ(sim.holding(301), c.expected) << c.label;
        }
    }
}

// 33.3 / 0.1 comes out just below 333 in binary floating point, and cutting off the fraction would
// send 332. The expected registers therefore require rounding to the nearest step. With a factor,
// 6.03 / 0.1 / 10^-1 and 0.603 / 0.1 / 10^-2 both have to arrive as 603.
TEST_F(SerialVariables, DecimalWritesReachTheSlaveOnTheStepTheyName) {
    struct Case {
        std::string name;
        std::optional<int> scaleFactor; // stored for "sf"
        double value;
        uint16_t reg;
        uint16_t expected;
    };
    // Each of these lost a step to the truncation of a quotient such as 332.99999999999994.
    const std::vector<Case> cases = {
        {"power", std::nullopt, 33.3, 300, 333},  {"power", std::nullopt, 60.3, 300, 603},
        {"power", std::nullopt, 49.9, 300, 499},  {"power", std::nullopt, 12.6, 300, 126},
        {"scaled", -1, 6.03, 301, 603},           {"scaled", -2, 0.603, 301, 603},
        {"scaled", 1, 6030.0, 301, 6030},
    };
    for (const auto& c : cases) {
        store->stored.clear();
        if (c.scaleFactor)
            store->setStored("plant", "sf", StoredValue{Common::VAR2_INT16, false, static_cast<double>(*c.scaleFactor)});
        // Two successive cases expect 603 in register 301. Without this reset the second would
        // pass on the value left by the first even if nothing had been written.
        sim.setHolding(c.reg, 0);
        EXPECT_NO_THROW(master->setVariableValueSyncNG(plant, {c.name, true}, c.value)) << c.name << " " << c.value;
        EXPECT_EQ(sim.holding(c.reg), c.expected) << c.name << " " << c.value;
    }
}

// Every case must throw the expected type and leave the request log unchanged. The log is checked
// after the catch block, so this also holds for a case that wrongly throws nothing.
TEST_F(SerialVariables, WritesRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string label;
        std::function<void()> call;
        std::function<bool(const std::exception&)> expected;
        std::string message;
    };
    // The argument is a typed null pointer that is never dereferenced; it just carries the
    // exception type into the generic lambda. The returned test uses dynamic_cast, so classes
    // derived from that type are accepted too.
    auto is = [](auto* sample) {
        using T = std::remove_pointer_t<decltype(sample)>;
        return [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
    };
    const std::vector<Case> cases = {
        // No template holds such an address; a definition made elsewhere is refused all the same.
        {"address 70000",
         [&] {
             // The definition is built by hand and given straight to sendWriteFrameSync(), which
             // bypasses the lookup by name. 70000 is above 65535, the highest address a 16-bit
             // field can carry.
             auto far = std::make_shared<DefVariable2>();
             far->m_registerType = REGISTER_TYPE_HOLDING;
             far->m_variableType = Common::VAR2_UINT16;
             far->m_address = 70000;
             far->m_size = 1;
             far->m_name = "far";
             master->sendWriteFrameSync(plant, nullptr, far, 1.0);
         },
         is((UtilsCpp::InvalidArgumentException*)nullptr), ""},
        {"input register",
         [&] {
             // "measure" has register type 4, an input register, for which Modbus has no write
             // function.
             master->setVariableValueSyncNG(plant, {"measure", true}, 1.0);
         },
         is((UtilsCpp::NotAuthorizedException*)nullptr), "No valid write function code"},
        {"text",
         [&] {
             // Text is refused for this numeric variable even when it reads as a number; it is not
             // converted.
             master->setVariableValueSyncNG(plant, {"setpoint", true}, std::string_view("12"));
         },
         is((UtilsCpp::NotImplementedException*)nullptr), ""},
        {"unknown name",
         [&] {
             master->setVariableValueSyncNG(plant, {"nothing", true}, 1.0);
         },
         is((sidata::NoVariableException*)nullptr), "Variable not found in Modbus Hal"},
        {"unknown tag",
         [&] {
             // This goes through the asynchronous call: the lookup fails in the caller's thread,
             // so the exception is seen here and not lost with a queued frame.
             master->setVariableValueAsyncNG(plant, {"tnothing", false}, 1.0);
         },
         is((sidata::NoTagException*)nullptr), "Tag not found in Modbus Hal"},
        {"claimed but not installed",
         [&] {
             // The device is created on the spot and never passed to apply(). Unlike a device of
             // another line, which is passed over quietly, one that belongs to this line but is
             // not in the list is an error.
             master->setVariableValueSyncNG(device("late", 1, kWritable), {"setpoint", true}, 1.0);
         },
         is((sidata::NoDeviceException*)nullptr), "Device not found in Modbus Hal"},
        {"NaN",
         [&] {
             master->setVariableValueSyncNG(plant, {"setpoint", true}, std::nan(""));
         },
         is((UtilsCpp::RuntimeException*)nullptr), ""},
        {"beyond 16 bits",
         [&] {
             master->setVariableValueSyncNG(plant, {"setpoint", true}, 70000.0);
         },
         is((UtilsCpp::InvalidArgumentException*)nullptr), ""},
    };
    for (const auto& c : cases) {
        const size_t mark = sim.pdus().size();
        try {
            c.call();
            ADD_FAILURE() << c.label << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.expected(e)) << c.label << ": " << e.what();
            if (!c.message.empty()) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
            }
        }
        EXPECT_TRUE(sentSince(mark).empty()) << c.label;
    }

    // A device of another line is not this layer's business: nothing is sent, nothing thrown.
    const size_t mark = sim.pdus().size();
    // Nothing thrown is part of the contract here: a caller may offer the same write to several
    // layers, and a layer that does not own the device must not make it fail.
    EXPECT_NO_THROW(master->setVariableValueSyncNG(other, {"setpoint", true}, 5.0));
    EXPECT_TRUE(sentSince(mark).empty());
}

// Here the request does go out and the exchange fails. A synchronous write has to turn the state
// of its frame back into an exception type, so that the caller can tell an exception reply, a
// time-out and a bad checksum apart.
TEST_F(SerialVariables, FailedExchangesOfAWriteAreThrownAsTheirState) {
    struct Case {
        Fault fault;
        std::function<bool(const std::exception&)> expected;
    };
    const std::vector<Case> cases = {
        {{Fault::Exception, 2},
         [](const std::exception& e) { return dynamic_cast<const ErrorResponseException*>(&e) != nullptr; }},
        {{Fault::Silence, 0},
         [](const std::exception& e) { return dynamic_cast<const UtilsCpp::TimeoutException*>(&e) != nullptr; }},
        {{Fault::BadCrc, 0},
         [](const std::exception& e) { return dynamic_cast<const InvalidCrcException*>(&e) != nullptr; }},
        // Another slave's frame is not the reply: it is passed over, and the reply never comes.
        {{Fault::WrongSlave, 2},
         [](const std::exception& e) { return dynamic_cast<const UtilsCpp::TimeoutException*>(&e) != nullptr; }},
    };
    for (const auto& c : cases) {
        // One scripted fault is set for the one write that follows; the closing write of this
        // test, with no script, has to succeed.
        sim.script({c.fault});
        try {
            master->setVariableValueSyncNG(plant, {"setpoint", true}, 9.0);
            ADD_FAILURE() << "fault " << c.fault.kind << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.expected(e)) << "fault " << c.fault.kind << ": " << e.what();
        }
    }
    // The line still serves afterwards.
    EXPECT_NO_THROW(master->setVariableValueSyncNG(plant, {"setpoint", true}, 10.0));
    // 10 differs from the 9 used in the failing writes, so the register proves that this last
    // write arrived.
    EXPECT_EQ(sim.holding(256), 10);
}

// The two registers are joined high word first: 0x0001 * 65536 + 0x86A0 (34464) = 100000. The read
// is asked for by tag, and the variable that comes back carries its name.
TEST_F(SerialVariables, ReadOfOneVariableReadsItsWholeRequest) {
    sim.setHolding(256, 0x0001);
    sim.setHolding(257, 0x86A0);
    const size_t mark = sim.pdus().size();
    auto value = master->getVariableValueSync(meter, "tenergy");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->getName(), "energy");
    EXPECT_DOUBLE_EQ(value->getDoubleValue(), 100000);
    // The size is asserted first because the next line indexes the first PDU; its first byte is
    // the function code, 0x03 for reading holding registers.
    ASSERT_EQ(sentSince(mark).size(), 1u);
    EXPECT_EQ(sentSince(mark)[0][0], 0x03);

    struct Case {
        std::string label;
        std::function<void()> call;
        std::string message;
    };
    // Unlike a write, a failed read does not surface as a time-out or exception-reply type: the
    // silent slave and the exception reply both end in the same message about the missing
    // variable.
    const std::vector<Case> cases = {
        {"unknown tag", [&] { master->getVariableValueSync(meter, "nothing"); }, "No modbus variable for tag"},
        {"a name is no tag", [&] { master->getVariableValueSync(meter, "energy"); }, "No modbus variable for tag"},
        {"other line", [&] { master->getVariableValueSync(other, "tenergy"); }, "No such a device in this hal"},
        {"silent slave",
         [&] {
             // The fault is scripted inside the call, so it is set just before the read it is
             // meant for and does not disturb the cases before it.
             sim.script({{Fault::Silence, 0}});
             master->getVariableValueSync(meter, "tenergy");
         },
         "Variable not found in response"},
        {"exception reply",
         [&] {
             sim.script({{Fault::Exception, 2}});
             master->getVariableValueSync(meter, "tenergy");
         },
         "Variable not found in response"},
    };
    for (const auto& c : cases) {
        const std::string thrown = thrownText(c.call);
        // No message in the table is empty, so a call that throws nothing gives an empty text and
        // fails here as well.
        EXPECT_NE(thrown.find(c.message), std::string::npos) << c.label << ": " << thrown;
    }
}

// A SunSpec-like block: a power and its scale factor in one request, and a power whose scale
// factor lies in another request far away.
const std::string kScaled = R"([
    {"index":0,"registerType":3,"address":400,"size":1,"variableType":5,"name":"W","tag":"tw","action":4,
     "scaleFactor":"W_SF"},
    {"index":1,"registerType":3,"address":401,"size":1,"variableType":5,"name":"W_SF","tag":"twsf","action":4},
    {"index":2,"registerType":3,"address":1000,"size":1,"variableType":5,"name":"VA","tag":"tva","action":4,
     "scaleFactor":"W_SF"}])";

// The raw value is 12345 in both power registers, so the result shows which factor was used. As
// signed 16-bit numbers, 0xFFFF is -1 and gives 1234.5, and 0xFFFE is -2 and gives 123.45. 0x8000
// is the SunSpec mark for a factor that is not implemented, and the variable must then have no
// value.
TEST_F(SerialVariables, OnDemandReadsCarryTheirScaleFactor) {
    auto inverter = device("inverter", 1, kScaled);
    // The new list replaces the former one while the loop is running, so the first two devices are
    // named again to keep them.
    master->apply(daq({plant, meter, inverter}));
    struct Case {
        std::string label;
        std::string tag;
        uint16_t factorRegister; // W_SF in the reply
        std::optional<StoredValue> stored;
        std::string refusal; // empty: read
        double expected;     // NaN: read as no value
    };
    const double kNoValue = std::nan("");
    const std::vector<Case> cases = {
        {"factor in the reply", "tw", 0xFFFF, std::nullopt, "", 1234.5},
        {"factor in the reply beats the store", "tw", 0xFFFE, StoredValue{Common::VAR2_INT16, false, 3}, "", 123.45},
        {"factor not implemented", "tw", 0x8000, std::nullopt, "", kNoValue},
        {"factor from the store", "tva", 0, StoredValue{Common::VAR2_INT16, false, -1}, "", 1234.5},
        {"factor stored as its device marked it not valid", "tva", 0, StoredValue{Common::VAR2_INT16, false, kNoValue},
         "", kNoValue},
        {"factor never read", "tva", 0, StoredValue{Common::VAR2_INT16, true, 0}, "Scale factor not read yet", 0},
        {"factor unknown", "tva", 0, std::nullopt, "Scale factor not set", 0},
    };
    sim.setHolding(400, 12345);
    sim.setHolding(1000, 12345);
    for (const auto& c : cases) {
        store->stored.clear();
        if (c.stored)
            store->setStored("inverter", "W_SF", *c.stored);
        sim.setHolding(401, c.factorRegister);
        // Declared inside the loop so that a read that throws leaves a null pointer, not the
        // variable of the previous case.
        std::shared_ptr<si::SiVariable> value;
        const std::string thrown = thrownText([&] { value = master->getVariableValueSync(inverter, c.tag); });
        if (!c.refusal.empty()) {
            EXPECT_NE(thrown.find(c.refusal), std::string::npos) << c.label << ": " << thrown;
            // After a refusal there is no variable to look at, so the value checks are skipped.
            continue;
        }
        ASSERT_EQ(thrown, "") << c.label;
        ASSERT_TRUE(value) << c.label;
        // NaN compares unequal even to itself, so the "no value" cases need isnan() and their own
        // branch.
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(value->isValidValue()) << c.label;
            // Neither the unscaled number nor one scaled by the factor's pattern.
            EXPECT_TRUE(std::isnan(value->getDoubleValue())) << c.label << ": " << value->getDoubleValue();
        } else {
            EXPECT_TRUE(value->isValidValue()) << c.label;
            EXPECT_NEAR(value->getDoubleValue(), c.expected, 1e-9) << c.label;
        }
    }
}

// Goes through the parameter limits with values at or just past the edge: 2000 coils are accepted
// and 2001 refused, 126 registers are one too many, and slave 0 and 248 lie on either side of the
// valid 1 to 247. A refused parameter is named in the answer along with its value.
TEST_F(SerialVariables, RawReadRequests) {
    sim.setHolding(0, 1);
    // 258 is 0x0102, so reading registers 0 and 1 gives the hex text "00010102", four digits per
    // register.
    sim.setHolding(1, 258);
    sim.setCoil(3, true);
    struct Case {
        std::string params; // empty: null parameters
        std::string answer;
        std::string result; // expected "result" when the answer is empty
    };
    const std::vector<Case> cases = {
        {"", "No parameters given", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":500})", "", "00010102"},
        // "bus" chose the layer already; this one does not look at it.
        {R"({"bus":2,"slave":1,"readFunctionCode":3,"startRegister":1,"size":1,"timeout":500})", "", "0102"},
        {R"({"bus":0,"slave":1,"readFunctionCode":1,"startRegister":0,"size":2000,"timeout":500})", "", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":0,"startRegister":0,"size":2,"timeout":500})",
         "Invalid value for readFunctionCode (0).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":6,"startRegister":0,"size":2,"timeout":500})",
         "Invalid value for readFunctionCode (6).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":0,"size":0,"timeout":500})",
         "Invalid value for size (0).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":4,"startRegister":0,"size":126,"timeout":500})",
         "Invalid value for size (126).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":2,"startRegister":0,"size":2001,"timeout":500})",
         "Invalid value for size (2001).", ""},
        {R"({"bus":0,"slave":0,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":500})",
         "Invalid value for slave (0).", ""},
        {R"({"bus":0,"slave":248,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":500})",
         "Invalid value for slave (248).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":65536,"size":2,"timeout":500})",
         "Invalid value for startRegister (65536).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":0})",
         "Invalid value for timeout (0).", ""},
        {R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":9001})",
         "Invalid value for timeout (9001).", ""},
        // Nobody answers slave 2 on this line.
        {R"({"bus":0,"slave":2,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":100})", "Timeout", ""},
    };
    for (const auto& c : cases) {
        auto params = c.params.empty() ? nullptr : json(c.params);
        auto result = json("{}");
        const size_t mark = sim.pdus().size();
        // Errors come back as the returned text, not as exceptions; an empty text means success,
        // and the data is then in `result`.
        EXPECT_EQ(master->executeReadRequest(params, result, 0), c.answer) << c.params;
        // The 2000-coil case has no expected data: it just shows that the largest size is
        // accepted.
        if (c.answer.empty() && !c.result.empty()) {
            EXPECT_EQ(result->toJson(), R"({"result":")" + c.result + R"("})") << c.params;
        }
        // rfind() with position 0 tests for a prefix. The time-out case is kept out of this check
        // because its request is really sent and simply gets no answer.
        if (c.answer.rfind("Invalid", 0) == 0 || c.params.empty()) {
            EXPECT_TRUE(sentSince(mark).empty()) << c.params;
        }
    }

    // Keys missing or of the wrong kind answer with what reading found, and send nothing.
    for (const std::string& bad :
         {std::string(R"({"slave":"one","readFunctionCode":3,"size":2,"timeout":500})"), std::string(R"([1,2])")}) {
        const size_t mark = sim.pdus().size();
        // The exact wording is left open here; what counts is that some error text is returned and
        // that it does not pass for a success.
        EXPECT_FALSE(master->executeReadRequest(json(bad), json("{}"), 0).empty()) << bad;
        EXPECT_TRUE(sentSince(mark).empty()) << bad;
    }
}

TEST_F(SerialVariables, AddressedReadsAndConnectionKeeping) {
    auto request = std::make_shared<DefRequest>();
    EXPECT_THROW(master->sendReadFrame("127.0.0.1", 502, 1, 100, request, false), UtilsCpp::InvalidArgumentException);
    // Names are matched in full: "plan" is a prefix of an installed name and still finds nothing.
    EXPECT_EQ(master->getSiDeviceModbusByName("plant")->getName(), "plant");
    EXPECT_FALSE(master->getSiDeviceModbusByName("plan"));
    EXPECT_FALSE(master->keepOpenConnection("", 502, 1));
    EXPECT_TRUE(master->keepOpenConnection("127.0.0.9", 502, 1));
}

} // namespace

} // namespace modbus_hal_variables_test
