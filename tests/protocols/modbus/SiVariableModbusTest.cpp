/*
 * Feeds hand-written register and coil bytes to the Modbus variable classes and checks what comes
 * back: the value decoded from a reply, the payload made for a write, and the bytes a slave would
 * serve. A compact description becomes a shared definition, which goes both to the grouping
 * function that builds the request and to the factory that builds the value. Reading then needs
 * the reply and that request together, as the request tells where the variable lies in the data.
 * Captures of assertions and log lines are set up ahead of the calls they watch, so their place in
 * a test matters as much as the checks on them.
 */
#include "protocols/modbus/SiVariableModbusFactory.h"

#include "devices/model/NumericEncoding.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableModbusOther.h"
#include "protocols/modbus/SiVariableModbusRegisters.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace si_variable_modbus_test {

namespace {

using namespace Modbus;
using namespace Common;
using Bytes = std::vector<uint8_t>;

// The tables below fill this by position, so the order of the fields is part of every row:
// {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3} means start bit 4 and three bits. A field inserted
// in the middle would shift the meaning of rows that still compile. The type has no default and
// must be given.
struct Def {
    VariableType2 type;
    RegisterType table = REGISTER_TYPE_HOLDING;
    int64_t startBit = 0;
    int64_t numberOfBits = 1;
    // Read cases for wider numbers leave this at 2 and still expect their full width (a plain
    // VAR2_UINT32 row decodes four bytes), so there the type sets the width. For a string it sets
    // how many bytes are read or written.
    int64_t size = 2;
    bool swapBytes = false;
    bool swapWords = false;
    double coeffA = 1;
    double coeffB = 0;
};

// Returns a fresh object at each call, so a test may change the address or the name of one
// variable without touching another. The address is fixed at 10 whatever the table, and a test
// that needs two variables in one request has to move them itself.
std::shared_ptr<DefVariable2> definition(const Def& d) {
    auto v = std::make_shared<DefVariable2>();
    v->m_name = "v";
    v->m_tag = "t";
    v->m_action = 4;
    v->m_address = 10;
    v->m_registerType = d.table;
    v->m_variableType = d.type;
    v->m_startBit = d.startBit;
    v->m_numberOfBits = d.numberOfBits;
    v->m_size = d.size;
    v->m_swapBytes = d.swapBytes;
    v->m_swapWords = d.swapWords;
    v->m_coeffA = d.coeffA;
    v->m_coeffB = d.coeffB;
    return v;
}

// The result is null when the factory has no class for the type, which the last test relies on.
// The header is built on the caller's own definition object, the same one that can be given to the
// grouping.
std::shared_ptr<SiVariableModbus> valueOf(const std::shared_ptr<DefVariable2>& def) {
    return SiVariableModbusFactory::createVariable(std::make_shared<SiVariableHeaderModbus>(def));
}

// The value decoded from a read reply that carries `data` for a request starting at the variable.
std::shared_ptr<SiVariableModbus> decoded(const Def& d, const Bytes& data) {
    // One definition object serves both the request and the value, so the position the request
    // records belongs to the variable being read. With at(0), a grouping that yields no request
    // throws instead of reading past the end of the vector.
    auto def = definition(d);
    const DefRequest request = makeModbusRequestsFromVariablesAsObjects({def}).at(0);
    // Coils are told apart from everything else here, so a variable of the input table is also
    // decoded from a reply with the holding-register function code. The "input register" row below
    // goes through this and still expects its value.
    const auto code = d.table == REGISTER_TYPE_COIL ? MODBUS_READ_COILS : MODBUS_READ_HOLDING;
    auto reply = std::make_shared<ModbusRawFrame>(1, code, data, true, 100);
    auto value = valueOf(def);
    value->readFromRequest(reply, request);
    return value;
}

// A reply that keeps its data in no piece a reader could point at: each read makes it anew.
class CopyingFrame : public ModbusGenericFrame {
public:
    CopyingFrame(ModbusFunctionCode code, Bytes data) : ModbusGenericFrame(1, code, 100), m_data(std::move(data)) {}
    // An empty reply comes out as a null pointer here, while the vector form below gives an empty
    // vector. The row with an empty coil reply builds such a frame, and must end in a null value,
    // not in an exception.
    std::shared_ptr<ByteArray> getFullPayload() override {
        return m_data.empty() ? nullptr
                              : std::make_shared<ByteArray>(m_data.data(), static_cast<unsigned>(m_data.size()));
    }
    std::vector<uint8_t> getFullPayloadAsVector() override { return m_data; }

private:
    Bytes m_data;
};

// The same value decoded from a reply of that kind.
std::shared_ptr<SiVariableModbus> decodedFromCopies(const Def& d, const Bytes& data) {
    // Definition, request and value are built anew instead of being taken from the other helper,
    // so a value decoded earlier cannot hide a difference between the two kinds of frame.
    auto def = definition(d);
    const DefRequest request = makeModbusRequestsFromVariablesAsObjects({def}).at(0);
    const auto code = d.table == REGISTER_TYPE_COIL ? MODBUS_READ_COILS : MODBUS_READ_HOLDING;
    auto value = valueOf(def);
    value->readFromRequest(std::make_shared<CopyingFrame>(code, data), request);
    return value;
}

// A null payload and an empty one both become an empty vector, so a comparison through this helper
// cannot tell them apart.
Bytes bytesOf(const std::shared_ptr<ByteArray>& b) {
    return b ? Bytes(b->getData(), b->getData() + b->getSize()) : Bytes{};
}

// Validity and nullness are separate expectations. A U16 of FF FF was read but stands for no
// measurement, so it is invalid and not null; a reply too short for the variable gives a value
// both invalid and null.
struct DecodeCase {
    const char* what;
    Def def;
    Bytes reply;
    std::string text; // getStringValue
    bool valid;
    bool null;
    // Numbers are expected here in big-endian order with the swaps already undone, and an 8-bit
    // value takes a whole register without sign extension: -16 is 00 F0. A value that was not read
    // gives FF bytes for a number or bit field, eight zero bytes for an EUI-48 and nothing for a
    // string.
    Bytes slave;
};

TEST(SiVariableModbus, DecodesEveryTypeFromTheReplyBytes) {
    tolmtest::AssertCapture asserts; // the short replies report their missing bytes
    const Bytes none;
    // Swapped words turn 00 01 00 02 into 0x00020001, which is 131073; with both swaps 01 00 02 00
    // gives the same number. Start bits count differently by type: for an 8-bit value 0 picks the
    // first byte (0x12 of 12 34) and 8 the second, while for a register bit field bit 0 is the
    // lowest, so bits 4..6 of 0x00F0 are 7. All ones is a missing value for U32 but plain -1 for
    // I32.
    const DecodeCase cases[] = {
        {"U16", {VAR2_UINT16}, {0x12, 0x34}, "4660.000000", true, false, {0x12, 0x34}},
        {"U16 swapBytes",
         {VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, true},
         {0x12, 0x34},
         "13330.000000",
         true,
         false,
         {0x34, 0x12}},
        {"I16 negative", {VAR2_INT16}, {0xFF, 0xFE}, "-2.000000", true, false, {0xFF, 0xFE}},
        {"I16 not implemented", {VAR2_INT16}, {0x80, 0x00}, "NaN", false, false, {0x80, 0x00}},
        {"U16 not implemented", {VAR2_UINT16}, {0xFF, 0xFF}, "NaN", false, false, {0xFF, 0xFF}},
        {"U32", {VAR2_UINT32}, {0x00, 0x01, 0x00, 0x02}, "65538.000000", true, false, {0x00, 0x01, 0x00, 0x02}},
        {"U32 swapWords",
         {VAR2_UINT32, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         {0x00, 0x01, 0x00, 0x02},
         "131073.000000",
         true,
         false,
         {0x00, 0x02, 0x00, 0x01}},
        {"U32 both swaps",
         {VAR2_UINT32, REGISTER_TYPE_HOLDING, 0, 1, 2, true, true},
         {0x01, 0x00, 0x02, 0x00},
         "131073.000000",
         true,
         false,
         {0x00, 0x02, 0x00, 0x01}},
        {"I32 -1", {VAR2_INT32}, {0xFF, 0xFF, 0xFF, 0xFF}, "-1.000000", true, false, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"U32 all ones", {VAR2_UINT32}, {0xFF, 0xFF, 0xFF, 0xFF}, "NaN", false, false, {0xFF, 0xFF, 0xFF, 0xFF}},
        // Beyond 2^53 the double is only the nearest number: the slave serves the device's bits.
        {"U64 high bit",
         {VAR2_UINT64},
         {0x80, 0, 0, 0, 0, 0, 0, 1},
         "9223372036854775808.000000",
         true,
         false,
         {0x80, 0, 0, 0, 0, 0, 0, 1}},
        {"U64 above 2^53",
         {VAR2_UINT64},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         "81985529216486896.000000",
         true,
         false,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"I64 far below -2^53",
         {VAR2_INT64},
         {0x80, 0, 0, 0, 0, 0, 0x30, 0x39},
         "-9223372036854763520.000000",
         true,
         false,
         {0x80, 0, 0, 0, 0, 0, 0x30, 0x39}},
        {"U64 words reversed, above 2^63",
         {VAR2_UINT64, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         {0xFF, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF},
         "17293822569102704640.000000",
         true,
         false,
         {0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9}},
        {"I64 words reversed",
         {VAR2_INT64, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         {0, 5, 0, 0, 0, 0, 0, 0},
         "5.000000",
         true,
         false,
         {0, 0, 0, 0, 0, 0, 0, 5}},
        {"F32", {VAR2_FLOAT32}, {0x41, 0x20, 0x00, 0x00}, "10.000000", true, false, {0x41, 0x20, 0x00, 0x00}},
        {"F32 swapWords",
         {VAR2_FLOAT32, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         {0x00, 0x00, 0x41, 0x20},
         "10.000000",
         true,
         false,
         {0x41, 0x20, 0x00, 0x00}},
        {"F64 -1",
         {VAR2_FLOAT64},
         {0xBF, 0xF0, 0, 0, 0, 0, 0, 0},
         "-1.000000",
         true,
         false,
         {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"U8 start bit 0", {VAR2_UINT8}, {0x12, 0x34}, "18.000000", true, false, {0x00, 0x12}},
        {"U8 start bit 8",
         {VAR2_UINT8, REGISTER_TYPE_HOLDING, 8},
         {0x12, 0x34},
         "52.000000",
         true,
         false,
         {0x00, 0x34}},
        {"I8", {VAR2_INT8}, {0xF0, 0x00}, "-16.000000", true, false, {0x00, 0xF0}},
        {"STRING cut at zero",
         {VAR2_STRING, REGISTER_TYPE_HOLDING, 0, 1, 6},
         {0x41, 0x42, 0x43, 0x00, 0x44, 0x45},
         "ABC",
         true,
         false,
         {0x41, 0x42, 0x43}},
        {"STRING unprintable",
         {VAR2_STRING, REGISTER_TYPE_HOLDING, 0, 1, 2},
         {0x41, 0x07},
         "A_",
         true,
         false,
         {0x41, 0x5F}},
        {"STRING all zero", {VAR2_STRING, REGISTER_TYPE_HOLDING, 0, 1, 4}, {0, 0, 0, 0}, "", false, false, none},
        {"IPv4", {VAR2_IPV4}, {0xC0, 0xA8, 0x01, 0x0A}, "192.168.1.10", true, false, {0xC0, 0xA8, 0x01, 0x0A}},
        {"IPv6",
         {VAR2_IPV6},
         {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         "2001:db8::1",
         true,
         false,
         {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"EUI-48",
         {VAR2_EUI48},
         {0x12, 0x34, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
         "00:11:22:33:44:55",
         true,
         false,
         {0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"register bits 4..6",
         {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3},
         {0x00, 0xF0},
         "7.000000",
         true,
         false,
         {0x00, 0x07}},
        {"register bits 12..15",
         {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 12, 4},
         {0xA0, 0x00},
         "10.000000",
         true,
         false,
         {0x00, 0x0A}},
        {"coil bits", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 3}, {0x05}, "5.000000", true, false, {0x00, 0x05}},
        // Data ending before the variable: no value, no exception.
        {"U32 short reply", {VAR2_UINT32}, {0x00, 0x01}, "NaN", false, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"STRING short reply", {VAR2_STRING, REGISTER_TYPE_HOLDING, 0, 1, 6}, {0x41, 0x42}, "", false, true, none},
        {"EUI-48 short reply", {VAR2_EUI48}, {0x12, 0x34, 0x00, 0x11}, "00:00:00:00:00:00", false, true, Bytes(8, 0)},
        {"register bits short reply",
         {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3},
         {0x00},
         "NaN",
         false,
         true,
         {0xFF, 0xFF}},
        {"coil bits empty reply", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 3}, none, "NaN", false, true, {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = decoded(c.def, c.reply);
        // A fatal check, because the lines below dereference the pointer; a null value must end
        // the test here.
        ASSERT_TRUE(value);
        EXPECT_EQ(value->getStringValue(), c.text);
        EXPECT_EQ(value->isValidValue(), c.valid);
        EXPECT_EQ(value->isNull(), c.null);
        EXPECT_EQ(value->getRawValueAsBinBuffer(), c.slave);
        // The recording lays the slave form in a buffer it keeps: whatever that held before.
        for (Bytes room : {Bytes{}, Bytes{0xAA}, Bytes(20, 0xAA)}) {
            // The loop hands over a copy of an empty, a one-byte and a twenty-byte buffer. The
            // longest slave form in the table has 16 bytes, so the last buffer must shrink, and a
            // leftover 0xAA or a wrong size fails the comparison.
            value->copyRawValueAsBinBuffer(room);
            EXPECT_EQ(room, c.slave) << room.size();
        }
        // A reply read where it lies and one made anew for each reader give the same value.
        auto copied = decodedFromCopies(c.def, c.reply);
        EXPECT_EQ(copied->getStringValue(), c.text);
        EXPECT_EQ(copied->isValidValue(), c.valid);
        EXPECT_EQ(copied->isNull(), c.null);
        EXPECT_EQ(copied->getRawValueAsBinBuffer(), c.slave);
    }
}

// A bit-field variable of a register is read on every poll: it gives its bits, FF FF is the
// register a SunSpec device does not implement, and no assertion fires on the way. A short reply
// is logged, not asserted, and a device that keeps answering short gives one line.
TEST(SiVariableModbus, RegisterBitFieldsReadWithoutAssertions) {
    struct Case {
        const char* what;
        Def def;
        Bytes reply;
        double raw;
        bool valid;
        Bytes slave;
    };
    // Validity is judged on the whole register, not on the field. Bits 4..6 read 7 both from 00 F0
    // and from FF FF, yet the first is valid and the second is not, and its slave form is then FF
    // FF instead of 00 07. In FF F0 the low four bits are 0, a valid value, since the register is
    // not all ones.
    const Case cases[] = {
        {"bits 4..6", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3}, {0x00, 0xF0}, 7, true, {0x00, 0x07}},
        {"bit 15", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 15, 1}, {0x80, 0x00}, 1, true, {0x00, 0x01}},
        {"the whole register", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 0, 16}, {0xFF, 0xFE}, 0xFFFE, true, {0xFF, 0xFE}},
        {"all bits but one field", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 0, 4}, {0xFF, 0xF0}, 0, true, {0x00, 0x00}},
        {"not implemented", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 0, 16}, {0xFF, 0xFF}, 0xFFFF, false, {0xFF, 0xFF}},
        {"a field of a register not implemented",
         {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3},
         {0xFF, 0xFF},
         7,
         false,
         {0xFF, 0xFF}},
        {"input register", {VAR2_BITFIELD, REGISTER_TYPE_INPUT, 8, 8}, {0x12, 0x34}, 0x12, true, {0x00, 0x12}},
    };
    tolmtest::AssertCapture asserts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = decoded(c.def, c.reply);
        ASSERT_TRUE(value);
        EXPECT_FALSE(value->isNull());
        EXPECT_EQ(value->getRawDoubleValue(), c.raw);
        EXPECT_EQ(value->isValidValue(), c.valid);
        EXPECT_EQ(value->getRawValueAsBinBuffer(), c.slave);
    }
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});

    // The log is captured from here on, after the full replies, so the lines counted below come
    // from the short ones.
    tolmtest::LogCapture log(kVariableLogModule);
    // Fifty rounds with two short reads each, one register cut to a single byte and one coil reply
    // without data. These hundred reads may leave one log line between them, so both kinds must
    // share the same limit.
    for (int poll = 0; poll < 50; ++poll) {
        EXPECT_TRUE(decoded({VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3}, {0x00})->isNull());
        EXPECT_TRUE(decoded({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 3}, {})->isNull());
    }
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
    // One line a minute for the whole process: none when another test of the run took it.
    EXPECT_LE(log.lines().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this prefix. When no line was captured the loop checks nothing, as the
    // limit above allows.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.rfind("Modbus reply too short for a variable: ", 0), 0u) << line.text;
}

TEST(SiVariableModbus, ABitFieldPlacedOutsideItsRegisterIsReportedByTheGroupingNotByEachRead) {
    struct Case {
        const char* what;
        Def def;
        Bytes reply;
        double raw;
    };
    // Worked by hand: 0x000D is 1101 in binary and its low three bits are 5; 0xA000 shifted right
    // by 12 leaves the four bits 0xA, although eight were asked for; 0x0B is 1011, taken from the
    // first coil despite the start bit of 3.
    const Case cases[] = {
        // the shift is left out, the field's width kept within the register
        {"start bit past the register", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 20, 3}, {0x00, 0x0D}, 5},
        {"a field running past bit 15", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 12, 8}, {0xA0, 0x00}, 0x0A},
        // a coil field's first coil is its address
        {"coil field with a start bit", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 3, 4}, {0x0B}, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto def = definition(c.def);
        // The capture must be in place before the requests are made, because the misplaced field
        // is reported at that point. This is why the steps are written out here instead of calling
        // the decoding helper, which groups and reads in one go.
        tolmtest::AssertCapture grouping;
        const DefRequest request = makeModbusRequestsFromVariablesAsObjects({def}).at(0);
        EXPECT_GE(grouping.count(), 1u);
        // Drops what the grouping reported, so that the last check of the loop concerns the reads
        // alone. Without this the expected empty list could not hold.
        grouping.clear();
        const auto code = c.def.table == REGISTER_TYPE_COIL ? MODBUS_READ_COILS : MODBUS_READ_HOLDING;
        auto value = valueOf(def);
        // The same value object is read three times against one request, as in repeated polling,
        // to show that a later read is as silent as the first and gives the same number.
        for (int poll = 0; poll < 3; ++poll) {
            value->readFromRequest(std::make_shared<ModbusRawFrame>(1, code, c.reply, true, 100), request);
            EXPECT_TRUE(value->isValidValue());
            EXPECT_EQ(value->getRawDoubleValue(), c.raw);
        }
        EXPECT_EQ(grouping.messages(), std::vector<std::string>{});
    }
}

TEST(SiVariableModbus, ACoilFieldWiderThanAValueHasNoValueWithoutAnAssertion) {
    // A request takes up to 2008 coils, a value 32 of them: a template may ask for more.
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(kVariableLogModule);
    // Eight bytes hold 64 coils, enough for the widths 33, 40 and 64 used below. Those are
    // therefore turned down for their width and not for missing data; the 2008-coil field alone
    // exceeds the reply.
    const Bytes full(8, 0x5A);
    for (const int64_t bits : {33, 40, 64, 2008}) {
        SCOPED_TRACE(bits);
        auto value = decoded({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, bits}, full);
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->isNull());
        EXPECT_FALSE(value->isValidValue());
        EXPECT_EQ(value->getRawValueAsBinBuffer(), (Bytes{0xFF, 0xFF}));
    }
    // The widest field that still has a value. Its four bytes are all 0x5A, so the expected number
    // says nothing about byte order, which the next test covers.
    auto widest = decoded({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 32}, full);
    EXPECT_TRUE(widest->isValidValue());
    EXPECT_EQ(widest->getRawDoubleValue(), 0x5A5A5A5A);
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
    // One line a minute for the whole process: none when another test of the run took it.
    EXPECT_LE(log.lines().size(), 1u);
    // If a line was captured it names 33 bits, the first width tried; the later widths fall under
    // the same limit. Changing the order of the widths above would change this text.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.rfind("Modbus bit field v of 33 bits: a value takes 1 to 32 coils, not read", 0), 0u)
            << line.text;
}

