/*
 * Runs the I/O layer against sandboxed GPIO lines, converter files and a recording data sink. A
 * test builds the layer with make(), prepares a configuration with daq() and passes it to apply().
 * It then either writes variables directly or starts the thread and waits for what the sink
 * records. Pulse totals, the relay state and the power state go through the pulses file, which the
 * tests read back to see when something is saved. Edge counting is shared by all tests of the
 * process, so its clock and edge source live outside the fixture.
 */
#include "protocols/io/IoHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/VornaDeviceConfig.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/io/IoChannelAccess.h"
#include "support/CountingEdges.h"
#include "support/LogCapture.h"
#include "support/RecordingIoDataSink.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/TemplateManagerBoard.h"
#include "support/ThreadSleeps.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace io_hal_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::GpioOp;
using tolmtest::SandboxGpio;

// The log module given to the layer. LogCapture has to listen to the same number, or the expected
// messages are never seen.
constexpr int kIoModule = 3;

// The board tables.
std::vector<UtilsCpp::VoltageCurrentAdcConf> Adcs() {
    // The four converters differ in their mode line and in the converter channel they read, here
    // 4, 5, 8 and 9. The scale factors are the same for all.
    return {{92, 1, 4, 0, 2.577f, 5.243f},
            {91, 1, 5, 0, 2.577f, 5.243f},
            {90, 1, 8, 0, 2.577f, 5.243f},
            {89, 1, 9, 0, 2.577f, 5.243f}};
}
std::vector<UtilsCpp::CountingGeneralInputConf> Inputs() {
    return {{1, 88, 1}, {2, 87, 1}, {3, 86, 1}};
}
UtilsCpp::LatchingRelayConf Relay() {
    return {124, 116, 1, 0, {}};
}

// The counting of the general inputs runs once per process, with these seams.
struct ProcessCounting {
    tolmtest::ManualClock clock;
    std::shared_ptr<tolmtest::TestEdgeSource> edges =
        std::make_shared<tolmtest::TestEdgeSource>(std::vector<int>{1, 2, 3});
};
// Built on first use and kept until the process ends. Every layer made here gets this same pair,
// because a fresh clock or edge source would not be the one the running counting listens to.
ProcessCounting& Counting() {
    static ProcessCounting counting;
    return counting;
}

class IoHalTest : public tolmtest::TemplateManagerBoard {
protected:
    // Default state of the board: each converter reads 1000 and the three inputs are at level 1,
    // which a contact input reports as 0.
    IoHalTest() {
        for (int channel : {4, 5, 8, 9})
            setConverter(channel, "1000\n");
        for (int gpio : {1, 2, 3})
            SandboxGpio::SetLevel(gpio, 1);
    }
    // A failed ASSERT leaves a test before its own stopHal(), so the thread is stopped here, while
    // the sink and the sandbox still exist. stopHal() thus has to accept a layer that never
    // started or has already stopped.
    ~IoHalTest() override {
        if (hal)
            hal->stopHal();
        hal.reset();
    }

    void setConverter(int channel, const std::string& text) {
        const std::string path =
            board.host("/sys/bus/iio/devices/iio:device0/in_voltage" + std::to_string(channel) + "_raw");
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }

    // Builds a new layer in place of the previous one. The constructor already reads the pulses
    // file and drives the relay, so saved state has to be written beforehand and the recorder
    // cleared afterwards if those operations are not wanted.
    io::IoHal& make(bool simulate = false, uint32_t idleWaitMs = 1000) {
        io::IoHalSeams seams;
        seams.idleWaitMs = idleWaitMs;
        seams.makeChannels =
            io::internal::MakeBoardIoChannels<SandboxGpio>({Counting().clock.Clock(), Counting().edges});
        seams.dataSink = sink;
        hal = std::make_unique<io::IoHal>(Adcs(), Inputs(), Relay(), simulate, kIoModule, seams);
        return *hal;
    }

