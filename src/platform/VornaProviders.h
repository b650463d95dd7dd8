// What the central module needs of the subsystems built beside it: the board's I/O layer, the TIC
// layer, the inverter layers of the serial lines, the device scanner, the web page that shows the
// time, the permanent MQTT services of the servers and the temporary MQTT connections. The kinds
// of layer are the protocol layer interface's (hal/IoLayer.h, hal/TicLayer.h,
// hal/InverterLayer.h); the others are small interfaces here. The application shell installs the
// real makers once at start-up (installVornaProviders), before the module's init. A maker left
// empty means the module runs without that provider: it logs that once and every call that needs
// it is skipped.
//
// The makers are copied by init; installing others afterwards changes nothing for a module
// already initialised. installVornaProviders and vornaProviders lock for themselves.
#pragma once

#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"
#include "hal/Hal.h"
#include "hal/InverterLayer.h"
#include "hal/IoLayer.h"
#include "hal/TicLayer.h"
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
class SerializeExecutor2;
} // namespace UtilsCpp
namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}

namespace platform {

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
