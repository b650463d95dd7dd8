#include "app/PowerSupplyStateManager.h"

#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "gateway/StopFlag.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScriptedSupplyWaits.h"
#include "support/WaitFor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace power_supply_state_manager_test {

namespace {

using Tolm2Fw::PowerSupplyStateManager;
using Tolm2Fw::ReadPowerSupplyState;

constexpr int kModule = 12;
const std::string kUevent = "/sys/class/power_supply/pf1550-charger/uevent";

// What the charger driver shows, around its supply-state line.
std::string Uevent(const std::string& stateLine) {
    return "POWER_SUPPLY_NAME=pf1550-charger\nPOWER_SUPPLY_STATUS=Charging\n" + stateLine +
           "\nPOWER_SUPPLY_HEALTH=Good\n";
}

// The charger's uevent file and the supply GPIO's lines under a sandbox root.
class SupplyBoard : public testing::Test {
protected:
    SupplyBoard() {
        std::filesystem::create_directories(board.host("/sys/class/power_supply/pf1550-charger"));
        std::filesystem::create_directories(board.host("/sys/class/gpio/gpio66"));
        std::filesystem::create_directories(board.host("/APP/data/log")); // the trace log of the stop request
        std::ofstream(board.host("/sys/class/gpio/export"));
        std::ofstream(board.host("/sys/class/gpio/gpio66/direction")) << "in\n";
        std::ofstream(board.host("/sys/class/gpio/gpio66/value")) << "1\n";
        g_ZODereAppStopAsked.store(0);
        gpioLine = std::make_unique<SharedGpio>("66", "PowerSupplyState", true, 0);
    }
    ~SupplyBoard() override { g_ZODereAppStopAsked.store(0); }

    void charger(const std::string& content) const { std::ofstream(board.host(kUevent), std::ios::trunc) << content; }
    void noCharger() const { std::filesystem::remove(board.host(kUevent)); }

