// A write request: one variable's encoded value, sent to one device with a write function code
// (5, 6, 15 or 16). The value itself is encoded by the variable's value class; this frame lays the
// address, counts and bytes out as each write function code wants them.
//
// Shared and handed over as every frame is (see ModbusFrame.h): the building thread sets the
// address, bit count and payload before the frame is queued.
#pragma once

#include "devices/model/DefVariable2.h"
#include "hal/Hal.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {

// True for a write code (5, 6, 15, 16); otherwise throws UtilsCpp::InvalidArgumentException "No
// valid write function code for this request".
bool checkFunctionCode(ModbusFunctionCode code);

class ModbusWriteFrame : public ModbusGenericFrame {
public:
    // Modbus TCP form; throws as checkFunctionCode and as the base constructor.
    ModbusWriteFrame(Common::InterfaceType iface, const std::string& ipAddress, int port, int slaveAddr,
                     ModbusFunctionCode code, int timeout);
    // Serial form; throws as checkFunctionCode and as the base constructor.
    ModbusWriteFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int timeout);

    // Sets the address and a copy of the bytes; null or empty data is asserted and changes nothing.
    void setPayload(uint16_t address, const uint8_t* data, unsigned size);
    // The value object that encodes the variable's values; sets the address and, for coils, the
    // bit count. Throws UtilsCpp::InvalidArgumentException (empty message) for an address outside
    // 16 bits. Null (asserted) for a null variable or a type without a value class.
    std::shared_ptr<SiVariableModbus> prepareSetToWriteVariableValue(std::shared_ptr<DefVariable2> variable);
    // Address, bit count and payload for writing `value` into `variable`; the value class's
    // refusals (NaN, out of range, coeffA 0, wrong size) come through unchanged.
    void setToWriteVariableValue(std::shared_ptr<DefVariable2> variable, const hal::WriteValue& value,
                                 int scaleFactor = 0);

    // Null (asserted) when the payload cannot be laid out: a function code that is no write, or a
    // coil write without a bit count.
    std::shared_ptr<ByteArray> getFullPayload() override;
    // The same bytes; empty when there are none.
    std::vector<uint8_t> getFullPayloadAsVector() override;

    uint16_t m_address = 0xFFFF;
    int m_nbOfBits = 0;
    std::shared_ptr<ByteArray> m_payload;
};

} // namespace Modbus
