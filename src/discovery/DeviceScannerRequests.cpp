// The asynchronous requests of the device scanner: scans and creations handed to the executor
// (unified families), to the inverter layer of a serial port (proprietary families) or to the TIC
// layer, each reporting through the caller's callback until its final report.
#include "discovery/DeviceScannerImpl.h"
#include "discovery/ModbusFamilyScanner.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Mutex.h"
#include "protocols/modbus/ModbusHal.h"

#include <utility>

namespace platform {

namespace {

constexpr unsigned kModule = static_cast<unsigned>(DeviceScannerImpl::kLogModule);
using Guard = UtilsCpp::TimedLockGuard<>;
// The operation lock: not obtained in time means another operation holds it.
using OperationGuard = UtilsCpp::TimedLockGuard<std::recursive_timed_mutex, ConcurrentOperationException, false>;

const char* creationName(bool templatesOnly) {
    return templatesOnly ? "Create templates" : "Create devices";
}

// The highest slave address a unified scan of one address may ask for on the interface.
long lastUnifiedAddress(Common::InterfaceType interface) {
    return interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET
               ? 254
               : static_cast<long>(Scan::U_MODBUS_LAST_STANDARD_SLAVE_ADDR);
}

} // namespace

// ---- public entry points -------------------------------------------------------------------------

void DeviceScannerImpl::unifiedStartScanAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                              unsigned timeout, unsigned maxDevices, int ethernetIndex, uint16_t port,
                                              Scan::ScanCallback callback) {
    if (family == Scan::DeviceFamily::TIC) {
        U_ASSERT(interface == Common::InterfaceType::INTERFACE_TYPE_TIC);
        doTicStartScanAsync(std::move(callback));
        return;
    }
    if (Scan::isIdentifiedByProprietaryProtocol(family)) {
        U_ASSERT(Common::isInterfaceTypeSerial(interface));
        doInvStartScanAsync(interface, Scan::getProtocolForDeviceFamily(family, false), maxDevices, -1,
                            std::move(callback));
        return;
    }
    doStandardStartScanAsync(interface, family, timeout, maxDevices, -1, ethernetIndex, std::string(), port,
                             std::move(callback));
}

void DeviceScannerImpl::unifiedStartScanOneAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                                 unsigned timeout, int32_t address, const std::string& ipAddr,
                                                 uint16_t port, Scan::ScanCallback callback) {
    if (family == Scan::DeviceFamily::TIC)
        throw UtilsCpp::NotImplementedException("No scan of one TIC address");
    if (Scan::isIdentifiedByProprietaryProtocol(family)) {
        U_ASSERT(Common::isInterfaceTypeSerial(interface));
        if (address < 0)
            throw UtilsCpp::InvalidArgumentException("Invalid address");
        doInvStartScanAsync(interface, Scan::getProtocolForDeviceFamily(family, false), 1, address,
                            std::move(callback));
        return;
    }
    // A slave address that does not fit is refused before the scanner is busy, never cut to 8 bits
    // nor read as "every address".
    if (address < 1 || address > lastUnifiedAddress(interface))
        throw UtilsCpp::InvalidArgumentException("Invalid slave address");
    doStandardStartScanAsync(interface, family, timeout, 1, address, -1, ipAddr, port, std::move(callback));
}

uint32_t DeviceScannerImpl::unifiedCreateDevicesAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                                      const std::vector<Scan::InfoToCreateDevice>& infos,
                                                      bool templatesOnly, Scan::ScanCallback callback) {
    if (family == Scan::DeviceFamily::TIC)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    const bool inverter = Scan::isIdentifiedByProprietaryProtocol(family);
    U_LogNotice(kModule, "[DeviceScanner] %s : create %zu %s...\n", inverter ? "Scan Inverter" : "Scan Unified",
                infos.size(), templatesOnly ? "templates" : "devices");
    if (inverter)
        return doInvCreateDevicesAsync(interface, Scan::getProtocolForDeviceFamily(family, false), &infos,
                                       templatesOnly, std::move(callback));
    return doStandardCreateDevicesAsync(interface, family, &infos, templatesOnly, std::move(callback));
}

