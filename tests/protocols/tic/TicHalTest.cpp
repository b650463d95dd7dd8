// The TIC layer on a sandbox board: the port choice over the board's device files, the layer's
// answers, the idle layer that sleeps until its port appears, and the accessory alarms of a
// configured meter whose port (a pty linked as "/dev/ttyUSB0") goes and comes back.
#include "protocols/tic/TicHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/TicConfig.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiVariable.h"
#include "devices/model/TicDefConf.h"
#include "foundation/utils/Exceptions.h"
#include "hal/ScannedDevices.h"
#include "support/DeviceFileBoard.h"
#include "support/LogCapture.h"
#include "support/PtyAttributeLog.h"
#include "support/PtyPair.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TemplateManagerBoard.h"
#include "support/ThreadSleeps.h"
#include "support/WaitFor.h"
#include "support/sim/TicMeterSim.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tic_hal_test {

namespace {

namespace fs = std::filesystem;

class RecordingTicSink : public tic::TicDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>&,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        std::vector<std::string> set;
        for (const auto& v : variables)
            set.push_back(v->getName() + "=" + v->getStringValue());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dataSets.push_back(set);
    }
    void setDeviceStatus(const std::shared_ptr<si::SiDevice>&, int status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alarms.push_back(type + " " + info + (delayed ? " delayed" : ""));
    }
    std::vector<std::string> alarms() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alarms;
    }
    std::vector<std::vector<std::string>> dataSets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dataSets;
    }
    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_dataSets;
    std::vector<int> m_statuses;
    std::vector<std::string> m_alarms;
};

class TicHalTest : public tolmtest::TemplateManagerBoard {
protected:
    // An empty file at that board path.
    void make(const std::string& boardPath) {
        fs::create_directories(fs::path(sandbox.host(boardPath)).parent_path());
        std::ofstream(sandbox.host(boardPath)).flush();
    }
    static std::shared_ptr<platform::DaqFileConfig> withTics(int count) {
        auto config = std::make_shared<platform::DaqFileConfig>();
        for (int i = 0; i < count; ++i) {
            auto record = std::make_shared<tic::TicConfig>();
            record->m_baudrate = 1200;
            record->m_defFileName = "ABC_TIC_CBEMM.csv";
            config->m_tic.push_back(record);
        }
        return config;
    }

    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<RecordingTicSink> sink = std::make_shared<RecordingTicSink>();
};