    // A descriptor of the GPIO's value file holding `text`, as the reactor hands it over.
    int gpioValue(const std::string& text) {
        const std::string path = board.host("/sys/class/gpio/gpio66/value");
        std::ofstream(path, std::ios::trunc) << text;
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        return m_fd;
    }
    void TearDown() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    tolmtest::SandboxRoot board;
    std::unique_ptr<SharedGpio> gpioLine; // made once its files exist
    int m_fd = -1;
};

// ---- the charger's state ---------------------------------------------------------------------

TEST_F(SupplyBoard, TheChargerFileDecidesTheStateAndAnythingUnreadableIsAnError) {
    enum Expect { ONLINE, OFFLINE, UNREADABLE, NO_LINE, MALFORMED };
    struct Case {
        const char* name;
        std::string content; // "" with `missing` for no file
        bool missing;
        Expect expect;
        bool asserted;
    };
    const std::string padding(5000, 'x');
    const Case cases[] = {
        {"online", Uevent("POWER_SUPPLY_ONLINE=1"), false, ONLINE, false},
        {"offline", Uevent("POWER_SUPPLY_ONLINE=0"), false, OFFLINE, false},
        {"only the line, no line end", "POWER_SUPPLY_ONLINE=0", false, OFFLINE, false},
        {"another digit counts as online", Uevent("POWER_SUPPLY_ONLINE=2"), false, ONLINE, true},
        {"no digit counts as online", Uevent("POWER_SUPPLY_ONLINE="), false, ONLINE, true},
        {"no file", "", true, UNREADABLE, false},
        {"empty file", "", false, NO_LINE, false},
        {"no state line", Uevent("POWER_SUPPLY_PRESENT=1"), false, NO_LINE, false},
        {"key inside another word", Uevent("XPOWER_SUPPLY_ONLINE=0"), false, MALFORMED, false},
        // Only the head of the file is read: a line beyond it is not looked for.
        {"state beyond the bound", padding + "\nPOWER_SUPPLY_ONLINE=0\n", false, NO_LINE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.missing)
            noCharger();
        else
            charger(c.content);
        tolmtest::AssertCapture asserts;
        switch (c.expect) {
        case ONLINE:
            EXPECT_TRUE(ReadPowerSupplyState());
            break;
        case OFFLINE:
            EXPECT_FALSE(ReadPowerSupplyState());
            break;
        case UNREADABLE:
        case NO_LINE:
            try {
                ReadPowerSupplyState();
                ADD_FAILURE() << "no exception";
            } catch (const UtilsCpp::SystemException& e) {
                EXPECT_EQ(e.GetCode(), c.expect == UNREADABLE ? 84002 : 84001);
            }
            break;
        case MALFORMED:
            try {
                ReadPowerSupplyState();
                ADD_FAILURE() << "no exception";
            } catch (const UtilsCpp::MalformedDataException& e) {
                EXPECT_NE(std::string(e.what()).find("Malformed data from pf1550-charger : XPOWER_SUPPLY_ONLINE=0"),
                          std::string::npos);
            }
            break;
        }
        EXPECT_EQ(asserts.contains("state == '0' || state == '1'"), c.asserted);
    }
}

TEST_F(SupplyBoard, AChargerFileThatNeverAnswersIsNotWaitedFor) {
    // A FIFO nobody writes stands for a driver that does not answer: the read ends at once.
    noCharger();
    ASSERT_EQ(mkfifo(board.host(kUevent).c_str(), 0600), 0);
    EXPECT_THROW(ReadPowerSupplyState(), UtilsCpp::SystemException);
}

// ---- the confirmation task -----------------------------------------------------------------

struct Recorded {
    void add(bool state) {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    std::vector<bool> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<bool> states;
};

TEST_F(SupplyBoard, AReportedLossIsConfirmedTwiceBeforeTheBoardGoesToLowPower) {
    const std::string on = Uevent("POWER_SUPPLY_ONLINE=1");
    const std::string off = Uevent("POWER_SUPPLY_ONLINE=0");
    struct Case {
        const char* name;
        std::string gpio;
        std::vector<std::string> chargerAtChecks;
        std::string lastLine; // the task's last line; "" when no task starts
        std::vector<unsigned> waits;
        std::vector<bool> signalled;
        bool lowPower;
        bool asserted;
    };
    const Case cases[] = {
        {"supply present", "1\n", {}, "", {}, {}, false, false},
        {"back at the first check",
         "0\n",
         {on},
         "Power supply state check : power supply is available\n",
         {10000},
         {},
         false,
         false},
        {"back at the second check",
         "0\n",
         {off, on},
         "Signal power supply comeback -> done in ",
         {10000, 60000},
         {false, true},
         false,
         false},
        {"missing at both checks", "0\n", {off, off}, "go to low power mode\n", {10000, 60000}, {false}, true, false},
        // A text that gives no level asks the charger, which decides.
        {"not a number", "x", {on}, "power supply is available\n", {10000}, {}, false, true},
        {"empty", "", {off, off}, "go to low power mode\n", {10000, 60000}, {false}, true, true},
        {"over nine characters", "1111111111", {on}, "power supply is available\n", {10000}, {}, false, true},
        {"charger unreadable",
         "0\n",
         {""},
         "Cannot read /sys/class/power_supply/pf1550-charger/uevent",
         {10000},
         {},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ZODereAppStopAsked.store(0);
        charger(on);
        tolmtest::LogCapture log(kModule);
        tolmtest::AssertCapture asserts;
        tolmtest::ScriptedSupplyWaits waits(c.chargerAtChecks);
        std::atomic<int> lowPowerCalls{0};
        Recorded first, second;
        PowerSupplyStateManager manager(
            gpioLine.get(), [&] { ++lowPowerCalls; }, kModule, waits.waiter());
        // A listener that throws does not keep the next one from hearing.
        manager.AddListener([&](bool state) {
            first.add(state);
            throw std::runtime_error("listener fault");
        });
        manager.AddListener([&](bool state) { second.add(state); });

        manager(gpioValue(c.gpio));
        EXPECT_TRUE(log.contains("Power supply state change : " + c.gpio.substr(0, 9) + "\n"));
        if (!c.lastLine.empty()) {
            EXPECT_TRUE(log.contains("Power supply lost ?\n"));
            EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains(c.lastLine); })) << c.lastLine;
        }
        EXPECT_TRUE(manager.TerminateWaitForTasks());
        ::close(m_fd);
        m_fd = -1;

