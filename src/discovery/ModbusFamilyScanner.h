// The scanner of one device family on one Modbus interface (a serial line, one Modbus TCP device
// or the local Ethernet subnet), and the abstract interface the device scanner holds.
//
// One scanner serves one discovery operation: `scan` once (then, later, the creation of the
// devices the user picks), `abort` from another thread when the user cancels. A scanner may own a
// chained scanner of another family, which runs its whole scan first (in a chain A -> B -> C the
// walks run C, B, A), shares the device budget and hands on the hosts whose TCP connection failed
// so that the later walks skip them.
//
// Every step reports through the scan callback (never allowed to throw into the scanner): code
// 30024 while running, exactly one final report with code 0 at top level, also after an abort
// ("Scan aborted") or a failure; "*" after more than 15000 ms without any other message; every
// non-empty message is also copied, time-stamped, to the application log "SunSpec.log".
//
// After a scan, `createDevices` turns chosen results (or all of them) into installed templates
// and new devices of the device file "./data/config/devices.json", changed only through its lent
// writable form (15000 ms to obtain it); a template installed once by a scanner is installed
// again only when the template manager no longer has it.
//
// Threads: `scan`, `createDevices` and every callback run on the device scanner's executor
// thread. `abort` may be called from any thread: it only signals the events of the chain. The
// maps and sets are used by the executor thread alone.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DeviceFamily.h"
#include "discovery/ScanCallback.h"
#include "foundation/utils/Event.h"
#include "hal/ScannedDevices.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hal {
class Hal;
}

namespace Modbus {
class ModbusHal;
}

namespace si {
class SiTemplateFile;
}

namespace Scan {

class FamilyScanner {
public:
    virtual ~FamilyScanner() = default;
    // Asks the scan in progress (and the chain's) to end at its next address.
    virtual void abort() = 0;
    // The devices the last walks of the chain found.
    virtual unsigned getNbDevicesScanned() const = 0;
    // Appends the scanner at the end of the chain.
    virtual void setChainedScanner(std::unique_ptr<FamilyScanner> next) = 0;
    // `timeout`: response time-out of each request (ms); `maxDevices`: the search stops once that
    // many were found; `protocolAddr`: one slave address (1..254, 1..247 on a serial line) or any
    // negative value for 1..247; `ethernetIndex` (0 or 1): the local interface whose subnet is
    // walked when `ipAddr` is empty on Ethernet; `ipAddr` and `port`: one Modbus TCP device.
    // `topLevel`: the device scanner's call (chained calls pass false).
    virtual ScannedDevicesAndExcludedAddresses scan(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                                    DeviceFamily family, unsigned timeout, unsigned maxDevices,
                                                    long protocolAddr, int ethernetIndex, const std::string& ipAddr,
                                                    unsigned short port, ScanCallback& callback, bool topLevel) = 0;
    // The devices of the last walks named by `infos` (every one of them when null) become
    // installed templates and, unless `templateOnly`, new devices acquired where they were found;
    // one record per index created, with the definition file its template got. Every scanner of
    // the chain receives the whole list. Reports as `scan`: code 30024, then at top level one
    // final report with code 0; failures of single devices are reported, not thrown.
    virtual ScannedDevices createDevices(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                         DeviceFamily family, const std::vector<InfoToCreateDevice>* infos,
                                         bool templateOnly, ScanCallback& callback, bool topLevel) = 0;
};

class ModbusFamilyScanner : public FamilyScanner {
public:
    // The outcome of the search at one address: found when `device` is set, and then always with
    // a private copy of the template that recognised it.
    struct ScanResult {
        std::shared_ptr<ScannedDevice> device;
        std::shared_ptr<Modbus::ModbusTemplate> templateForDevice;
    };

    // Milliseconds of the monotonic tick.
    using TickSource = std::function<uint32_t()>;

    // More than this without a message and the user gets "*".
    static constexpr uint32_t STILL_ALIVE_MS = 15000;

    // An empty label is replaced by the family's. UtilsCpp::SystemException when the cancellation
    // event cannot be made.
    ModbusFamilyScanner(DeviceFamily expectedFamily, int logModule, std::string label);
    // The chain first, then this scanner.
    ~ModbusFamilyScanner() override;
    ModbusFamilyScanner(const ModbusFamilyScanner&) = delete;
    ModbusFamilyScanner& operator=(const ModbusFamilyScanner&) = delete;

    void abort() override;
    unsigned getNbDevicesScanned() const override;
    void setChainedScanner(std::unique_ptr<FamilyScanner> next) override;
    ScannedDevicesAndExcludedAddresses scan(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                            DeviceFamily family, unsigned timeout, unsigned maxDevices,
                                            long protocolAddr, int ethernetIndex, const std::string& ipAddr,
                                            unsigned short port, ScanCallback& callback, bool topLevel) override;
    ScannedDevices createDevices(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface, DeviceFamily family,
                                 const std::vector<InfoToCreateDevice>* infos, bool templateOnly,
                                 ScanCallback& callback, bool topLevel) override;