TEST_F(TicHalTest, ThePortIsTheRuleFilesDeviceOrTheFirstFreeUsbLine) {
    EXPECT_EQ(tic::getTicSerialPort(), "");
    make("/dev/ttyUSB3");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/ttyUSB3");
    make("/dev/ttyUSB0");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/ttyUSB0");
    EXPECT_EQ(tic::getTicSerialPort({"/dev/ttyUSB0", "/dev/ttyUSB1"}), "/dev/ttyUSB3")
        << "the modem's ports are skipped";
    tic::TicHal hal(18, {sink, [] { return std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB3"}; }, {}});
    EXPECT_FALSE(hal.isTicSerialPortAvailable());
    make("/etc/udev/rules.d/90-zumlex.rules");
    EXPECT_EQ(tic::getTicSerialPort(), "") << "with the rule file only its device counts";
    make("/dev/tic0");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/tic0");
    EXPECT_TRUE(hal.isTicSerialPortAvailable());
}

TEST_F(TicHalTest, TheLayerAnswersAndRefusesWhatATicMeterCannotDo) {
    tic::TicHal hal(18, {sink, {}, {}});
    EXPECT_EQ(hal.getProtocolName(), "tic");
    EXPECT_TRUE(hal.hasProtocol("tic"));
    EXPECT_FALSE(hal.hasProtocol("TIC"));
    EXPECT_EQ(hal.getName(), "tic");
    EXPECT_TRUE(hal.isMyDevice(std::make_shared<tic::TicConfig>()));
    EXPECT_FALSE(hal.isMyDevice(nullptr));
    EXPECT_EQ(hal.executeReadRequest(nullptr, nullptr, 0), "not handled");
    auto meter = std::make_shared<tic::TicConfig>();
    try {
        hal.setVariableValueSyncNG(meter, si::TagOrVarName(), 1.0);
        ADD_FAILURE();
    } catch (const UtilsCpp::NotAuthorizedException& e) {
        EXPECT_STREQ(e.GetMessage(), "Write not allowed for TIC");
        EXPECT_EQ(e.GetCode(), 30021);
    }
    EXPECT_THROW(hal.setVariableValueAsyncNG(meter, si::TagOrVarName(), 1.0), UtilsCpp::NotAuthorizedException);
    EXPECT_THROW(hal.getVariableValueSync(meter, "BASE"), UtilsCpp::NotImplementedException);
    try {
        hal.apply(withTics(2));
        ADD_FAILURE();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetMessage(), "One TIC only");
        EXPECT_EQ(e.GetCode(), 30003);
    }
    EXPECT_NO_THROW(hal.apply(withTics(0)));
    EXPECT_NO_THROW(hal.apply(withTics(1)));
}

// With no meter and no port the layer sleeps until something it waits for happens: no timer wakes
// it (a wake is a voluntary context switch of its thread; the one allowed is the thread going to
// sleep as the window opens), and a configuration still brings it back at once. The board has a
// "/dev" and no "/etc/udev/rules.d": one directory is watched itself, the other through a parent.
TEST_F(TicHalTest, WithNoMeterAndNoPortTheLayerSleepsUntilSomethingHappens) {
    fs::create_directories(sandbox.host("/dev"));
    // Every turn asks for the ports the other modules own.
    std::mutex mutex;
    size_t turns = 0;
    auto claimed = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++turns;
        return std::vector<std::string>();
    };
    auto turnCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return turns;
    };
    tic::TicHal hal(18, {sink, claimed, {}});
    hal.apply(withTics(0));
    hal.startThread();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return turnCount() >= 1; }, 20000));
    std::optional<tolmtest::ThreadSleeps> thread;
    ASSERT_TRUE(tolmtest::WaitFor([&] { return (thread = tolmtest::ThreadSleeps::Named(getpid(), "TIC")).has_value(); },
                                  20000));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return thread->Sleeping(); }, 20000));
    const size_t turnsBefore = turnCount();
    const long wakesBefore = thread->Switches();
    // The window of the count, not a wait for an event: what is measured is that nothing comes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long wakes = thread->Switches() - wakesBefore;
    EXPECT_LE(wakes, 1) << "the idle layer woke " << wakes << " times in 3 s";
    EXPECT_EQ(turnCount(), turnsBefore) << "the idle layer turned";
    // A meter configured: the layer turns again to look for it.
    const size_t beforeApply = turnCount();
    hal.apply(withTics(1));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return turnCount() > beforeApply; }, 20000));
    hal.stopAndJoinThread();
    EXPECT_TRUE(sink->dataSets().empty());
}

