#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusProtocol.h"

#include "support/BoardSerialLine.h"
#include "support/PtyPair.h"
#include "support/SandboxLed.h"
#include "support/WaitFor.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace modbus_rtu_sim_test {

namespace {

using namespace Modbus;
using tolmsim::Fault;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;

// Serial line 1 of the board on a pty whose far end is a simulated slave 1, 8N1, at 9600 bit/s
// unless a test chooses another speed.
class RtuOnSimulatedLine : public testing::Test {
protected:
    void SetUp() override { start(9600); }
    void start(long long speed) {
        auto settings = line.link()->getSerialParameters();
        settings->m_speed = speed;
        line.link()->apply(settings);
        ASSERT_TRUE(line.link()->open());
        engine.bind(line.link());
        sim.startRtu(pty.master(), speed);
    }

    std::shared_ptr<ModbusQueryFrame> read(int start, int number, int timeoutMs = 300) {
        return std::make_shared<ModbusQueryFrame>(kSerial, 1, MODBUS_READ_HOLDING, start, number, timeoutMs);
    }
    std::vector<uint16_t> registersOf(const ModbusResult& result) {
        std::vector<uint16_t> values;
        const auto data = result.second->getUtilPayloadAsVector();
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            values.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
        return values;
    }

    tolmtest::PtyPair pty;
    tolmtest::BoardSerialLine line{pty.slavePath()};
    tolmsim::ModbusSlaveSim sim{1};
    ModbusProtocolRTU engine{13, false};
};

TEST_F(RtuOnSimulatedLine, ReadsTheRegisterImage) {
    for (uint16_t i = 0; i < 10; ++i)
        sim.setHolding(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(0xA000 + i));
    const auto result = engine.sendFrame(read(100, 10));
    ASSERT_TRUE(result.second);
    EXPECT_EQ(registersOf(result),
              (std::vector<uint16_t>{0xA000, 0xA001, 0xA002, 0xA003, 0xA004, 0xA005, 0xA006, 0xA007, 0xA008, 0xA009}));
}

TEST_F(RtuOnSimulatedLine, TheSilenceComesFromTheLineSettings) {
    EXPECT_EQ(engine.getInterFrameSilence(), std::chrono::microseconds(3646)); // 9600 bit/s, 10 bits a character
}

// Each fault is followed by a good read, which shows the line is in step again.
TEST_F(RtuOnSimulatedLine, FaultsOfTheSlaveReachTheCallerAndLeaveTheLineUsable) {
    struct Case {
        Fault fault;
        std::string message; // empty: the exception type says it all
    } cases[] = {
        {{Fault::BadCrc, 0}, "Invalid CRC for Modbus frame"},
        {{Fault::WrongSlave, 2}, ""}, // another slave's frame is passed over: the own reply never comes
        {{Fault::WrongByteCount, 18}, "Unexpected Modbus frame received with length 18 instead of 20, from slave 0x1"},
        {{Fault::WrongFunction, 0x2B}, "Unexpected Modbus frame received with invalid function code 0x2b"},
        {{Fault::Silence, 0}, ""},
        {{Fault::Truncate, 9}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.kind);
        sim.script({c.fault});
        try {
            (void)engine.sendFrame(read(0, 10));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const UtilsCpp::TimeoutException&) {
            EXPECT_TRUE(c.message.empty());
        } catch (const UtilsCpp::ExceptionRoot& e) {
            EXPECT_EQ(std::string(e.GetMessage()), c.message);
        }
        if (c.fault.kind == Fault::WrongFunction)
            engine.resyncModbus(); // the rest of that reply is still on the line
        EXPECT_EQ(registersOf(engine.sendFrame(read(0, 2))), (std::vector<uint16_t>{0, 1})) << c.message;
    }
}

TEST_F(RtuOnSimulatedLine, AnExceptionReplyGivesItsCode) {
    sim.script({{Fault::Exception, 2}});
    const auto result = engine.sendFrame(read(0, 10));
    EXPECT_EQ(result.first, 2);
    EXPECT_FALSE(result.second);
}

// The drain after a bad reply takes the line's own timing: the silence that ends a frame (4 ms at
// 9600 bit/s), for at most one longest frame's wire time more, not a second of quiet.
TEST_F(RtuOnSimulatedLine, ResyncEndsWithTheLineSilenceAndPutsTheLineInStepAgain) {
    auto start = Clock::now();
    engine.resyncModbus();
    EXPECT_LT(Clock::now() - start, milliseconds(250)) << "a quiet line is drained at its silence (4 ms)";

    // Noise that ends: drained whole; the next request is answered.
    sim.script({{Fault::Babble, 100}});
    EXPECT_THROW((void)engine.sendFrame(read(0, 10)), InvalidCrcException);
    engine.resyncModbus();
    EXPECT_TRUE(sim.idle());
    EXPECT_EQ(registersOf(engine.sendFrame(read(7, 1))), (std::vector<uint16_t>{7}));
}

// A slave late beyond its request's time-out answers while the next slave is asked: its reply is
// passed over and the next slave's own reply is taken.
TEST_F(RtuOnSimulatedLine, ALateSlavesReplyDoesNotTakeThePlaceOfTheNextSlaves) {
    sim.setSlaves({1, 2});
    sim.setStandingFault(2, {Fault::Delay, 150});
    sim.setStandingFault(1, {Fault::Delay, 100});
    sim.setHolding(5, 0x1234);
    auto late = std::make_shared<ModbusQueryFrame>(kSerial, 2, MODBUS_READ_HOLDING, 5, 1, 100);
    EXPECT_THROW((void)engine.sendFrame(late), UtilsCpp::TimeoutException);
    // Sent at about 105 ms, answered at about 205 ms: slave 2's reply comes at 150 ms, in between.
    const auto result = engine.sendFrame(read(0, 2, 1000));
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->m_slaveAddr, 1);
    EXPECT_EQ(registersOf(result), (std::vector<uint16_t>{0, 1}));
}

