/*
 * Pins down the arithmetic that sizes, codes and places Modbus variables: how many registers or
 * bits a type takes, which function code serves a table, how much one request may carry, and where
 * a variable lies in a reply. The free functions are checked first, largely through case tables
 * that stream the failing value, then SiVariableHeaderModbusRealOne on definitions built by one
 * helper. Unusable arguments must surface as InvalidArgumentException, while a question that does
 * not fit the variable's own table or address range must give InvalidStateException.
 */
#include "protocols/modbus/RegisterRules.h"
#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace register_rules_test {

namespace {

using namespace Modbus;
using namespace Common;

// Sizes and bit geometry keep their defaults here; a test that depends on them sets them on the
// returned definition before building a header from it.
std::shared_ptr<DefVariable2> variable(RegisterType table, VariableType2 type, int64_t address) {
    auto v = std::make_shared<DefVariable2>();
    v->m_registerType = table;
    v->m_variableType = type;
    v->m_address = address;
    v->m_action = 4;
    return v;
}

TEST(RegisterRules, RegistersOfEachTypeInARegisterTable) {
    const struct {
        VariableType2 type;
        uint16_t registers;
    } cases[] = {
        {VAR2_UINT8, 1},    {VAR2_UINT16, 1}, {VAR2_UINT32, 2}, {VAR2_UINT64, 4},  {VAR2_INT8, 1},
        {VAR2_INT16, 1},    {VAR2_INT32, 2},  {VAR2_INT64, 4},  {VAR2_FLOAT32, 2}, {VAR2_FLOAT64, 4},
        {VAR2_BITFIELD, 1}, {VAR2_IPV4, 2},   {VAR2_IPV6, 8},   {VAR2_EUI48, 4},
    };
    // The byte count and start bit are 0 and the bit count 1 for every row, so the result has to
    // come from the type alone. A U8 still takes a whole register, and an EUI-48 is expected to
    // take 4 registers although its 6 bytes would fit in 3.
    for (const auto& c : cases)
        for (RegisterType table : {REGISTER_TYPE_HOLDING, REGISTER_TYPE_INPUT})
            EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(table, c.type, 0, 0, 1), c.registers) << c.type;
}

TEST(RegisterRules, StringsTakeTheirBytesRoundedUpToRegisters) {
    // An odd length shares its last register with a padding byte: 3 bytes give 2 registers, and
    // 249 and 250 both give 125.
    for (auto [bytes, registers] : {std::pair{1, 1}, {2, 1}, {3, 2}, {249, 125}, {250, 125}})
        EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_HOLDING, VAR2_STRING, bytes, 0, 1),
                  registers)
            << bytes;
    // 251 bytes would need 126 registers, one more than a single read may carry.
    for (int64_t bytes : {0, -1, 251})
        EXPECT_THROW(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_HOLDING, VAR2_STRING, bytes, 0, 1),
                     UtilsCpp::InvalidArgumentException)
            << bytes;
}

TEST(RegisterRules, BitTablesHoldBitFieldsOfOneTo2008Bits) {
    // In a bit table the result counts bits, not registers, so the requested number comes back
    // unchanged.
    EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_COIL, VAR2_BITFIELD, 0, 0, 2008), 2008);
    EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_DISCRETE_INPUT, VAR2_BITFIELD, 0, 0, 1), 1);
    for (int64_t bits : {0, 2009})
        EXPECT_THROW(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_COIL, VAR2_BITFIELD, 0, 0, bits),
                     UtilsCpp::InvalidArgumentException)
            << bits;
    // The bit count of 1 is valid here, so it is the number type that must be refused.
    EXPECT_THROW(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_COIL, VAR2_UINT16, 0, 0, 1),
                 UtilsCpp::InvalidArgumentException);

    tolmtest::AssertCapture asserts; // geometry that can still be sized is only reported
    EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_COIL, VAR2_BITFIELD, 0, 3, 10), 10);
    // Bits 12 to 16 run past the end of a 16-bit register, yet the field is still sized as 1
    // register.
    EXPECT_EQ(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_HOLDING, VAR2_BITFIELD, 0, 12, 5), 1);
    // Counted before the throwing call below, so that only the two sized cases contribute.
    EXPECT_EQ(asserts.count(), 2u);
    EXPECT_THROW(getRequestedNbOfRegistersOrBitsForVariableType(REGISTER_TYPE_HOLDING, VAR2_EOL, 0, 0, 1),
                 UtilsCpp::InvalidArgumentException);
}

