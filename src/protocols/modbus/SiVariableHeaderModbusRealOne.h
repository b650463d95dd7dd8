// The header of one register variable with the arithmetic that places it inside a read request
// and inside the data of the reply: how many registers or bits it occupies, its last address,
// and its byte (and bit) offset in the reply of a request that starts at a given address.
//
// Read-only over a shared definition; used by one thread at a time. The failures carry no
// message: UtilsCpp::InvalidStateException (30020) or UtilsCpp::InvalidArgumentException (30003)
// built with the function, file and line.
#pragma once

#include "devices/model/SiVariableHeaderModbus.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace Modbus {

class SiVariableHeaderModbusRealOne : public SiVariableHeaderModbus {
public:
    explicit SiVariableHeaderModbusRealOne(std::shared_ptr<DefVariable2> defVariable)
        : SiVariableHeaderModbus(std::move(defVariable)) {}
    ~SiVariableHeaderModbusRealOne() override = default;

    // Registers (holding and input) or bits (coils, discrete inputs); throws as
    // getRequestedNbOfRegistersOrBitsForVariableType does.
    uint16_t getNbOfRegistersOrBitsToRequest() const;
    // address + count - 1; InvalidStateException when that is not an address (past 65535, or a
    // count of 0 at address 0).
    uint16_t getLastAddr() const;
    bool isRelativeToBits() const;
    // 2 * (address - first): InvalidStateException for a bit variable, InvalidArgumentException
    // for an address before the request's first.
    uint16_t getOffsetInResponseForRegisters(uint16_t firstAddress) const;
    // The same for a definition (null throws as an empty header does): the decoding of every
    // reply asks, and needs no header made around the definition for it.
    static uint16_t offsetInResponseForRegisters(const DefVariable2* definition, uint16_t firstAddress);
    // (byte index, bit index) of the first bit: InvalidStateException for a register variable,
    // InvalidArgumentException for an address before the request's first.
    std::pair<uint16_t, uint8_t> getOffsetInResponseForBits(uint16_t firstAddress) const;
};

} // namespace Modbus
