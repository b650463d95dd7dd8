// The power controls of the Sierra and Quectel modules on a fake board: GPIO files under the
// sandbox root and device files the "module" creates and removes on a virtual clock.
#include "network/modem/ModemPowerControl.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace modem_power_control_test {

namespace {

using tolmtest::ModemPowerBoard;
// Shared by the controls and the captures, which would otherwise look at different logs.
constexpr int kLog = 5;

// MakeSierra passes no file names, so the board has to create those the control looks for itself.
// The Quectel control is told its two.
const std::vector<std::string> kSierraFiles = {"/dev/ttyACM0", "/dev/ttyACM3"};
const std::vector<std::string> kQuectelFiles = {"/dev/quectel1", "/dev/quectel2"};

// The control waits on the board's clock: settle times and polls advance virtual time, and the
// board can make its files appear in step with them.
ModemMod::Tolm2ModemSierraPowerControl MakeSierra(const ModemPowerBoard& board) {
    return ModemMod::Tolm2ModemSierraPowerControl("115", "114", "85", kLog, board.clock());
}

ModemMod::Tolm2ModemQuectelPowerControl MakeQuectel(const ModemPowerBoard& board) {
    return ModemMod::Tolm2ModemQuectelPowerControl("115", "114", "85", kQuectelFiles[0], kQuectelFiles[1], kLog,
                                                   board.clock());
}

// A line counts once even if it holds the text twice. LogCapture::contains could tell that a
// message came, but not how often.
size_t CountLines(const tolmtest::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

TEST(ModemPowerControl, SierraPowerOnRaisesTheSupplyAndWaitsForBothDeviceFiles) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kSierraFiles);
    board.setAppearAfterMs(3200);
    tolmtest::LogCapture log(kLog);
    auto power = MakeSierra(board);
    EXPECT_TRUE(power.IsOff());
    // The clock is virtual, so differences are what counts.
    const uint32_t start = board.nowMs();
    power.PowerOn();
    EXPECT_EQ(1, board.level(ModemPowerBoard::kSupply));
    EXPECT_EQ(0, board.level(ModemPowerBoard::kReset));
    EXPECT_EQ(0, board.level(ModemPowerBoard::kModemOn));
    EXPECT_TRUE(board.filesExist());
    EXPECT_FALSE(power.IsOff());
    // 1000 ms settle, the polls until the files appear, 1000 ms settle.
    EXPECT_GE(board.nowMs() - start, 3200u + 1000u);
    // The lower bound is 4200 ms: files at 3200 ms, then the last settle. The upper one is 6200
    // ms, which leaves room for the first settle in full and 1000 ms of polling.
    EXPECT_LT(board.nowMs() - start, 1000u + 3200u + 500u + 1000u + 500u);
    EXPECT_TRUE(log.contains("Start modem on\n"));
    EXPECT_TRUE(log.contains("Finish modem on in "));
    EXPECT_FALSE(log.contains("Modem power ON failed"));
    // This module comes up with its supply alone; the Quectel tests need a pulse on this line.
    EXPECT_TRUE(board.pulses(ModemPowerBoard::kModemOn).empty());
}

TEST(ModemPowerControl, SierraFilesThatNeverAppearAreLoggedAndThePowerOnGoesOn) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kSierraFiles);
    // A negative delay stands for files that never come.
    board.setAppearAfterMs(-1);
    tolmtest::LogCapture log(kLog);
    auto power = MakeSierra(board);
    const uint32_t start = board.nowMs();
    // PowerOn logs the failed wait and does not throw, so a caller learns nothing of it from the
    // call itself.
    EXPECT_NO_THROW(power.PowerOn());
    EXPECT_TRUE(log.contains("Modem power ON failed : "));
    EXPECT_TRUE(log.contains("/dev/ttyACM0, /dev/ttyACM3 not found\n"));
    // At least 17000 ms: the settle, the full 15000 ms of waiting and the second settle, which is
    // kept even after a failure.
    EXPECT_GE(board.nowMs() - start, 1000u + 15000u + 1000u);
    EXPECT_EQ(1, board.level(ModemPowerBoard::kSupply));
}

TEST(ModemPowerControl, SierraPowerOffOfAModuleAlreadyOffPulsesNothingAndRemovesStaleFiles) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kSierraFiles);
    auto power = MakeSierra(board);
    // Not one of the two files the module uses, which shows that the clean-up reaches further than
    // those.
    std::ofstream(root.host("/dev/ttyACM5")) << "";
    {
        // A file left by a module that is off is a fault worth its assertion.
        tolmtest::AssertCapture asserts;
        // The asserted condition starts with "force ||", so a forced power-off would accept the
        // leftover file. This one is not forced and reports it.
        power.PowerOff(false);
        EXPECT_EQ(1u, asserts.count());
        EXPECT_TRUE(asserts.contains("force || !File::Exists(\"/dev/ttyACM5\")"));
    }
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
    EXPECT_TRUE(board.pulses(ModemPowerBoard::kReset).empty());
    EXPECT_TRUE(board.pulses(ModemPowerBoard::kModemOn).empty());
    EXPECT_FALSE(std::filesystem::exists(root.host("/dev/ttyACM5")));
    // The countdown is not armed: the next power-on raises the supply at once.
    board.clearSleeps();
    // If the countdown were armed, the first sleep would come with the supply still at 0, as in
    // the next test.
    power.PowerOn();
    ASSERT_FALSE(board.sleeps().empty());
    EXPECT_EQ(1, board.sleeps()[0].supply);
}

