// tolm-sim: the field-device simulators as a program, for a sandbox board with live devices.
//
//   tolm-sim modbus-rtu --pty [--slave N] [--speed B]       prints the pty's path, serves RTU on it
//   tolm-sim modbus-rtu --device PATH [--slave N] [--speed B]
//   tolm-sim modbus-tcp [--port P] [--slave N] [--address A] prints the port, serves on A (127.0.0.1)
//   tolm-sim tic (--pty | --device PATH) [--type T] [--speed B]   a TIC meter of type T (CBEMM)
//   tolm-sim at-modem (--pty | --device PATH) [--vendor V]   an AT modem of vendor table V (generic)
//   tolm-sim sma (--pty | --device PATH) [--devices N]   N SMA inverters (1) waiting for a search
//   tolm-sim solarmax (--pty | --device PATH) [--slave N]   a SolarMax inverter at address N (1)
//   tolm-sim danfoss|delta|diehlako|fronius|ingeteam|kaco|powerone|schneider|siemens|vaisala
//       (--pty | --device PATH) [--slave N]   a sample inverter of the family (or a weather
//       transmitter) at bus address N (1) in its own numbering
//
// Runs until SIGINT or SIGTERM.
#include "support/sim/AtModemSim.h"
#include "support/sim/InverterSim.h"
#include "support/sim/ModbusSlaveSim.h"
#include "support/sim/SampleInverters.h"
#include "support/sim/TicMeterSim.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: tolm-sim modbus-rtu (--pty | --device PATH) [--slave N] [--speed B]\n"
                         "       tolm-sim modbus-tcp [--port P] [--slave N] [--address A]\n"
                         "       tolm-sim tic (--pty | --device PATH) [--type T] [--speed B]\n"
                         "       tolm-sim at-modem (--pty | --device PATH) [--vendor V]\n"
                         "       tolm-sim sma (--pty | --device PATH) [--devices N]\n"
                         "       tolm-sim solarmax (--pty | --device PATH) [--slave N]\n"
                         "       tolm-sim danfoss|delta|diehlako|fronius|ingeteam|kaco|powerone|schneider|siemens|vaisala (--pty | --device PATH) [--slave N]\n");
    return 2;
}

int openPty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    std::printf("%s\n", ptsname(master));
    return master;
}

