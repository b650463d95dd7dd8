// The device scanner's object, its layer registry, the operation frame shared by every operation,
// the termination of reports, and abort.
#include "discovery/DeviceScannerImpl.h"

#include "discovery/FamilyScannerFactory.h"
#include "discovery/ModbusFamilyScanner.h"
#include "discovery/ScanWebPage.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"
#include "protocols/modbus/ModbusHal.h"
#include "protocols/modbus/ModbusSunSpec.h"

#include <type_traits>
#include <utility>

namespace platform {

static_assert(std::is_same_v<Scan::ScanCallback, LayerScanCallback>,
              "the layers report through the discovery's own callback type");

namespace {

constexpr unsigned kModule = static_cast<unsigned>(DeviceScannerImpl::kLogModule);
using Guard = UtilsCpp::TimedLockGuard<>;

} // namespace

DeviceScannerImpl::DeviceScannerImpl(unsigned nbSerials, Timing timing, FamilyScannerMaker makeScanner)
    : m_executor(1, "DeviceScanner", kLogModule), m_nbSerials(nbSerials), m_timing(timing),
      m_makeScanner(std::move(makeScanner)), m_op(std::make_shared<OperationState>()) {
    m_op->lockMs = m_timing.lockMs;
    if (!m_makeScanner)
        m_makeScanner = Scan::FamilyScannerFactory::makeFamilyScanner;
    if (nbSerials == 0) {
        m_executor.StopAndJoin();
        throw UtilsCpp::InvalidArgumentException("No serial port");
    }
    m_invHalList.resize(nbSerials);
}

DeviceScannerImpl::~DeviceScannerImpl() {
    m_executor.StopAndJoin();
}

// ---- set-up and layers ---------------------------------------------------------------------------

void DeviceScannerImpl::registerWeb(std::shared_ptr<Scan::ScanWebPage> page) {
    std::lock_guard<std::mutex> lock(m_webMutex);
    U_ASSERT(!m_scanDeviceData);
    m_scanDeviceData = std::move(page);
}

void DeviceScannerImpl::registerTicHal(std::shared_ptr<hal::Hal> ticLayer) {
    U_ASSERT(ticLayer);
    auto tic = std::dynamic_pointer_cast<TicLayer>(ticLayer);
    if (ticLayer && !tic)
        throw UtilsCpp::InvalidArgumentException("Not a TIC layer: " + ticLayer->getProtocolName());
    Guard lock(m_halMutex, m_timing.lockMs);
    m_ticHal = std::move(tic);
}

std::shared_ptr<TicLayer> DeviceScannerImpl::getTicHal() {
    Guard lock(m_halMutex, m_timing.lockMs);
    U_ASSERT(m_ticHal);
    return m_ticHal;
}

void DeviceScannerImpl::checkPort(int port, const char* what) const {
    if (port < 0 || static_cast<unsigned>(port) >= m_nbSerials)
        throw UtilsCpp::InvalidArgumentException(std::string("Invalid serial port for ") + what + ": " +
                                                 std::to_string(port));
}

void DeviceScannerImpl::registerInvHal(int port, std::shared_ptr<hal::Hal> inverterLayer) {
    checkPort(port, "register");
    if (!inverterLayer)
        throw UtilsCpp::InvalidArgumentException("No inverter layer");
    Guard lock(m_halMutex, m_timing.lockMs);
    U_LogNotice(kModule, "[DeviceScanner] Register hal for serial [%d]\n", port);
    auto& slot = m_invHalList[static_cast<size_t>(port)];
    if (slot)
        throw UtilsCpp::AlreadyDoneException("Inverter layer already registered for serial " + std::to_string(port));
    slot = std::move(inverterLayer);
}

void DeviceScannerImpl::unregisterInvHal(int port) {
    checkPort(port, "unregister");
    Guard lock(m_halMutex, m_timing.lockMs);
    auto& slot = m_invHalList[static_cast<size_t>(port)];
    if (!slot)
        return;
    U_LogNotice(kModule, "[DeviceScanner] Unregister hal for serial [%d]\n", port);
    slot.reset();
}

std::shared_ptr<hal::Hal> DeviceScannerImpl::getInvHal(int port) {
    U_ASSERT(port >= 0 && static_cast<size_t>(port) < m_nbSerials);
    if (port < 0 || static_cast<size_t>(port) >= m_nbSerials)
        return nullptr;
    Guard lock(m_halMutex, m_timing.lockMs);
    return m_invHalList[static_cast<size_t>(port)];
}

void DeviceScannerImpl::unregisterAll() {
    Guard lock(m_halMutex, m_timing.lockMs);
    U_LogNotice(kModule, "[DeviceScanner] Unregister all hals\n");
    m_ticHal.reset();
    for (auto& slot : m_invHalList)
        slot.reset();
}

std::string DeviceScannerImpl::getCurrentProtocolForSerialInterface(Common::InterfaceType interface) {
    if (!Common::isInterfaceTypeSerial(interface))
        throw UtilsCpp::InvalidArgumentException("Not a serial interface: " +
                                                 Common::getInterfaceTypeString(interface));
    const unsigned index = Common::getInterfaceTypeSerialIndex(interface);
    U_ASSERT(index < m_nbSerials);
    if (index < m_nbSerials) {
        std::shared_ptr<hal::Hal> layer = getInvHal(static_cast<int>(index));
        if (layer)
            return layer->getProtocolName();
    }
    if (Modbus::ModbusSunSpec::getConcreteInstance()->IsHalRegistered(interface))
        return "modbusRTU";
    return {};
}

DeviceScannerImpl::ScanState DeviceScannerImpl::getState() {
    Guard lock(m_op->mutex, m_timing.lockMs);
    return m_op->state;
}

// ---- protocol look-ups ---------------------------------------------------------------------------

void DeviceScannerImpl::throwForProtocol(const std::string& requester, const std::string& askedProtocol,
                                         const std::string& configuredProtocol, Common::InterfaceType interface) {
    const std::string configured = configuredProtocol.empty() ? std::string("another protocol") : configuredProtocol;
    const std::string head = "Conflicting configuration : " + requester + " asked for " + askedProtocol + " but ";
    UtilsCpp::InvalidStateException e(head + "the serial port " + Common::getInterfaceTypeString(interface) +
                                      " is configured for " + configured);
    e.SetWebMsg("%s", (head + "this serial port is configured for " + configured).c_str());
    throw e;
}

std::shared_ptr<Modbus::ModbusHal> DeviceScannerImpl::getModbusHal(Common::InterfaceType interface,
                                                                   const std::string& requester) {
    auto* sunSpec = Modbus::ModbusSunSpec::getConcreteInstance();
    if (!sunSpec->IsHalRegistered(interface))
        throwForProtocol(requester, "Modbus", "", interface);
    std::shared_ptr<Modbus::ModbusHal> hal = sunSpec->GetHal(interface);
    U_ASSERT(hal);
    if (!hal)
        throwForProtocol(requester, "Modbus", "", interface);
    return hal;
}

std::shared_ptr<InverterLayer> DeviceScannerImpl::getInvHal(Common::InterfaceType interface,
                                                            const std::string& protocol, const std::string& requester) {
    if (!Common::isInterfaceTypeSerial(interface))
        throw UtilsCpp::InvalidArgumentException("Not a serial interface: " +
                                                 Common::getInterfaceTypeString(interface));
    std::shared_ptr<hal::Hal> layer = getInvHal(static_cast<int>(Common::getInterfaceTypeSerialIndex(interface)));
    if (layer) {
        const std::string configured = layer->getProtocolName();
        if (!protocol.empty() && protocol != configured)
            throwForProtocol(requester, protocol, configured, interface);
        auto inverter = std::dynamic_pointer_cast<InverterLayer>(layer);
        if (!inverter)
            throw UtilsCpp::NotImplementedException("The " + configured + " layer of " +
                                                    Common::getInterfaceTypeString(interface) + " cannot scan");
        return inverter;
    }
    if (Modbus::ModbusSunSpec::getConcreteInstance()->IsHalRegistered(interface))
        throwForProtocol(requester, protocol, "Modbus", interface);
    throw UtilsCpp::InvalidStateException("Interface " + Common::getInterfaceTypeString(interface) +
                                          " not configured in DeviceScanner");
}

// ---- operation frame -----------------------------------------------------------------------------

uint64_t DeviceScannerImpl::enterState(ScanState state, Common::InterfaceType interface) {
    Guard lock(m_op->mutex, m_timing.lockMs);
    if (m_op->state != ScanState::EOL)
        throw ConcurrentOperationException();
    m_op->state = state;
    m_op->interface = interface;
    return ++m_op->operation;
}

void DeviceScannerImpl::leaveState() noexcept {
    // The lock is only ever held briefly; not obtaining it means something else is badly stuck.
    if (!UtilsCpp::TryLockFor(m_op->mutex, m_timing.lockMs)) {
        U_LogErr(kModule, "[DeviceScanner] state lock not obtained, state left as it is\n");
        return;
    }
    m_op->state = ScanState::EOL;
    m_op->interface = Common::InterfaceType::EOL;
    m_op->mutex.unlock();
}

Scan::ScanCallback DeviceScannerImpl::makeScanCallbackSettingInternalStateWhenTerminate(Scan::ScanCallback callback,
                                                                                        ScanState expectedState,
                                                                                        uint64_t operation,
                                                                                        std::string operationName) {
    return [op = m_op, callback = std::move(callback), expectedState, operation, name = std::move(operationName)](
               int progress, const std::string& message, int code, bool replace,
               std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices) {
        if (code != Scan::SCAN_CODE_IN_PROGRESS) {
            if (UtilsCpp::TryLockFor(op->mutex, op->lockMs)) {
                // Only this operation's report ends it: a late report of an earlier one, or a
                // second final report, finds another operation or none and changes nothing.
                if (op->state != ScanState::EOL && op->operation == operation) {
                    U_ASSERT(op->state == expectedState);
                    op->state = ScanState::EOL;
                    op->interface = Common::InterfaceType::EOL;
                    U_LogNotice(kModule, "[DeviceScanner] %s terminated (%d)\n", name.c_str(), code);
                }
                op->mutex.unlock();
            } else {
                U_LogErr(kModule, "[DeviceScanner] %s : state lock not obtained at its end (%d)\n", name.c_str(), code);
            }
        }
        if (callback)
            (void)UtilsCpp::InvokeQuietly(kLogModule, callback, progress, message, code, replace, std::move(json),
                                          std::move(devices));
    };
}

// ---- abort ---------------------------------------------------------------------------------------

void DeviceScannerImpl::anyAbortScanAsync() {
    U_LogNotice(kModule, "[DeviceScanner] Abort any scan...\n");
    ScanState state;
    Common::InterfaceType interface;
    {
        Guard lock(m_op->mutex, m_timing.lockMs);
        state = m_op->state;
        interface = m_op->interface;
    }
    switch (state) {
    case ScanState::EOL:
        U_LogNotice(kModule, "[DeviceScanner] Scan already terminated\n");
        return;
    case ScanState::SCAN_UNIFIED: {
        U_LogNotice(kModule, "[DeviceScanner] %s : abort...\n", "Scan Unified");
        std::shared_ptr<Scan::FamilyScanner> scanner;
        {
            Guard lock(m_scannerMutex, m_timing.lockMs);
            scanner = m_scanner;
        }
        U_ASSERT(scanner);
        if (scanner)
            scanner->abort();
        return;
    }
    case ScanState::SCAN_INVERTER:
        U_LogNotice(kModule, "[DeviceScanner] %s : abort...\n", "Scan Inverter");
        getInvHal(interface, std::string(), "scan abort")->scanAbortAsync();
        return;
    case ScanState::SCAN_TIC: {
        U_LogNotice(kModule, "[DeviceScanner] %s : abort...\n", "Scan TIC");
        std::shared_ptr<TicLayer> tic = getTicHal();
        if (!tic)
            throw UtilsCpp::InvalidStateException("No TIC layer");
        tic->ScanAbortAsync();
        return;
    }
    case ScanState::CREATE_DEVICES:
    case ScanState::CHECK_DEVICE:
        break;
    }
    throw UtilsCpp::InvalidStateException("Running operation can't be aborted");
}

} // namespace platform
