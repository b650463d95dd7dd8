// The serial RTU master end to end: polling a line whose far end is the simulated slave or a
// python3-pymodbus server, the devices it claims, the batches of queued frames, the reaction to a
// silent slave and to a line that is gone, and bad input from the slave.
#include "protocols/modbus/ModbusHalSerialRTU.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/links/Serial.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MinimalTemplate.h"
#include "support/ModbusPeers.h"
#include "support/ModbusSerialMasterBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace modbus_serial_master_test {

namespace {

using namespace Modbus;
using tolmsim::Fault;
using Bytes = std::vector<uint8_t>;

class SerialMaster : public testing::Test, public tolmtest::ModbusSerialMasterBoard {
protected:
    void SetUp() override {
        sim.setHolding(0, 0x0001);
        sim.setHolding(1, 0x0002);
        sim.setHolding(200, 7);
        sim.setHolding(400, 9);
    }
    static std::string fullPass(const std::string& name) { return name + ": a=65538.000000 b=7.000000 c=9.000000"; }
    // The function codes of the requests the slave received.
    std::vector<int> functions() {
        std::vector<int> out;
        for (const auto& pdu : sim.pdus())
            out.push_back(pdu.empty() ? -1 : pdu[0]);
        return out;
    }
};

TEST_F(SerialMaster, ThreeRequestTemplateReachesTheStoreEachPass) {
    auto& m = startMaster({device("meter")});
    EXPECT_EQ(m.getName(), "ModbusRTU_1");
    EXPECT_EQ(m.getInterfaceName(), "serial1");
    EXPECT_EQ(m.getComPortNumber(), 0);
    ASSERT_TRUE(store->waitPasses(3, 10000));
    const auto passes = store->passesCopy();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(passes[i], fullPass("meter")) << i;
    // Request by request, in the template's order, pass after pass.
    const std::vector<Bytes> pass = {
        {0x03, 0x00, 0x00, 0x00, 0x02}, {0x03, 0x00, 0xC8, 0x00, 0x01}, {0x03, 0x01, 0x90, 0x00, 0x01}};
    auto pdus = sim.pdus();
    ASSERT_GE(pdus.size(), 6u);
    pdus.resize(6);
    std::vector<Bytes> expected = pass;
    expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(pdus, expected);
}

TEST_F(SerialMaster, ClaimsOnlyModbusDevicesOfItsOwnLineInOrder) {
    auto first = device("first");
    auto tcp = device("tcp", 1, kThreeRequests, 0, "modbusTCP");
    auto secondLine = device("second_line", 1, kThreeRequests, 1);
    auto last = device("last", 2);
    auto virtualDevice = device("virtual", 1, "[]", 0, "none");
    // A device that says "modbusRTU" but whose template is no Modbus template.
    auto foreign = device("foreign");
    foreign->m_siTemplate->setLocalConfig(
        std::make_shared<tolmtest::MinimalTemplate>("foreign", "c", "m", "t", "modbusRTU", true));
    auto noTemplate = std::make_shared<platform::DeviceConfig>();
    noTemplate->m_name = "bare";

    auto& m = makeMaster();
    const auto config = daq({first, tcp, secondLine, foreign, noTemplate, last, virtualDevice});
    // The acquisition record's own input/output device comes along in getDevices.
    m.apply(config);
    EXPECT_EQ(m.deviceNames(), (std::vector<std::string>{"first", "last"}));
    for (const auto& d : config->getDevices())
        EXPECT_EQ(m.isMyDevice(d), d == first || d == last) << d->getName();

    // The layer of the second line (bus 1) is named after line 2 and claims only its device.
    auto line2 = std::make_shared<Device::Serial>(-1, 1, "/dev/ttymxc2", "tx485-2", "rx485-2", "serial2");
    tolmtest::OpenSerialMaster second(13, false, line2, store);
    EXPECT_EQ(second.getName(), "ModbusRTU_2");
    EXPECT_EQ(second.getInterfaceName(), "serial2");
    EXPECT_EQ(second.getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_SERIAL_2);
    second.apply(config);
    EXPECT_EQ(second.deviceNames(), (std::vector<std::string>{"second_line"}));

    // Once unbound from its line, a layer claims nothing.
    second.unBindComPort();
    EXPECT_FALSE(second.isMyDevice(secondLine));
    EXPECT_TRUE(second.hasProtocol("modbusRTU"));
    EXPECT_FALSE(second.hasProtocol("modbusrtu"));
    EXPECT_FALSE(second.hasProtocol("modbusRTU "));
    EXPECT_EQ(second.getProtocolName(), "modbusRTU");
}

TEST_F(SerialMaster, InterFrameDelayComesFromTheLineCappedAtTenSeconds) {
    struct Case {
        long long configured;
        uint32_t delay;
    };
    // A stored value past 32 bits or below 0 (a file of an older writer) takes the cap too, and
    // says so with no assertion at every pass.
    tolmtest::AssertCapture asserts;
    for (const Case& c : {Case{0, 0}, Case{9999, 9999}, Case{10000, 10000}, Case{12000, 10000},
                          Case{4294967297LL, 10000}, Case{-1, 10000}}) {
        auto& m = makeMaster(c.configured);
        EXPECT_EQ(m.interFrameDelay(), c.delay) << c.configured;
    }
    EXPECT_EQ(asserts.count(), 0u) << testing::PrintToString(asserts.messages());
}

TEST_F(SerialMaster, QueuedFramesGoFiftyPerTurnBetweenPolls) {
    auto& m = makeMaster(20);
    m.apply(daq({device("meter", 1,
                        R"([{"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"a",
                             "action":4}])")}));
    // All 120 are queued before the loop's first turn.
    std::vector<std::shared_ptr<ModbusQueryFrame>> frames;
    {
        LockScope lock(m.m_pendingFramesMutex);
        for (int i = 0; i < 120; ++i) {
            frames.push_back(
                std::make_shared<ModbusQueryFrame>(m.getInterfaceType(), 1, MODBUS_READ_INPUT_REGISTERS, i, 1, 300));
            m.m_pendingFrames.push_back(frames.back());
        }
    }
    m.startHal();
    ASSERT_TRUE(waitFor([&] { return sim.requests() >= 123; }, 15000)) << sim.requests();
    std::vector<int> expected;
    for (int batch : {50, 50, 20}) {
        expected.insert(expected.end(), static_cast<size_t>(batch), 0x04);
        expected.push_back(0x03);
    }
    auto seen = functions();
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
    for (const auto& f : frames)
        EXPECT_EQ(f->m_error.load(), MODBUSE_OK);
}

// The loop's rest after a turn counts from the end of the turn's last reply: the master's work
// after the reply lies inside the rest, and a line that has rested that long already goes on at
// once. A turn without a whole reply, a second rest without an exchange between, and a line with
// an inter-frame delay rest in full from the call.
TEST_F(SerialMaster, TheRestAfterATurnCountsFromTheEndOfItsLastReply) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    const milliseconds rest(ModbusHal::TURN_REST_MS);
    struct Case {
        const char* what;
        int64_t interFrameMs;
        Fault fault;
        milliseconds workAfter; // the master's own work between the exchange and its rest
        bool secondRest;        // the rest taken once more, with no exchange between
        enum { AtOnce, InFull, Counted } rest;
    };
    const Case cases[] = {
        {"work past the rest after a reply", 0, {Fault::None, 0}, milliseconds(30), false, Case::AtOnce},
        {"an exception reply", 0, {Fault::Exception, 2}, milliseconds(30), false, Case::AtOnce},
        {"a second rest with no exchange between", 0, {Fault::None, 0}, milliseconds(30), true, Case::InFull},
        {"a time-out", 0, {Fault::Silence, 0}, milliseconds(30), false, Case::InFull},
        {"an inter-frame delay", 1, {Fault::None, 0}, milliseconds(30), false, Case::InFull},
        {"work within the rest", 0, {Fault::None, 0}, milliseconds(0), false, Case::Counted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& m = makeMaster(c.interFrameMs);
        ASSERT_TRUE(line.link()->isOpened() || line.link()->open());
        const auto engine = m.prepareModbusProtocol(nullptr);
        if (c.fault.kind != Fault::None)
            sim.script({c.fault});
        auto frame =
            std::make_shared<ModbusQueryFrame>(m.getInterfaceType(), 1, MODBUS_READ_INPUT_REGISTERS, 0, 1, 300);
        const auto asked = Clock::now();
        m.manageOnePendingFrame(frame, engine);
        std::this_thread::sleep_for(c.workAfter);
        if (c.secondRest)
            m.restAfterTurn();
        const auto restBegan = Clock::now();
        m.restAfterTurn();
        const auto restEnded = Clock::now();
        // Never less than the rest since the reply, which came after the slave's turnaround of 5 ms.
        EXPECT_GE(restEnded - asked, rest + milliseconds(5));
        if (c.rest == Case::InFull) {
            EXPECT_GE(restEnded - restBegan, rest);
        } else if (c.rest == Case::AtOnce) {
            EXPECT_LT(restEnded - restBegan, rest); // the line rested during the work already
        }
        m.stopHal();
    }
}

TEST_F(SerialMaster, SilentSlaveReopensTheLineAndSkipsTheRestOfThePass) {
    tolmtest::LogCapture log(13);
    sim.script({{Fault::Silence, 0}});
    startMaster({device("meter")});
    ASSERT_TRUE(store->waitPasses(2, 10000));
    const auto passes = store->passesCopy();
    // The first pass ends at its first request; the reopened line serves the next one in full.
    EXPECT_EQ(passes[0], "meter:");
    EXPECT_EQ(passes[1], fullPass("meter"));
    EXPECT_TRUE(log.contains("ModbusRTU_1: Timeout for request 0 to device meter")) << "no time-out line";
    EXPECT_NE(errors().find("\"meter\""), std::string::npos) << errors();
    EXPECT_TRUE(line.link()->isOpened());
}

// A reply whose CRC is wrong ends the device's pass, as a time-out does: a device that answers
// noise would answer its other requests the same way, each at the cost of a drain of the line.
TEST_F(SerialMaster, ABadCrcSkipsTheRestOfThePass) {
    tolmtest::LogCapture log(13);
    sim.script({{Fault::BadCrc, 0}});
    startMaster({device("meter")});
    ASSERT_TRUE(store->waitPasses(2, 10000));
    const auto passes = store->passesCopy();
    EXPECT_EQ(passes[0], "meter:");
    EXPECT_EQ(passes[1], fullPass("meter"));
    EXPECT_TRUE(log.contains("ModbusRTU_1: CRC error for request 0 to device meter")) << "no CRC line";
    EXPECT_NE(errors().find("CRC error"), std::string::npos) << errors();
}

// A dead slave on the line costs the others its own time-out in each pass, no more: the live
// devices' passes keep every value.
TEST_F(SerialMaster, ADeadSlaveAmongLiveOnesCostsThemNoValue) {
    sim.setSlaves({1, 2, 3});
    startMaster({device("one", 1), device("two", 2), device("dead", 9), device("three", 3)});
    ASSERT_TRUE(store->waitPasses(4, 15000));
    const auto roundStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(store->waitPasses(16, 30000));
    // Three rounds of four devices: the dead one's 200 ms time-out each, a few ms for the others.
    EXPECT_LT(std::chrono::steady_clock::now() - roundStart, std::chrono::seconds(10));
    const auto passes = store->passesCopy();
    for (size_t i = 0; i < 16; ++i) {
        const std::string& pass = passes[i];
        if (pass.rfind("dead:", 0) == 0)
            EXPECT_EQ(pass, "dead:") << i;
        else
            EXPECT_EQ(pass, fullPass(pass.substr(0, pass.find(':')))) << i;
    }
}

// Five slaves on one line, each with a response time-out of 500 ms and read every 2 s: one
// answers 40 ms too late, one answers noise, one is dead. A live slave's dataset line of each
// period holds the values of its last pass in that period: none of them may miss a value,
// whatever the neighbours do (the late reply comes while the next slave is asked, the noise would
// cost a drain per request, the dead slave its time-out).
TEST_F(SerialMaster, LateBabblingAndDeadNeighboursCostTheLiveSlavesNoValue) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPeriod = std::chrono::seconds(2);
    constexpr int kPeriods = 2;  // the noise cost the other slaves more than a period: two show it
    sim.setSlaves({1, 2, 3, 4}); // 5 is dead
    sim.setStandingFault(1, {Fault::Delay, 50});
    sim.setStandingFault(2, {Fault::Delay, 540});
    sim.setStandingFault(3, {Fault::Delay, 50});
    sim.setStandingFault(4, {Fault::Babble, 100});
    std::vector<std::shared_ptr<platform::DeviceConfig>> devices = {
        device("live1", 1), device("late", 2), device("live2", 3), device("babbler", 4), device("dead", 5)};
    for (const auto& d : devices)
        d->m_modbusRTU.m_respTimeout = 500;
    startMaster(devices);
    // Measured from the first pass of the slave after the late one.
    ASSERT_TRUE(waitFor([&] { return store->passesCopy().size() >= 3; }, 15000));
    const auto start = Clock::now();
    const auto end = start + kPeriod * kPeriods;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto passes = store->timedPasses();
            return !passes.empty() && passes.back().first >= end;
        },
        30000));

    std::vector<std::string> missing;
    for (const char* live : {"live1", "live2"}) {
        for (int k = 0; k < kPeriods; ++k) {
            // The line of period k: the last pass of the slave recorded in it.
            std::string line;
            for (const auto& [at, pass] : store->timedPasses())
                if (at >= start + kPeriod * k && at < start + kPeriod * (k + 1) &&
                    pass.rfind(std::string(live) + ":", 0) == 0)
                    line = pass;
            if (line != fullPass(live))
                missing.push_back(std::string(live) + " period " + std::to_string(k) + ": " +
                                  (line.empty() ? "no value" : line));
        }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << 2 * kPeriods << " lines miss values:\n"
                                 << ::testing::PrintToString(missing);
}

