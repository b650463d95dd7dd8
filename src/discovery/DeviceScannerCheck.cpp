// The device check: whether a device answers at an address with a definition file, and its serial
// number and model, on the caller's thread as one exclusive operation of the scanner.
//
// Refusals before the scanner is busy: a Modbus address outside 0..255
// (UtilsCpp::InvalidArgumentException), a protocol neither Modbus nor an inverter's
// (UtilsCpp::NotImplementedException), an unknown definition file
// (UtilsCpp::FileNotFoundException), a file of another protocol (UtilsCpp::InvalidStateException
// "Protocol in definition file is ..."). While busy: a silent device gives UtilsCpp::IOException
// "Check Modbus device failed" (30100); an inverter layer's failure "Check Inverter device failed"
// with the cause's code; a serial number or a model that cannot be read stays empty. The scanner
// is idle again before the call returns, whatever the outcome.
#include "devices/model/DefFileInfo.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/TemplateManager.h"
#include "discovery/DeviceScannerImpl.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Mutex.h"
#include "protocols/modbus/ModbusHal.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <optional>
#include <utility>

namespace platform {

namespace {

constexpr unsigned kModule = static_cast<unsigned>(DeviceScannerImpl::kLogModule);
using OperationGuard = UtilsCpp::TimedLockGuard<std::recursive_timed_mutex, ConcurrentOperationException, false>;

DefLibrary::DefFileInfo findDefFile(const std::string& defFileName) {
    std::optional<DefLibrary::DefFileInfo> info = TemplateManager::getConcreteInstance()->getDefFile(defFileName);
    if (!info)
        throw UtilsCpp::FileNotFoundException(defFileName);
    return *info;
}

// Returns the scanner to idle on every exit of a check, and says so.
class CheckEnd {
public:
    CheckEnd(std::function<void()> leave, const char* name) : m_leave(std::move(leave)), m_name(name) {}
    ~CheckEnd() {
        m_leave();
        U_LogNotice(kModule, "[DeviceScanner] %s terminated\n", m_name);
    }
    CheckEnd(const CheckEnd&) = delete;
    CheckEnd& operator=(const CheckEnd&) = delete;

private:
    std::function<void()> m_leave;
    const char* m_name;
};

// The display text of the first variable of that tag in a fresh read of its request.
std::string readTag(Modbus::ModbusHal& hal, const Modbus::ModbusTemplate& modbusTemp, const std::string& tag,
                    const std::string& ipAddr, uint16_t port, uint8_t slave, unsigned timeout) {
    try {
        std::shared_ptr<Modbus::DefRequest> request = modbusTemp.getDefRequestForTag(tag);
        if (!request)
            throw UtilsCpp::InvalidStateException("No request available for tag");
        auto [variables, status] = hal.sendReadFrame(ipAddr, port, slave, timeout, request, false);
        (void)status;
        for (const auto& variable : variables)
            if (variable && variable->getTag() == tag)
                return variable->getStringValueNicely();
        throw UtilsCpp::InvalidStateException("No value in response for tag");
    } catch (const std::exception& e) {
        U_LogErr(kModule, "Error getting %s for Modbus device : %s\n", tag.c_str(), UtilsCpp::GetWebMsg(e));
        return {};
    }
}

} // namespace

DeviceInfo DeviceScannerImpl::unifiedCheckDevice(Common::InterfaceType interface, const std::string& protocol,
                                                 unsigned timeout, int32_t address, const std::string& ipAddr,
                                                 uint16_t port, const std::string& defFileName) {
    if (Common::isProtocolModbus(protocol, true)) {
        if (address < 0 || address > 255)
            throw UtilsCpp::InvalidArgumentException("Invalid slave address");
        return doModbusCheckDevice(interface, timeout, static_cast<uint8_t>(address), ipAddr, port, defFileName);
    }
    if (Common::isProtocolInv(protocol, true)) {
        U_ASSERT(Common::isInterfaceTypeSerial(interface));
        return doInvCheckDevice(interface, protocol, address, defFileName);
    }
    throw UtilsCpp::NotImplementedException("No check for protocol " + protocol);
}

DeviceInfo DeviceScannerImpl::doModbusCheckDevice(Common::InterfaceType interface, unsigned timeout, uint8_t slave,
                                                  const std::string& ipAddr, uint16_t port,
                                                  const std::string& defFileName) {
    const char* name = "Check Modbus device";
    const DefLibrary::DefFileInfo info = findDefFile(defFileName);
    if (!Common::isProtocolModbus(info.m_protocol, false))
        throw UtilsCpp::InvalidStateException("Protocol in definition file is " + info.m_protocol +
                                              ", but Modbus is expected");
    U_LogNotice(kModule, "[DeviceScanner] %s : start on %s (slaveAddr %u, ipAddr %s, port %u)...\n", name,
                Common::getInterfaceTypeString(interface).c_str(), slave, ipAddr.c_str(), port);
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    (void)enterState(ScanState::CHECK_DEVICE, interface);
    CheckEnd end([this] { leaveState(); }, name);

    std::shared_ptr<Modbus::ModbusHal> hal = getModbusHal(interface, "check device");
    auto modbusTemp = std::dynamic_pointer_cast<Modbus::ModbusTemplate>(
        TemplateManager::getConcreteInstance()->getSiTemplateConfigForDefFile(info));
    U_ASSERT(modbusTemp);
    U_ASSERT(modbusTemp && modbusTemp->getDefRequestNb() > 0);
    if (!modbusTemp || modbusTemp->getDefRequestNb() == 0)
        throw UtilsCpp::InvalidStateException("No read request in definition file " + defFileName);
    const bool ethernet = interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    const std::string ip = ethernet ? ipAddr : std::string();
    const uint16_t tcpPort = ethernet ? port : 0;

    auto [variables, status] = hal->sendReadFrame(ip, tcpPort, slave, timeout, modbusTemp->getDefRequest(0), false);
    (void)status;
    U_LogNotice(kModule, "[DeviceScanner] %zu variables in responses\n", variables.size());
    if (variables.empty())
        throw UtilsCpp::IOException(std::string(name) + " failed", EWIO);
    DeviceInfo result;
    result.address = slave;
    result.serialNumber = readTag(*hal, *modbusTemp, "DisplaySerialNumber", ip, tcpPort, slave, timeout);
    result.model = readTag(*hal, *modbusTemp, "DisplayModel", ip, tcpPort, slave, timeout);
    return result;
}

DeviceInfo DeviceScannerImpl::doInvCheckDevice(Common::InterfaceType interface, const std::string& protocol,
                                               int32_t address, const std::string& defFileName) {
    const char* name = "Check Inverter device";
    const DefLibrary::DefFileInfo info = findDefFile(defFileName);
    if (info.m_protocol != protocol)
        throw UtilsCpp::InvalidStateException("Protocol in definition file is " + info.m_protocol + ", but " +
                                              protocol + " is expected");
    U_LogNotice(kModule, "[DeviceScanner] %s : start for %s on %s (protocolAddr %ld)...\n", name, protocol.c_str(),
                Common::getInterfaceTypeString(interface).c_str(), static_cast<long>(address));
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    (void)enterState(ScanState::CHECK_DEVICE, interface);
    CheckEnd end([this] { leaveState(); }, name);

    std::shared_ptr<InverterLayer> layer = getInvHal(interface, protocol, "check device");
    try {
        return layer->getDeviceInfo(address);
    } catch (const std::exception& e) {
        U_LogErr(kModule, "Error checking device : %s\n", e.what());
        throw UtilsCpp::IOException(std::string(name) + " failed", UtilsCpp::GetError(e, EWIO));
    }
}

} // namespace platform
