// The services that folders below the application implement for one another and that the
// application installs at start-up, for those whose implementation is built today: the board's
// I/O layer over the shared sysfs lines (none when its inputs cannot be built), the TIC layer, the
// running firmware's information (web-services version report, built-in Modbus slave, the head of every
// connection's web log), the Modbus
// family's template maker (inverter templates belong to a later folder), the device
// acquisition file as the device model's source of I/O file names and as the holder of the
// acquisition record, the data manager as the store of the configured devices, the device
// model's protocol-name normaliser for the V1 serial lines, the SunSpec service's scan log as the
// one the data manager's log export sends, the central module as the configuration manager's
// web-services reporter, and the Ethernet module as the manager's
// permanent routes and the time module's host routes.
//
// Installed right before the central module's init, once the configuration manager exists. The
// adapters reach the process-wide objects at each call, never through a pointer kept from the
// start, because the central module's stop releases the settings singletons they lead to.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tolm2Fw {

// Installs the services; releasing the returned guard puts back the ones it replaced (the I/O
// layer's maker and the SunSpec log's source included) and removes the Modbus template maker
// (the normaliser and the web-services reporter and the routes stay: the first is a plain
// function, the others go with the configuration manager and the time module). `claimedUsbPorts` are the USB serial ports other
// modules own (the modem's, serial line 3 when it is on USB): the TIC layer's maker hands them to
// the layer, which never takes one of them for the TIC port.
std::shared_ptr<void> InstallProviders(const std::vector<std::string>& claimedUsbPorts = {});

} // namespace Tolm2Fw