TEST_F(SerialMaster, LineGoneAnswersQueuedFramesAtOnceAndStopsPolling) {
    startMaster({device("meter")});
    ASSERT_TRUE(store->waitPasses(1, 10000));
    // The device node disappears; the next time-out closes the line and it cannot be reopened.
    std::filesystem::remove(U_BoardPath("/dev/ttymxc1"));
    sim.script({{Fault::Silence, 0}, {Fault::Silence, 0}, {Fault::Silence, 0}});
    // The line belongs to the loop thread: the test learns of the pause from a queued frame, the
    // first one answered MODBUSE_OTHER_ERROR (before that, frames meet the silent slave).
    auto probe = [&] {
        auto frame = std::make_shared<ModbusQueryFrame>(master->getInterfaceType(), 1, MODBUS_READ_HOLDING, 0, 1, 100);
        (void)master->sendFrame(frame);
        return frame->m_error.load() == MODBUSE_OTHER_ERROR;
    };
    ASSERT_TRUE(waitFor(probe));
    const int requestsThen = sim.requests();

    for (int i = 0; i < 3; ++i) {
        auto frame = std::make_shared<ModbusQueryFrame>(master->getInterfaceType(), 1, MODBUS_READ_HOLDING, 0, 1, 300);
        EXPECT_FALSE(master->sendFrame(frame));
        // Not a congestion after the long wait: the paused loop answers at once.
        EXPECT_EQ(frame->m_error.load(), MODBUSE_OTHER_ERROR);
    }
    auto params = std::make_shared<UtilsCpp::JsonVal>();
    params->parse(R"({"bus":0,"slave":1,"readFunctionCode":3,"startRegister":0,"size":2,"timeout":500})");
    EXPECT_EQ(master->executeReadRequest(params, std::make_shared<UtilsCpp::JsonVal>(), 0),
              getErrorString(MODBUSE_OTHER_ERROR));
    EXPECT_EQ(sim.requests(), requestsThen);
    EXPECT_FALSE(line.link()->isOpened());
}