        EXPECT_EQ(waits.waits(), c.waits);
        EXPECT_EQ(first.get(), c.signalled);
        EXPECT_EQ(second.get(), c.signalled);
        if (!c.signalled.empty()) {
            EXPECT_TRUE(log.contains("Exception from listener : listener fault\n"));
        }
        EXPECT_EQ(lowPowerCalls.load(), c.lowPower ? 1 : 0);
        EXPECT_EQ(g_ZODereAppStopAsked.load() != 0, c.lowPower);
        EXPECT_EQ(asserts.count() != 0, c.asserted) << (asserts.count() ? asserts.messages().back() : "");
    }
}

TEST_F(SupplyBoard, TheStartUpCheckWaitsOnceAndAStopCancelsAWaitingTask) {
    const std::string on = Uevent("POWER_SUPPLY_ONLINE=1");
    const std::string off = Uevent("POWER_SUPPLY_ONLINE=0");
    struct Case {
        const char* name;
        std::string chargerAtCheck;
        std::vector<bool> signalled;
        bool lowPower;
    };
    const Case cases[] = {
        {"started on mains", on, {true}, false},
        {"started on battery", off, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ZODereAppStopAsked.store(0);
        tolmtest::LogCapture log(kModule);
        tolmtest::ScriptedSupplyWaits waits({c.chargerAtCheck});
        std::atomic<int> lowPowerCalls{0};
        Recorded heard;
        PowerSupplyStateManager manager(
            gpioLine.get(), [&] { ++lowPowerCalls; }, kModule, waits.waiter());
        manager.AddListener([&](bool state) { heard.add(state); });
        manager.ForceTestForPowerSupplyStateOnStartup();
        EXPECT_TRUE(tolmtest::WaitFor([&] {
            return log.contains(c.lowPower ? "go to low power mode" : "Signal power supply comeback -> done");
        }));
        EXPECT_TRUE(manager.TerminateWaitForTasks());
        EXPECT_EQ(waits.waits(), std::vector<unsigned>{60000});
        EXPECT_EQ(heard.get(), c.signalled);
        EXPECT_EQ(lowPowerCalls.load(), c.lowPower ? 1 : 0);
    }

    // A loss reported while a task waits is dropped; the stop cancels the waiting task.
    g_ZODereAppStopAsked.store(0);
    tolmtest::LogCapture log(kModule);
    tolmtest::ScriptedSupplyWaits blocking({});
    std::atomic<int> lowPowerCalls{0};
    PowerSupplyStateManager manager(
        gpioLine.get(), [&] { ++lowPowerCalls; }, kModule, blocking.waiter());
    manager(gpioValue("0\n"));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return blocking.waits().size() == 1; }));
    manager.ForceTestForPowerSupplyState(false);
    EXPECT_TRUE(log.contains("Power supply manager already running\n"));
    EXPECT_TRUE(manager.TerminateWaitForTasks());
    EXPECT_TRUE(log.contains("Power supply state check : canceled\n"));
    EXPECT_EQ(blocking.waits(), std::vector<unsigned>{10000});
    EXPECT_EQ(lowPowerCalls.load(), 0);
    EXPECT_EQ(g_ZODereAppStopAsked.load(), 0);
}

TEST_F(SupplyBoard, RefusesAMissingGpioOrLowPowerFunction) {
    EXPECT_THROW(PowerSupplyStateManager(
                     nullptr, [] {}, kModule),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(PowerSupplyStateManager(gpioLine.get(), {}, kModule), UtilsCpp::InvalidArgumentException);
}

} // namespace

} // namespace power_supply_state_manager_test