// A port that appears while the layer sleeps with no meter and no port is opened as it appears:
// the board's directories tell the layer, long before its idle wait would end by itself
// (kIdleSafetyWaitMs). The layer is asleep before the port comes, so no turn of its own finds it.
TEST_F(TicHalTest, AnIdleLayerOpensThePortAsItAppears) {
    struct Case {
        const char* what;
        // The board before (the layer finds no port there) and the change that gives it one.
        std::function<void(const std::string& line)> before;
        std::function<void(const std::string& line)> appear;
    };
    auto link = [&](const std::string& boardPath, const std::string& line) {
        fs::create_directories(fs::path(sandbox.host(boardPath)).parent_path());
        fs::create_symlink(line, sandbox.host(boardPath));
    };
    const std::vector<Case> cases = {
        {"a USB line plugged in", [&](const std::string&) { fs::create_directories(sandbox.host("/dev")); },
         [&](const std::string& line) { link("/dev/ttyUSB7", line); }},
        {"a USB line on a board with no /dev yet", [](const std::string&) {},
         [&](const std::string& line) { link("/dev/ttyUSB0", line); }},
        {"the rule file naming the TIC device", [&](const std::string& line) { link("/dev/tic0", line); },
         [&](const std::string&) { make("/etc/udev/rules.d/90-zumlex.rules"); }},
        {"the rule file gone, a USB line left",
         [&](const std::string& line) {
             make("/etc/udev/rules.d/90-zumlex.rules");
             link("/dev/ttyUSB0", line);
         },
         [&](const std::string&) { fs::remove(sandbox.host("/etc/udev/rules.d/90-zumlex.rules")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sandbox.host("/dev"));
        fs::remove_all(sandbox.host("/etc"));
        tolmtest::PtyPair pty;
        tolmtest::PtyAttributeLog attributes;
        std::atomic<size_t> turns{0};
        c.before(pty.slavePath());
        tic::TicHal hal(18, {sink,
                             [&] {
                                 ++turns;
                                 return std::vector<std::string>();
                             },
                             attributes.setter()});
        hal.apply(withTics(0));
        hal.startThread();
        ASSERT_TRUE(tolmtest::WaitFor([&] { return turns.load() >= 1; }, 20000));
        std::optional<tolmtest::ThreadSleeps> thread;
        ASSERT_TRUE(tolmtest::WaitFor(
            [&] { return (thread = tolmtest::ThreadSleeps::Named(getpid(), "TIC")).has_value(); }, 20000));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return thread->Sleeping(); }, 20000));
        ASSERT_EQ(attributes.count(), 0u) << "a port was there before";
        c.appear(pty.slavePath());
        // 10 s: time enough on a loaded machine, and far below the idle wait's own bound (60 s).
        EXPECT_TRUE(tolmtest::WaitFor([&] { return attributes.count() > 0; }, 10000)) << "the port was not opened";
        hal.stopAndJoinThread();
    }
}

// A configuration ends the wait between two turns: the layer turns at once. The configuration is
// applied from within the first turn, after which the idle layer would sleep until something
// wakes it; the next turn comes on the layer's own thread with no other wake-up in between, so
// the 100 ms bound holds on a loaded machine.
TEST_F(TicHalTest, AConfigurationEndsTheIdleWaitAtOnce) {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> turns;
    std::chrono::steady_clock::time_point applied;
    tic::TicHal* layer = nullptr;
    constexpr size_t kApplyingTurn = 1;
    auto claimed = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        turns.push_back(std::chrono::steady_clock::now());
        if (turns.size() == kApplyingTurn) {
            applied = std::chrono::steady_clock::now();
            layer->apply(withTics(0)); // still idle: only the flag can end the wait
        }
        return std::vector<std::string>();
    };
    tic::TicHal hal(18, {sink, claimed, {}});
    layer = &hal;
    hal.apply(withTics(0));
    hal.startThread();
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return turns.size() > kApplyingTurn;
        },
        20000));
    hal.stopAndJoinThread();
    std::lock_guard<std::mutex> lock(mutex);
    const auto late = turns[kApplyingTurn] - applied;
    EXPECT_LT(late, std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms";
}

TEST_F(TicHalTest, AnUnpluggedAccessoryGivesOneLossAndItsReturnOneReturn) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(withTics(1));
    hal.startThread();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !sink->alarms().empty(); }, 20000));
    const std::string link = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(pty.slavePath(), link);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->alarms().size() == 2; }, 20000));
    fs::remove(link);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->alarms().size() == 3; }, 20000));
    hal.stopAndJoinThread();
    EXPECT_EQ(sink->alarms(), (std::vector<std::string>{"GATEWAY Perte accessoire TIC", "GATEWAY Retour accessoire TIC",
                                                        "GATEWAY Perte accessoire TIC"}));
    const std::vector<int> statuses = sink->statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), 3) << "the lost meter is silent";
}

TEST_F(TicHalTest, APortThatCannotBeOpenedLeavesTheMeterNotCommunicating) {
    // A name that exists but opens as no line: a bound local socket answers every open with ENXIO.
    const std::string path = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(path).parent_path());
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    tolmtest::PtyAttributeLog attributes;
    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(withTics(1));
    hal.startThread();
    EXPECT_TRUE(tolmtest::WaitFor([&] { return !sink->alarms().empty() && !sink->statuses().empty(); }, 20000));
    hal.stopAndJoinThread();
    ::close(socketFd);
    EXPECT_EQ(sink->alarms(), (std::vector<std::string>{"GATEWAY Perte accessoire TIC"}));
    EXPECT_EQ(sink->statuses(), (std::vector<int>{3})) << "an unreachable meter is not communicating";
}