// ---- unified work on the executor ----------------------------------------------------------------

void DeviceScannerImpl::doStandardStartScanAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                                 unsigned timeout, unsigned maxDevices, long address, int ethernetIndex,
                                                 const std::string& ipAddr, uint16_t port,
                                                 Scan::ScanCallback callback) {
    U_LogNotice(kModule, "[DeviceScanner] %s : start for %s on %s (maxDevices %u, protocolAddr %ld)...\n",
                "Scan Unified", Scan::toStringCode(family).c_str(), Common::getInterfaceTypeString(interface).c_str(),
                maxDevices, address);
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    const uint64_t operation = enterState(ScanState::SCAN_UNIFIED, interface);
    handOver([&] {
        std::shared_ptr<hal::Hal> hal = getModbusHal(interface, "scan start");
        Scan::ScanCallback wrapped = makeScanCallbackSettingInternalStateWhenTerminate(
            std::move(callback), ScanState::SCAN_UNIFIED, operation, "Scan Unified");
        std::shared_ptr<Scan::FamilyScanner> scanner(m_makeScanner(interface, family, kLogModule));
        if (!scanner)
            throw UtilsCpp::InvalidArgumentException("No scanner for family " +
                                                     std::to_string(static_cast<int>(family)));
        // Recorded before its job is queued, so that an abort in between reaches this scan.
        std::shared_ptr<Scan::FamilyScanner> previous;
        Common::InterfaceType previousInterface;
        Scan::DeviceFamily previousFamily;
        {
            Guard lock(m_scannerMutex, m_timing.lockMs);
            previous = std::exchange(m_scanner, scanner);
            previousInterface = std::exchange(m_scannerInterface, interface);
            previousFamily = std::exchange(m_scannerFamily, family);
        }
        try {
            m_executor.DoExecute([scanner, hal, interface, family, timeout, maxDevices, address, ethernetIndex, ipAddr,
                                  port, wrapped]() mutable {
                try {
                    (void)scanner->scan(hal, interface, family, timeout, maxDevices, address, ethernetIndex, ipAddr,
                                        port, wrapped, true);
                } catch (const std::exception& e) {
                    // The scan reports its own failures; one escaping it must still end the operation.
                    U_LogErr(kModule, "[DeviceScanner] Exception during scan : %s\n", e.what());
                    wrapped(0, UtilsCpp::GetWebMsg(e), UtilsCpp::GetError(e, EWINVAL), false, nullptr, nullptr);
                }
            });
        } catch (...) {
            Guard lock(m_scannerMutex, m_timing.lockMs);
            m_scanner = std::move(previous);
            m_scannerInterface = previousInterface;
            m_scannerFamily = previousFamily;
            throw;
        }
    });
}

void DeviceScannerImpl::checkRecordedScan(Common::InterfaceType interface, Scan::DeviceFamily family) {
    Guard lock(m_scannerMutex, m_timing.lockMs);
    if (!m_scanner)
        throw UtilsCpp::InvalidStateException("No scan to create devices from");
    if (m_scannerInterface != interface || m_scannerFamily != family)
        throw UtilsCpp::InvalidStateException("The last scan was for " + Scan::toStringCode(m_scannerFamily) + " on " +
                                              Common::getInterfaceTypeString(m_scannerInterface) + ", not for " +
                                              Scan::toStringCode(family) + " on " +
                                              Common::getInterfaceTypeString(interface));
}