// A line that cannot be set up when the master starts (its node takes no line settings) is
// tried again while the master waits, and polled as soon as it can be set up.
TEST_F(SerialMaster, ALineThatCouldNotBeSetUpIsPolledOnceItCanBe) {
    const std::string node = U_BoardPath("/dev/ttymxc1");
    std::filesystem::remove(node);
    std::ofstream(node).flush();
    // The line is the loop thread's from here on: the test learns of it from the polling only.
    startMaster({device("meter")});
    std::filesystem::remove(node);
    std::filesystem::create_symlink(pty.slavePath(), node);
    EXPECT_TRUE(store->waitPasses(1, 30000));
}

// A broadcast is acted on by every slave and answered by none: the requester learns that it
// left, and the line serves the next frame, without the frame's time-out running out.
TEST_F(SerialMaster, ABroadcastEndsWhenItHasLeft) {
    auto& m = makeMaster();
    m.pendingOnly = true;
    m.startHal();
    auto broadcast =
        std::make_shared<ModbusRawFrame>(0, MODBUS_WRITE_SINGLE_REGISTER, Bytes{0x00, 0x30, 0x00, 0x2A}, false, 60000);
    EXPECT_FALSE(master->sendFrame(broadcast));
    EXPECT_EQ(broadcast->m_error.load(), MODBUSE_OK);
    EXPECT_EQ(sim.holding(0x30), 0x2A);
    auto read = std::make_shared<ModbusQueryFrame>(master->getInterfaceType(), 1, MODBUS_READ_HOLDING, 0x30, 1, 1000);
    auto reply = master->sendFrame(read);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getUtilPayloadAsVector(), (Bytes{0x00, 0x2A}));
}