TEST_F(TicHalTest, AnUnsupportedConfiguredSpeedIsAWarningEachTurnAndNoReport) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tolmsim::TicMeterSim sim("CBEMM");
    sim.setPaced(false);
    const std::string link = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(pty.slavePath(), link);
    sim.start(pty.master());
    tolmtest::LogCapture logs(18);
    auto config = withTics(1);
    config->m_tic.front()->m_baudrate = 4321;
    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(config);
    hal.startThread();
    auto warnings = [&] {
        size_t n = 0;
        for (const auto& line : logs.lines())
            n += line.text.find("Exception in TicHal : ") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(tolmtest::WaitFor([&] { return warnings() >= 3; }, 30000));
    hal.stopAndJoinThread();
    sim.stop();
    EXPECT_TRUE(sink->dataSets().empty()) << "nothing is read at a speed the line cannot take";
    EXPECT_TRUE(sink->alarms().empty()) << "the accessory is there";
}

// An adapter that refuses the TIC character format: the port is tried again after a pause that
// doubles at each attempt, the failure is said once with its reason, the meter is not
// communicating and the accessory lost; once the adapter takes the format the port is set up at
// the next attempt, said once with the count of failed ones.
TEST_F(TicHalTest, APortThatCannotBeSetUpIsTriedLessAndLessOftenAndSaidOnce) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    attributes.failWith(EINVAL);
    const std::string link = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(pty.slavePath(), link);
    tolmtest::LogCapture logs(18);
    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(withTics(1));
    hal.startThread();
    constexpr size_t kFailures = 6;
    ASSERT_TRUE(tolmtest::WaitFor([&] { return attributes.count() >= kFailures; }, 30000));
    attributes.failWith(0);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return sink->alarms().size() >= 2; }, 30000));
    hal.stopAndJoinThread();

    const auto times = attributes.times();
    ASSERT_GT(times.size(), kFailures);
    for (size_t i = 1; i <= kFailures; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
        // 100 ms after the first failure, then twice as long after each.
        EXPECT_GE(gap, (100 << (i - 1)) * 9 / 10) << "attempt " << i;
    }
    size_t said = 0;
    size_t lines = 0;
    for (const auto& line : logs.lines()) {
        // The stop ends the read in progress with a warning of its own.
        lines += line.level <= 4 && line.text.find("Serial port not opened") == std::string::npos;
        if (line.text.find("cannot be set up") != std::string::npos) {
            ++said;
            EXPECT_NE(line.text.find("tcsetattr failed: Invalid argument"), std::string::npos) << line.text;
        }
    }
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(lines, 1u) << "one warning for the whole failure";
    // The adapter may have refused one more attempt before it was told to take the format.
    EXPECT_TRUE(logs.contains("set up after " + std::to_string(kFailures) + " failed attempts") ||
                logs.contains("set up after " + std::to_string(kFailures + 1) + " failed attempts"));
    EXPECT_EQ(sink->alarms(),
              (std::vector<std::string>{"GATEWAY Perte accessoire TIC", "GATEWAY Retour accessoire TIC"}));
    const std::vector<int> statuses = sink->statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), 3) << "a meter behind a port that cannot be set up is not communicating";
}

// "ABC_TIC_CBEMM.csv" acquiring every label the simulator sends.
void installAcquiringTemplate(platform::TemplateManager& manager, const tolmsim::TicMeterSim& sim) {
    auto model = std::make_shared<si::SiDefTicConfig>("ABC_TIC_CBEMM.csv");
    long long index = 1;
    for (const tolmsim::TicGroup& g : sim.groups()) {
        auto label = std::make_shared<si::TicDefConf>();
        label->m_index = index++;
        label->m_label = g.label;
        label->m_ticAction = si::TicDefConf::TIC_ACTION_ACQUIRED;
        model->addDefConf(label);
    }
    auto file = std::make_shared<si::SiDefTicFile>("ABC_TIC_CBEMM.csv");
    file->setLocalConfig(model);
    manager.updateTemplate(file);
}

