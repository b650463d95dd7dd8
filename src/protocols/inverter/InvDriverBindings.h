// Where an inverter line finds its family's serial driver: per protocol name, the driver's
// initialisation (fills the zeroed interface record for a port index) and release, and the
// registration of the line's serial link in the drivers' port table. The drivers (or a test's
// scripted driver) install their binding at start-up; a family without one keeps an empty
// record, so its line polls nothing and offers no search.
//
// The table has its own lock; any thread. Installing answers the previous binding so that a
// test can put it back.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Device {
class Serial;
}

namespace inv {

// `init` answers 0 when it could not set up the record (its buffers): the record then stays
// without operations, as for a family without driver.
struct DriverBinding {
    int (*init)(ts_InvInterface* itf, int portIndex) = nullptr;
    void (*release)(ts_InvInterface* itf) = nullptr;
};

DriverBinding installDriverBinding(const std::string& protocol, DriverBinding binding);
DriverBinding driverBinding(const std::string& protocol);

// The drivers' port table entry for a serial link (SetSerialPort of the drivers); empty: none.
using SerialPortRegistrar = std::function<void(std::shared_ptr<Device::Serial>)>;
SerialPortRegistrar installSerialPortRegistrar(SerialPortRegistrar registrar);
void registerSerialPort(const std::shared_ptr<Device::Serial>& serial);

} // namespace inv
