#include "protocols/modbus/RegisterRules.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

namespace Modbus {

namespace {

using Common::VariableType2;

[[noreturn]] void invalid(const char* function) {
    throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, __LINE__));
}

uint16_t bitsOf(VariableType2 variableType, int64_t startBit, int64_t numberOfBits) {
    if (variableType > Common::VAR2_EUI48 || variableType < Common::VAR2_UINT8) {
        U_ASSERT_FALSE();
        invalid(__func__);
    }
    if (variableType != Common::VAR2_BITFIELD)
        invalid(__func__); // a bit table holds bit fields only
    const int64_t varStartBit = startBit;
    U_ASSERT(varStartBit == 0);
    if (numberOfBits < 1 || numberOfBits > kMaxReadBits)
        invalid(__func__);
    return static_cast<uint16_t>(numberOfBits);
}

uint16_t registersOf(VariableType2 variableType, int64_t size, int64_t startBit, int64_t numberOfBits) {
    switch (variableType) {
    case Common::VAR2_UINT8:
    case Common::VAR2_UINT16:
    case Common::VAR2_INT8:
    case Common::VAR2_INT16:
        return 1;
    case Common::VAR2_UINT32:
    case Common::VAR2_INT32:
    case Common::VAR2_FLOAT32:
    case Common::VAR2_IPV4:
        return 2;
    case Common::VAR2_UINT64:
    case Common::VAR2_INT64:
    case Common::VAR2_FLOAT64:
    case Common::VAR2_EUI48: // 6 bytes kept in 8, as the devices lay a MAC address out
        return 4;
    case Common::VAR2_IPV6:
        return 8;
    case Common::VAR2_STRING:
        if (size < 1 || size > kMaxStringBytes)
            invalid(__func__);
        return static_cast<uint16_t>((size + 1) / 2);
    case Common::VAR2_BITFIELD: {
        const int64_t varStartBit = startBit;
        const int64_t varNbOfBits = numberOfBits;
        U_ASSERT(varStartBit >= 0 && varStartBit <= 15);
        U_ASSERT(varNbOfBits >= 1 && varStartBit + varNbOfBits <= 16);
        return 1;
    }
    default:
        U_ASSERT_FALSE();
        invalid(__func__);
    }
}

} // namespace

std::string toString(Common::VariableType2 type) {
    return Common::toStringV1(type); // the one table of V1 names, shared with the V1 line reader
}

ModbusFunctionCode getReadFunctionCodeForRegisterType(RegisterType type) {
    switch (type) {
    case REGISTER_TYPE_COIL:
        return MODBUS_READ_COILS;
    case REGISTER_TYPE_DISCRETE_INPUT:
        return MODBUS_READ_DISCRETE_INPUTS;
    case REGISTER_TYPE_HOLDING:
        return MODBUS_READ_HOLDING;
    case REGISTER_TYPE_INPUT:
        return MODBUS_READ_INPUT_REGISTERS;
    default:
        U_ASSERT_FALSE();
        invalid(__func__);
    }
}

ModbusFunctionCode getWriteFunctionCodeForRegisterType(RegisterType type, Common::VariableType2 variableType,
                                                       bool forceMultiple) {
    switch (type) {
    case REGISTER_TYPE_COIL:
        return MODBUS_WRITE_MULTIPLE_COILS;
    case REGISTER_TYPE_DISCRETE_INPUT:
    case REGISTER_TYPE_INPUT:
        return MODBUS_UNKNOWN;
    case REGISTER_TYPE_HOLDING:
        break;
    default:
        U_ASSERT_FALSE();
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    }
    switch (variableType) {
    case Common::VAR2_UINT8:
    case Common::VAR2_UINT16:
    case Common::VAR2_INT8:
    case Common::VAR2_INT16:
    case Common::VAR2_BITFIELD:
        return forceMultiple ? MODBUS_WRITE_MULTIPLE_REGISTERS : MODBUS_WRITE_SINGLE_REGISTER;
    default:
        if (variableType >= Common::VAR2_UINT8 && variableType <= Common::VAR2_EUI48)
            return MODBUS_WRITE_MULTIPLE_REGISTERS;
        U_ASSERT_FALSE();
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    }
}

bool isRegisterTypeRelativeToBits(RegisterType type) {
    return type == REGISTER_TYPE_COIL || type == REGISTER_TYPE_DISCRETE_INPUT;
}

uint16_t getRequestedNbOfRegistersOrBitsForVariableType(RegisterType type, Common::VariableType2 variableType,
                                                        int64_t size, int64_t startBit, int64_t numberOfBits) {
    if (isRegisterTypeRelativeToBits(type))
        return bitsOf(variableType, startBit, numberOfBits);
    return registersOf(variableType, size, startBit, numberOfBits);
}

uint16_t getMaxNbOfRegistersOrBitsForFunctionCode(ModbusFunctionCode code) {
    switch (code) {
    case MODBUS_READ_COILS:
    case MODBUS_READ_DISCRETE_INPUTS:
        return kMaxReadBits;
    case MODBUS_READ_HOLDING:
    case MODBUS_READ_INPUT_REGISTERS:
        return kMaxReadRegisters;
    case MODBUS_WRITE_SINGLE_COIL:
    case MODBUS_WRITE_SINGLE_REGISTER:
        return 1;
    case MODBUS_WRITE_MULTIPLE_COILS:
        return kMaxWriteBits;
    case MODBUS_WRITE_MULTIPLE_REGISTERS:
        return kMaxWriteRegisters;
    default:
        U_ASSERT_FALSE();
        invalid(__func__);
    }
}

} // namespace Modbus