    // The acquisition configuration of an I/O template edited by the test (the default records:
    // digital inputs 1 to 3, analogue inputs 1 to 4, the relay, all ignored).
    std::shared_ptr<platform::DaqFileConfig> daq(const std::function<void(platform::SiTemplateVorna&)>& edit) {
        auto tmpl = std::make_shared<platform::SiTemplateVorna>("C01_IO.csv");
        edit(*tmpl);
        tmpl->postLoadFromJson();
        auto file = std::make_shared<si::SiIoFile>();
        file->setLocalConfig(tmpl);
        manager().updateTemplate(file);
        auto config = std::make_shared<platform::DaqFileConfig>();
        config->m_ioDevice = std::make_shared<platform::VornaDeviceConfig>("C01_IO.csv");
        // Has to follow the manager's update: the device knows its template by file name alone and
        // would otherwise not pick up the edited one.
        config->m_ioDevice->updateTemplate();
        return config;
    }
    static io::IoConfig& record(platform::SiTemplateVorna& tmpl, const std::string& name) {
        for (auto& r : tmpl.m_ioConfig)
            if (r->m_name == name)
                return *r;
        // A misspelt record name ends the test here instead of leaving the configuration silently
        // unedited.
        throw std::runtime_error("no record " + name);
    }

    // The recorded set operations of one line, in the order they happened.
    std::vector<GpioOp> sets(int gpio) const {
        std::vector<GpioOp> out;
        for (const GpioOp& op : gpios->Ops("set"))
            if (op.gpio == gpio)
                out.push_back(op);
        return out;
    }

    // One pulse of 30 ms at level 0 then 30 ms at level 1 on a general input.
    static void pulse(int gpio) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on and then
        // fails on its totals. The clock is moved by hand, so a pulse takes no real time.
        ASSERT_TRUE(Counting().edges->Edge(gpio, 0));
        Counting().clock.Advance(30);
        ASSERT_TRUE(Counting().edges->Edge(gpio, 1));
        Counting().clock.Advance(30);
    }

    void write(const std::shared_ptr<platform::DaqFileConfig>& config, const std::string& name,
               const hal::WriteValue& value) {
        // The flag true makes the text a variable name. With false it is looked up as a tag.
        hal->setVariableValueSyncNG(config->m_ioDevice, si::TagOrVarName{name, true}, value);
    }

    tolmtest::SandboxRoot board;
    tolmtest::ScopedGpioRecorder gpios;
    std::shared_ptr<tolmtest::RecordingIoDataSink> sink = std::make_shared<tolmtest::RecordingIoDataSink>();
    std::unique_ptr<io::IoHal> hal;
};

TEST_F(IoHalTest, ProtocolAnswers) {
    make();
    EXPECT_EQ("io", hal->getProtocolName());
    EXPECT_TRUE(hal->hasProtocol("io"));
    // The name is compared as a whole and with its case, so neither "IO" nor the prefix "i"
    // matches.
    EXPECT_FALSE(hal->hasProtocol("IO"));
    EXPECT_FALSE(hal->hasProtocol("i"));
    EXPECT_EQ("not handled", hal->executeReadRequest(nullptr, nullptr, 0));
    try {
        hal->getVariableValueSync(nullptr, "analog1");
        FAIL();
    } catch (const UtilsCpp::NotImplementedException& e) {
        EXPECT_STREQ("No getVariableValueSync() for IO HAL", e.GetMessage());
    }
    auto config = daq([](platform::SiTemplateVorna&) {});
    EXPECT_TRUE(hal->isMyDevice(config->m_ioDevice));
    EXPECT_FALSE(hal->isMyDevice(nullptr));
}

TEST_F(IoHalTest, RelayIsPulsedIntoItsSavedStateAtConstruction) {
    for (int saved : {1, 0}) {
        gpios->Clear();
        // The temporary stream is closed at the end of this statement, so the saved state is on
        // disk before make() reads it.
        std::ofstream(platform::PULSES_FILE, std::ios::trunc) << "{\"relayLastState\":" << saved << "}";
        make();
        const int line = saved ? 124 : 116;
        const auto pulses = sets(line);
        ASSERT_EQ(3u, pulses.size()) << "rest level, then one pulse on " << line;
        EXPECT_EQ(1, pulses[0].value);
        EXPECT_EQ(0, pulses[1].value);
        EXPECT_EQ(1, pulses[2].value);
        // The line must stay at the active level for at least 10 ms between the two edges.
        EXPECT_GE(pulses[2].tickMs - pulses[1].tickMs, 10u);
        EXPECT_EQ(1u, sets(saved ? 116 : 124).size()) << "the other line only at its rest level";
        // Ends this layer before the next round clears the recorder and rewrites the saved state.
        hal.reset();
    }
}

