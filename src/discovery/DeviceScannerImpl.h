// The device scanner: the single entry point through which the web pages, the REST endpoints and
// the remote commands search for field devices, check one device, and turn scan results into
// devices or templates. It runs one discovery operation at a time, whatever its kind: a unified
// (Modbus, SunSpec) scan on its own executor thread "DeviceScanner", a bus search of an inverter
// layer, a TIC meter detection, a creation, a device check. It keeps the TIC layer and the
// inverter layer of each serial port, refuses a request that conflicts with the protocol bound to
// a serial port ("Conflicting configuration : ..."), and lets a running scan be aborted.
//
// Asynchronous operations (unifiedStartScanAsync, unifiedStartScanOneAsync,
// unifiedCreateDevicesAsync) return once the work is handed over; the work reports through the
// caller's callback: code 30024 while it runs, then exactly one final report, on the working
// thread. The scanner is idle again before the caller's callback sees the final report.
// Synchronous runs (unifiedRunScanAndCreateAllDevices, unifiedRunScanOneAndCreateDevice) scan,
// then create everything found, in one blocking call, and can forward every report to the web
// scan page. unifiedCheckDevice checks one device on the caller's thread.
//
// Locks, each taken within Timing::lockMs (10000 ms): the operation lock, held by every operation
// call from its start to its return (recursive: a run calls the asynchronous operations on its own
// thread), failing with ConcurrentOperationException; the state, layer and scanner locks, taken
// briefly and never two at once (UtilsCpp::LockException). Reports and abort never take the
// operation lock, so they get through while a run holds it. No lock is held while a callback runs.
//
// See DEVICE_SCANNER.md beside this file for the states and threads in one page.
//
// Ownership: the object is created by the central module for its serial ports and lives until its
// stop; the destructor stops and joins the executor. A report that arrives after the destruction
// touches only the shared operation state its callback holds.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DeviceFamily.h"
#include "discovery/ScanCallback.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "hal/ScannedDevices.h"
#include "platform/VornaProviders.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Scan {
class FamilyScanner;
class ScanWebPage;
} // namespace Scan

namespace Modbus {
class ModbusHal;
}

namespace platform {

// A second discovery operation while one runs; the caller may retry later.
class ConcurrentOperationException : public UtilsCpp::TryAgainException {
public:
    ConcurrentOperationException()
        : TryAgainException("Concurrent operation already running", EWTRYAGAIN, "[ConcurrentOperationException]") {}
};

// The time limits of the device scanner; the defaults are the system's.
struct DeviceScannerTiming {
    // Every lock of the scanner.
    uint32_t lockMs = 10000;
    // A run's wait for its unified or inverter scan (20 minutes).
    uint32_t scanWaitMs = 1200000;
    // A run's wait for its creation, per device (4 minutes each).
    uint32_t creationWaitPerDeviceMs = 240000;
    // A run's wait for its TIC detection.
    uint32_t ticWaitMs = 60000;
};

class DeviceScannerImpl : public DeviceScanner {
public:
    enum class ScanState : int32_t {
        SCAN_TIC = 0,
        SCAN_INVERTER = 1,
        SCAN_UNIFIED = 2,
        CREATE_DEVICES = 3,
        CHECK_DEVICE = 4,
        EOL = 5,
    };

    using Timing = DeviceScannerTiming;

    // Makes the family scanner of a unified scan: (interface, family, log module); empty when the
    // family has none. Scan::FamilyScannerFactory::makeFamilyScanner by default.
    using FamilyScannerMaker =
        std::function<std::unique_ptr<Scan::FamilyScanner>(Common::InterfaceType, Scan::DeviceFamily, int)>;

    static constexpr int kLogModule = 26;

    // `nbSerials` empty inverter slots; 0: UtilsCpp::InvalidArgumentException.
    explicit DeviceScannerImpl(unsigned nbSerials, Timing timing = {}, FamilyScannerMaker makeScanner = {});
    ~DeviceScannerImpl() override;
    DeviceScannerImpl(const DeviceScannerImpl&) = delete;
    DeviceScannerImpl& operator=(const DeviceScannerImpl&) = delete;

    // The scanner behind the central module's handle; null when it is none of this kind.
    static DeviceScannerImpl* of(DeviceScanner* scanner) { return dynamic_cast<DeviceScannerImpl*>(scanner); }

    // ---- set-up and layers (the central module, the start-up) -----------------------------------
    // Binds the web scan page once (a second call is asserted and replaces it).
    void registerWeb(std::shared_ptr<Scan::ScanWebPage> page);
    // A layer that is not a TicLayer: UtilsCpp::InvalidArgumentException.
    void registerTicHal(std::shared_ptr<hal::Hal> ticLayer) override;
    std::shared_ptr<TicLayer> getTicHal();
    // Port out of range or null layer: UtilsCpp::InvalidArgumentException; a taken slot:
    // UtilsCpp::AlreadyDoneException, the first layer stays.
    void registerInvHal(int port, std::shared_ptr<hal::Hal> inverterLayer) override;
    // Port out of range: UtilsCpp::InvalidArgumentException; an empty slot is left silently.
    void unregisterInvHal(int port) override;
    // The slot's layer, possibly empty.
    std::shared_ptr<hal::Hal> getInvHal(int port);
    void unregisterAll() override;
    // The inverter layer's protocol name, else "modbusRTU" when a Modbus master serves the port,
    // else "". A non-serial interface: UtilsCpp::InvalidArgumentException.
    std::string getCurrentProtocolForSerialInterface(Common::InterfaceType interface);

