#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"

#include "devices/model/DefVariable2.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/RegisterRules.h"

#define U_MODBUS_IS_REG_OR_BIT_ADDRESS_VALID(a) ((a) >= 0 && (a) <= UINT16_MAX)

namespace Modbus {

uint16_t SiVariableHeaderModbusRealOne::getNbOfRegistersOrBitsToRequest() const {
    U_ASSERT(m_defVariable2);
    if (!m_defVariable2)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    const DefVariable2& v = *m_defVariable2;
    return getRequestedNbOfRegistersOrBitsForVariableType(v.m_registerType, v.m_variableType, v.m_size, v.m_startBit,
                                                          v.m_numberOfBits);
}

uint16_t SiVariableHeaderModbusRealOne::getLastAddr() const {
    U_ASSERT(m_defVariable2);
    if (!m_defVariable2)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    U_ASSERT(U_MODBUS_IS_REG_OR_BIT_ADDRESS_VALID(m_defVariable2->m_address));
    const int64_t count = getNbOfRegistersOrBitsToRequest();
    const int64_t last = m_defVariable2->m_address + count - 1;
    if (last < 0 || last > UINT16_MAX)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    return static_cast<uint16_t>(last);
}

bool SiVariableHeaderModbusRealOne::isRelativeToBits() const {
    return m_defVariable2 && isRegisterTypeRelativeToBits(m_defVariable2->m_registerType);
}

uint16_t SiVariableHeaderModbusRealOne::getOffsetInResponseForRegisters(uint16_t firstAddress) const {
    return offsetInResponseForRegisters(m_defVariable2.get(), firstAddress);
}

uint16_t SiVariableHeaderModbusRealOne::offsetInResponseForRegisters(const DefVariable2* definition,
                                                                     uint16_t firstAddress) {
    if (definition == nullptr || isRegisterTypeRelativeToBits(definition->m_registerType))
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    const int64_t address = definition->m_address;
    U_ASSERT(U_MODBUS_IS_REG_OR_BIT_ADDRESS_VALID(address));
    if (address < static_cast<int64_t>(firstAddress))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    return static_cast<uint16_t>(2 * (address - firstAddress)); // registers are two bytes each
}

std::pair<uint16_t, uint8_t> SiVariableHeaderModbusRealOne::getOffsetInResponseForBits(uint16_t firstAddress) const {
    if (!m_defVariable2 || !isRelativeToBits())
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    const int64_t address = m_defVariable2->m_address;
    U_ASSERT(U_MODBUS_IS_REG_OR_BIT_ADDRESS_VALID(address));
    if (address < static_cast<int64_t>(firstAddress))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    const int64_t d = address - firstAddress; // a bit reply packs eight bits to a byte, first bit lowest
    return {static_cast<uint16_t>(d / 8), static_cast<uint8_t>(d % 8)};
}

} // namespace Modbus