uint32_t DeviceScannerImpl::doStandardCreateDevicesAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                                         const std::vector<Scan::InfoToCreateDevice>* infos,
                                                         bool templatesOnly, Scan::ScanCallback callback) {
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    checkRecordedScan(interface, family);
    const uint64_t operation = enterState(ScanState::CREATE_DEVICES, interface);
    return handOver([&]() -> uint32_t {
        std::shared_ptr<hal::Hal> hal = getModbusHal(interface, "add device");
        Scan::ScanCallback wrapped = makeScanCallbackSettingInternalStateWhenTerminate(
            std::move(callback), ScanState::CREATE_DEVICES, operation, creationName(templatesOnly));
        std::shared_ptr<Scan::FamilyScanner> scanner;
        {
            Guard lock(m_scannerMutex, m_timing.lockMs);
            scanner = m_scanner;
        }
        U_ASSERT(scanner);
        if (!scanner)
            throw UtilsCpp::InvalidStateException("No scan to create devices from");
        if (infos != nullptr) {
            m_executor.DoExecute([scanner, hal, interface, family, list = *infos, templatesOnly, wrapped]() mutable {
                (void)scanner->createDevices(hal, interface, family, &list, templatesOnly, wrapped, true);
            });
            return static_cast<uint32_t>(infos->size());
        }
        const uint32_t count = scanner->getNbDevicesScanned();
        m_executor.DoExecute([scanner, hal, interface, family, templatesOnly, wrapped]() mutable {
            (void)scanner->createDevices(hal, interface, family, nullptr, templatesOnly, wrapped, true);
        });
        return count;
    });
}

// ---- inverter and TIC layers ---------------------------------------------------------------------

void DeviceScannerImpl::doInvStartScanAsync(Common::InterfaceType interface, const std::string& protocol,
                                            unsigned maxDevices, long address, Scan::ScanCallback callback) {
    U_LogNotice(kModule, "[DeviceScanner] %s : start for %s on %s (maxDevices %u, protocolAddr %ld)...\n",
                "Scan Inverter", protocol.c_str(), Common::getInterfaceTypeString(interface).c_str(), maxDevices,
                address);
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    const uint64_t operation = enterState(ScanState::SCAN_INVERTER, interface);
    handOver([&] {
        std::shared_ptr<InverterLayer> layer = getInvHal(interface, protocol, "scan start");
        layer->scanStartAsync(makeScanCallbackSettingInternalStateWhenTerminate(
                                  std::move(callback), ScanState::SCAN_INVERTER, operation, "Scan Inverter"),
                              maxDevices, address);
    });
}

uint32_t DeviceScannerImpl::doInvCreateDevicesAsync(Common::InterfaceType interface, const std::string& protocol,
                                                    const std::vector<Scan::InfoToCreateDevice>* infos,
                                                    bool templatesOnly, Scan::ScanCallback callback) {
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    const uint64_t operation = enterState(ScanState::CREATE_DEVICES, interface);
    return handOver([&]() -> uint32_t {
        std::shared_ptr<InverterLayer> layer = getInvHal(interface, protocol, "add device");
        Scan::ScanCallback wrapped = makeScanCallbackSettingInternalStateWhenTerminate(
            std::move(callback), ScanState::CREATE_DEVICES, operation, creationName(templatesOnly));
        if (infos != nullptr) {
            layer->scanAddAsync(std::move(wrapped), *infos, templatesOnly);
            return static_cast<uint32_t>(infos->size());
        }
        return layer->scanAddAllAsync(std::move(wrapped), templatesOnly);
    });
}

void DeviceScannerImpl::doTicStartScanAsync(Scan::ScanCallback callback) {
    U_LogNotice(kModule, "[DeviceScanner] %s : start...\n", "Scan TIC");
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    const uint64_t operation = enterState(ScanState::SCAN_TIC, Common::InterfaceType::EOL);
    handOver([&] {
        std::shared_ptr<TicLayer> tic = getTicHal();
        if (!tic)
            throw UtilsCpp::InvalidStateException("No TIC layer");
        tic->ScanStartAsync(makeScanCallbackSettingInternalStateWhenTerminate(std::move(callback), ScanState::SCAN_TIC,
                                                                              operation, "Scan TIC"));
    });
}

} // namespace platform
