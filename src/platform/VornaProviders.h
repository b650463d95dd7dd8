// What the central module needs of the subsystems built beside it: the board's I/O layer, the TIC
// layer, the inverter layers of the serial lines, the device scanner, the web page that shows the
// time, the permanent MQTT services of the servers and the temporary MQTT connections. Each is a
// small interface here; the application shell installs the real makers once at start-up
// (installVornaProviders), before the module's init. A maker left empty means the module runs
// without that provider: it logs that once and every call that needs it is skipped.
//
// The makers are copied by init; installing others afterwards changes nothing for a module
// already initialised. installVornaProviders and vornaProviders lock for themselves.
#pragma once

#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"
#include "hal/Hal.h"
#include "settings/ConfigListener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Device {
class Serial;
}
namespace Modbus {
class FirmwareInfoServices;
}
namespace rsi {
class ServerConfig;
}
namespace UtilsCpp {
class JsonVal;
class SerializeExecutor2;
} // namespace UtilsCpp
namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}
namespace Scan {
class InfoToCreateDevice;
class ScannedDevices;
} // namespace Scan

namespace platform {

// The board's own inputs and relay: a protocol layer ("io") whose startHal and stopHal start and
// stop-and-join its thread.
class IoLayer : public hal::Hal {
public:
    explicit IoLayer(int logModule) : hal::Hal(logModule) {}
    // Saves the pulse counters once a minute.
    virtual void minuteTick(int minuteOfDay) = 0;
    virtual void setRelayState(bool closed) = 0;
    // True while on mains.
    virtual void onPowerSupplyStateChange(bool onMains) = 0;
};

// How a layer reports a discovery operation: the device discovery's scan callback
// (discovery/ScanCallback.h, the same type): (progress flag, message, code 30024 while running or
// the final code, replace flag, devices as JSON or null, devices as a record or none). Exactly one
// report with a code other than 30024 ends the operation; the callable is called on the layer's
// own thread (an inverter abort also reports once from the aborting thread).
using LayerScanCallback =
    std::function<void(int progress, const std::string& message, int code, bool replace,
                       std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices)>;

// The TIC meters' layer ("tic"). Its thread is started and joined by the central module itself,
// not through startHal.
class TicLayer : public hal::Hal {
public:
    explicit TicLayer(int logModule) : hal::Hal(logModule) {}
    virtual void startThread() = 0;
    // Returns once the thread has ended.
    virtual void stopAndJoinThread() = 0;
    // Starts the meter detection on the layer's thread and returns: reports with 30024 while it
    // runs, then one final report: 0 when a meter was detected and configured, 30022 when none
    // was found, another code on failure; no report carries devices. A start the layer cannot
    // take throws.
    virtual void ScanStartAsync(LayerScanCallback callback) = 0;
    // Asks a running detection to stop (closes the TIC port); it then sends its final report.
    virtual void ScanAbortAsync() = 0;
    // True when the board has the TIC serial port device; the scan pages ask before they offer a
    // detection. Any thread.
    virtual bool isTicSerialPortAvailable() = 0;
};

// What a device check reads of one device: the address asked, its serial number and its model
// (empty when not readable).
struct DeviceInfo {
    int32_t address = 0;
    std::string serialNumber;
    std::string model;
};

// The scan and identification calls of the inverter layer of one serial line (a maker's own
// protocol). The central module hands such layers to the device scanner as plain layers; the
// scanner uses these calls on the ones that offer them.
class InverterLayer : public hal::Hal {
public:
    explicit InverterLayer(int logModule) : hal::Hal(logModule) {}
    // Starts a bus search on the layer's thread (a negative address: the whole bus) that stops
    // after `maxDevices` finds, and returns: reports with 30024, the devices found as the
    // "invDevices" JSON, and one final report. A start the layer cannot take throws.
    virtual void scanStartAsync(LayerScanCallback callback, unsigned maxDevices, long address) = 0;
    // Sends "Scan aborted" (30024) from the caller's thread and signals the search to stop; the
    // search then sends its final report.
    virtual void scanAbortAsync() = 0;
    // Queues the creation of the listed devices of the last search (by index) on the layer's
    // thread; reports until one final report.
    virtual void scanAddAsync(LayerScanCallback callback, const std::vector<Scan::InfoToCreateDevice>& infos,
                              bool templatesOnly) = 0;
    // The same for every device of the last search; returns how many were queued.
    virtual unsigned scanAddAllAsync(LayerScanCallback callback, bool templatesOnly) = 0;
    // Identifies the device at that address; throws on failure.
    virtual DeviceInfo getDeviceInfo(long address) = 0;
};

// The device discovery service; it scans the lines through the layers it is given. Implemented by
// the device discovery (discovery/DeviceScannerImpl.h, which also carries the scan, creation and
// check operations of the web and the commands). A TIC layer is a TicLayer, an inverter layer
// scans when it is an InverterLayer.
class DeviceScanner {
public:
    virtual ~DeviceScanner() = default;
    virtual void registerTicHal(std::shared_ptr<hal::Hal> ticLayer) = 0;
    // UtilsCpp::AlreadyDoneException when the port has one registered already.
    virtual void registerInvHal(int port, std::shared_ptr<hal::Hal> inverterLayer) = 0;
    virtual void unregisterInvHal(int port) = 0;
    virtual void unregisterAll() = 0;
};

// The web page object that shows the board's date and time.
class WebTimeRefresh {
public:
    virtual ~WebTimeRefresh() = default;
    // Writes the current time into the page's value and publishes it.
    virtual void periodicUpdateWebTime() = 0;
};

// The permanent MQTT connection of one server.
class PermanentMqttService {
public:
    virtual ~PermanentMqttService() = default;
    // 0 or 1.
    virtual int getServerIndex() const = 0;
    // Publishes on the data topic, or on the alarm topic, and waits within the connection's time
    // limit; failures are exceptions (UtilsCpp::NotAuthorizedException while not connected).
    virtual void publishToDataOrAlarmTopic(const std::string& payload, bool alarm) = 0;
    // Queues the payload for the topic and returns at once; the service's thread publishes it.
    // A full queue drops its oldest message when `dropOldestIfFull`, else throws
    // UtilsCpp::TryAgainException "Message queue is full. Try again later.".
    virtual void publishAsync(const std::string& topic, const std::string& payload, bool dropOldestIfFull) = 0;
};

// A temporary MQTT connection that a connection strategy opens for one exchange with its server.
class MqttWrapper {
public:
    virtual ~MqttWrapper() = default;
    // 0 or 1.
    virtual int getServerIndex() const = 0;
    // The status of this connection, to which its exchanges log.
    virtual Tolm2_RSI2Mod::ConnectionStatusManagement& getConnectionStatus() = 0;
    // Publishes on the configured data topic and returns once the broker has acknowledged it;
    // failures are exceptions.
    virtual void publishData(const std::string& payload) = 0;
};

// One permanent service per server; a listener of each server's settings, which starts or stops
// the server's service.
class PermanentMqttServices : public ConfigListener<rsi::ServerConfig> {
public:
    // UtilsCpp::InvalidArgumentException for a bad index.
    virtual std::shared_ptr<PermanentMqttService> getMqttWebService(int serverIndex) = 0;
    // Stops every service and joins its thread.
    virtual void stopAndJoin() = 0;
};

struct VornaProviders {
    // (analogue inputs, counting inputs, relay, simulate periodic change of pulses, log module)
    std::function<std::shared_ptr<IoLayer>(const std::vector<UtilsCpp::VoltageCurrentAdcConf>&,
                                           const std::vector<UtilsCpp::CountingGeneralInputConf>&,
                                           const UtilsCpp::LatchingRelayConf&, bool, int)>
        makeIoLayer;
    // (log module)
    std::function<std::shared_ptr<TicLayer>(int)> makeTicLayer;
    // (protocol name, serial link of the port): the inverter layer of that protocol; throws
    // std::runtime_error "Unknown protocol" for a name it does not know.
    std::function<std::shared_ptr<hal::Hal>(const std::string&, std::shared_ptr<Device::Serial>)> makeInverterLayer;
    // (number of serial ports)
    std::function<std::unique_ptr<DeviceScanner>(unsigned)> makeDeviceScanner;
    // (number of servers, command executor, reboot is only a restart, log module)
    std::function<std::unique_ptr<PermanentMqttServices>(unsigned, UtilsCpp::SerializeExecutor2*, bool, int)>
        makeMqttServices;
    // The running firmware's information (its version goes into the web-services VERSION report);
    // read at each report, not copied by init. Empty: the version is reported empty.
    std::shared_ptr<Modbus::FirmwareInfoServices> firmwareInfo;
};

// Installs the makers and returns the previous ones.
VornaProviders installVornaProviders(VornaProviders providers);
// A copy of the makers in force.
VornaProviders vornaProviders();

} // namespace platform
