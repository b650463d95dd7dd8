// The protocol layer of one serial line whose devices speak an inverter maker's own protocol (or
// a weather station's): it holds the configured devices of the line, polls them one per pass of
// its thread through the family's C driver, hands every polled value set to the data store, reads
// and writes variables on demand, searches the bus and turns found devices into templates and
// configured devices. The layer never frames a byte: the driver interface record (InvDriver.h),
// filled by the family's adapter (InvAdapters.h), does.
//
// Threads: the module thread ("InvHal") runs the loop: polling turns, searches, creations. Reads,
// writes, apply and the scan requests come from other threads.
// Locks, in the order they may be taken: the acquisition lock (recursive, 30 s limit: one polling
// turn or read on demand at a time), then the driver mutex (every driver call but the online-data
// synchronisation). The devices mutex guards the device list, the current device, the progress
// callback, the pending creations and the found devices; it is never held while the driver runs.
// The loop holds the module's condition mutex except while it waits, searches or creates.
#pragma once

#include "gateway/Module.h"
#include "gateway/Mutex.h"
#include "hal/InvDevices.h"
#include "hal/InverterLayer.h"
#include "hal/ScannedDevices.h"
#include "protocols/inverter/InvDefinitions.h"
#include "protocols/inverter/InvDriver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Device {
class Serial;
}
namespace Modbus {
class InvTemplate;
class SiDeviceModbus;
class SiVariableModbus;
class SiVariableHeaderModbus;
} // namespace Modbus
namespace platform {
class DeviceConfig;
class DeviceInvFields;
} // namespace platform
namespace si {
class SiTemplateFile;
}

namespace inv {

class InvHal : public platform::InverterLayer, public Module {
public:
    using Callback = platform::LayerScanCallback;
    // Where a polling turn's values go: the data manager's recordDataSet (countErrors true) unless
    // a test puts another sink in.
    using RecordSink =
        std::function<void(const std::shared_ptr<si::SiDevice>&, const std::vector<std::shared_ptr<si::SiVariable>>&,
                           const std::shared_ptr<platform::DeviceConfig>&)>;

    // Zeroes the driver record, creates the abort event and registers the serial link with the
    // drivers' port table; the adapter then fills the record.
    InvHal(std::shared_ptr<Device::Serial> serial, const std::string& protocol, int logModule);
    // stopHal must have run.
    ~InvHal() override;