    // The running operation (EOL when idle).
    ScanState getState();

    // ---- asynchronous requests ----------------------------------------------------------------
    // TIC family: the meter detection; a proprietary family: the inverter layer's whole-bus
    // search; any other: the unified scan of the family over the whole address range (serial) or
    // the subnet of Ethernet interface `ethernetIndex`.
    void unifiedStartScanAsync(Common::InterfaceType interface, Scan::DeviceFamily family, unsigned timeout,
                               unsigned maxDevices, int ethernetIndex, uint16_t port, Scan::ScanCallback callback);
    // One address (a Modbus slave address, or an inverter address) and, on Ethernet, one device.
    // TIC: UtilsCpp::NotImplementedException; a unified family with an address of 0 or above 254
    // (247 on a serial line), or an inverter family with a negative one:
    // UtilsCpp::InvalidArgumentException, the scanner idle.
    void unifiedStartScanOneAsync(Common::InterfaceType interface, Scan::DeviceFamily family, unsigned timeout,
                                  int32_t address, const std::string& ipAddr, uint16_t port,
                                  Scan::ScanCallback callback);
    // Creates the listed results of the last scan of that interface and family; the number of
    // devices (or templates) to be created. TIC: UtilsCpp::InvalidStateException; for a unified
    // family, no recorded scan, or one of another family or interface:
    // UtilsCpp::InvalidStateException, the scanner idle.
    uint32_t unifiedCreateDevicesAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                       const std::vector<Scan::InfoToCreateDevice>& infos, bool templatesOnly,
                                       Scan::ScanCallback callback);
    // Asks whatever scan runs to stop; it then sends its final report. Idle: a log line only. A
    // creation or a check: UtilsCpp::InvalidStateException "Running operation can't be aborted".
    void anyAbortScanAsync();

    // ---- synchronous runs -----------------------------------------------------------------------
    // The number of devices created (TIC: 0 without meter, 1 with one). Failures of the scan or of
    // the creation, and time limits passed, are exceptions.
    uint32_t unifiedRunScanAndCreateAllDevices(Common::InterfaceType interface, Scan::DeviceFamily family,
                                               unsigned timeout, unsigned maxDevices, int ethernetIndex, uint16_t port,
                                               bool refreshWeb);
    // The one device found and created at the address; none found: UtilsCpp::IOException (30100)
    // "Scan Unified failed" or "Scan Inverter failed". TIC: UtilsCpp::NotImplementedException.
    std::shared_ptr<Scan::ScannedDevice> unifiedRunScanOneAndCreateDevice(Common::InterfaceType interface,
                                                                          Scan::DeviceFamily family, unsigned timeout,
                                                                          int32_t address, const std::string& ipAddr,
                                                                          uint16_t port, bool templatesOnly,
                                                                          bool refreshWeb);

    // ---- device check ---------------------------------------------------------------------------
    // Whether a device answers at the address with the definition file, and its serial number and
    // model (empty when not readable), on the caller's thread. Refused before the scanner is busy:
    // a Modbus address outside 0..255 (UtilsCpp::InvalidArgumentException), a protocol neither
    // Modbus nor an inverter's (UtilsCpp::NotImplementedException), an unknown file
    // (UtilsCpp::FileNotFoundException), a file of another protocol (UtilsCpp::InvalidStateException).
    // A silent device: UtilsCpp::IOException "Check Modbus device failed" (30100); an inverter
    // layer's failure: "Check Inverter device failed" with the cause's code.
    DeviceInfo unifiedCheckDevice(Common::InterfaceType interface, const std::string& protocol, unsigned timeout,
                                  int32_t address, const std::string& ipAddr, uint16_t port,
                                  const std::string& defFileName);

protected:
    // What every operation and every report shares: the running operation, its interface and its
    // number (each operation gets a new one, so that a late or repeated final report of an earlier
    // operation never ends a later one).
    struct OperationState {
        std::recursive_timed_mutex mutex;
        ScanState state = ScanState::EOL;
        Common::InterfaceType interface = Common::InterfaceType::EOL;
        uint64_t operation = 0;
        uint32_t lockMs = 10000;
    };

    using Devices = std::vector<std::shared_ptr<Scan::ScannedDevice>>;

