#include "protocols/inverter/InvAdapters.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/inverter/InvPowerWrite.h"
#include "protocols/modbus/SiDeviceModbus.h"
#include "protocols/modbus/SiVariableModbusOther.h"

#include <functional>
#include <map>
#include <stdexcept>

namespace inv {

namespace {

constexpr int kInverterLogModule = 19;
constexpr const char* kPowerPercentTag = "cmdPwrPercent";

LineContext lineContext(const InvHal& layer, ts_InvInterface& itf) {
    return LineContext{layer.getProtocolName(), static_cast<unsigned>(layer.getLogModule()), itf.getType};
}

// What SMA and Delta writes refuse before anything else: a value that is not a number, a variable
// named by its name (asserted; nothing written).
bool acceptPowerWrite(const InvHal& layer, const si::TagOrVarName& key, const hal::WriteValue& value) {
    if (!std::holds_alternative<double>(value))
        throw UtilsCpp::NotAuthorizedException("Write not allowed for " + layer.getProtocolName(), UTILS_LOCATION);
    if (key.isVarName) {
        U_ASSERT_FALSE();
        return false;
    }
    return true;
}

} // namespace

// ---- SMA ----------------------------------------------------------------------------------------------

uint8_t SmaHal::fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    return inv::fillTolm1Var(EntryForm::Sma, entry, header);
}

std::string SmaHal::setVariableValueSync(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                         const hal::WriteValue& value) {
    if (!acceptPowerWrite(*this, key, value))
        return "Write by variable name not allowed for " + getProtocolName();
    // The SMA driver takes one command, the power percentage: any other tag or value would reach
    // the inverter as a power setting.
    if (key.name != kPowerPercentTag)
        return "Write not allowed for tag " + key.name;
    const double percent = std::get<double>(value);
    if (!(percent >= 0.0 && percent <= 100.0))
        return "Power percentage out of range (0-100)";
    auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    if (!config || !isMyDevice(device))
        return "Device not handled by " + getProtocolName();
    std::shared_ptr<platform::DeviceConfig> target;
    {
        LockScope lock(m_devicesMutex);
        for (const auto& candidate : m_devices) {
            if (candidate->m_deviceConfig && candidate->m_deviceConfig->m_name == config->m_name) {
                target = candidate->m_deviceConfig;
                break;
            }
        }
    }
    if (!target)
        throw UtilsCpp::InvalidStateException("No device in hal", UTILS_LOCATION);
    auto fields = getInvFieldsFromDeviceConfig(*target);
    const auto address = static_cast<uint32_t>(fields ? fields->m_slave : 0);
    int answer = 0;
    {
        LockScope driver(m_driverMutex);
        if (m_invIf.setPower != nullptr)
            answer = m_invIf.setPower(&m_invIf, address, 0, 0, powerByte(percent));
    }
    return answer != 0 ? std::string() : std::string("Failed to set power");
}

// ---- Delta ----------------------------------------------------------------------------------------------

void DeltaHal::parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    inv::parseTolm1Line(LineForm::Delta, lineContext(*this, m_invIf), line, list);
}

uint8_t DeltaHal::fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    return inv::fillTolm1Var(EntryForm::Delta, entry, header);
}

std::string DeltaHal::setVariableValueSync(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                           const hal::WriteValue& value) {
    if (!acceptPowerWrite(*this, key, value))
        return "Write by variable name not allowed for " + getProtocolName();
    const double power = std::get<double>(value);
    Operation operation;
    try {
        operation = prepareOperationOnVariable(std::move(device), key.name);
    } catch (const std::exception& e) {
        return UtilsCpp::GetWebMsg(e);
    }
    const auto& header = std::get<1>(operation);
    const auto& found = std::get<2>(operation);
    if (!found)
        return "No device found";
    const auto& def = header->getDefVariable();
    U_LogDebug(static_cast<unsigned>(m_logModule), "setVariableValue info1: %s, info2: %s, value: %f\n",
               def->m_info1.c_str(), def->m_info2.c_str(), power);
    const DeltaCommand command = splitDeltaCommand(def->m_info1);
    auto fields = getInvFieldsFromDeviceConfig(*found->m_deviceConfig);
    const auto address = static_cast<uint32_t>(fields ? fields->m_slave : 0);
    int answer = 0;
    {
        LockScope driver(m_driverMutex);
        if (m_invIf.setPower != nullptr)
            answer = m_invIf.setPower(&m_invIf, address, static_cast<uint8_t>(command.command & 0xFFu),
                                      static_cast<uint8_t>(command.subCommand & 0xFFu), powerByte(power));
    }
    return answer != 0 ? std::string() : std::string("Failed to set power");
}

// ---- KACO, SolarMax ----------------------------------------------------------------------------------

void KacHal::parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    inv::parseTolm1Line(LineForm::Kaco, lineContext(*this, m_invIf), line, list);
}

uint8_t KacHal::fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    return inv::fillTolm1Var(EntryForm::Kaco, entry, header);
}

void SolarmaxHal::parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    inv::parseTolm1Line(LineForm::Solarmax, lineContext(*this, m_invIf), line, list);
}

uint8_t SolarmaxHal::fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    return inv::fillTolm1Var(EntryForm::Solarmax, entry, header);
}

// ---- Siemens, Vaisala -------------------------------------------------------------------------------

std::shared_ptr<Modbus::SiVariableModbus> SiemensHal::createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus>) {
    throw UtilsCpp::NotImplementedException(UTILS_LOCATION);
}

std::shared_ptr<Modbus::SiVariableModbus>
VaisalaHal::createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h) {
    return std::make_shared<Modbus::SiVariableModbusString>(h);
}

// ---- the factory -------------------------------------------------------------------------------------

namespace {

template <typename Adapter> std::shared_ptr<InvHal> make(std::shared_ptr<Device::Serial> serial) {
    return std::make_shared<Adapter>(std::move(serial), kInverterLogModule);
}

using Maker = std::shared_ptr<InvHal> (*)(std::shared_ptr<Device::Serial>);
// In the order the names are compared.
const std::pair<const char*, Maker> kAdapters[] = {
    {"DANFOSS", make<DanfossHal>}, {"DELTA", make<DeltaHal>},         {"DIEHLAKO", make<DiehlAkoHal>},
    {"FRONIUS", make<FroniusHal>}, {"INGETEAM", make<IngeteamHal>},   {"KACO", make<KacHal>},
    {"PW1", make<Pw1Hal>},         {"SCHNEIDER", make<SchneiderHal>}, {"SIEMENS", make<SiemensHal>},
    {"SMANET", make<SmaHal>},      {"SOLARMAX", make<SolarmaxHal>},   {"VAISALA", make<VaisalaHal>},
};

} // namespace

std::shared_ptr<InvHal> InvHalCreate(const std::string& protocol, std::shared_ptr<Device::Serial> serial) {
    for (const auto& [name, maker] : kAdapters) {
        if (protocol == name)
            return maker(std::move(serial));
    }
    throw std::runtime_error("Unknown protocol");
}

} // namespace inv
