// Makes the value object of a Modbus variable from its header's type. Stateless; any thread.
#pragma once

#include "protocols/modbus/SiVariableModbus.h"

#include <memory>

namespace Modbus {

class SiVariableModbusFactory {
public:
    // One integer class serves both signednesses of its width. An empty pointer (after an
    // assertion) for a null header or a type code the values do not know.
    static std::shared_ptr<SiVariableModbus>
    createVariable(const std::shared_ptr<SiVariableHeaderModbus>& variableHeaderModbus);
};

} // namespace Modbus