    // The definition-file name under which a template found by this scanner is installed: the
    // first free default name with the template's hash as suffix. A name that is not plain once
    // cleaned throws UtilsCpp::InvalidArgumentException, so that nothing is written under it.
    virtual std::string getNonExistingDefFileName(DeviceFamily family, const Modbus::ModbusTemplate& templateForDevice,
                                                  const ScannedDevice& device);
    // Whether the device at one address is of this scanner's family.
    virtual ScanResult scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family,
                               unsigned timeout, unsigned char address, const std::string& ipAddr, unsigned short port,
                               ScanCallback& callback) = 0;
    // True for a scanner whose scanOne reports its own finds.
    virtual bool isScanResultLoggedInScanOne() const { return false; }
    virtual unsigned getEstimatedTimeForSerialModbusScan(unsigned timeout, unsigned nbAddresses);
    // Once at the start of each walk of this scanner's family, after its title: a scanner reads
    // what every address needs here, so that what fails fails the walk once (the walk then ends
    // with the error's message) rather than at every address.
    virtual void prepareWalk(Common::InterfaceType interface) { (void)interface; }

    DeviceFamily getExpectedFamily() const { return m_expectedFamily; }
    // The next scanner of the chain; none at its end.
    const FamilyScanner* getChainedScanner() const { return m_chainedScanner.get(); }
    const std::string& getExpectedFamilyLabel() const { return m_expectedFamilyLabel; }

protected:
    bool isCompatibleFamily(DeviceFamily family) const;
    // The scanner's event or the process-wide stop flag.
    bool isAborted() const;

    // Reports a line (code 30024 runs, any other is final) with, when given, the devices handed
    // over and their JSON.
    void logToUser(ScanCallback& callback, const std::string& message, int code,
                   std::unique_ptr<ScannedDevices> devices = nullptr);
    // The receiver clears the text it accumulated.
    void logToUserResetingLog(ScanCallback& callback);
    // "*" when more than STILL_ALIVE_MS passed since the last message.
    void logToUserStillAlive(ScanCallback& callback);

    // The walk of this scanner's own family (validation, title, estimate, addresses or subnet).
    ScannedDevicesAndExcludedAddresses doScan(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface,
                                              DeviceFamily family, unsigned timeout, unsigned maxDevices,
                                              long protocolAddr, int ethernetIndex, const std::string& ipAddr,
                                              unsigned short port, const InAddrSet& excluded, ScanCallback& callback);
    // 0 done, 30025 aborted, 30072 budget used up, 30100 TCP connection failure at the first address.
    int scanModbusAdrrInterval(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family,
                               unsigned timeout, unsigned maxDevices, unsigned char firstModbusAddr,
                               unsigned char lastModbusAddr, const std::string& ipAddr, unsigned short port,
                               ScanCallback& callback);
    // The creation of this scanner's own results (createDevices without the chain). A family or
    // interface other than the last walk's: UtilsCpp::InvalidStateException, nothing created.
    ScannedDevices doCreateDevices(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface, DeviceFamily family,
                                   const std::vector<InfoToCreateDevice>* infos, bool templateOnly,
                                   ScanCallback& callback);
    // One entry: none, after an error line, when the index is not among this scanner's results.
    std::unique_ptr<ScannedDevice> createOneDevice(Common::InterfaceType interface, DeviceFamily family,
                                                   const InfoToCreateDevice& info, bool templateOnly,
                                                   ScanCallback& callback);
    void registerTemplateForDevice(const std::string& templateFileName, const std::string& index);
    void registerNewDevice(const std::shared_ptr<si::SiTemplateFile>& templateFile, const std::string& index);

    // The hosts whose TCP connection failed at the first address of their walk.
    std::vector<ScannedDevicesAndExcludedAddresses::ScanAddress>
    scanLocalNetwork(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                     unsigned maxDevices, unsigned char firstModbusAddr, unsigned char lastModbusAddr, in_addr network,
                     in_addr netmask, unsigned short port, in_addr localAddr, const InAddrSet& excluded,
                     ScanCallback& callback);

    int m_logModule;
    DeviceFamily m_expectedFamily;
    std::string m_expectedFamilyLabel;
    Common::InterfaceType m_lastScanInterface = Common::InterfaceType::EOL;
    DeviceFamily m_lastScanFamily = DeviceFamily::EOL;
    std::map<std::string, ScanResult> m_scanResults;
    std::set<std::string> m_templatesAdded;
    // The definition-file name the template of each created index got, so that the same device
    // asked twice reuses its template rather than installing a copy under a new name.
    std::map<std::string, std::string> m_templateNameForIndex;
    // How long a creation waits for the device file's writable form.
    unsigned m_deviceFileLendMs = 15000;
    uint32_t m_lastUserLogTick;
    UtilsCpp::Event m_terminate{false};
    std::unique_ptr<FamilyScanner> m_chainedScanner;
    // The monotonic tick; a test may stand in for it.
    TickSource m_tick;

private:
    ModbusFamilyScanner* chainedModbusScanner() const;
    int walkAddresses(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                      unsigned maxDevices, unsigned firstModbusAddr, unsigned lastModbusAddr, const std::string& ipAddr,
                      unsigned short port, ScanCallback& callback);
};

} // namespace Scan