TEST(ModemPowerControl, SierraPowerOnSoonAfterAPowerOffKeepsTheModuleUnpoweredFourSeconds) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kSierraFiles);
    auto power = MakeSierra(board);
    power.PowerOn();
    // The files must be gone before PowerOff(false), which then finds a module that has already
    // ended by itself.
    board.moduleShutsDown(); // as after its own shutdown command
    power.PowerOff(false);
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
    EXPECT_FALSE(board.anyFileExists({"/dev/ttyACM0", "/dev/ttyACM3"}));
    // One of the four seconds passes here, so PowerOn has 4000 - 1000 = 3000 ms left to wait.
    board.clock().sleep(1000);
    // Makes sleeps[0] the first wait of the second PowerOn.
    board.clearSleeps();
    power.PowerOn();
    const auto sleeps = board.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(3000u, sleeps[0].ms);
    // The level is noted with the sleep: the wait has to happen before the supply is raised.
    EXPECT_EQ(0, sleeps[0].supply);
}

TEST(ModemPowerControl, SierraForcedPowerOffPulsesTheResetLineTenMilliseconds) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kSierraFiles);
    // The pulse makes the module go down, so a single one is enough.
    board.setShutsDownOnPulse(true);
    tolmtest::LogCapture log(kLog);
    auto power = MakeSierra(board);
    power.PowerOn();
    board.clearSleeps();
    power.PowerOff(true);
    const auto resets = board.pulses(ModemPowerBoard::kReset);
    ASSERT_EQ(1u, resets.size());
    EXPECT_EQ(10u, resets[0].ms);
    EXPECT_TRUE(log.contains("Start modem off (force)\n"));
    EXPECT_FALSE(log.contains("Modem power OFF will be forced"));
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
}

TEST(ModemPowerControl, QuectelFilesThatNeverAppearGiveFourAttempts) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kQuectelFiles);
    board.setNeedsPowerKey(true);
    board.setAppearAfterMs(-1);
    tolmtest::LogCapture log(kLog);
    auto power = MakeQuectel(board);
    EXPECT_NO_THROW(power.PowerOn());
    // Three retries follow the first attempt. That makes four failed waits and four key pulses,
    // but three pauses, as a pause lies between two attempts.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(log.contains("Retry " + std::to_string(i) + " start modem...\n")) << i;
    EXPECT_FALSE(log.contains("Retry 4"));
    EXPECT_EQ(4u, CountLines(log, "/dev/quectel1, /dev/quectel2 not found"));
    const auto keys = board.pulses(ModemPowerBoard::kModemOn);
    ASSERT_EQ(4u, keys.size());
    for (const auto& key : keys)
        EXPECT_EQ(2000u, key.ms);
    // Between two attempts the supply is off for 2500 ms.
    size_t pauses = 0;
    // Duration and supply level are both tested, so a wait of the same length with the supply on
    // would not be taken for a pause.
    for (const auto& s : board.sleeps())
        pauses += s.ms == 2500 && s.supply == 0 ? 1 : 0;
    EXPECT_EQ(3u, pauses);
}

TEST(ModemPowerControl, QuectelStartsWithItsPowerKeyAndAForcedOffHoldsItThreeSeconds) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, kQuectelFiles);
    board.setNeedsPowerKey(true);
    // The files come within the first attempt, so no retry may be logged.
    board.setAppearAfterMs(2000);
    tolmtest::LogCapture log(kLog);
    auto power = MakeQuectel(board);
    power.PowerOn();
    EXPECT_TRUE(board.filesExist());
    EXPECT_FALSE(log.contains("Retry"));
    board.setShutsDownOnPulse(true);
    // Also drops the key pulse of the power-on, so the single pulse counted below is that of the
    // forced off.
    board.clearSleeps();
    power.PowerOff(true);
    const auto keys = board.pulses(ModemPowerBoard::kModemOn);
    ASSERT_EQ(1u, keys.size());
    // Start and forced off use the same line and differ in how long it is held: 2000 ms to start,
    // 3000 ms to stop. The Sierra control pulses the reset line instead.
    EXPECT_EQ(3000u, keys[0].ms);
    EXPECT_FALSE(board.anyFileExists(kQuectelFiles));
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
}

TEST(ModemPowerControl, FileWaitsNameWhatIsMissingOrStillThere) {
    tolmtest::SandboxRoot root;
    ModemPowerBoard board(root, {}); // no module: the test makes the files
    // With the virtual clock the waits that run into their limit cost no real time.
    const auto clock = board.clock();
    try {
        ModemMod::WaitForModemFilesAvailable("/dev/a", "/dev/b", clock);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_EQ(30020, e.GetCode());
        EXPECT_STREQ("/dev/a, /dev/b not found", e.GetMessage());
    }
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(root.host("/dev/a")) << "";
    // One file present is not enough: the wait needs both.
    EXPECT_THROW(ModemMod::WaitForModemFilesAvailable("/dev/a", "/dev/b", clock), UtilsCpp::InvalidStateException);
    std::ofstream(root.host("/dev/b")) << "";
    EXPECT_NO_THROW(ModemMod::WaitForModemFilesAvailable("/dev/a", "/dev/b", clock));
    try {
        ModemMod::WaitForModemFilesLost("/dev/a", "/dev/b", clock);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidStateException& e) {
        // Both files are still there, but the message names the first alone, unlike the "not
        // found" text, which listed both.
        EXPECT_STREQ("/dev/a still available", e.GetMessage());
    }
    // With the first file gone the wait must still fail for the second and name that one.
    std::filesystem::remove(root.host("/dev/a"));
    try {
        ModemMod::WaitForModemFilesLost("/dev/a", "/dev/b", clock);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_STREQ("/dev/b still available", e.GetMessage());
    }
}

} // namespace

} // namespace modem_power_control_test