TEST_F(IoHalTest, WritingTheRelayPulsesItSavesTheStateAndRecordsIt) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) { record(t, "output").m_action = 4; });
    hal->apply(config);
    // Construction has already pulsed the relay into its saved state. Without this the two
    // operations of the write could not be told apart.
    gpios->Clear();
    tolmtest::LogCapture log(kIoModule);
    write(config, "output", 1.0);
    const auto pulses = sets(124);
    ASSERT_EQ(2u, pulses.size());
    EXPECT_EQ(0, pulses[0].value);
    EXPECT_EQ(1, pulses[1].value);
    EXPECT_TRUE(sets(116).empty());
    EXPECT_EQ(1u, hal->getPulseConfig().getRelayLastState());
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"relayLastState\":1"));
    EXPECT_EQ(std::vector<std::string>{"io output=1 (1.000000)"}, sink->records());
    EXPECT_TRUE(log.contains("IO set output : 1\n"));

    hal->setRelayState(false);
    EXPECT_EQ(2u, sets(116).size());
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"relayLastState\":0"));
}

TEST_F(IoHalTest, WritingAPulseInputPresetsItsTotalAndSavesIt) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) {
        auto& r = record(t, "digital1");
        r.m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        r.m_scale = 2;
        r.m_offset = 0.5;
        r.m_action = 4;
        r.m_tag = "P1";
    });
    hal->apply(config);
    // The write undoes the scaling: (12.5 - 0.5) / 2 = 6 pulses. The record then shows the raw
    // count followed by the value as written.
    write(config, "digital1", 12.5);
    EXPECT_EQ(6u, hal->getPulseConfig().getPulse(0));
    // The file numbers the inputs from 1 and getPulse() from 0, so both lines look at the same
    // input.
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"pulsesInput1\":6"));
    EXPECT_EQ(std::vector<std::string>{"io digital1=6 (12.500000)"}, sink->records());
    // By tag, as raw bytes, big-endian.
    const uint8_t bytes[] = {0x00, 0x01, 0x00, 0x02};
    hal->setVariableValueSyncNG(config->m_ioDevice, si::TagOrVarName{"P1", false}, hal::BinBufferAsPair{bytes, 4});
    EXPECT_EQ(65538u, hal->getPulseConfig().getPulse(0));
}

TEST_F(IoHalTest, ADecimalPresetThroughAScaleLandsOnTheCountItNames) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) {
        auto& r = record(t, "digital1");
        r.m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        r.m_scale = 0.1;
        r.m_action = 4;
    });
    hal->apply(config);
    // 5.3 / 0.1 is 52.99999999999999: the count is 53, not 52; likewise for every tenth to 100.
    for (int k = 0; k <= 1000; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", k / 10.0);
        write(config, "digital1", std::strtod(text, nullptr));
        // Stops at the first wrong count, as a rounding error would otherwise repeat for many of
        // the 1001 values.
        ASSERT_EQ(static_cast<uint32_t>(k), hal->getPulseConfig().getPulse(0)) << text;
    }
}