// A reply has one deadline: the time-out for its first byte, then the rest of the frame's wire
// time and a margin. One that trickles in or stops half-way is a time-out of its request, as a
// late first byte is, and costs no more than that; the drain then puts the line in step again.
TEST_F(RtuOnSimulatedLine, AReplyNotWholeByItsDeadlineIsATimeOut) {
    // Three registers: an 11-byte reply, 11.5 ms on the wire at 9600 bit/s.
    struct Case {
        const char* what;
        Fault fault;
        bool answered;
        milliseconds within; // generous: the line's own figure is the time-out plus about 60 ms
    } cases[] = {
        {"whole", {Fault::None, 0}, true, milliseconds(1500)},
        // 300 ms a byte: 3.3 s for the reply, which the per-byte time-out would have waited for.
        {"trickling", {Fault::Trickle, 300}, false, milliseconds(2000)},
        {"stopping half-way", {Fault::Truncate, 6}, false, milliseconds(2000)},
        {"first byte late", {Fault::Delay, 900}, false, milliseconds(2000)},
    };
    for (const auto& c : cases) {
        sim.script({c.fault});
        const auto start = Clock::now();
        bool answered = false;
        try {
            answered = registersOf(engine.sendFrame(read(0, 3, 500))) == std::vector<uint16_t>{0, 1, 2};
        } catch (const UtilsCpp::TimeoutException&) {
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(answered, c.answered) << c.what;
        EXPECT_LT(took, c.within) << c.what;
        // What the slave still sends (a trickle lasts 3.3 s) is drained once it has come.
        ASSERT_TRUE(tolmtest::WaitFor([&] { return sim.idle(); }, 10000)) << c.what;
        engine.resyncModbus();
        EXPECT_EQ(registersOf(engine.sendFrame(read(7, 1))), (std::vector<uint16_t>{7})) << c.what;
    }
}

TEST(RtuCharacterTime, IsTheFramingsBitsAtTheLineSpeed) {
    using std::chrono::microseconds;
    EXPECT_EQ(ModbusProtocolRTU::characterTime(9600, 8, false, false), microseconds(1042));
    EXPECT_EQ(ModbusProtocolRTU::characterTime(9600, 8, true, false), microseconds(1146));
    EXPECT_EQ(ModbusProtocolRTU::characterTime(115200, 8, true, true), microseconds(105));
    EXPECT_EQ(ModbusProtocolRTU::characterTime(1200, 7, false, true), microseconds(8334));
}

// The LEDs' "shot" files are FIFOs nobody reads: the exchanges keep their pace.
TEST_F(RtuOnSimulatedLine, ALedFileThatBlocksDoesNotDelayTheExchanges) {
    std::future<bool> done;
    tolmtest::BlockingLedShots fifos({"tx485-1", "rx485-1"});
    fifos.hold(done);
    done = std::async(std::launch::async, [this] {
        for (int i = 0; i < 20; ++i)
            if (registersOf(engine.sendFrame(read(i, 2))) != std::vector<uint16_t>{uint16_t(i), uint16_t(i + 1)})
                return false;
        return true;
    });
    // Twenty exchanges at 9600 bit/s take about half a second.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

// At 1200 bit/s the silence is 32 ms, far longer than the master takes to turn round.
class RtuOnSlowSimulatedLine : public RtuOnSimulatedLine {
protected:
    void SetUp() override { start(1200); }
};

TEST_F(RtuOnSlowSimulatedLine, BackToBackRequestsKeepTheLineSilenceSoNoneIsDropped) {
    EXPECT_EQ(engine.getInterFrameSilence(), std::chrono::microseconds(29167));
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_THROW((void)engine.sendFrame(read(i, 1))) << i << " dropped " << sim.dropped();
    EXPECT_EQ(sim.dropped(), 0);

    // Without the silence a request that follows a reply at once is taken for its tail.
    engine.setInterFrameSilence(std::chrono::microseconds(0));
    int lost = 0;
    for (int i = 0; i < 5; ++i) {
        try {
            (void)engine.sendFrame(read(i, 1, 150));
        } catch (const UtilsCpp::TimeoutException&) {
            ++lost;
        }
    }
    EXPECT_GT(lost, 0);
    EXPECT_EQ(sim.dropped(), lost);
}

// A reply that comes just after its request's time-out is dropped before the next request leaves,
// so that it is not taken for the next one's answer (same slave, same function, same size).
TEST_F(RtuOnSlowSimulatedLine, AReplyLateBeyondItsTimeOutIsDrainedBeforeTheNextRequest) {
    for (uint16_t i = 0; i < 2; ++i)
        sim.setHolding(static_cast<uint16_t>(10 + i), static_cast<uint16_t>(0x5A00 + i));
    // The slave takes 100 ms to answer: the late reply would come while the next one is awaited.
    sim.setStandingFault(1, {Fault::Delay, 100});
    for (int round = 0; round < 3; ++round) {
        // The slave sees the request end after the line's silence (30 ms): its reply comes about
        // 15 ms after the time-out, inside the next request's drain (the silence again).
        sim.script({{Fault::Delay, 133}});
        EXPECT_THROW((void)engine.sendFrame(read(0, 2, 150)), UtilsCpp::TimeoutException) << round;
        EXPECT_EQ(registersOf(engine.sendFrame(read(10, 2, 1000))), (std::vector<uint16_t>{0x5A00, 0x5A01})) << round;
    }
}

// The silence is owed since the line's last byte: a request that follows a reply read whole long
// ago leaves without waiting for another one (a drain of a quiet line would wait it again).
TEST_F(RtuOnSlowSimulatedLine, ARequestLongAfterAWholeReplyWaitsNoSilenceAgain) {
    constexpr auto kSilence = milliseconds(1000);
    engine.setInterFrameSilence(kSilence);
    ASSERT_NO_THROW((void)engine.sendFrame(read(0, 1)));
    std::this_thread::sleep_for(kSilence); // the line stays quiet longer than its silence
    const auto start = Clock::now();
    ASSERT_NO_THROW((void)engine.sendFrame(read(1, 1)));
    // The exchange's wire time at 1200 bit/s is some 0.1 s; a second silence would be 1 s.
    EXPECT_LT(Clock::now() - start, kSilence * 7 / 10);
    EXPECT_EQ(sim.dropped(), 0);
}

} // namespace

} // namespace modbus_rtu_sim_test
