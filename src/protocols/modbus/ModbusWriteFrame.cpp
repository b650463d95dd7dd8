#include "protocols/modbus/ModbusWriteFrame.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"
#include "protocols/modbus/SiVariableModbusFactory.h"

#include <algorithm>

namespace Modbus {

namespace {

constexpr const char* kNoWriteCode = "No valid write function code for this request";

void pushBigEndian16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

} // namespace

bool checkFunctionCode(ModbusFunctionCode code) {
    if (!IsFunctionCodeForWriting(code))
        throw UtilsCpp::InvalidArgumentException(kNoWriteCode);
    return true;
}

ModbusWriteFrame::ModbusWriteFrame(Common::InterfaceType iface, const std::string& ipAddress, int port, int slaveAddr,
                                   ModbusFunctionCode code, int timeout)
    : ModbusGenericFrame(iface, ipAddress, port, slaveAddr, code, timeout, false) {
    (void)checkFunctionCode(code); // throws for a read code; true otherwise
}

ModbusWriteFrame::ModbusWriteFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int timeout)
    : ModbusGenericFrame(iface, slaveAddr, code, timeout) {
    (void)checkFunctionCode(code); // throws for a read code; true otherwise
}

void ModbusWriteFrame::setPayload(uint16_t address, const uint8_t* data, unsigned size) {
    U_ASSERT(data != nullptr && size > 0);
    if (data == nullptr || size == 0)
        return;
    m_address = address;
    m_payload = std::make_shared<ByteArray>(data, size);
}

std::shared_ptr<SiVariableModbus>
ModbusWriteFrame::prepareSetToWriteVariableValue(std::shared_ptr<DefVariable2> variable) {
    U_ASSERT(variable);
    if (!variable)
        return nullptr;
    auto header = std::make_shared<SiVariableHeaderModbusRealOne>(variable);
    auto value = SiVariableModbusFactory::createVariable(header);
    if (variable->m_address < 0 || variable->m_address > UINT16_MAX)
        throw UtilsCpp::InvalidArgumentException("");
    m_address = static_cast<uint16_t>(variable->m_address);
    if (header->isRelativeToBits()) {
        m_nbOfBits = header->getNumberOfBits();
        U_ASSERT(m_nbOfBits > 0);
    }
    return value;
}

void ModbusWriteFrame::setToWriteVariableValue(std::shared_ptr<DefVariable2> variable, const hal::WriteValue& value,
                                               int scaleFactor) {
    auto variableModbus = prepareSetToWriteVariableValue(std::move(variable));
    U_ASSERT(variableModbus);
    if (!variableModbus)
        return;
    // The value is fresh, so this only sets the power its write divides by.
    if (scaleFactor != 0)
        variableModbus->setScaleFactorValue(scaleFactor);
    if (const double* number = std::get_if<double>(&value))
        m_payload = variableModbus->getPayloadToWriteValue(*number);
    else if (const std::string_view* text = std::get_if<std::string_view>(&value))
        m_payload = variableModbus->getPayloadToWriteValue(std::string(*text));
    else {
        const auto& raw = std::get<hal::BinBufferAsPair>(value);
        m_payload = variableModbus->getPayloadToWriteRawValue(raw.first, raw.second);
    }
}

std::vector<uint8_t> ModbusWriteFrame::getFullPayloadAsVector() {
    const uint8_t* data = m_payload ? m_payload->getData() : nullptr;
    const unsigned n = m_payload ? m_payload->getSize() : 0;
    std::vector<uint8_t> out;
    pushBigEndian16(out, m_address);
    switch (m_functionCode) {
    case MODBUS_WRITE_SINGLE_COIL: {
        const bool on = std::any_of(data, data + n, [](uint8_t b) { return b != 0; });
        out.push_back(on ? 0xFF : 0x00);
        out.push_back(0x00);
        return out;
    }
    case MODBUS_WRITE_SINGLE_REGISTER:
        out.insert(out.end(), data, data + std::min(n, 2u));
        return out;
    case MODBUS_WRITE_MULTIPLE_COILS:
        U_ASSERT(m_nbOfBits > 0);
        if (m_nbOfBits <= 0)
            return {};
        pushBigEndian16(out, static_cast<unsigned>(m_nbOfBits));
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data, data + n);
        return out;
    case MODBUS_WRITE_MULTIPLE_REGISTERS: {
        // Whole registers only: an odd byte count is padded with a zero byte, so the byte count
        // stays twice the register count as every slave checks.
        const unsigned registers = (n + 1) / 2;
        pushBigEndian16(out, registers);
        out.push_back(static_cast<uint8_t>(2 * registers));
        out.insert(out.end(), data, data + n);
        if (n % 2 != 0)
            out.push_back(0x00);
        return out;
    }
    default:
        U_ASSERT_FALSE();
        return {};
    }
}

std::shared_ptr<ByteArray> ModbusWriteFrame::getFullPayload() {
    const auto bytes = getFullPayloadAsVector();
    if (bytes.empty())
        return nullptr;
    return std::make_shared<ByteArray>(bytes.data(), static_cast<unsigned>(bytes.size()));
}

} // namespace Modbus