TEST(RegisterRules, FunctionCodesOfEachTable) {
    EXPECT_EQ(getReadFunctionCodeForRegisterType(REGISTER_TYPE_COIL), MODBUS_READ_COILS);
    EXPECT_EQ(getReadFunctionCodeForRegisterType(REGISTER_TYPE_DISCRETE_INPUT), MODBUS_READ_DISCRETE_INPUTS);
    EXPECT_EQ(getReadFunctionCodeForRegisterType(REGISTER_TYPE_HOLDING), MODBUS_READ_HOLDING);
    EXPECT_EQ(getReadFunctionCodeForRegisterType(REGISTER_TYPE_INPUT), MODBUS_READ_INPUT_REGISTERS);
    tolmtest::AssertCapture asserts;
    // Casts force in values outside the four tables; reading and writing must both reject them.
    for (int table : {0, 5, -1}) {
        EXPECT_THROW(getReadFunctionCodeForRegisterType(static_cast<RegisterType>(table)),
                     UtilsCpp::InvalidArgumentException)
            << table;
        EXPECT_THROW(getWriteFunctionCodeForRegisterType(static_cast<RegisterType>(table), VAR2_UINT16, false),
                     UtilsCpp::InvalidArgumentException)
            << table;
    }

    const struct {
        RegisterType table;
        VariableType2 type;
        // Turns the single-register write of a one-register value into a multiple-register write.
        // Tables that cannot be written stay MODBUS_UNKNOWN even when it is set; they do not
        // throw, so a caller has to check the code it gets.
        bool force;
        ModbusFunctionCode code;
    } writes[] = {
        {REGISTER_TYPE_COIL, VAR2_BITFIELD, false, MODBUS_WRITE_MULTIPLE_COILS},
        {REGISTER_TYPE_COIL, VAR2_UINT16, true, MODBUS_WRITE_MULTIPLE_COILS},
        {REGISTER_TYPE_HOLDING, VAR2_UINT16, false, MODBUS_WRITE_SINGLE_REGISTER},
        {REGISTER_TYPE_HOLDING, VAR2_UINT16, true, MODBUS_WRITE_MULTIPLE_REGISTERS},
        {REGISTER_TYPE_HOLDING, VAR2_BITFIELD, false, MODBUS_WRITE_SINGLE_REGISTER},
        {REGISTER_TYPE_HOLDING, VAR2_INT8, false, MODBUS_WRITE_SINGLE_REGISTER},
        {REGISTER_TYPE_HOLDING, VAR2_FLOAT32, false, MODBUS_WRITE_MULTIPLE_REGISTERS},
        {REGISTER_TYPE_HOLDING, VAR2_STRING, false, MODBUS_WRITE_MULTIPLE_REGISTERS},
        {REGISTER_TYPE_HOLDING, VAR2_EUI48, false, MODBUS_WRITE_MULTIPLE_REGISTERS},
        {REGISTER_TYPE_INPUT, VAR2_UINT16, false, MODBUS_UNKNOWN},
        {REGISTER_TYPE_DISCRETE_INPUT, VAR2_BITFIELD, true, MODBUS_UNKNOWN},
    };
    for (const auto& w : writes)
        EXPECT_EQ(getWriteFunctionCodeForRegisterType(w.table, w.type, w.force), w.code) << w.table << " " << w.type;
    EXPECT_THROW(getWriteFunctionCodeForRegisterType(REGISTER_TYPE_HOLDING, VAR2_EOL, false),
                 UtilsCpp::InvalidArgumentException);
}

TEST(RegisterRules, MaximaPerFunctionCode) {
    const struct {
        int code;
        // Bits for codes 1, 2, 5 and 15, registers for 3, 4, 6 and 16. Writing allows less than
        // reading: a 250-byte string needs 125 registers, which fits code 3 but not the 123 of
        // code 16.
        uint16_t max;
    } cases[] = {{1, 2008}, {2, 2008}, {3, 125}, {4, 125}, {5, 1}, {6, 1}, {15, 1976}, {16, 123}};
    for (const auto& c : cases)
        EXPECT_EQ(getMaxNbOfRegistersOrBitsForFunctionCode(static_cast<ModbusFunctionCode>(c.code)), c.max) << c.code;
    tolmtest::AssertCapture asserts;
    // 0, 7, 14 and 17 are the direct neighbours of the accepted ranges 1 to 6 and 15 to 16.
    for (int code : {0, 7, 14, 17, 255})
        EXPECT_THROW(getMaxNbOfRegistersOrBitsForFunctionCode(static_cast<ModbusFunctionCode>(code)),
                     UtilsCpp::InvalidArgumentException)
            << code;
}

