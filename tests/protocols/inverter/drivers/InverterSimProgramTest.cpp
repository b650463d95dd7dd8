// The inverter families of the simulator program, as a sandbox board meets them on a pty.
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/Danfoss.h"
#include "protocols/inverter/drivers/Delta.h"
#include "protocols/inverter/drivers/Diehlako.h"
#include "protocols/inverter/drivers/Fronius.h"
#include "protocols/inverter/drivers/Ingeteam.h"
#include "protocols/inverter/drivers/InvDrivers.h"
#include "protocols/inverter/drivers/Kaco.h"
#include "protocols/inverter/drivers/PowerOne.h"
#include "protocols/inverter/drivers/Schneider.h"
#include "protocols/inverter/drivers/Siemens.h"
#include "protocols/inverter/drivers/Sma.h"
#include "protocols/inverter/drivers/Solarmax.h"
#include "protocols/inverter/drivers/Vaisala.h"

#include "support/BoardSerialLine.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace inverter_sim_program_test {

namespace {

// Starts the simulator program, reads the pty's path from the line it prints, waiting up to 30
// seconds, and opens that path as the driver's serial port. The record is zeroed here and given
// its abort event, so a test only has to call a family's initialisation.
struct ProgramLine {
    ProgramLine(const std::vector<std::string>& args)
        : sim(TOLM_SIM_PROGRAM, args, dir.path() + "/sim.log", "tolm-sim", true), line(sim.readLine(30000)) {
        EXPECT_TRUE(line.link()->open());
        SetSerialPort(line.link());
        memset(&iface, 0, sizeof(iface));
        EXPECT_EQ(0, U_EventInit(&iface.abortEvent, 0));
    }
    // The divisor outlives this object, so it goes back to 1; otherwise the next test would run
    // with shortened time-outs.
    ~ProgramLine() {
        (void)U_EventClean(&iface.abortEvent);
        COM_SetTimeDivisor(1);
    }
    // The order of these members matters: the program's log lies in dir, and line needs the path
    // that sim prints. Destruction runs backwards, so the port is gone before the program, and the
    // program before its directory.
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
    // This call reports success as 0, unlike the initialisations and searches, which answer 1.
    EXPECT_EQ(0, SOLARMAX_GetInverterInformation2(&p.iface, 3, serial, sizeof(serial), product, sizeof(product), 19));
    EXPECT_STREQ("ADDR3", serial);
    EXPECT_STREQ("4E2A", product);
    SolarmaxUninitInterface(&p.iface);
}

TEST(InverterSimProgramTest, SmaInvertersAreFoundBySearch) {
    ProgramLine p({"sma", "--pty", "--devices", "2"});
    SmaInitInterface(&p.iface, 0);
    // The time-outs are shortened after the initialisation has set them, which makes the silent
    // parts of the search five times quicker.
    COM_SetTimeDivisor(5);
    std::vector<unsigned long> addresses;
    SMA_RequestSearch(
        &p.iface, 2, &p.iface.abortEvent,
        [](uint16_t, const char*, const char*, unsigned long address, void* context) {
            static_cast<std::vector<unsigned long>*>(context)->push_back(address);
        },
        &addresses, 19);
    // Two inverters are wanted and two must be reported, in this order and with addresses 16
    // apart.
    EXPECT_EQ((std::vector<unsigned long>{0xCC00, 0xCC10}), addresses);
    SmaDeinitInterface(&p.iface);
}

TEST(InverterSimProgramTest, TheSampleInvertersOfTheOtherFamiliesAreFoundBySearch) {
    struct Case {
        const char* family;
        int (*init)(ts_InvInterface*, int);
        int (*search)(ts_InvInterface*, uint16_t, U_Event*, InvFoundDeviceFn, void*, unsigned);
        unsigned long address;
    };
    // The searches share one signature, so the table can hold them as plain pointers. The address
    // found is not always the --slave number: with 1 given, Danfoss reports 0x1101 and Schneider
    // 2.
    const Case cases[] = {
        {"danfoss", DanfossInitInterface, DANFOSS_RequestSearch, 0x1101},
        {"delta", DeltaInitInterface, DELTA_RequestSearch, 1},
        {"fronius", FroInitInterface, FRO_RequestSearch, 1},
        {"ingeteam", IngInitInterface, ING_RequestSearch, 1},
        {"kaco", KacInitInterface, KAC_RequestSearch, 1},
        {"powerone", Pw1InitInterface, PW1_RequestSearch_NoAutoAddress, 1},
        {"schneider", SchInitInterface, SCH_RequestSearch, 2},
        {"siemens", SiemensInitInterface, SIEMENS_RequestSearch, 1},
        {"vaisala", VaisalaInitInterface, VAISALA_RequestSearch, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // A new program and port for each family, so nothing of one protocol is left on the line
        // for the next.
        ProgramLine p({c.family, "--pty", "--slave", "1"});
        c.init(&p.iface, 0);
        COM_SetTimeDivisor(5);
        std::vector<unsigned long> addresses;
        // The callback is a plain function pointer, so the lambda captures nothing and the vector
        // travels through the context argument.
        c.search(
            &p.iface, 1, &p.iface.abortEvent,
            [](uint16_t, const char*, const char*, unsigned long address, void* context) {
                static_cast<std::vector<unsigned long>*>(context)->push_back(address);
            },
            &addresses, 19);
        EXPECT_EQ(std::vector<unsigned long>{c.address}, addresses);
    }
}

TEST(InverterSimProgramTest, TheSampleDiehlInverterAnswersItsObjects) {
    ProgramLine p({"diehlako", "--pty", "--slave", "1"});
    DiehlakoInitInterface(&p.iface, 0);
    uint8_t data[128];
    uint32_t length = 0;
    // This stops the test on failure, because data is not initialised and is read below.
    ASSERT_EQ(1, DIEHLAKO_SendCommand(&p.iface, 0x12345601, 0x0011, data, sizeof(data), &length));
    ASSERT_EQ(2u, length);
    // The value comes high byte first: 0x01 and 0x2C are 1 * 256 + 44 = 300.
    EXPECT_EQ(300, data[0] << 8 | data[1]);
}

} // namespace

} // namespace inverter_sim_program_test
