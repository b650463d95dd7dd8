// The modem module on a Sierra module of the fake board: construction refusals, the events and
// caches its own listeners keep, and a start with settings, a listener added while started, and
// the stop that powers the modem down.
#include "network/modem/Modem2.h"
#include "network/modem/ModemPowerControl.h"
#include "network/modem/NullPowerControl.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/WaitFor.h"
#include "support/sim/AtModemSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using namespace ModemManagerMod;
using ModemMod::Modem2;
constexpr int kLog = 5;

TEST(Modem2Test, InitNeedsAPowerControlAndAStopBeforeTheStartOnlyLogs) {
    Modem2 module;
    EXPECT_THROW(module.Init(kLog, SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", true}, "/etc/ppp/modem_vs_atilabel.txt",
                             nullptr),
                 UtilsCpp::InvalidArgumentException);
    module.Init(kLog, SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", true}, "/etc/ppp/modem_vs_atilabel.txt",
                std::make_unique<tolmtest::NullPowerControl>());
    module.StopModule();
    EXPECT_TRUE(module.IsScanNeighbourCellsAvailable());
    EXPECT_EQ("", module.GetAppliedConfig()->m_apn);
    EXPECT_EQ(REGISTRATION_UNKNOWN, module.GetNetworkState().registrationState);
}

class Modem2BoardTest : public ::testing::Test {
protected:
    Modem2BoardTest() {
        sim.start(pty.master());
        module.Init(kLog, SIERRA_HL8, {root.host("/dev/ttyACM0"), root.host("/dev/ttyACM3"), true},
                    "/etc/ppp/modem_vs_atilabel.txt",
                    std::make_unique<ModemMod::Tolm2ModemSierraPowerControl>("115", "114", "85", kLog, board.clock()),
                    board.clock(), 20);
    }
    ~Modem2BoardTest() override {
        module.StopModule();
        sim.stop();
    }

    tolmtest::SandboxRoot root;
    tolmtest::PtyPair pty;
    tolmsim::AtModemSim sim{"sierra-hl8"};
    tolmtest::ModemPowerBoard board{root, {"/dev/ttyACM0", "/dev/ttyACM3"}, pty.slavePath()};
    Modem2 module;
};

TEST_F(Modem2BoardTest, SettingsStartTheModemTheEventsFollowTheRecordsAndTheStopPowersItDown) {
    std::atomic<int> networkNotices{0};
    module.AddNetworkStateListener([&](const NetworkState& s) {
        // The module's own cache runs first.
        EXPECT_EQ(s.registrationState, module.GetNetworkState().registrationState);
        ++networkNotices;
    });
    module.StartModule();
    module.apply(std::make_shared<platform::ModemConfig>()); // no APN: registered, no link
    ASSERT_TRUE(module.RegisteredEvent().WaitQuietly(30000));
    EXPECT_EQ(REGISTRATION_REGISTERED, module.GetNetworkState().registrationState);
    EXPECT_GT(networkNotices.load(), 0);
    EXPECT_EQ(SIERRA_HL8, module.GetModemDeviceData().typeId);
    EXPECT_FALSE(module.ConnectedEvent().WaitQuietly(0));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return module.GetAppliedConfig()->m_pinMode == "off"; }, 30000));

    module.StopModule();
    EXPECT_EQ(0, board.level(tolmtest::ModemPowerBoard::kSupply));
    EXPECT_FALSE(module.RegisteredEvent().WaitQuietly(0)); // "not registered" once off
}

} // namespace
