/*
 * Builds a ready-made bus simulator for a family name, holding one device with fixed readings, and
 * hands its ownership to the caller. The address picks the device's key on the bus, or its serial
 * number where devices have no address yet. It is cast to each family's key type without a range
 * check, so the caller must pass one that fits.
 */
#include "support/sim/SampleInverters.h"

#include "support/sim/DanfossSim.h"
#include "support/sim/DeltaSim.h"
#include "support/sim/DiehlakoSim.h"
#include "support/sim/FroniusSim.h"
#include "support/sim/IngeteamSim.h"
#include "support/sim/KacoSim.h"
#include "support/sim/PowerOneSim.h"
#include "support/sim/SchneiderSim.h"
#include "support/sim/SiemensSim.h"
#include "support/sim/VaisalaSim.h"

#include <cstdio>

namespace tolmsim {

std::unique_ptr<InverterFamily> SampleInverters(const std::string& family, long address) {
    if (family == "danfoss") {
        auto bus = std::make_unique<DanfossSim>();
        DanfossSim::Device d;
        d.values = {{0x0102, 1234567}, {0x0228, 3512}, {0x0246, 2500}, {0x0A02, 60}};
        // Address 5 gives the key 0x1105; the sum is cut to 16 bits.
        bus->devices[static_cast<uint16_t>(0x1100 + address)] = d;
        return bus;
    }
    if (family == "delta") {
        auto bus = std::make_unique<DeltaSim>();
        DeltaSim::Device d = DeltaSim::inverter(85, "O1S12345678901234"); // a three-phase group
        // Each reading spans two bytes, high byte first: 0x0960 is 2400 tenths of a volt, and
        // 0x0640 is 1600 W.
        d.blocks[{96, 1}][55] = 0x09; // AC voltage (phase 1): 240.0 V
        d.blocks[{96, 1}][56] = 0x60;
        d.blocks[{96, 1}][59] = 0x06; // AC power (phase 1): 1600 W
        d.blocks[{96, 1}][60] = 0x40;
        bus->devices[static_cast<uint8_t>(address)] = d;
        return bus;
    }
    if (family == "diehlako") {
        auto bus = std::make_unique<DiehlakoSim>();
        DiehlakoSim::Device d;
        // The first literal is split because a hex escape takes every hex digit after it and would
        // swallow the "6300". Lengths are given since a value may hold NULs: 0x0025 starts with
        // one and would otherwise be empty.
        d.objects = {{0x0043, std::string("\x06"
                                          "6300TL",
                                          7)},
                     {0x0011, std::string("\x01\x2C", 2)},
                     {0x0020, std::string("\x09\xC4", 2)},
                     {0x0025, std::string("\x00\x12\xD6\x87", 4)},
                     {0x000B, std::string("\x02", 1)}};
        bus->devices[0x12345600u + static_cast<uint32_t>(address)] = d;
        return bus;
    }
    if (family == "fronius") {
        auto bus = std::make_unique<FroniusSim>();
        FroniusSim::Device d;
        d.answers = {{0x02, "\x7A"},
                     {0x10, std::string("\x09\xC4\x00", 3)},
                     {0x11, std::string("\x04\xD2\x03", 3)},
                     {0x37, std::string("\x05", 1)}};
        // The list and the map are filled separately, so both must name the same address.
        bus->inverterList = {static_cast<uint8_t>(address)};
        bus->inverters[static_cast<uint8_t>(address)] = d;
        return bus;
    }
    if (family == "ingeteam") {
        auto bus = std::make_unique<IngeteamSim>();
        IngeteamSim::Device d;
        // Sizes the registers before they are indexed; a later assign would wipe the readings.
        d.inputs.assign(40, 0);
        d.inputs[1] = 12345; // total energy
        d.inputs[12] = 420;  // Vdc
        d.inputs[16] = 2500; // AC power
        bus->devices[static_cast<uint8_t>(address)] = d;
        return bus;
    }
    if (family == "kaco") {
        auto bus = std::make_unique<KacoSim>();
        bus->devices[static_cast<int>(address)] = KacoSim::newGeneration(static_cast<int>(address), 23);
        return bus;
    }
    if (family == "powerone") {
        auto bus = std::make_unique<PowerOneSim>();
        PowerOneSim::Device d;
        // Floats are stored as their bits, 2400.0f as 0x45160000, while the energy is a plain
        // integer.
        d.numbers[{59, 3, 0}] = PowerOneSim::floatBits(2400.0f); // grid power
        d.numbers[{78, 5, 0}] = 12345678;                        // total energy
        bus->devices[static_cast<int>(address)] = d;
        return bus;
    }
    if (family == "schneider") {
        // Unaddressed until a search registers it; --slave numbers its serial.
        auto bus = std::make_unique<SchneiderSim>();
        char serial[16];
        // Address 7 gives "SN00000007"; the buffer has room for 13 digits after the prefix.
        snprintf(serial, sizeof(serial), "SN%08ld", address);
        bus->devices.push_back(SchneiderSim::inverter(serial));
        return bus;
    }
    if (family == "siemens") {
        auto bus = std::make_unique<SiemensSim>();
        SiemensSim::Device d;
        d.values[{1106, 0}] = SiemensSim::floatBits(3200.0f); // AC power
        d.values[{1151, 0}] = 98765;                          // total yield, 0.1 kWh
        bus->devices[static_cast<int>(address)] = d;
        return bus;
    }
    if (family == "vaisala") {
        auto bus = std::make_unique<VaisalaSim>();
        VaisalaSim::Device d;
        // The address is also written into both texts, so it must change in all three places
        // together.
        const std::string a = std::to_string(address);
        d.address = static_cast<int>(address);
        d.settings = a + "XU,A=" + a + ",M=P,B=19200,N=WXT520,V=2.14";
        d.data = a + "R0,Dn=236D,Dm=283D,Dx=031D,Sn=0.0M,Sm=1.2M,Sx=3.4M,Ta=23.6C,Ua=41.4P,Pa=1013.2H";
        bus->devices.push_back(d);
        return bus;
    }
    // Names match exactly, case included; any other gives null, which the caller must check.
    return nullptr;
}

} // namespace tolmsim
