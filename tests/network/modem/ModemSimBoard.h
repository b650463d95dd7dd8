// A modem on a pty for the driver tests: the AT-modem simulator of a vendor on the master side,
// and the driver of the test's choice built on the slave, its port open.
#pragma once

#include "network/modem/ModemDevice.h"
#include "support/PtyPair.h"
#include "support/sim/AtModemSim.h"

#include <memory>
#include <string>

namespace tolmtest {

constexpr int kModemLogModule = 5;

class ModemSimBoard {
public:
    explicit ModemSimBoard(const std::string& vendor = "generic") : sim(vendor) { sim.start(pty.master()); }
    ~ModemSimBoard() { sim.stop(); }

    // The device on the slave, its port opened (not initialised).
    template <typename Device, typename... Args> std::unique_ptr<Device> open(Args&&... args) {
        auto device = std::make_unique<Device>(pty.slavePath(), std::forward<Args>(args)...);
        device->OpenSerialPort();
        return device;
    }

    PtyPair pty;
    tolmsim::AtModemSim sim;
};

} // namespace tolmtest