TEST(RegisterRules, NamesAndBitTables) {
    EXPECT_EQ(Modbus::toString(VAR2_UINT8), "U8");
    EXPECT_EQ(Modbus::toString(VAR2_EUI48), "MAC");
    // Naming accepts VAR2_EOL, whereas sizing and choosing a write code throw on it.
    EXPECT_EQ(Modbus::toString(VAR2_EOL), "");
    EXPECT_TRUE(isRegisterTypeRelativeToBits(REGISTER_TYPE_COIL));
    EXPECT_TRUE(isRegisterTypeRelativeToBits(REGISTER_TYPE_DISCRETE_INPUT));
    EXPECT_FALSE(isRegisterTypeRelativeToBits(REGISTER_TYPE_HOLDING));
    // A false result therefore does not prove that the type is a register table.
    EXPECT_FALSE(isRegisterTypeRelativeToBits(REGISTER_TYPE_NONE));
}

TEST(SiVariableHeaderModbusRealOne, PlacesAVariableInTheReplyOfARequest) {
    const SiVariableHeaderModbusRealOne at103(variable(REGISTER_TYPE_HOLDING, VAR2_UINT16, 103));
    // The offset is in bytes: (103 - 100) registers * 2 = 6.
    EXPECT_EQ(at103.getOffsetInResponseForRegisters(100), 6);
    EXPECT_EQ(at103.getOffsetInResponseForRegisters(103), 0);
    // A request starting after the variable cannot contain it, and the offset would be negative.
    EXPECT_THROW(at103.getOffsetInResponseForRegisters(104), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(at103.getOffsetInResponseForBits(100), UtilsCpp::InvalidStateException);

    auto coilDef = variable(REGISTER_TYPE_COIL, VAR2_BITFIELD, 21);
    const SiVariableHeaderModbusRealOne coil(coilDef);
    // The pair is byte, then bit within it: 21 - 8 = 13 bits in, so byte 13 / 8 = 1 and bit 13 % 8
    // = 5.
    EXPECT_EQ(coil.getOffsetInResponseForBits(8), (std::pair<uint16_t, uint8_t>{1, 5}));
    EXPECT_THROW(coil.getOffsetInResponseForBits(22), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(coil.getOffsetInResponseForRegisters(0), UtilsCpp::InvalidStateException);
    EXPECT_TRUE(coil.isRelativeToBits());
}

TEST(SiVariableHeaderModbusRealOne, LastAddressStaysInsideTheTable) {
    // The last address is inclusive: 65534 + 2 - 1 = 65535, the highest a 16-bit address can
    // express.
    EXPECT_EQ(SiVariableHeaderModbusRealOne(variable(REGISTER_TYPE_HOLDING, VAR2_UINT32, 65534)).getLastAddr(), 65535);
    EXPECT_EQ(SiVariableHeaderModbusRealOne(variable(REGISTER_TYPE_HOLDING, VAR2_IPV6, 10)).getLastAddr(), 17);
    // The second register would fall on 65536, outside the table.
    EXPECT_THROW(SiVariableHeaderModbusRealOne(variable(REGISTER_TYPE_HOLDING, VAR2_UINT32, 65535)).getLastAddr(),
                 UtilsCpp::InvalidStateException);
    auto coils = variable(REGISTER_TYPE_COIL, VAR2_BITFIELD, 100);
    // A coil field's length comes from this count, giving a last address of 100 + 16 - 1 = 115.
    coils->m_numberOfBits = 16;
    EXPECT_EQ(SiVariableHeaderModbusRealOne(coils).getNbOfRegistersOrBitsToRequest(), 16);
    EXPECT_EQ(SiVariableHeaderModbusRealOne(coils).getLastAddr(), 115);
}

} // namespace

} // namespace register_rules_test