TEST(SiVariableModbus, CoilBitFieldAcrossTwoBytesTakesTheFirstCoilAsBitZero) {
    auto def = definition({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 10});
    def->m_address = 11; // bit 11 of a request at 0: bit 3 of the second byte
    // Eleven coils from address 0 end at coil 10, right before the field at 11, so both variables
    // fit in one request that starts at 0. The field then begins inside a byte of the reply, which
    // a request for it alone would not show.
    auto first = definition({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 11});
    first->m_address = 0;
    first->m_name = "first";
    first->m_index = 1;
    const DefRequest request = makeModbusRequestsFromVariablesAsObjects({first, def}).at(0);
    auto reply = std::make_shared<ModbusRawFrame>(1, MODBUS_READ_COILS, Bytes{0x00, 0b10101000, 0b00010111}, true, 100);
    auto value = valueOf(def);
    value->readFromRequest(reply, request);
    // bits 3..7 of 0xA8 are 10101, bits 0..4 of 0x17 are 10111: 10111'10101
    EXPECT_EQ(value->getRawDoubleValue(), 0b1011110101);
}

// A single-precision reading is the double of the float's own digits (229.1, not the exact
// widening 229.10000610351562), which rounds back to the very float: the slave serves its bits.
TEST(SiVariableModbus, ASingleFloatReadingCarriesTheFloatsOwnDigits) {
    const struct {
        Bytes reply;
        double decimal;
        const char* raw;
    } cases[] = {
        {{0x43, 0x65, 0x19, 0x9A}, 229.1, "229.100000"},
        {{0x42, 0x47, 0xEB, 0x85}, 49.98, "49.980000"},
        {{0x41, 0x20, 0x00, 0x00}, 10.0, "10.000000"},
        {{0xC2, 0xF6, 0xE6, 0x66}, -123.45, "-123.450000"},
        {{0x7F, 0x7F, 0xFF, 0xFF}, 3.4028235e38, "340282349999999991754788743781432688640.000000"},
        {{0x00, 0x00, 0x00, 0x01}, 1e-45, "0.000000"},
        {{0x7F, 0x80, 0x00, 0x00}, HUGE_VAL, "inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decimal);
        auto value = decoded({VAR2_FLOAT32}, c.reply);
        // Comparing the 64-bit patterns asks for the very same double. A comparison with a
        // tolerance would accept a close neighbour, and the point here is that the decimal is met
        // exactly.
        EXPECT_EQ(std::bit_cast<uint64_t>(value->getRawDoubleValue()), std::bit_cast<uint64_t>(c.decimal));
        EXPECT_EQ(value->getRawValue(), c.raw);
        // The bytes come back although the text may have lost the number: 1e-45 prints as
        // 0.000000, yet rounds to the float 00 00 00 01 again.
        EXPECT_EQ(value->getRawValueAsBinBuffer(), c.reply);
    }
    // The slave's register form decodes the same way (a write from the slave, a virtual device).
    const Bytes f = {0x43, 0x65, 0x19, 0x9A};
    EXPECT_EQ(si::getNumericValueFromModbusSlaveBinBuffer(f.data(), 4, VAR2_FLOAT32), 229.1);
}

TEST(SiVariableModbus, ScaleFactorAndCoefficients) {
    // 0x04D2 is 1234, and the coefficient 0.1 makes it 123.4. The coefficient shows in the string
    // value; the scale factor tested next changes the raw value itself.
    auto value = decoded({VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, false, false, 0.1, 0}, {0x04, 0xD2});
    EXPECT_EQ(value->getStringValue(), "123.400000");

    auto scaled = decoded({VAR2_UINT16}, {0x04, 0xD2});
    scaled->setScaleFactorValue(0);
    // A factor of 0 multiplies by 10^0, so the raw text stays an integer without decimals. With -2
    // the same raw value prints with six decimals.
    EXPECT_EQ(scaled->getRawValue(), "1234");
    scaled->setScaleFactorValue(-2);
    EXPECT_EQ(scaled->getRawValue(), "12.340000");
    scaled->setScaleFactorValue(-2); // each call scales again
    // The second call started from 12.34, not from 1234. Scaling is therefore to be applied once
    // per reading, as repeating it moves the decimal point again.
    EXPECT_DOUBLE_EQ(scaled->getRawDoubleValue(), 0.1234);

    // A negative scale factor records the double nearest the decimal value it means: 2301 with
    // -1 is 230.1 itself (multiplied by 0.1 it came out 230.10000000000002), 35 with -2 is 0.35.
    const struct {
        Bytes reply;
        int sf;
        double decimal;
    } decimals[] = {{{0x08, 0xFD}, -1, 230.1},
                    {{0x00, 0x23}, -2, 0.35},
                    {{0x00, 0x09}, -3, 0.009},
                    {{0xFF, 0xF9}, -1, -0.7},
                    {{0x13, 0x88}, 2, 500000}};
    // The remaining rows cover a signed and a positive case: 0xFFF9 is -7 and with -1 gives -0.7,
    // and 0x1388 is 5000, which with 2 gives 500000. The bit patterns are compared because one
    // unit in the last place is just the error looked for.
    for (const auto& d : decimals) {
        auto value = decoded({VAR2_INT16}, d.reply);
        value->setScaleFactorValue(d.sf);
        EXPECT_EQ(std::bit_cast<uint64_t>(value->getRawDoubleValue()), std::bit_cast<uint64_t>(d.decimal)) << d.decimal;
    }

    auto invalid = decoded({VAR2_UINT16}, {0xFF, 0xFF});
    invalid->setScaleFactorValue(-2);
    // A not-implemented reading keeps its raw 65535; scaled by -2 it would be 655.35 and look like
    // a measurement.
    EXPECT_EQ(invalid->getRawDoubleValue(), 65535);

    // A write is the inverse of the read scaling: (50 - 10) / 0.5 / 10^1 = 8.
    auto written = valueOf(definition({VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, false, false, 0.5, 10}));
    // The factor is set on a value that was never read, so it must be kept for writes
    // independently of any reading.
    written->setScaleFactorValue(1);
    EXPECT_EQ(bytesOf(written->getPayloadToWriteValue(50.0)), (Bytes{0x00, 0x08}));
}

// The integer the big-endian bytes of a write carry.
int64_t wholeOf(const Bytes& bytes, bool isSigned) {
    // The bytes are gathered in an unsigned number, where shifting bits out at the top is well
    // defined, and become signed at the end.
    uint64_t v = 0;
    for (uint8_t b : bytes)
        v = v << 8 | b;
    // Extends the sign of a short negative number: FC 18 becomes 0xFC18, and filling the bits
    // above 16 gives -1000. Eight bytes are left out because they already fill the type, and a
    // shift by 64 would be undefined behaviour.
    if (isSigned && !bytes.empty() && bytes.size() < 8 && (bytes[0] & 0x80) != 0)
        v |= ~uint64_t{0} << (8 * bytes.size());
    return static_cast<int64_t>(v);
}

TEST(SiVariableModbus, DecimalWritesLandOnTheStepTheyName) {
    // Every value k / 10^d of a range written through a coefficient or a scale factor of the same
    // step is the register value k: a quotient such as 33.3 / 0.1 = 332.99999999999994 must not
    // lose a step to the truncation.
    struct Scaling {
        const char* what;
        double coeffA;
        int scaleFactor;
        // The combined step, coeffA times 10 to the scale factor, as in 0.1 with -1 giving 0.01.
        // It is written as a literal and not computed, because the choice of decimals below
        // compares it for equality.
        double step;
    };
    const std::vector<Scaling> scalings = {
        {"coeffA 0.1", 0.1, 0, 0.1},     {"coeffA 0.01", 0.01, 0, 0.01},    {"scale factor -1", 1, -1, 0.1},
        {"scale factor -2", 1, -2, 0.01}, {"scale factor -3", 1, -3, 0.001}, {"coeffA 0.1 and -1", 0.1, -1, 0.01},
    };
    const std::vector<std::pair<VariableType2, int64_t>> kinds = {
        {VAR2_UINT16, 2}, {VAR2_INT16, 2}, {VAR2_UINT32, 4}, {VAR2_INT32, 4}, {VAR2_UINT64, 8}, {VAR2_INT64, 8}};
    for (const auto& scaling : scalings) {
        for (const auto& [kind, size] : kinds) {
            auto value = valueOf(definition({kind, REGISTER_TYPE_HOLDING, 0, 1, size, false, false, scaling.coeffA, 0}));
            value->setScaleFactorValue(scaling.scaleFactor);
            const bool isSigned = kind == VAR2_INT16 || kind == VAR2_INT32 || kind == VAR2_INT64;
            // Counts the values that missed their step; it is not a lower bound.
            int low = 0;
            // Signed types are also walked through the negative numbers, where cutting toward zero
            // would err in the other direction, one step too high.
            for (int k = isSigned ? -1000 : 0; k <= 1000; ++k) {
                // The value as a user types it: the decimal text read as a double.
                char text[32];
                // Printing with the decimals of the step rounds away the error of the product k *
                // step, and parsing the text gives the double nearest to the decimal. For k = 333
                // and a step of 0.1 that is the double of 33.3, as typed.
                std::snprintf(text, sizeof text, "%.*f", scaling.step == 0.1 ? 1 : scaling.step == 0.01 ? 2 : 3,
                              k * scaling.step);
                const Bytes bytes = bytesOf(value->getPayloadToWriteValue(std::strtod(text, nullptr)));
                // The counter moves only on a mismatch, since the right side is evaluated after
                // the first test holds. The first three misses are shown in detail and the later
                // ones are still counted.
                if (wholeOf(bytes, isSigned) != k && ++low <= 3)
                    ADD_FAILURE() << scaling.what << ", " << toStringV1(kind) << ": " << text << " written as "
                                  << wholeOf(bytes, isSigned);
            }
            EXPECT_EQ(low, 0) << scaling.what << ", " << toStringV1(kind) << ": values written one step off";
        }
    }

    // A true fraction of a step is still cut toward zero, as before.
    auto power = valueOf(definition({VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, false, false, 0.1, 0}));
    // 230.55 / 0.1 is 2305.5, cut to 2305, which is 0x0901. The tolerance that saves
    // 332.99999999999994 must stay far smaller than half a step, or this would become 2306.
    EXPECT_EQ(bytesOf(power->getPayloadToWriteValue(230.55)), (Bytes{0x09, 0x01}));
    power->setScaleFactorValue(1);
    EXPECT_EQ(bytesOf(power->getPayloadToWriteValue(230.5)), (Bytes{0x00, 0xE6})); // 230.5 raw: 230

    // A bit field written through a coefficient the same way.
    auto field = valueOf(definition({VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 16, 2, false, false, 0.1, 0}));
    EXPECT_EQ(bytesOf(field->getPayloadToWriteValue(33.3)), (Bytes{0x4D, 0x01})); // 333, low byte first
}

// What a write may end in. Each refusal is tied to its own exception type, so callers can tell a
// variable that takes no such write from a number that does not fit and from a definition that
// cannot be inverted.
enum class Outcome { Encoded, NotAuthorized, OutOfRange, NoCoefficient };

struct EncodeCase {
    const char* what;
    Def def;
    double value;
    Outcome outcome;
    // Compared for encoded cases only; the refused rows leave it empty.
    Bytes bytes;
};

TEST(SiVariableModbus, EncodesWritesOrRefusesThemBeforeAnyByte) {
    tolmtest::AssertCapture asserts;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Def both{VAR2_FLOAT64, REGISTER_TYPE_HOLDING, 0, 1, 2, true, true};
    // A fraction is cut toward zero on both sides, so -12.9 becomes -12, FF F4. Range is checked
    // against the target: 8 needs four bits and a 3-bit coil field ends at 7, while 1e39 is a
    // finite double beyond the largest float. For -1 as F64, reversing the words moves BF F0 to
    // the end, and swapping bytes as well makes it F0 BF.
    const EncodeCase cases[] = {
        {"I16 truncates", {VAR2_INT16}, 12.9, Outcome::Encoded, {0x00, 0x0C}},
        {"I16 truncates toward zero", {VAR2_INT16}, -12.9, Outcome::Encoded, {0xFF, 0xF4}},
        {"U16 top", {VAR2_UINT16}, 65535, Outcome::Encoded, {0xFF, 0xFF}},
        {"U16 swapBytes", {VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, true}, 0x1234, Outcome::Encoded, {0x34, 0x12}},
        {"U32 swapWords",
         {VAR2_UINT32, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         65538,
         Outcome::Encoded,
         {0x00, 0x02, 0x00, 0x01}},
        {"I32 bottom", {VAR2_INT32}, -2147483648.0, Outcome::Encoded, {0x80, 0, 0, 0}},
        {"F32", {VAR2_FLOAT32}, 10, Outcome::Encoded, {0x41, 0x20, 0, 0}},
        {"F64", {VAR2_FLOAT64}, -1, Outcome::Encoded, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"F64 swapWords",
         {VAR2_FLOAT64, REGISTER_TYPE_HOLDING, 0, 1, 2, false, true},
         -1,
         Outcome::Encoded,
         {0, 0, 0, 0, 0, 0, 0xBF, 0xF0}},
        {"F64 both swaps", both, -1, Outcome::Encoded, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
        {"coil field", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 3}, 5, Outcome::Encoded, {0x05}},
        {"coil field of 10 bits", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 10}, 0x2F1, Outcome::Encoded, {0xF1, 0x02}},
        {"U8", {VAR2_UINT8}, 1, Outcome::NotAuthorized, {}},
        {"I8", {VAR2_INT8}, -1, Outcome::NotAuthorized, {}},
        {"register field", {VAR2_BITFIELD, REGISTER_TYPE_HOLDING, 4, 3}, 1, Outcome::NotAuthorized, {}},
        {"70000 to U16", {VAR2_UINT16}, 70000, Outcome::OutOfRange, {}},
        {"-1 to U16", {VAR2_UINT16}, -1, Outcome::OutOfRange, {}},
        {"40000 to I16", {VAR2_INT16}, 40000, Outcome::OutOfRange, {}},
        {"-1 to U32", {VAR2_UINT32}, -1, Outcome::OutOfRange, {}},
        {"5000000000 to I32", {VAR2_INT32}, 5000000000.0, Outcome::OutOfRange, {}},
        {"2^64 to U64", {VAR2_UINT64}, 18446744073709551616.0, Outcome::OutOfRange, {}},
        {"NaN to U16", {VAR2_UINT16}, nan, Outcome::OutOfRange, {}},
        {"infinity to F64", {VAR2_FLOAT64}, inf, Outcome::OutOfRange, {}},
        {"1e39 to F32", {VAR2_FLOAT32}, 1e39, Outcome::OutOfRange, {}},
        {"8 into a 3-bit coil field", {VAR2_BITFIELD, REGISTER_TYPE_COIL, 0, 3}, 8, Outcome::OutOfRange, {}},
        {"coeffA 0", {VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, false, false, 0, 0}, 5, Outcome::NoCoefficient, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = std::dynamic_pointer_cast<SiVariableModbusNumeric>(valueOf(definition(c.def)));
        ASSERT_TRUE(value);
        switch (c.outcome) {
        case Outcome::Encoded:
            EXPECT_EQ(bytesOf(value->getPayloadToWriteValue(c.value)), c.bytes);
            break;
        case Outcome::NotAuthorized:
            EXPECT_THROW(value->getPayloadToWriteValue(c.value), UtilsCpp::NotAuthorizedException);
            break;
        case Outcome::OutOfRange:
            EXPECT_THROW(value->getPayloadToWriteValue(c.value), UtilsCpp::InvalidArgumentException);
            break;
        case Outcome::NoCoefficient:
            // The message is checked as well as the type, which needs the exception object. The
            // failure after the call catches a write that returns normally, which would otherwise
            // pass unnoticed.
            try {
                value->getPayloadToWriteValue(c.value);
                ADD_FAILURE() << "encoded";
            } catch (const UtilsCpp::InvalidStateException& e) {
                EXPECT_STREQ(e.GetMessage(), "coeffA is 0");
            }
            break;
        }
    }
}

TEST(SiVariableModbus, SlaveFormOfAValueKeepsItsRangeUnchecked) {
    // The slave serves values already scaled: the form of the raw number, swaps ignored, however
    // large, and never a refusal.
    auto value = std::dynamic_pointer_cast<SiVariableModbusNumeric>(
        valueOf(definition({VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, true})));
    // 70000 is 0x11170, and the low 16 bits, 11 70, are kept. The same number given to the write
    // path is refused as out of range, and there the byte swap of this definition would apply.
    EXPECT_EQ(bytesOf(value->getRawPayload(70000, true)), (Bytes{0x11, 0x70}));
    value->setRawValue(0x1234);
    EXPECT_EQ(value->getRawValueAsBinBuffer(), (Bytes{0x12, 0x34}));
}

TEST(SiVariableModbus, RawWritesTakeBigEndianBytesOfTheTypesSize) {
    auto u16 = valueOf(definition({VAR2_UINT16, REGISTER_TYPE_HOLDING, 0, 1, 2, true}));
    const Bytes two{0x12, 0x34};
    // The caller gives the bytes in big-endian order whatever the device uses; the swap of the
    // definition is applied on the way out.
    EXPECT_EQ(bytesOf(u16->getPayloadToWriteRawValue(two.data(), 2)), (Bytes{0x34, 0x12}));
    const Bytes three{1, 2, 3};
    try {
        (void)u16->getPayloadToWriteRawValue(three.data(), 3);
        ADD_FAILURE() << "3 bytes taken";
    } catch (const si::UnexpectedDataSizeException& e) {
        EXPECT_STREQ(e.GetMessage(), "2 bytes expected but 3 bytes provided");
        EXPECT_EQ(e.GetCode(), 30050);
    }
    auto f32 = valueOf(definition({VAR2_FLOAT32}));
    EXPECT_THROW(f32->getPayloadToWriteRawValue(three.data(), 3), si::UnexpectedDataSizeException);
    const Bytes nanPattern{0x7F, 0xC0, 0, 0};
    // This one has the right size, so it gets past the size check and is refused for its content:
    // 7F C0 00 00 is a NaN as a float.
    EXPECT_THROW(f32->getPayloadToWriteRawValue(nanPattern.data(), 4), UtilsCpp::InvalidArgumentException);
    auto u8 = valueOf(definition({VAR2_UINT8}));
    // Two bytes would fill the register, but 8-bit types take no write in raw form either, as with
    // a number.
    EXPECT_THROW(u8->getPayloadToWriteRawValue(two.data(), 2), UtilsCpp::NotAuthorizedException);

    auto text = valueOf(definition({VAR2_STRING, REGISTER_TYPE_HOLDING, 0, 1, 4}));
    const Bytes five{'a', 'b', 'c', 'd', 'e'};
    // Text is fitted to the size of the variable instead of being refused: five characters are cut
    // to four, and two are padded with zeros so that both registers are written.
    EXPECT_EQ(bytesOf(text->getPayloadToWriteRawValue(five.data(), 5)), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(bytesOf(text->getPayloadToWriteValue(std::string("abcde"))), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(bytesOf(text->getPayloadToWriteValue(std::string("ab"))), (Bytes{'a', 'b', 0, 0}));

    auto mac = valueOf(definition({VAR2_EUI48}));
    const Bytes six(6, 1);
    // Six bytes are the length of the address itself, but the variable spans four registers, so
    // eight are expected. The next test shows the two leading zero bytes that make up the
    // difference.
    EXPECT_THROW(mac->getPayloadToWriteRawValue(six.data(), 6), si::UnexpectedDataSizeException);
}

TEST(SiVariableModbus, AddressesParseTheirTextAndRefuseMalformedOnes) {
    auto mac = valueOf(definition({VAR2_EUI48}));
    EXPECT_EQ(bytesOf(mac->getPayloadToWriteValue(std::string("00:11:22:33:44:55"))),
              (Bytes{0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    try {
        mac->setRawValue(std::string("00-11-22-33-44-55"));
        ADD_FAILURE() << "hyphens taken";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), 30050);
    }
    // A refused text must leave the value as it was, here still unset, and not half filled with
    // the part that parsed.
    EXPECT_TRUE(mac->isNull());

    auto ip = valueOf(definition({VAR2_IPV4}));
    EXPECT_EQ(bytesOf(ip->getPayloadToWriteValue(std::string("192.168.1.10"))), (Bytes{0xC0, 0xA8, 0x01, 0x0A}));
    // An address has no numeric form, so a number is refused as an invalid state, while a
    // malformed text, here with three parts instead of four, is a different error.
    EXPECT_THROW(ip->getPayloadToWriteValue(1.0), UtilsCpp::InvalidStateException);
    EXPECT_THROW(ip->getPayloadToWriteValue(std::string("192.168.1")), UtilsCpp::SystemException);
    ip->setRawValue(std::string("10.0.0.1"));
    EXPECT_EQ(ip->getStringValue(), "10.0.0.1");
    EXPECT_EQ(ip->getRawValueAsBinBuffer(), (Bytes{10, 0, 0, 1}));
}

TEST(SiVariableModbusFactory, ChoosesTheClassOfTheType) {
    EXPECT_TRUE(std::dynamic_pointer_cast<SiVariableModbusInt8>(valueOf(definition({VAR2_UINT8}))));
    EXPECT_TRUE(std::dynamic_pointer_cast<SiVariableModbusInt8>(valueOf(definition({VAR2_INT8}))));
    EXPECT_TRUE(std::dynamic_pointer_cast<SiVariableModbusInt16>(valueOf(definition({VAR2_UINT16}))));
    EXPECT_TRUE(std::dynamic_pointer_cast<SiVariableModbusInt16>(valueOf(definition({VAR2_INT16}))));
    EXPECT_TRUE(std::dynamic_pointer_cast<SiVariableModbusEui48>(valueOf(definition({VAR2_EUI48}))));
    // Walks the numeric codes between the two ends, so it assumes there are no gaps. A type added
    // between them is covered at once and needs a class in the factory, or the fatal check below
    // stops the test.
    for (int code = VAR2_UINT8; code <= VAR2_EUI48; ++code) {
        auto value = valueOf(definition({static_cast<VariableType2>(code)}));
        ASSERT_TRUE(value) << code;
        EXPECT_EQ(value->getType(), code);
    }
    // Capturing starts after the supported types, so it spans just the two calls that cannot yield
    // a variable. Both must return null instead of throwing, which leaves the null check to the
    // caller.
    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(valueOf(definition({VAR2_EOL})));
    EXPECT_FALSE(SiVariableModbusFactory::createVariable(nullptr));
}

} // namespace

} // namespace si_variable_modbus_test