    // The executor of unified scans and creations (a test may fill it).
    UtilsCpp::SerializeExecutor2 m_executor;

private:
    // ---- operation frame -------------------------------------------------------------------
    uint64_t enterState(ScanState state, Common::InterfaceType interface);
    void leaveState() noexcept;
    // Runs the hand-over; anything it throws returns the scanner to idle and is rethrown.
    template <class F> auto handOver(F&& work) -> decltype(work());
    Scan::ScanCallback makeScanCallbackSettingInternalStateWhenTerminate(Scan::ScanCallback callback,
                                                                         ScanState expectedState, uint64_t operation,
                                                                         std::string operationName);
    [[noreturn]] static void throwForProtocol(const std::string& requester, const std::string& askedProtocol,
                                              const std::string& configuredProtocol, Common::InterfaceType interface);
    std::shared_ptr<Modbus::ModbusHal> getModbusHal(Common::InterfaceType interface, const std::string& requester);
    std::shared_ptr<InverterLayer> getInvHal(Common::InterfaceType interface, const std::string& protocol,
                                             const std::string& requester);
    void checkPort(int port, const char* what) const;

    // ---- work ----------------------------------------------------------------------------------
    void doStandardStartScanAsync(Common::InterfaceType interface, Scan::DeviceFamily family, unsigned timeout,
                                  unsigned maxDevices, long address, int ethernetIndex, const std::string& ipAddr,
                                  uint16_t port, Scan::ScanCallback callback);
    uint32_t doStandardCreateDevicesAsync(Common::InterfaceType interface, Scan::DeviceFamily family,
                                          const std::vector<Scan::InfoToCreateDevice>* infos, bool templatesOnly,
                                          Scan::ScanCallback callback);
    void doInvStartScanAsync(Common::InterfaceType interface, const std::string& protocol, unsigned maxDevices,
                             long address, Scan::ScanCallback callback);
    uint32_t doInvCreateDevicesAsync(Common::InterfaceType interface, const std::string& protocol,
                                     const std::vector<Scan::InfoToCreateDevice>* infos, bool templatesOnly,
                                     Scan::ScanCallback callback);
    void doTicStartScanAsync(Scan::ScanCallback callback);
    void checkRecordedScan(Common::InterfaceType interface, Scan::DeviceFamily family);

    // ---- runs ----------------------------------------------------------------------------------
    Devices doStandardScanAndCreateAllDevices(Common::InterfaceType interface, Scan::DeviceFamily family,
                                              unsigned timeout, unsigned maxDevices, long address, int ethernetIndex,
                                              const std::string& ipAddr, uint16_t port, bool templatesOnly,
                                              bool refreshWeb);
    Devices doInvScanAndCreateAllDevices(Common::InterfaceType interface, const std::string& protocol,
                                         unsigned maxDevices, long address, bool templatesOnly, bool refreshWeb);
    uint32_t doTicScanAndCreate(bool refreshWeb);
    std::pair<Scan::ScanCallback, std::future<Devices>> makeRunCallback(const std::string* invProtocol,
                                                                        bool refreshWeb);
    std::pair<Scan::ScanCallback, std::future<unsigned>> makeTicRunCallback(bool refreshWeb);
    template <class T>
    T awaitOperation(std::future<T>& future, const std::string& name, uint32_t limitMs,
                     const std::string& timeoutMessage);
    // The creation of every device a run's scan found, started by `startCreation` and waited for.
    Devices createAllFound(const Devices& found, const char* name, bool templatesOnly, const std::string* invProtocol,
                           bool refreshWeb, const std::function<uint32_t(Scan::ScanCallback)>& startCreation);
    // Waits for the future within the limit (U_INFINITE_TIMEOUT: no limit); false on time-out.
    template <class T> static bool waitFor(const std::future<T>& future, uint32_t limitMs);
    void assertIdle();

    // ---- check ---------------------------------------------------------------------------------
    DeviceInfo doModbusCheckDevice(Common::InterfaceType interface, unsigned timeout, uint8_t slave,
                                   const std::string& ipAddr, uint16_t port, const std::string& defFileName);
    DeviceInfo doInvCheckDevice(Common::InterfaceType interface, const std::string& protocol, int32_t address,
                                const std::string& defFileName);

    const unsigned m_nbSerials;
    const Timing m_timing;
    FamilyScannerMaker m_makeScanner;
    std::recursive_timed_mutex m_operationMutex;
    std::mutex m_webMutex;
    std::shared_ptr<Scan::ScanWebPage> m_scanDeviceData;
    std::recursive_timed_mutex m_halMutex;
    std::shared_ptr<TicLayer> m_ticHal;
    std::vector<std::shared_ptr<hal::Hal>> m_invHalList;
    std::shared_ptr<OperationState> m_op;
    std::recursive_timed_mutex m_scannerMutex;
    std::shared_ptr<Scan::FamilyScanner> m_scanner;
    // The interface and family of the scan that made m_scanner.
    Common::InterfaceType m_scannerInterface = Common::InterfaceType::EOL;
    Scan::DeviceFamily m_scannerFamily = Scan::DeviceFamily::EOL;
};

template <class F> auto DeviceScannerImpl::handOver(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        leaveState();
        throw;
    }
}

template <class T> bool DeviceScannerImpl::waitFor(const std::future<T>& future, uint32_t limitMs) {
    try {
        if (limitMs == UINT32_MAX) {
            future.wait();
            return true;
        }
        return future.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    } catch (const std::exception&) {
        U_ASSERT(false);
        return false;
    }
}

} // namespace platform