int openLine(bool pty, const std::string& device) {
    return pty ? openPty() : (device.empty() ? -1 : open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

// A simulator on the line until a stop signal.
template <class Sim> int serveLineUntilStopped(Sim& sim, bool pty, const std::string& device, sigset_t& stopSignals) {
    const int fd = openLine(pty, device);
    if (fd < 0) {
        std::fprintf(stderr, "tolm-sim: cannot open the line: %s\n", std::strerror(errno));
        return 1;
    }
    std::fflush(stdout);
    sim.start(fd);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim.stop();
    close(fd);
    return 0;
}

// A TIC meter of the type (at its own speed unless one is given) until a stop signal.
int runTic(bool pty, const std::string& device, const std::string& type, long speed, sigset_t& stopSignals) {
    bool known = false;
    for (const std::string& name : tolmsim::TicMeterSim::Types())
        known = known || name == type;
    if (!known)
        return usage();
    tolmsim::TicMeterSim sim(type);
    if (speed > 0)
        sim.setSpeed(speed);
    return serveLineUntilStopped(sim, pty, device, stopSignals);
}

// An AT modem of the vendor table until a stop signal.
int runAtModem(bool pty, const std::string& device, const std::string& vendor, sigset_t& stopSignals) {
    const auto& vendors = tolmsim::AtModemSim::Vendors();
    if (std::find(vendors.begin(), vendors.end(), vendor) == vendors.end())
        return usage();
    tolmsim::AtModemSim sim(vendor);
    return serveLineUntilStopped(sim, pty, device, stopSignals);
}

// The inverters of one family on the line until a stop signal: SMA devices with a small channel
// list and values, or one SolarMax inverter with its usual keys.
int runInverter(const std::string& family, bool pty, const std::string& device, long count, long address,
                sigset_t& stopSignals) {
    std::unique_ptr<tolmsim::InverterFamily> devices;
    if (family == "sma") {
        auto sma = std::make_unique<tolmsim::SmaSim>();
        for (long i = 0; i < count; ++i) {
            tolmsim::SmaSim::Device d;
            d.serial = static_cast<uint32_t>(2000000001 + i);
            d.type = "WR21TL06";
            d.channelList = tolmsim::SmaSim::analogChannel(1, 0x0901, 0x0104, "Pac", "W", 1.0f, 0.0f) +
                            tolmsim::SmaSim::counterChannel(2, 0x0904, 0x0102, "E-Total", "kWh", 0.001f) +
                            tolmsim::SmaSim::statusChannel(3, 0x0908, 0x0101, "Mode", std::string("Off\0On\0", 7));
            const float power = 1500.0f + static_cast<float>(i);
            std::string analog(4, '\0');
            memcpy(analog.data(), &power, 4);
            d.values[0x0901] = analog;
            d.values[0x0904] = std::string("\x40\xE2\x01\x00", 4);
            d.values[0x0908] = std::string("\x01\x00", 2);
            sma->devices.push_back(d);
        }
        devices = std::move(sma);
    } else if (family != "solarmax") {
        devices = tolmsim::SampleInverters(family, address);
    } else {
        auto smx = std::make_unique<tolmsim::SolarmaxSim>();
        smx->devices[static_cast<unsigned>(address)].values = {
            {"ADR", "1"},   {"TYP", "4E2A"}, {"PAC", "BB8"}, {"KDY", "1A"}, {"KT0", "3E8"},  {"UDC", "E10"},
            {"IDC", "1F4"}, {"UL1", "8FC"},  {"IL1", "2BC"}, {"TKK", "2D"}, {"SYS", "4E28"}, {"PIN", "1770"}};
        devices = std::move(smx);
    }
    tolmsim::InverterSim sim(std::move(devices));
    return serveLineUntilStopped(sim, pty, device, stopSignals);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    std::string device;
    bool pty = false;
    long slave = 1;
    long speed = 9600;
    long port = 0;
    std::string address = "127.0.0.1";
    std::string ticType = "CBEMM";
    std::string modemVendor = "generic";
    long inverters = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pty")
            pty = true;
        else if (arg == "--device" && hasValue)
            device = argv[++i];
        else if (arg == "--slave" && hasValue)
            slave = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--speed" && hasValue)
            speed = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--type" && hasValue)
            ticType = argv[++i];
        else if (arg == "--vendor" && hasValue)
            modemVendor = argv[++i];
        else if (arg == "--address" && hasValue)
            address = argv[++i];
        else if (arg == "--port" && hasValue)
            port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--devices" && hasValue)
            inverters = std::strtol(argv[++i], nullptr, 10);
        else
            return usage();
    }
    if (slave < 0 || slave > 255 || speed <= 0 || port < 0 || port > 65535)
        return usage();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // the simulator's thread inherits the mask

    if (mode == "sma" || mode == "solarmax" || tolmsim::SampleInverters(mode, 1)) {
        if (inverters < 1 || inverters > 100 || slave < 1 || slave > 253)
            return usage();
        return runInverter(mode, pty, device, inverters, slave, stopSignals);
    }

    if (mode == "tic") {
        const bool speedGiven = std::any_of(argv + 2, argv + argc, [](const char* a) { return !strcmp(a, "--speed"); });
        return runTic(pty, device, ticType, speedGiven ? speed : 0, stopSignals);
    }

    if (mode == "at-modem")
        return runAtModem(pty, device, modemVendor, stopSignals);

    tolmsim::ModbusSlaveSim sim(static_cast<uint8_t>(slave));
    int fd = -1;
    if (mode == "modbus-rtu") {
        fd = openLine(pty, device);
        if (fd < 0) {
            std::fprintf(stderr, "tolm-sim: cannot open the line: %s\n", std::strerror(errno));
            return 1;
        }
        sim.startRtu(fd, speed);
    } else if (mode == "modbus-tcp") {
        std::printf("%u\n", sim.startTcp(static_cast<uint16_t>(port), address));
    } else {
        return usage();
    }
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim.stop();
    if (fd >= 0)
        close(fd);
    return 0;
}