// How many reports carried the simulator's first group.
size_t reportsOfFirstGroup(RecordingTicSink& sink, const tolmsim::TicMeterSim& sim) {
    const std::string first = sim.groups().front().label + "=" + sim.groups().front().value;
    size_t n = 0;
    for (const auto& set : sink.dataSets())
        n += static_cast<size_t>(std::count(set.begin(), set.end(), first));
    return n;
}

// The simulated CBEMM on the port, its template acquiring every label it sends.
TEST_F(TicHalTest, EachValueIsReportedOncePerArrivalWithTheLineStatus) {
    load();
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tolmsim::TicMeterSim sim("CBEMM");
    sim.setPaced(false);
    installAcquiringTemplate(manager(), sim);
    const std::string link = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(pty.slavePath(), link);
    sim.start(pty.master());

    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(withTics(1));
    hal.startThread();
    auto reports = [&] { return reportsOfFirstGroup(*sink, sim); };
    ASSERT_TRUE(tolmtest::WaitFor([&] { return reports() >= 3; }, 30000));
    // Bad checksums among good groups, then silence.
    sim.script({{tolmsim::TicFault::BadChecksum, 1}, {tolmsim::TicFault::BadChecksum, 1}});
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !sink->statuses().empty() && sink->statuses().back() == 2; }, 30000));
    sim.stop();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !sink->statuses().empty() && sink->statuses().back() == 3; }, 30000));
    hal.stopAndJoinThread();

    for (const auto& set : sink->dataSets())
        for (const std::string& value : set)
            EXPECT_EQ(std::count(set.begin(), set.end(), value), 1) << value << " twice in one report";
    EXPECT_LE(reports(), static_cast<size_t>(sim.frames())) << "never more reports than frames";
    const std::vector<int> statuses = sink->statuses();
    EXPECT_EQ(statuses.front(), 1);
    EXPECT_TRUE(sink->alarms().empty()) << "the port was there from the start";
}

// What a scan tells the scanner, in order; the final report is the first with a code other than
// 30024.
class ScanLog {
public:
    struct Report {
        int progress;
        std::string message;
        int code;
        bool replace;
    };
    platform::LayerScanCallback callback(bool throwing = false) {
        return [this, throwing](int progress, const std::string& message, int code, bool replace,
                                std::shared_ptr<UtilsCpp::JsonVal>, std::unique_ptr<Scan::ScannedDevices>) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reports.push_back({progress, message, code, replace});
            }
            if (throwing)
                throw std::runtime_error("receiver gone");
        };
    }
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    bool ended() {
        for (const Report& r : reports())
            if (r.code != 30024)
                return true;
        return false;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const Report& r : reports())
            texts.push_back(r.message);
        return texts;
    }
    const Report& last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.back();
    }

private:
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

// The process's device file under the sandbox working directory, given to the layer as its
// acquisition configuration's source.
class TicScanTest : public TicHalTest {
protected:
    explicit TicScanTest(const std::string& meterType = "CBEMM") : sim(meterType) {
        platform::DeviceConfigFile::releaseInstance();
        fs::create_directories("data/config");
        load();
        platform::NetworkConfig::setConfigChecker(checker);
    }
    ~TicScanTest() override {
        if (hal)
            hal->stopAndJoinThread();
        platform::DeviceConfigFile::releaseInstance();
        platform::NetworkConfig::setConfigChecker(nullptr);
    }
    // The meter's simulator at that speed on a pty linked as "/dev/ttyUSB0", and a started layer
    // that listens to the device file (given `config` when not null).
    void start(int baudrate, std::shared_ptr<platform::DaqFileConfig> config) {
        const std::string link = sandbox.host("/dev/ttyUSB0");
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(pty.slavePath(), link);
        sim.setSpeed(baudrate);
        sim.setPaced(false);
        sim.start(pty.master());
        hal = std::make_shared<tic::TicHal>(18, tic::TicHalSeams{sink, {}, attributes.setter()});
        platform::DeviceConfigFile::getInstance()->registerDaqListener(hal);
        if (config)
            hal->apply(config);
        hal->startThread();
    }
    bool scan(ScanLog& log, bool throwing = false) {
        hal->ScanStartAsync(log.callback(throwing));
        return tolmtest::WaitFor([&] { return log.ended(); }, 60000);
    }
    static std::shared_ptr<platform::DaqFileConfig> stored() {
        auto config = std::make_shared<platform::DaqFileConfig>();
        tolmtest::DeviceFileReader reader;
        config->loadConfig(reader.header());
        return config;
    }

