// What the central module needs of the subsystems built beside it: the board's I/O layer, the TIC
// layer, the inverter layers of the serial lines, the device scanner, the web page that shows the
// time, and the permanent MQTT services of the servers. Each is a small interface here; the
// application shell installs the real makers once at start-up (installVornaProviders), before
// the module's init. A maker left empty means the module runs without that provider: it logs
// that once and every call that needs it is skipped.
//
// The makers are copied by init; installing others afterwards changes nothing for a module
// already initialised. installVornaProviders and vornaProviders lock for themselves.
#pragma once

#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"
#include "hal/Hal.h"
#include "settings/ConfigListener.h"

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
}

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

// The TIC meters' layer ("tic"). Its thread is started and joined by the central module itself,
// not through startHal.
class TicLayer : public hal::Hal {
public:
    explicit TicLayer(int logModule) : hal::Hal(logModule) {}
    virtual void startThread() = 0;
    // Returns once the thread has ended.
    virtual void stopAndJoinThread() = 0;
};

// The device discovery service; it scans the lines through the layers it is given.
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
    // Publishes on the data topic, or on the alarm topic, and waits within the connection's time
    // limit; failures are exceptions (UtilsCpp::NotAuthorizedException while not connected).
    virtual void publishToDataOrAlarmTopic(const std::string& payload, bool alarm) = 0;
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
