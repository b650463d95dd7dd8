/*
 * Drives PulseConfig through its public calls and checks both the values it holds and the JSON
 * file it leaves. The fixture gives every test its own working directory with an empty
 * data/config, so no test sees another's file. Where a save must be proved, a second, fresh object
 * loads the file: only what reached the disk can satisfy it. The changed flag ties the cases
 * together, since a save writes only when it is up. The last tests put load on that path with
 * damaged files, a missing directory, four threads and a process killed while saving.
 */
#include "protocols/io/PulseConfig.h"

#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pulse_config_test {

namespace {

namespace fs = std::filesystem;
using platform::PulseConfig;
using platform::PULSES_BAD_FILE;
using platform::PULSES_FILE;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class PulseConfigTest : public ::testing::Test {
protected:
    // m_dir must stay declared before m_cwd, which takes its path: members are built in
    // declaration order and destroyed in reverse. The relative data/config is created last, in the
    // body, once both members exist.
    PulseConfigTest() : m_cwd(m_dir.path()) { fs::create_directories("data/config"); }

    tolmtest::TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
};

TEST_F(PulseConfigTest, WithoutFileTheDefaultsStayAndNothingIsWrittenUntilSomethingChanges) {
    PulseConfig pulses;
    // An absent file has its own return code and, unlike a damaged one, does not mark the object
    // changed, so the save below returns 0 without creating anything.
    EXPECT_EQ(-3, pulses.loadConfig());
    EXPECT_EQ(0u, pulses.getPulse(0) + pulses.getPulse(1) + pulses.getPulse(2));
    EXPECT_EQ(0u, pulses.getRelayLastState());
    EXPECT_TRUE(pulses.getPowerSupplyLastState());
    EXPECT_EQ(0, pulses.saveConfig());
    EXPECT_FALSE(fs::exists(PULSES_FILE));

    // Setting a value that is already held must leave the changed flag down; otherwise the next
    // save would create the file.
    EXPECT_EQ(0u, pulses.addPulse(1, 0)) << "a delta of 0 changes nothing";
    pulses.setRelayLastState(0);
    bool previous = false;
    pulses.setPowerSupplyLastState(true, &previous);
    EXPECT_TRUE(previous);
    EXPECT_FALSE(pulses.isChanged());
    EXPECT_EQ(0, pulses.saveConfig());
    EXPECT_FALSE(fs::exists(PULSES_FILE));

    EXPECT_EQ(5u, pulses.addPulse(1, 5));
    EXPECT_EQ(0, pulses.saveConfig());
    // The whole text is compared, so key order and spacing count too. The keys number the inputs
    // from 1 and the calls from 0: addPulse(1, 5) shows up as pulsesInput2.
    EXPECT_EQ(R"({"powerSupplyLastState":true,"pulsesInput1":0,"pulsesInput2":5,"pulsesInput3":0,)"
              R"("relayLastState":0})",
              tolmtest::TempDir::read(PULSES_FILE));
}

TEST_F(PulseConfigTest, EveryChangeIsSavedAndReadBackWhole) {
    {
        PulseConfig pulses;
        pulses.setPulse(0, 4294967296ull + 7); // above 32 bits: kept whole
        // addPulse returns the new total, here 4294967296 + 7 + 3 = 4294967306, the number the
        // second object must read back. A total cut to 32 bits would come back as 10.
        EXPECT_EQ(4294967296ull + 7 + 3, pulses.addPulse(0, 3));
        EXPECT_EQ(0, pulses.setAndSavePulse(2, 12));
        EXPECT_FALSE(pulses.isChanged());
        EXPECT_EQ(0, pulses.setAndSaveRelayLastState(1));
        bool previous = false;
        pulses.setPowerSupplyLastState(false, &previous);
        EXPECT_TRUE(previous);
        EXPECT_EQ(0, pulses.saveConfig());
    }
    PulseConfig again;
    EXPECT_EQ(0, again.loadConfig());
    EXPECT_EQ(4294967306ull, again.getPulse(0));
    EXPECT_EQ(0u, again.getPulse(1));
    EXPECT_EQ(12u, again.getPulse(2));
    EXPECT_EQ(1u, again.getRelayLastState());
    EXPECT_FALSE(again.getPowerSupplyLastState());
    EXPECT_FALSE(again.isChanged());
    EXPECT_FALSE(fs::exists(PULSES_BAD_FILE));
}

TEST_F(PulseConfigTest, TotalStopsAtTheLargestTheFileCanHold) {
    // One below the largest signed 64-bit integer. Adding 5 would give 9223372036854775811, which
    // an unsigned 64-bit total could hold, so the stop at ...807 is a deliberate limit and not a
    // wrap-around.
    WriteFile(PULSES_FILE, R"({"pulsesInput1":9223372036854775806})");
    PulseConfig pulses;
    ASSERT_EQ(0, pulses.loadConfig());
    EXPECT_EQ(9223372036854775807ull, pulses.addPulse(0, 5));
    ASSERT_EQ(0, pulses.saveConfig());
    PulseConfig again;
    EXPECT_EQ(0, again.loadConfig());
    EXPECT_EQ(9223372036854775807ull, again.getPulse(0));
}

TEST_F(PulseConfigTest, SettingTheRelayToItsStoredStateWritesOnlyPendingChanges) {
    PulseConfig pulses;
    ASSERT_EQ(0, pulses.setAndSaveRelayLastState(1));
    // Deleting the file makes a write visible: had the second call saved again, the file would be
    // back.
    fs::remove(PULSES_FILE);
    EXPECT_EQ(0, pulses.setAndSaveRelayLastState(1));
    EXPECT_FALSE(fs::exists(PULSES_FILE));
    // The relay state is still the stored one, but the two pulses are pending, so the same call
    // now has to write.
    pulses.addPulse(0, 2);
    EXPECT_EQ(0, pulses.setAndSaveRelayLastState(1));
    EXPECT_TRUE(fs::exists(PULSES_FILE));
}

TEST_F(PulseConfigTest, MissingKeysKeepTheirDefaults) {
    // Neither an absent key nor an unknown one makes the file bad: the load returns 0 and nothing
    // is moved aside.
    WriteFile(PULSES_FILE, R"({"pulsesInput2":5,"unknown":"x"})");
    PulseConfig pulses;
    EXPECT_EQ(0, pulses.loadConfig());
    EXPECT_EQ(5u, pulses.getPulse(1));
    EXPECT_EQ(0u, pulses.getPulse(0));
    EXPECT_EQ(0u, pulses.getRelayLastState());
    EXPECT_TRUE(pulses.getPowerSupplyLastState());
    EXPECT_FALSE(fs::exists(PULSES_BAD_FILE));
}

TEST_F(PulseConfigTest, UnreadableFileIsReportedAndKeptAsideNeverSilentlyReplaced) {
    struct Case {
        const char* text;
        const char* reason; // part of the log line
    } cases[] = {
        {R"({"pulsesInput1":123456,"pulsesInput2":7)", "unreadable"},        // truncated by a power cut
        {"garbage", "unreadable"},                                           // not JSON
        {"[1,2,3]", "unreadable"},                                           // not an object
        {R"({"pulsesInput1":"123456"})", "unreadable"},                      // wrong type
        {R"({"pulsesInput3":-4})", "pulsesInput3 out of range (0 to"},       // not a total
        {R"({"relayLastState":2})", "relayLastState out of range (0 to 1)"}, // not a relay state
        {"", "unreadable"},                                                  // empty
    };
    for (const Case& c : cases) {
        // Without this, the copy left by the previous case could satisfy the checks on the file
        // kept aside.
        fs::remove(PULSES_BAD_FILE);
        WriteFile(PULSES_FILE, c.text);
        tolmtest::LogCapture log(PulseConfig::kLogModule);
        PulseConfig pulses;
        EXPECT_NE(0, pulses.loadConfig()) << c.text;
        EXPECT_TRUE(log.contains(c.reason)) << c.text;
        EXPECT_TRUE(log.contains("moved to " + std::string(PULSES_BAD_FILE))) << c.text;
        EXPECT_EQ(c.text, tolmtest::TempDir::read(PULSES_BAD_FILE)) << "what the file held is kept";
        EXPECT_FALSE(fs::exists(PULSES_FILE));
        // The next save writes a sound file beside the one kept.
        EXPECT_TRUE(pulses.isChanged());
        // No setter was called: the failed load alone raised the changed flag, and that is what
        // makes this save write.
        EXPECT_EQ(0, pulses.saveConfig());
        PulseConfig again;
        EXPECT_EQ(0, again.loadConfig()) << c.text;
        EXPECT_EQ(c.text, tolmtest::TempDir::read(PULSES_BAD_FILE));
    }
}

TEST_F(PulseConfigTest, FailedSaveIsAssertedAndTriedAgainAtTheNextSave) {
    // With its directory gone the file cannot be created, which makes the save fail without any
    // fake.
    fs::remove_all("data/config");
    tolmtest::AssertCapture asserts;
    PulseConfig pulses;
    pulses.addPulse(0, 1);
    EXPECT_NE(0, pulses.saveConfig());
    EXPECT_EQ(1u, asserts.count());
    // The flag has to survive a failed save. If it were cleared here, the next save would return 0
    // with nothing written and the pulse would be lost.
    EXPECT_TRUE(pulses.isChanged());
    fs::create_directories("data/config");
    EXPECT_EQ(0, pulses.saveConfig());
    EXPECT_FALSE(pulses.isChanged());
    EXPECT_TRUE(fs::exists(PULSES_FILE));
}

TEST_F(PulseConfigTest, BadInputNumberIsAssertedAndChangesNothing) {
    tolmtest::AssertCapture asserts;
    PulseConfig pulses;
    // Valid inputs are 0 to 2. The three bad calls use 3, -1 and 5, and the assert count of 3
    // shows that reading is checked as well as writing.
    pulses.setPulse(3, 9);
    EXPECT_EQ(0u, pulses.addPulse(-1, 9));
    EXPECT_EQ(0u, pulses.getPulse(5));
    EXPECT_EQ(3u, asserts.count());
    EXPECT_FALSE(pulses.isChanged());
}

TEST_F(PulseConfigTest, AdditionsFromSeveralThreadsAreAllCounted) {
    PulseConfig pulses;
    std::vector<std::thread> threads;
    // Four threads of 500 additions make 2000. By t % 3, threads 0 and 3 both feed input 0, which
    // therefore ends at 1000 and is the one where lost updates would show. The saves in between
    // run against additions from the other threads.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pulses, t] {
            for (int i = 0; i < 500; ++i) {
                pulses.addPulse(t % 3, 1);
                if (i % 50 == 0)
                    (void)pulses.saveConfig();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(2000u, pulses.getPulse(0) + pulses.getPulse(1) + pulses.getPulse(2));
    EXPECT_EQ(0, pulses.saveConfig());
    PulseConfig again;
    EXPECT_EQ(0, again.loadConfig());
    EXPECT_EQ(1000u, again.getPulse(0));
}

// A process killed in the middle of its saves leaves the previous file or the new one.
TEST_F(PulseConfigTest, KillDuringTheSavesLeavesAWholeFile) {
    // The delay before the kill grows by 1 ms per round, from 0 to 4 ms, so that the kill lands at
    // different points of a save.
    for (int round = 0; round < 5; ++round) {
        fs::remove(PULSES_FILE);
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            PulseConfig pulses;
            // The child never falls out of this loop into the test runner: it ends by the signal
            // or by _exit, which skips the exit handlers and buffered output inherited from the
            // parent.
            for (unsigned long long n = 1;; ++n) {
                // All three totals derive from n, so a file mixing two saves would break the
                // ratios: n = 20 gives 20, 20000060 and 140.
                pulses.setPulse(0, n);
                pulses.setPulse(1, n * 1000003);
                pulses.setPulse(2, n * 7);
                if (pulses.saveConfig() != 0)
                    _exit(3);
                if (n == 20 && write(ready[1], "r", 1) != 1)
                    _exit(4);
            }
        }
        // The parent's copy of the write end must be closed, or the read below would block for
        // good if the child died before sending its byte.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(1, read(ready[0], &c, 1));
        close(ready[0]);
        usleep(static_cast<useconds_t>(1000 * round));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A child that left through _exit(3) or _exit(4) is caught here; only one ended by a
        // signal says anything about an interrupted save.
        ASSERT_TRUE(WIFSIGNALED(status));
        PulseConfig after;
        ASSERT_EQ(0, after.loadConfig()) << tolmtest::TempDir::read(PULSES_FILE);
        const unsigned long long n = after.getPulse(0);
        // The byte is sent after the 20th successful save, so an older total would mean that a
        // completed save was lost.
        EXPECT_GE(n, 20u);
        EXPECT_EQ(n * 1000003, after.getPulse(1));
        EXPECT_EQ(n * 7, after.getPulse(2));
    }
}

} // namespace

} // namespace pulse_config_test
