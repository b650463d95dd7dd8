// A modem on a pty for the driver tests: the AT-modem simulator of a vendor on the master side,
// and the driver of the test's choice built on the slave, its port open; and the PDU of a
// received message for its storage.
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

// An SMS-DELIVER from +33612345678 (no service centre) whose text, letters, digits and blanks,
// is in the 7-bit alphabet.
inline std::string DeliverPdu(const std::string& text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string pdu = "00"               // no service-centre address
                      "04"               // SMS-DELIVER
                      "0B913316325476F8" // +33612345678, international
                      "0000"             // PID, DCS: 7-bit alphabet
                      "62820121430000";  // time stamp
    auto octet = [&pdu](unsigned value) {
        pdu += kDigits[(value >> 4) & 0xF];
        pdu += kDigits[value & 0xF];
    };
    octet(static_cast<unsigned>(text.size()));
    unsigned acc = 0, bits = 0;
    for (char c : text) {
        acc |= static_cast<unsigned>(c & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            octet(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        octet(acc & 0xFF);
    return pdu;
}

} // namespace tolmtest