TEST_F(IoHalTest, BadWritesAreRefusedAndChangeNothing) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) {
        record(t, "digital1").m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        record(t, "digital1").m_action = 4;
        record(t, "output").m_action = 4;
        record(t, "analog1").m_action = 4;
        record(t, "analog2").m_ioType = io::IO_TYPE_ANALOG_2;
    });
    hal->apply(config);
    // Gives the total and the relay known values other than zero, so that a refused write which
    // still reset them would be noticed below.
    write(config, "digital1", 40.0);
    write(config, "output", 1.0);
    sink->clear();
    gpios->Clear();
    // One byte short of the four a raw count takes.
    const uint8_t three[] = {1, 2, 3};
    struct Case {
        const char* name;
        hal::WriteValue value;
        const char* expected; // part of the text
    } cases[] = {
        {"digital1", std::nan(""), "out of range"},
        {"digital1", -1.0, "out of range"},
        {"digital1", 1e12, "out of range"},
        {"digital1", 4294967296.0, "out of range"},
        {"digital1", hal::BinBufferAsPair{three, 3}, "4 bytes expected but 3 bytes provided"},
        {"digital1", std::string_view("12"), "Text value not allowed"},
        {"output", 2.0, "Relay value 2 is neither 0 nor 1"},
        {"analog1", 1.0, "Write not allowed for output type 1"},
        {"analog2", 1.0, "Write not allowed for output type 5"},
        {"nothing", 1.0, "No variable for name"},
    };
    for (const Case& c : cases) {
        try {
            write(config, c.name, c.value);
            ADD_FAILURE() << c.expected;
        } catch (const UtilsCpp::ExceptionRoot& e) {
            // Compares a part of the text, as the full message may carry more around it.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.expected)) << e.what();
        }
    }
    // The loop accepts any exception of the common base, so the types are checked here: a channel
    // that cannot be written is a matter of permission, a value out of range a bad argument.
    EXPECT_THROW(write(config, "analog1", 1.0), UtilsCpp::NotAuthorizedException);
    EXPECT_THROW(write(config, "digital1", 1e12), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(40u, hal->getPulseConfig().getPulse(0));
    EXPECT_EQ(1u, hal->getPulseConfig().getRelayLastState());
    EXPECT_TRUE(sink->records().empty());
    EXPECT_TRUE(gpios->Ops("set").empty());
    // 4294967295.5 truncates to the largest raw value.
    write(config, "digital1", 4294967295.5);
    EXPECT_EQ(4294967295u, hal->getPulseConfig().getPulse(0));
}

TEST_F(IoHalTest, PowerSupplyChangesRaiseOneAlarmEachAndALossIsSavedAtOnce) {
    make();
    // The first "ON" matches the default stored state: no alarm.
    hal->onPowerSupplyStateChange(true);
    EXPECT_TRUE(sink->alarms().empty());
    hal->onPowerSupplyStateChange(false);
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"powerSupplyLastState\":false"))
        << "saved before the next notification";
    // A repeated notification of the same state raises no second alarm. The list below still holds
    // one "OFF" and one "send".
    hal->onPowerSupplyStateChange(false);
    EXPECT_EQ((std::vector<std::string>{"GATEWAY Power OFF", "send"}), sink->alarms());
    hal->onPowerSupplyStateChange(true);
    EXPECT_EQ((std::vector<std::string>{"GATEWAY Power OFF", "send", "GATEWAY Power ON", "send"}), sink->alarms());
    EXPECT_FALSE(hal->getPulseConfig().getPowerSupplyLastState() == false);
    // "ON" waits for the minute.
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"powerSupplyLastState\":false"));
    // The minute tick writes the pending state. Until then the file still says false while the
    // layer already holds true.
    hal->minuteTick(0);
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"powerSupplyLastState\":true"));
}

TEST_F(IoHalTest, ThreadReadsEachChannelByItsKind) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) {
        // With the action set to 4 the channel is read. Records left alone stay ignored, as
        // digital1 does here.
        record(t, "analog1").m_action = 4;
        record(t, "analog2").m_ioType = io::IO_TYPE_ANALOG_2;
        record(t, "analog2").m_action = 4;
        record(t, "analog3").m_action = 4; // its converter holds text
        record(t, "digital2").m_action = 4;
        record(t, "output").m_action = 4;
    });
    // Must not stop the other channels: analog3 fails on each read, while the four values below
    // still have to arrive.
    setConverter(8, "not a number\n");
    SandboxGpio::SetLevel(2, 0);
    hal->apply(config);
    // Starts before the thread does, so that an exception in its first pass is captured too.
    tolmtest::LogCapture log(kIoModule);
    hal->startHal();
    EXPECT_TRUE(sink->waitRecord("io analog1=5243 (5243.000000)"));
    EXPECT_TRUE(sink->waitRecord("io analog2=2576 (2576.000000)"));
    // The input was pulled to level 0, and a contact at level 0 reads as 1.
    EXPECT_TRUE(sink->waitRecord("io digital2=1 (1.000000)"));
    EXPECT_TRUE(sink->waitRecord("io output=0 (0.000000)"));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("Exception in IoHal : "); }, 60000));
    // The thread has to be stopped before the records are searched, so that the list is complete
    // and no longer grows.
    hal->stopHal();
    for (const std::string& line : sink->records())
        EXPECT_EQ(std::string::npos, line.find("analog3")) << line;
    for (const std::string& line : sink->records())
        EXPECT_EQ(std::string::npos, line.find("digital1")) << "ignored channels are not read";
    // The second mode puts its mode line at the other level.
    EXPECT_FALSE(sets(91).empty());
    EXPECT_EQ(0, sets(91).front().value);
}