    tolmtest::ScopedConcentratorId abc{"ABC"};
    tolmtest::ScopedDeviceDataStore store;
    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tolmsim::TicMeterSim sim;
    std::shared_ptr<tic::TicHal> hal;
};

TEST_F(TicScanTest, AScanDetectsTheMeterWritesItsTemplateAndReplacesTheTicRecord) {
    auto config = withTics(1);
    config->m_tic.front()->m_acqPeriod = 60;
    start(9600, config);
    ScanLog log;
    ASSERT_TRUE(scan(log)) << "no final report";
    const std::vector<std::string> texts = log.messages();
    ASSERT_GE(texts.size(), 8u) << testing::PrintToString(texts);
    EXPECT_TRUE(log.reports().front().replace);
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], "--- Search for TIC device ---");
    EXPECT_EQ(texts[2], "Try with baudrate 19200");
    auto at = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
    const auto group = at(sim.groups().front().label + ": " + sim.groups().front().value);
    const auto detected = at("CBEMM detected");
    EXPECT_LT(at("Try with baudrate 9600"), group);
    EXPECT_LT(group, detected);
    ASSERT_EQ(static_cast<size_t>(detected) + 4, texts.size()) << testing::PrintToString(texts);
    EXPECT_EQ(texts[detected + 1], "Compteur Bleu monophas\xC3\xA9");
    EXPECT_EQ(texts[detected + 2], "baudrate: 9600");
    EXPECT_EQ(texts[detected + 3], "--- Search terminated ---");
    EXPECT_EQ(log.last().code, 0);
    EXPECT_EQ(log.last().progress, 0);
    for (size_t i = 0; i + 1 < log.reports().size(); ++i)
        EXPECT_EQ(log.reports()[i].code, 30024) << texts[i];

    const std::string templatePath = "data/config/template_tic/ABC_TIC_CBEMM.csv.json";
    EXPECT_TRUE(fs::exists(templatePath));
    auto file = manager().checkTicTemplateFromDefFile("ABC_TIC_CBEMM.csv");
    ASSERT_TRUE(file && file->getTemplateConfig());
    const auto& labels = file->getTemplateConfig()->getDefConfig();
    ASSERT_FALSE(labels.empty());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i]->m_index, static_cast<long long>(i));
        EXPECT_EQ(labels[i]->m_ticAction, si::TicDefConf::TIC_ACTION_ACQUIRED);
        if (i > 0) {
            EXPECT_LT(labels[i - 1]->m_label, labels[i]->m_label);
        }
    }
    const auto saved = stored();
    ASSERT_EQ(saved->m_tic.size(), 1u);
    EXPECT_EQ(saved->m_tic.front()->m_defFileName, "ABC_TIC_CBEMM.csv");
    EXPECT_EQ(saved->m_tic.front()->m_acqPeriod, 600);
    EXPECT_EQ(saved->m_tic.front()->m_baudrate, 9600);
    EXPECT_EQ(saved->m_tic.front()->m_daqId.getId(), 10001u);
}

