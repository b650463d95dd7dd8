// The inverter families of the simulator program, as a sandbox board meets them on a pty.
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/InvDrivers.h"
#include "protocols/inverter/drivers/Sma.h"
#include "protocols/inverter/drivers/Solarmax.h"

#include "support/BoardSerialLine.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ProgramLine {
    ProgramLine(const std::vector<std::string>& args)
        : sim(TOLM_SIM_PROGRAM, args, dir.path() + "/sim.log", "tolm-sim", true), line(sim.readLine(30000)) {
        EXPECT_TRUE(line.link()->open());
        SetSerialPort(line.link());
        memset(&iface, 0, sizeof(iface));
        EXPECT_EQ(0, U_EventInit(&iface.abortEvent, 0));
    }
    ~ProgramLine() {
        (void)U_EventClean(&iface.abortEvent);
        COM_SetTimeDivisor(1);
    }
    tolmtest::TempDir dir;
    tolmtest::PeerProcess sim;
    tolmtest::BoardSerialLine line;
    ts_InvInterface iface;
};

TEST(InverterSimProgramTest, ASolarmaxInverterAnswersAtItsAddress) {
    ProgramLine p({"solarmax", "--pty", "--slave", "3"});
    SolarmaxInitInterface(&p.iface, 0);
    char serial[128] = {0};
    char product[128] = {0};
    EXPECT_EQ(0, SOLARMAX_GetInverterInformation2(&p.iface, 3, serial, sizeof(serial), product, sizeof(product), 19));
    EXPECT_STREQ("ADDR3", serial);
    EXPECT_STREQ("4E2A", product);
    SolarmaxUninitInterface(&p.iface);
}

TEST(InverterSimProgramTest, SmaInvertersAreFoundBySearch) {
    ProgramLine p({"sma", "--pty", "--devices", "2"});
    SmaInitInterface(&p.iface, 0);
    COM_SetTimeDivisor(5);
    std::vector<unsigned long> addresses;
    SMA_RequestSearch(
        &p.iface, 2, &p.iface.abortEvent,
        [](uint16_t, const char*, const char*, unsigned long address, void* context) {
            static_cast<std::vector<unsigned long>*>(context)->push_back(address);
        },
        &addresses, 19);
    EXPECT_EQ((std::vector<unsigned long>{0xCC00, 0xCC10}), addresses);
    SmaDeinitInterface(&p.iface);
}

} // namespace
