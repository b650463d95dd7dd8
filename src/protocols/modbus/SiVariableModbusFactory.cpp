#include "protocols/modbus/SiVariableModbusFactory.h"

#include "foundation/base/Assert.h"
#include "protocols/modbus/SiVariableModbusOther.h"
#include "protocols/modbus/SiVariableModbusRegisters.h"

namespace Modbus {

std::shared_ptr<SiVariableModbus>
SiVariableModbusFactory::createVariable(const std::shared_ptr<SiVariableHeaderModbus>& variableHeaderModbus) {
    U_ASSERT(variableHeaderModbus);
    if (!variableHeaderModbus)
        return nullptr;
    auto& h = variableHeaderModbus;
    switch (h->getType()) {
    case Common::VAR2_UINT8:
    case Common::VAR2_INT8:
        return std::make_shared<SiVariableModbusInt8>(h);
    case Common::VAR2_UINT16:
    case Common::VAR2_INT16:
        return std::make_shared<SiVariableModbusInt16>(h);
    case Common::VAR2_UINT32:
    case Common::VAR2_INT32:
        return std::make_shared<SiVariableModbusInt32>(h);
    case Common::VAR2_UINT64:
    case Common::VAR2_INT64:
        return std::make_shared<SiVariableModbusInt64>(h);
    case Common::VAR2_FLOAT32:
        return std::make_shared<SiVariableModbusFloat32>(h);
    case Common::VAR2_FLOAT64:
        return std::make_shared<SiVariableModbusFloat64>(h);
    case Common::VAR2_STRING:
        return std::make_shared<SiVariableModbusString>(h);
    case Common::VAR2_BITFIELD:
        return std::make_shared<SiVariableModbusBitField>(h);
    case Common::VAR2_IPV4:
        return std::make_shared<SiVariableModbusIpV4>(h);
    case Common::VAR2_IPV6:
        return std::make_shared<SiVariableModbusIpV6>(h);
    case Common::VAR2_EUI48:
        return std::make_shared<SiVariableModbusEui48>(h);
    default:
        U_ASSERT_FALSE();
        return nullptr;
    }
}

} // namespace Modbus
