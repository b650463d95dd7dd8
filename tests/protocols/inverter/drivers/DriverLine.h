// A serial line of the sandbox board on a pty (line 1 unless told another), registered with the
// drivers' port layer under its port index (the line less one),
// with a simulator of one family on the pty's far end and a driver record cleared, its abort
// event created, ready for a family's initialisation. One object per test.
#pragma once

#include "protocols/inverter/InvDriver.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "support/BoardSerialLine.h"
#include "support/PtyPair.h"
#include "support/sim/InverterSim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

// The whole content of a file the driver wrote ("" when there is none).
inline std::string driverFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A family's simulator holding these devices.
template <class Sim> std::unique_ptr<tolmsim::InverterFamily> simWith(decltype(Sim::devices) devices) {
    auto family = std::make_unique<Sim>();
    family->devices = std::move(devices);
    return family;
}

// The devices a search reported through its callbacks, one text each: "index serial model
// address", with the category and the regulation after the model for the second callback form.
struct FoundDevices {
    std::vector<std::string> lines;
    static void add(uint16_t index, const char* serial, const char* model, unsigned long address, void* self) {
        static_cast<FoundDevices*>(self)->lines.push_back(std::to_string(index) + " " + serial + " " + model + " " +
                                                          std::to_string(address));
    }
    static void add2(uint16_t index, const char* serial, const char* model, const char* category,
                     unsigned long address, int regulation, void* self) {
        static_cast<FoundDevices*>(self)->lines.push_back(std::to_string(index) + " " + serial + " " + model + " " +
                                                          category + " " + std::to_string(address) + " " +
                                                          std::to_string(regulation));
    }
};

// The reception time-outs of port 0 are these (first byte, between two bytes), as a search must
// leave them whichever way it ends.
inline void expectPortTimeouts(int firstByteMs, int interByteMs) {
    int first = 0, inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(firstByteMs, first);
    EXPECT_EQ(interByteMs, inter);
}

class DriverLine {
public:
    explicit DriverLine(std::unique_ptr<tolmsim::InverterFamily> family = nullptr, int serialLine = 1)
        : line(pty.slavePath(), serialLine) {
        EXPECT_TRUE(line.link()->open());
        SetSerialPort(line.link());
        memset(&iface, 0, sizeof(iface));
        EXPECT_EQ(0, U_EventInit(&iface.abortEvent, 0));
        if (family) {
            sim = std::make_unique<tolmsim::InverterSim>(std::move(family));
            sim->start(pty.master());
        }
    }
    ~DriverLine() {
        if (sim)
            sim->stop();
        (void)U_EventClean(&iface.abortEvent);
        COM_SetTimeDivisor(1);
    }
    DriverLine(const DriverLine&) = delete;
    DriverLine& operator=(const DriverLine&) = delete;

    PtyPair pty;
    BoardSerialLine line;
    ts_InvInterface iface;
    std::unique_ptr<tolmsim::InverterSim> sim;
};

} // namespace tolmtest