TEST_F(SerialMaster, BadAnswersEndOnlyTheirRequestAndPollingGoesOn) {
    struct Case {
        std::string label;
        Fault fault;
        std::string errorText; // in the error list; empty: any
    };
    const std::vector<Case> cases = {
        {"garbage", {Fault::Garbage, 300}, ""},
        {"another slave", {Fault::WrongSlave, 5}, ""},
        {"partial frame", {Fault::Truncate, 4}, ""},
        {"bad CRC", {Fault::BadCrc, 0}, ""},
        {"exception 2", {Fault::Exception, 2}, "reg=0(0x0) - size=2 - fct=3 - code=2"},
        {"byte count", {Fault::WrongByteCount, 3}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Device::DeviceCommunicationErrors::releaseInstance();
        store->passes.clear();
        sim.script({c.fault});
        startMaster({device("meter")});
        ASSERT_TRUE(store->waitPasses(1, 15000));
        // The failed request's values are missing from the first pass; noise still on the line
        // may spoil the next requests too, until the line is in step again.
        EXPECT_EQ(store->passesCopy()[0].find("a="), std::string::npos) << store->passesCopy()[0];
        EXPECT_TRUE(waitFor(
            [&] {
                const auto passes = store->passesCopy();
                return std::find(passes.begin(), passes.end(), fullPass("meter")) != passes.end();
            },
            15000))
            << ::testing::PrintToString(store->passesCopy()) << errors();
        const std::string table = errors();
        EXPECT_NE(table.find("\"meter\""), std::string::npos) << table;
        if (!c.errorText.empty()) {
            EXPECT_NE(table.find(c.errorText), std::string::npos) << table;
        }
        master->stopHal();
        master->unBindComPort();
        master.reset();
    }
}

// A store that refuses one pass, as a failing data store would.
class RefusingStore : public tolmtest::RecordingModbusDataStore {
public:
    void recordDataSet(std::shared_ptr<si::SiDevice> device, const std::vector<std::shared_ptr<si::SiVariable>>& values,
                       bool fullRefresh, std::shared_ptr<platform::DeviceConfig> config) override {
        if (refuse.exchange(false))
            throw std::runtime_error("store refused the pass");
        RecordingModbusDataStore::recordDataSet(device, values, fullRefresh, config);
    }
    std::atomic<bool> refuse{true};
};

TEST_F(SerialMaster, ExceptionEscapingATurnIsLoggedAndTheLoopGoesOn) {
    tolmtest::LogCapture log(13);
    auto refusing = std::make_shared<RefusingStore>();
    store = refusing;
    startMaster({device("meter")});
    ASSERT_TRUE(refusing->waitPasses(2, 10000));
    bool errorLine = false;
    for (const auto& l : log.lines())
        errorLine |= l.level == U_LOG_ERR &&
                     l.text.find("ModbusRTU_1: Exception in sendFrameLoop") != std::string::npos &&
                     l.text.find("store refused the pass") != std::string::npos;
    EXPECT_TRUE(errorLine);
    EXPECT_EQ(refusing->passesCopy()[0], fullPass("meter"));
}

TEST_F(SerialMaster, ShorterDeviceListMidPassIsTakenAtTheNextDevice) {
    auto first = device("first");
    auto second = device("second");
    auto& m = startMaster({first, second});
    ASSERT_TRUE(store->waitPasses(1, 10000));
    // While the loop polls, the list loses its second device.
    m.apply(daq({first}));
    const size_t mark = store->passesCopy().size();
    ASSERT_TRUE(store->waitPasses(mark + 3, 10000));
    const auto passes = store->passesCopy();
    // At most the pass in flight of the dropped device ends; then only the first device is polled.
    EXPECT_EQ(passes[passes.size() - 1], fullPass("first"));
    EXPECT_EQ(passes[passes.size() - 2], fullPass("first"));
    EXPECT_EQ(m.deviceNames(), (std::vector<std::string>{"first"}));
}

// The same master against a python3-pymodbus RTU server on a socat pty pair.
TEST(SerialMasterOnPymodbus, PollsAndWritesARealServer) {
    tolmtest::SocatPtyPair pair;
    tolmtest::ModbusSerialMasterBoard board(9600);
    // The simulator of the board fixture stays on its own pty; the master's line goes to socat.
    board.sim.stop();
    tolmtest::BoardSerialLine realLine(pair.endA());
    tolmtest::PymodbusServer server(pair.endB());
    auto settings = realLine.link()->getSerialParameters();
    settings->m_speed = 9600;
    realLine.link()->apply(settings);

    const std::string variables = R"([
        {"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"h0","tag":"t0","action":4},
        {"index":1,"registerType":3,"address":1,"size":1,"variableType":1,"name":"h1","tag":"t1","action":4},
        {"index":2,"registerType":3,"address":150,"size":1,"variableType":1,"name":"h150","tag":"t150","action":4}])";
    auto config = board.device("plc", 1, variables);
    config->m_modbusRTU.m_respTimeout = 1000;
    Modbus::ModbusHalSerialRTU master(13, false, realLine.link(), board.store);
    master.apply(board.daq({config}));
    master.startHal();
    ASSERT_TRUE(board.store->waitPasses(1, 15000));
    const auto h = tolmtest::PymodbusServer::holding;
    char expected[160];
    std::snprintf(expected, sizeof expected, "plc: h0=%u.000000 h1=%u.000000 h150=%u.000000", h(0), h(1), h(150));
    EXPECT_EQ(board.store->passesCopy()[0], expected);

    master.setVariableValueSyncNG(config, {"h150", true}, 4242.0);
    auto value = master.getVariableValueSync(config, "t150");
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(value->getDoubleValue(), 4242);
    master.stopHal();
    master.unBindComPort();
}

} // namespace

} // namespace modbus_serial_master_test