// With the layer's own bound, an idle thread sleeps until its next configuration: it does not wake
// every second to find nothing again.
TEST_F(IoHalTest, AnIdleLayerSleepsUntilItsNextConfiguration) {
    // Takes the default of IoHalSeams, since the 1000 ms that make() uses would wake the thread
    // about three times in the window measured below.
    make(false, io::IoHalSeams{}.idleWaitMs);
    hal->apply(daq([](platform::SiTemplateVorna&) {})); // every channel ignored
    hal->startHal();
    std::optional<tolmtest::ThreadSleeps> thread;
    // The count may begin only when the thread exists under its name and has gone to sleep.
    // Otherwise the switches of its start-up would be counted as wakes.
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            thread = tolmtest::ThreadSleeps::Named(getpid(), "IoHal");
            return thread && thread->Sleeping();
        },
        20000));
    const long before = thread->Switches();
    // The window of the count, not a wait for an event: what is measured is that nothing comes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // One switch is tolerated. A thread that woke every second would show about three.
    EXPECT_LE(thread->Switches() - before, 1) << "the idle layer woke on its own";
    // A channel to read: the layer reads it at once.
    SandboxGpio::SetLevel(2, 0);
    hal->apply(daq([](platform::SiTemplateVorna& t) { record(t, "digital2").m_action = 4; }));
    EXPECT_TRUE(sink->waitRecord("io digital2=1 (1.000000)"));
    hal->stopHal();
}

// Without a channel to read the thread waits for the next configuration or the stop: an idle wait
// far longer than the test's limits shows a missing wake as a failure.
TEST_F(IoHalTest, IdleThreadTakesANewDeviceAndTheStopAtOnce) {
    // An idle wait of one hour: if apply() or stopHal() failed to wake the thread, the limits
    // below would run out long before it woke by itself.
    make(false, 3600 * 1000);
    hal->apply(daq([](platform::SiTemplateVorna&) {})); // every channel ignored
    hal->startHal();
    auto config = daq([](platform::SiTemplateVorna& t) { record(t, "digital2").m_action = 4; });
    SandboxGpio::SetLevel(2, 0);
    hal->apply(config);
    EXPECT_TRUE(sink->waitRecord("io digital2=1 (1.000000)"));
    // Leaves the thread with nothing to read again, so that the stop has to interrupt the long
    // wait.
    hal->apply(daq([](platform::SiTemplateVorna&) {}));
    const auto t0 = std::chrono::steady_clock::now();
    hal->stopHal();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(IoHalTest, ApplyChecksEveryRecordFirstAndSetsTheInputClasses) {
    make();
    auto good = daq([](platform::SiTemplateVorna& t) {
        // The pulse type decides the input class. Type PULSE_2 asks for class A and type PULSE for
        // class B, which puts the class line at 0.
        record(t, "digital1").m_ioType = io::IO_TYPE_DIGITAL_PULSE_2;
        record(t, "digital2").m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        record(t, "output").m_action = 4;
    });
    gpios->Clear();
    hal->apply(good);
    EXPECT_TRUE(sets(88).empty()) << "class A: the line is at its class-A level already";
    ASSERT_EQ(1u, sets(87).size());
    EXPECT_EQ(0, sets(87)[0].value);
    // digital3 was not edited and keeps its default contact type, so its class line is set as
    // well.
    ASSERT_EQ(1u, sets(86).size()) << "a contact input is class B";

    auto bad = daq([](platform::SiTemplateVorna& t) {
        // The board has three general inputs, so number 4 refers to none of them.
        record(t, "digital3").m_ioNumber = 4;
        record(t, "output").m_action = 4;
    });
    gpios->Clear();
    try {
        hal->apply(bad);
        FAIL();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("IO digital3: number 4 does not exist for type 2"));
    }
    // The relay and the other records of this configuration are valid. No line may move all the
    // same, as every record is checked before the first one takes effect.
    EXPECT_TRUE(gpios->Ops("set").empty()) << "nothing set for a refused configuration";
    // The previous device stays.
    write(good, "output", 1.0);
    EXPECT_EQ(1u, hal->getPulseConfig().getRelayLastState());
}