TEST_F(TicScanTest, AFailedScanLeavesTheConfiguredMeterReadAtItsOwnSpeed) {
    installAcquiringTemplate(manager(), sim);
    start(1200, withTics(1));
    auto reports = [&] { return reportsOfFirstGroup(*sink, sim); };
    ASSERT_TRUE(tolmtest::WaitFor([&] { return reports() >= 1; }, 30000)) << "the meter is read at 1200 baud";
    // The meter falls silent; a search then finds nothing at its first speed (19200 baud).
    sim.stop();
    ScanLog log;
    ASSERT_TRUE(scan(log)) << "no final report";
    EXPECT_EQ(log.last().message.rfind("Scan failed : ", 0), 0u) << log.last().message;
    // Back: the configured meter is read again, at its own speed.
    const size_t before = reports();
    sim.start(pty.master());
    EXPECT_TRUE(tolmtest::WaitFor([&] { return reports() > before; }, 30000))
        << "the port stayed at the search's speed";
    ASSERT_GT(attributes.count(), 0u);
    const struct termios last = attributes.handed(attributes.count() - 1);
    EXPECT_EQ(cfgetispeed(&last), static_cast<speed_t>(B1200));
}

class TicLinkyScanTest : public TicScanTest {
protected:
    TicLinkyScanTest() : TicScanTest("LINKY") {}
};

// A single-phase Linky in standard mode: the template its scan makes lists every label it sends,
// its apparent power among them.
TEST_F(TicLinkyScanTest, AScannedSinglePhaseLinkyListsItsApparentPower) {
    start(9600, withTics(1));
    ScanLog log;
    ASSERT_TRUE(scan(log)) << "no final report";
    EXPECT_EQ(log.last().code, 0) << testing::PrintToString(log.messages());
    auto file = manager().checkTicTemplateFromDefFile("ABC_TIC_LINKY.csv");
    ASSERT_TRUE(file && file->getTemplateConfig());
    std::vector<std::string> listed;
    for (const auto& entry : file->getTemplateConfig()->getDefConfig())
        listed.push_back(entry->m_label);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "SINSTS"), listed.end());
    for (const tolmsim::TicGroup& g : sim.groups())
        EXPECT_NE(std::find(listed.begin(), listed.end(), g.label), listed.end()) << g.label << " not listed";
}

// The receiver failing, a scan before any configuration, an abort: each scan ends with one final
// report that is not a progress one.
TEST_F(TicScanTest, EveryScanEndsWithOneFinalReport) {
    tolmtest::LogCapture logs(18);
    start(1200, nullptr);
    EXPECT_THROW(hal->ScanStartAsync({}), UtilsCpp::InvalidArgumentException);
    {
        ScanLog log;
        ASSERT_TRUE(scan(log));
        EXPECT_NE(log.last().code, 0);
        EXPECT_EQ(log.last().message.rfind("Scan failed : ", 0), 0u) << log.last().message;
        EXPECT_NE(log.last().message.find("No acquisition configuration applied yet"), std::string::npos)
            << log.last().message;
    }
    hal->apply(withTics(0));
    {
        ScanLog log;
        ASSERT_TRUE(scan(log, true)) << "a throwing receiver stops nothing";
        EXPECT_EQ(log.last().message, "--- Search terminated ---");
        EXPECT_TRUE(logs.contains("Exception invoking quietly : receiver gone"));
        EXPECT_EQ(stored()->m_tic.size(), 1u);
    }
    {
        // Aborted by the scanner as the speed search begins.
        ScanLog log;
        platform::LayerScanCallback record = log.callback();
        hal->ScanStartAsync([&, record](int progress, const std::string& message, int code, bool replace,
                                        std::shared_ptr<UtilsCpp::JsonVal> json,
                                        std::unique_ptr<Scan::ScannedDevices> devices) {
            if (message == "Try with baudrate 19200")
                hal->ScanAbortAsync();
            record(progress, message, code, replace, std::move(json), std::move(devices));
        });
        ASSERT_TRUE(tolmtest::WaitFor([&] { return log.ended(); }, 60000));
        EXPECT_EQ(log.last().message, "Scan failed : Scan aborted");
        EXPECT_NE(log.last().code, 30024);
        const std::vector<std::string> texts = log.messages();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "CBEMM detected"), 0);
    }
    // The next scan reopens the port and finds the meter again.
    ScanLog again;
    ASSERT_TRUE(scan(again));
    EXPECT_EQ(again.last().message, "--- Search terminated ---");
}

} // namespace

} // namespace tic_hal_test
