#include "protocols/modbus/ModbusRequestFactory.h"

#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/RegisterRules.h"

namespace Modbus {

namespace {

constexpr const char* kNoWriteCode = "No valid write function code for this request";

bool isEthernet(Common::InterfaceType iface) {
    return iface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
}

} // namespace

std::shared_ptr<ModbusQueryFrame> ModbusRequestFactory::createRequestRead(Common::InterfaceType iface,
                                                                          const std::string& ipAddr, uint16_t port,
                                                                          uint8_t slaveAddr, uint32_t timeout,
                                                                          std::shared_ptr<DefRequest> request) {
    U_ASSERT(request);
    if (!request)
        return nullptr;
    const int timeoutMs = static_cast<int>(timeout);
    if (isEthernet(iface)) {
        U_ASSERT(!ipAddr.empty());
        return std::make_shared<ModbusQueryFrame>(iface, ipAddr, port, slaveAddr, request->m_readFunctionCode,
                                                  request->m_startRegister, static_cast<int>(request->m_size),
                                                  timeoutMs);
    }
    U_ASSERT(ipAddr.empty());
    return std::make_shared<ModbusQueryFrame>(iface, slaveAddr, request->m_readFunctionCode, request->m_startRegister,
                                              static_cast<int>(request->m_size), timeoutMs);
}

std::shared_ptr<ModbusQueryFrame>
ModbusRequestFactory::createRequestRead(Common::InterfaceType iface, std::shared_ptr<platform::DeviceConfig> device,
                                        std::shared_ptr<DefRequest> request) {
    U_ASSERT(device && request);
    if (!device || !request)
        return nullptr;
    // The layer asks for its own devices only, so the interface it gives is the device's: working
    // it out again from the device's template would cost a look-up and a copy of its protocol name
    // at every request.
    const Common::InterfaceType own = iface;
    if (isEthernet(own)) {
        const auto& tcp = device->m_modbusTCP;
        return createRequestRead(own, tcp.m_ipAddress, static_cast<uint16_t>(tcp.m_port),
                                 static_cast<uint8_t>(tcp.m_slave), static_cast<uint32_t>(tcp.m_respTimeout),
                                 std::move(request));
    }
    const auto& rtu = device->m_modbusRTU;
    return createRequestRead(own, std::string(), 0, static_cast<uint8_t>(rtu.m_slave),
                             static_cast<uint32_t>(rtu.m_respTimeout), std::move(request));
}

std::shared_ptr<ModbusQueryFrame> ModbusRequestFactory::createRequestRead(
    Common::InterfaceType iface, const std::shared_ptr<platform::DeviceConfig>& device,
    const std::shared_ptr<DefRequest>& request, std::shared_ptr<ModbusQueryFrame>& own) {
    U_ASSERT(device && request);
    if (!device || !request)
        return nullptr;
    if (!own) {
        own = createRequestRead(iface, device, request);
        return own;
    }
    const ModbusFunctionCode code = request->m_readFunctionCode;
    if (isEthernet(iface)) {
        const auto& tcp = device->m_modbusTCP;
        U_ASSERT(!tcp.m_ipAddress.empty());
        // The conversions of the frame made new: 16-bit port, 8-bit slave.
        own->renew(tcp.m_ipAddress, static_cast<uint16_t>(tcp.m_port), static_cast<uint8_t>(tcp.m_slave), code,
                     request->m_startRegister, static_cast<int>(request->m_size),
                     static_cast<int>(static_cast<uint32_t>(tcp.m_respTimeout)));
    } else {
        const auto& rtu = device->m_modbusRTU;
        own->renew(std::string(), 0, static_cast<uint8_t>(rtu.m_slave), code, request->m_startRegister,
                     static_cast<int>(request->m_size), static_cast<int>(static_cast<uint32_t>(rtu.m_respTimeout)));
    }
    return own;
}

std::shared_ptr<ModbusWriteFrame>
ModbusRequestFactory::createRequestWrite(Common::InterfaceType iface, std::shared_ptr<platform::DeviceConfig> device,
                                         std::shared_ptr<DefVariable2> variable, const hal::WriteValue& value,
                                         int scaleFactor) {
    U_ASSERT(device && variable);
    if (!device || !variable)
        return nullptr;
    std::shared_ptr<platform::SiTemplateConfig> templateConfig =
        device->m_siTemplate ? device->m_siTemplate->getTemplateConfig() : nullptr;
    U_ASSERT(templateConfig);
    if (!templateConfig)
        return nullptr;
    const Common::InterfaceType own = device->getInterfaceType();
    U_ASSERT(iface == own);

    const ModbusFunctionCode code = getWriteFunctionCodeForRegisterType(
        variable->m_registerType, variable->m_variableType, templateConfig->m_forceWriteFunctionCode);
    if (!IsFunctionCodeForWriting(code))
        throw UtilsCpp::NotAuthorizedException(kNoWriteCode);

    std::shared_ptr<ModbusWriteFrame> frame;
    if (isEthernet(own)) {
        const auto& tcp = device->m_modbusTCP;
        frame = std::make_shared<ModbusWriteFrame>(own, tcp.m_ipAddress, static_cast<int>(tcp.m_port),
                                                   static_cast<int>(tcp.m_slave), code,
                                                   static_cast<int>(tcp.m_respTimeout));
    } else {
        const auto& rtu = device->m_modbusRTU;
        frame = std::make_shared<ModbusWriteFrame>(own, static_cast<int>(rtu.m_slave), code,
                                                   static_cast<int>(rtu.m_respTimeout));
    }
    frame->setToWriteVariableValue(std::move(variable), value, scaleFactor);
    return frame;
}

} // namespace Modbus