    // ---- the protocol-layer interface ------------------------------------------------------------
    void apply(std::shared_ptr<platform::DaqFileConfig> newConfig) override;
    std::string getProtocolName() const override;
    bool hasProtocol(std::string_view name) const override;
    // Clears the current device, opens the serial link and starts the thread.
    void startHal() override;
    // Sets the abort event, stops and joins the thread, empties the device list, closes the link.
    void stopHal() override;
    void unBindComPort() override;
    // A device configuration whose template is an inverter template of this protocol and whose
    // brand record names this line's port as its bus.
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override;
    // The adapter's setVariableValueSync; a non-empty answer throws UtilsCpp::SystemException (-1).
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue& value) override;
    // Not offered asynchronously: asserted, then written synchronously.
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                 const hal::WriteValue& value) override;
    // UtilsCpp::NotImplementedException unless the family reads on demand.
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& tag) override;
    // "not handled", both values untouched.
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, std::shared_ptr<UtilsCpp::JsonVal> output,
                                   int callerArg) override;

    // ---- the scan operations (InvHalScan.cpp) -----------------------------------------------------
    void scanStartAsync(Callback callback, unsigned maxDevices, long address) override;
    void scanAbortAsync() override;
    void scanAddAsync(Callback callback, const std::vector<Scan::InfoToCreateDevice>& requests,
                      bool templatesOnly) override;
    unsigned scanAddAllAsync(Callback callback, bool templatesOnly) override;
    // Asserted by the layer (address and empty texts); the families with an inverter-information
    // call answer getDeviceInfoDefaultImpl.
    platform::DeviceInfo getDeviceInfo(long address) override;

    // ---- what the families settle ------------------------------------------------------------------
    virtual void setDisplayInfoToDiscoveredDevice(v1Device& device) const;
    virtual void parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list);
    virtual uint8_t fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header);
    virtual void postApply(const std::vector<std::shared_ptr<Modbus::SiDeviceModbus>>& devices);
    virtual std::string getManufacturer() const = 0;
    virtual int getDefaultTimeoutMs() const;
    virtual void handleRequest(std::shared_ptr<platform::DeviceConfig> device,
                               std::shared_ptr<Modbus::InvTemplate> tpl);
    // U8 to I64, F32, F64, STRING: a value object over the header; BITS and addresses: none.
    virtual std::shared_ptr<Modbus::SiVariableModbus> createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h);
    // The brand record of a device being created: bus, serial number, address, default time-out.
    virtual void setDeviceConfig(platform::DeviceConfig* config, v1Device& device);
    // Bus, serial number, address and the default time-out as scan delay all equal.
    virtual bool isEqual(std::shared_ptr<platform::DeviceConfig> config, v1Device& device);
    // A separate copy of the device's brand record; empty when it has none.
    virtual std::shared_ptr<platform::DeviceInvFields>
    getInvFieldsFromDeviceConfig(const platform::DeviceConfig& config) const;
    // "" on success, else the error text. The layer has no write: asserted, "".
    virtual std::string setVariableValueSync(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                             const hal::WriteValue& value);

    // ---- the layer's work --------------------------------------------------------------------------
    // One polling turn: the next device, its acquisition, its values recorded.
    void managePollingFrames();
    // One acquisition of the given variables (action 0 skipped) of one device.
    std::vector<std::shared_ptr<Modbus::SiVariableModbus>>
    handleGenericRequest(std::shared_ptr<platform::DeviceConfig> device,
                         const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers);
    // The turn of one device: its template's variables acquired and handed to the current device.
    void handleGenericRequest(std::shared_ptr<platform::DeviceConfig> device, std::shared_ptr<Modbus::InvTemplate> tpl);
    std::shared_ptr<si::SiVariable> getVariableValueSyncDefaultImpl(std::shared_ptr<si::SiDevice> device,
                                                                    const std::string& tag);
    // The driver's setValue with the raw value of the variable of the tag.
    void setVariableValueDefaultImplNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                       const hal::WriteValue& value);
    using Operation =
        std::tuple<double, std::shared_ptr<Modbus::SiVariableHeaderModbus>, std::shared_ptr<Modbus::SiDeviceModbus>>;
    Operation prepareOperationOnVariable(std::shared_ptr<si::SiDevice> device, const std::string& tag);
    Operation prepareOperationOnVariable(std::shared_ptr<si::SiDevice> device, const std::string& tag, double value);
    // The driver's inverter information; UtilsCpp::IOException with the driver's code on failure.
    platform::DeviceInfo getDeviceInfoDefaultImpl(long address) const;
    void setDisplayInfoToDiscoveredDeviceDefaultImpl(v1Device& device) const;

    // Search and creation, run on the layer's thread (InvHalScan.cpp).
    void search(const Callback& callback);
    void createDevices(bool templatesOnly, const Callback& callback);
    void createDevice(const Scan::InfoToCreateDevice& request, bool templatesOnly, const Callback& callback);
    std::shared_ptr<si::SiTemplateFile> createTemplateFromV1File(const std::string& path, const std::string& famille);
    void createDeviceFromValidTemplate(std::shared_ptr<si::SiTemplateFile> file, v1Device& device);
    void addDiscoveredDevice(unsigned short index, std::string_view serial, std::string_view famille,
                             std::string_view category, unsigned long address, bool regCapability,
                             const Callback& callback);

    // The found devices of the last search (a copy, taken under the devices mutex).
    InvDevices foundDevices() const;
    size_t pendingCreations() const;
    void setRecordSink(RecordSink sink);
    ts_InvInterface& driverInterface() { return m_invIf; }
    const std::shared_ptr<Device::Serial>& serial() const { return m_serial; }
    int portIndex() const;

    static constexpr int EVENT_SEARCH = 1;
    static constexpr int EVENT_CREATE = 2;
    static constexpr unsigned kAcquisitionLockMs = 30000;
    static constexpr unsigned kWaitMs = 1000;

protected:
    void EntryPoint() override;
    void sendFrameLoop();
    // True while the serial link is closed: events are served, nothing is polled. A closed link is
    // tried again first once the pause after its last failure has run out.
    bool pauseSendFrameLoop();
    // Reports through the callback, catching what it throws.
    void report(const Callback& callback, int progress, const std::string& message, int code, bool replace = false,
                std::shared_ptr<UtilsCpp::JsonVal> json = nullptr,
                std::unique_ptr<Scan::ScannedDevices> devices = nullptr) const;
    bool aborted() const;

    std::shared_ptr<Device::Serial> m_serial;
    const std::string m_protocol;
    mutable Mutex m_driverMutex{Mutex::MUTEX_TYPE_PLAIN};
    ts_InvInterface m_invIf{};
    mutable Mutex m_devicesMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::vector<std::shared_ptr<Modbus::SiDeviceModbus>> m_devices;
    uint32_t m_currentIndex = 0;
    std::shared_ptr<Modbus::SiDeviceModbus> m_currentDevice;
    InvDevices m_invDevices;
    Callback m_callback;
    uint32_t m_scanMaxDevices = 100;
    long m_targetAddress = -1;
    std::vector<Scan::InfoToCreateDevice> m_pendingCreations;
    bool m_templatesOnly = false;
    std::atomic<bool> m_deviceInfoKnown{false};
    std::recursive_timed_mutex m_acquisitionLock;
    RecordSink m_recordSink;
};

// The layer of a serial line speaking one of the twelve inverter protocols ("DANFOSS", "DELTA",
// "DIEHLAKO", "FRONIUS", "INGETEAM", "KACO", "PW1", "SCHNEIDER", "SIEMENS", "SMANET", "SOLARMAX",
// "VAISALA"), log module 19; std::runtime_error "Unknown protocol" for any other name.
std::shared_ptr<InvHal> InvHalCreate(const std::string& protocol, std::shared_ptr<Device::Serial> serial);

} // namespace inv