TEST_F(IoHalTest, PulsesAreAddedOnceAcrossRestartsAndFailedRecordings) {
    make();
    auto config = daq([](platform::SiTemplateVorna& t) {
        record(t, "digital1").m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        record(t, "digital1").m_action = 4;
    });
    hal->apply(config);
    hal->startHal();
    // The channel has been read once: the counting runs.
    ASSERT_TRUE(sink->waitRecord([](const std::string& l) { return l.rfind("io digital1=", 0) == 0; }));
    pulse(1);
    pulse(1);
    EXPECT_TRUE(sink->waitRecord("io digital1=2 (2.000000)"));
    hal->stopHal();
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(platform::PULSES_FILE).find("\"pulsesInput1\":2"))
        << "saved on the way out";

    // The sink now refuses records, while the total must still grow.
    sink->failRecords = true;
    hal->startHal();
    pulse(1);
    // No record can arrive during the failure, so the wait looks at the total itself.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return hal->getPulseConfig().getPulse(0) == 3; }, 60000));
    sink->failRecords = false;
    pulse(1);
    // Two pulses from before the restart, one during the failure and one after it make 4. A higher
    // total would mean that the pulse whose recording failed had been added again.
    EXPECT_TRUE(sink->waitRecord("io digital1=4 (4.000000)"));
    hal->stopHal();
    EXPECT_EQ(4u, hal->getPulseConfig().getPulse(0));
}

TEST_F(IoHalTest, PulsesCountedWhileAContactAreNotAddedLater) {
    make();
    auto contact = daq([](platform::SiTemplateVorna& t) { record(t, "digital2").m_action = 4; });
    hal->apply(contact);
    hal->startHal();
    ASSERT_TRUE(sink->waitRecord("io digital2=0 (0.000000)"));
    pulse(2);
    pulse(2);
    // A read after the pulses: the contact reads idle again.
    const size_t seen = sink->recordCount();
    // Waits for two further records, as the first may come from a read that began before the
    // pulses.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->recordCount() > seen + 1; }, 60000));
    auto counting = daq([](platform::SiTemplateVorna& t) {
        record(t, "digital2").m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        record(t, "digital2").m_action = 4;
    });
    hal->apply(counting);
    // A contact read between a pulse's two edges recorded "1" too: only records after the
    // change count. The read that was under way may still be the contact's, the second one is
    // the counting's.
    sink->clear();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->recordCount() >= 2; }, 60000));
    pulse(2);
    EXPECT_TRUE(sink->waitRecord("io digital2=1 (1.000000)"));
    hal->stopHal();
    // Of the three pulses on this input, only the one sent after the change of type counts.
    EXPECT_EQ(1u, hal->getPulseConfig().getPulse(1));
}

// With the simulation switched on, every 5 s one input read shows one more pulse.
TEST_F(IoHalTest, SimulatedPulsesGrowTheTotalByOne) {
    make(true);
    auto config = daq([](platform::SiTemplateVorna& t) {
        record(t, "digital3").m_ioType = io::IO_TYPE_DIGITAL_PULSE;
        record(t, "digital3").m_action = 4;
    });
    hal->apply(config);
    hal->startHal();
    // No edge is sent to this input, so the one pulse comes from the simulation.
    EXPECT_TRUE(sink->waitRecord("io digital3=1 (1.000000)"));
    hal->stopHal();
    EXPECT_EQ(1u, hal->getPulseConfig().getPulse(2));
    // The total may not jump: up to the stop, each record shows either the start value 0 or the
    // single simulated pulse.
    for (const std::string& line : sink->records())
        EXPECT_TRUE(line == "io digital3=0 (0.000000)" || line == "io digital3=1 (1.000000)") << line;
}

} // namespace

} // namespace io_hal_test
