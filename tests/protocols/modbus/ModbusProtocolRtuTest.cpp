/*
 * Runs the Modbus RTU engine over an in-memory link, with no serial port. A test queues the bytes
 * a slave would send, runs an exchange, then checks the flushed request, the code and frame
 * returned, and how many queued bytes are still pending. That last count shows where the engine
 * stopped reading, which decides what the next request on the same link meets first. Replies are
 * built with a correct CRC and then damaged on purpose, so that one thing at a time is wrong.
 * Further tests cover the logs, the resync, the silence between frames and the communication
 * trace.
 */
#include "protocols/modbus/Crc16.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusProtocol.h"

#include "support/CommTraceBoard.h"
#include "support/LogCapture.h"
#include "support/sim/MemoryStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace modbus_protocol_rtu_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;
using tolmtest::MemoryStreams;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;

// The CRC starts at 0xFFFF, covers the bytes from the slave address on and is appended low byte
// first: 01 03 00 00 00 0A gives 0xCDC5, sent as C5 CD. The frame is taken by value, so the
// caller's bytes stay as they were and can be altered and sealed again.
Bytes withCrc(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : frame)
        crc = Crc16::update(crc, b);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// The last argument is the reply time-out in milliseconds, which the tests find again as the
// link's read timeout.
std::shared_ptr<ModbusQueryFrame> readHolding(int slave, int start, int number) {
    return std::make_shared<ModbusQueryFrame>(kSerial, slave, MODBUS_READ_HOLDING, start, number, 500);
}

// Ten holding registers of slave 1 at 0, answered with 1, 2, ... 10.
Bytes tenRegistersReply() {
    // 20 is the byte count, two bytes for each of the ten registers. The whole reply is 25 bytes:
    // 3 of header, 20 of data and 2 of CRC.
    Bytes reply{0x01, 0x03, 20};
    for (uint8_t i = 1; i <= 10; ++i) {
        reply.push_back(0);
        reply.push_back(i);
    }
    return withCrc(reply);
}

// Each test gets a fresh link and engine, but the exchanges within one test share them, so bytes
// left unread by one are met by the next. The engine's 13 is the number LogCapture listens on, and
// false leaves logging to each frame's own m_logFrame.
class RtuEngine : public testing::Test {
protected:
    void SetUp() override { engine.bind(link); }

    std::shared_ptr<MemoryStreams> link = std::make_shared<MemoryStreams>();
    ModbusProtocolRTU engine{13, false};
};

// Entry 1 follows from the reflected polynomial 0xA001: eight shifts to the right, folding the
// polynomial in whenever a 1 falls out, give A001, F001, D801, CC01, C601, C301, C181 and at last
// C0C1.
TEST(Crc16Table, IsTheReflectedModbusPolynomial) {
    EXPECT_EQ(Crc16::table[0], 0x0000u);
    EXPECT_EQ(Crc16::table[1], 0xC0C1u);
    EXPECT_EQ(Crc16::table[255], 0x4040u);
}

TEST_F(RtuEngine, RequestsGoOutByteExactWithTheirCrcLowByteFirst) {
    struct Case {
        int slave, start, number;
        Bytes wire;
    } cases[] = {
        {1, 0, 10, {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},
        {0x11, 0x6B, 3, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.sendFrameNotWaitingForResponse(readHolding(c.slave, c.start, c.number)), 0);
    // Each send is flushed as one piece, so entry i is the whole request i. The 0 returned above
    // stands where the TCP engine returns its transaction identifier; an RTU frame carries none.
    ASSERT_EQ(link->flushed().size(), 2u);
    EXPECT_EQ(link->flushed()[0], cases[0].wire);
    EXPECT_EQ(link->flushed()[1], cases[1].wire);
}

TEST_F(RtuEngine, AReadReplyBecomesARawFrameWhoseFullPayloadStartsWithTheByteCount) {
    link->queue(tenRegistersReply());
    auto [code, reply] = engine.sendFrame(readHolding(1, 0, 10));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_slaveAddr, 1);
    EXPECT_EQ(reply->m_functionCode, MODBUS_READ_HOLDING);
    const Bytes full = reply->getFullPayloadAsVector();
    // The payload is the count and its 20 data bytes. Address, function and CRC are not part of
    // it, and the util payload drops the count as well.
    ASSERT_EQ(full.size(), 21u);
    EXPECT_EQ(full[0], 20);
    EXPECT_EQ(reply->getUtilPayloadAsVector(), Bytes(full.begin() + 1, full.end()));
    EXPECT_EQ(link->readTimeout(), 500);
    EXPECT_EQ(link->pending(), 0u);
}

TEST_F(RtuEngine, AWriteReplyIsItsFourEchoBytes) {
    // The payload is register 0x0010 followed by the value 0x1234. A write reply has no byte
    // count, so its full payload begins directly with the register address.
    auto frame =
        std::make_shared<ModbusRawFrame>(1, MODBUS_WRITE_SINGLE_REGISTER, Bytes{0x00, 0x10, 0x12, 0x34}, false, 0);
    link->queue(withCrc({0x01, 0x06, 0x00, 0x10, 0x12, 0x34}));
    auto [code, reply] = engine.sendFrame(frame);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getFullPayloadAsVector(), (Bytes{0x00, 0x10, 0x12, 0x34}));
    // The default is written back into the caller's own frame, so the frame differs after the
    // exchange from what was passed in.
    EXPECT_EQ(frame->m_timeout, 1000); // 0 stands for the default
    EXPECT_EQ(link->readTimeout(), 1000);
}

TEST_F(RtuEngine, AnExceptionReplyGivesItsCodeAndNoFrame) {
    // 0x83 is function 0x03 with its high bit set, and the byte after it is the exception code. It
    // comes back as the result's code; nothing is thrown.
    link->queue(withCrc({0x01, 0x83, 0x02}));
    auto [code, reply] = engine.sendFrame(readHolding(1, 0, 10));
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(reply);
}

// Replies to "slave 1, 10 holding registers at 0" that must be refused, each read to its end
// where it has one, so the next request does not meet its tail.
TEST_F(RtuEngine, FaultyRepliesAreRefusedWithWhatWasWrong) {
    Bytes badCrc = tenRegistersReply();
    badCrc.back() ^= 0xFF;
    // This frame agrees with itself, 18 announced and 18 present under a right CRC, so only the
    // comparison with the ten registers asked for (20 bytes) can refuse it.
    Bytes shortCount{0x01, 0x03, 18};
    shortCount.resize(3 + 18, 0);
    struct Case {
        const char* what;
        Bytes reply;
        std::string message; // empty for the CRC error, whose text is fixed
    } cases[] = {
        {"bad CRC", badCrc, ""},
        {"byte count 18", withCrc(shortCount),
         "Unexpected Modbus frame received with length 18 instead of 20, from slave 0x1"},
        {"exception without a code", withCrc({0x01, 0x83, 0x00}),
         "Unexpected Modbus frame received with exception code 0x0 from slave 0x1"},
    };
    for (const auto& c : cases) {
        link->queue(c.reply);
        // The handler reached is part of the check: a CRC error passes only where the message is
        // empty, and an unexpected frame must match its text in full. An exception of another type
        // leaves the test and fails it.
        try {
            (void)engine.sendFrame(readHolding(1, 0, 10));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const InvalidCrcException& e) {
            EXPECT_TRUE(c.message.empty()) << c.what << ": " << e.what();
        } catch (const UnexpectedFrameException& e) {
            EXPECT_EQ(e.GetMessage(), c.message) << c.what;
        }
        EXPECT_EQ(link->pending(), 0u) << c.what;
    }
}

// A whole frame (its CRC right) of another slave or of another function is some other exchange's
// reply, a late slave's for instance: it is passed over and the request's own reply, which may
// still come, is awaited until the request's time-out.
TEST_F(RtuEngine, AWholeFrameOfAnotherSlaveOrFunctionIsPassedOverForTheRequestsOwnReply) {
    Bytes otherSlave = tenRegistersReply();
    // The old CRC is cut off before the address changes, and withCrc seals the frame again below.
    // With the old CRC it would be refused as corrupt instead of being recognised as another
    // slave's.
    otherSlave.resize(otherSlave.size() - 2);
    otherSlave[0] = 2;
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"other slave", withCrc(otherSlave)},
        {"other function", withCrc({0x01, 0x04, 4, 0, 7, 0, 8})},
        {"exception of another function", withCrc({0x01, 0x84, 0x02})},
        {"write echo", withCrc({0x01, 0x06, 0x00, 0x10, 0x00, 0x07})},
        {"other slave's exception", withCrc({0x02, 0x83, 0x02})},
    };
    for (const auto& c : cases) {
        link->queue(c.frame);
        // Queued twice, so that passing over one foreign frame must not use up the request's
        // patience for a second.
        link->queue(c.frame);
        link->queue(tenRegistersReply());
        auto [code, reply] = engine.sendFrame(readHolding(1, 0, 10));
        EXPECT_EQ(code, 0) << c.what;
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->m_slaveAddr, 1) << c.what;
        EXPECT_EQ(reply->getUtilPayloadAsVector().size(), 20u) << c.what;
        EXPECT_EQ(link->pending(), 0u) << c.what;

        // Without its own reply, the request ends in a time-out, not with the other frame.
        link->queue(c.frame);
        EXPECT_THROW((void)engine.sendFrame(readHolding(1, 0, 10)), UtilsCpp::TimeoutException) << c.what;
        EXPECT_EQ(link->pending(), 0u) << c.what;
    }
}

TEST(RtuEngineUnknownFunction, IsRefusedAsSoonAsItIsRead) {
    struct Case {
        uint8_t function;
        const char* text;
    } cases[] = {{0x2B, "0x2b"}, {0x11, "0x11"}, {0x00, "0x0"}};
    for (const auto& c : cases) {
        // A link and engine for each case, because two bytes are left unread and would be taken as
        // the start of the next case's reply.
        auto link = std::make_shared<MemoryStreams>();
        ModbusProtocolRTU engine(13, false);
        engine.bind(link);
        link->queue({0x01, c.function, 0x02, 0x00});
        try {
            (void)engine.sendFrame(readHolding(1, 0, 10));
            ADD_FAILURE() << c.text;
        } catch (const UnexpectedFrameException& e) {
            EXPECT_EQ(std::string(e.GetMessage()),
                      std::string("Unexpected Modbus frame received with invalid function code ") + c.text);
        }
        // Without a known function the length of the frame is unknown too, so the engine stops
        // after address and function: 4 bytes queued, 2 read, 2 left.
        EXPECT_EQ(link->pending(), 2u) << c.text;
    }
}

// The slave's "illegal function" to a function the engine cannot frame is still its answer.
TEST_F(RtuEngine, AnExceptionReplyToAnyFunctionGivesItsCode) {
    for (uint8_t function : {0x2B, 0x11, 0x07}) {
        auto request = std::make_shared<ModbusRawFrame>(1, static_cast<ModbusFunctionCode>(function),
                                                        Bytes{0x0E, 0x01, 0x00}, false, 500);
        // 0x2B becomes 0xAB, 0x11 becomes 0x91 and 0x07 becomes 0x87. An exception reply is five
        // bytes whatever the function, so it can be read to its end even where a normal reply
        // could not.
        link->queue(withCrc({0x01, static_cast<uint8_t>(function | 0x80), 0x01}));
        auto [code, reply] = engine.sendFrame(request);
        EXPECT_EQ(code, 1) << int(function);
        EXPECT_FALSE(reply) << int(function);
        EXPECT_EQ(link->pending(), 0u) << int(function);
    }
    // To a request of another function it is another exchange's answer: passed over.
    link->queue(withCrc({0x01, 0xAB, 0x01}));
    EXPECT_THROW((void)engine.sendFrame(readHolding(1, 0, 10)), UtilsCpp::TimeoutException);
    EXPECT_EQ(link->pending(), 0u);
}

// Every slave acts on a broadcast and none answers: the engine reads nothing and the line is
// free after the turnaround delay, long before the frame's time-out.
TEST_F(RtuEngine, ABroadcastIsSentAndNoReplyIsAwaited) {
    auto write =
        std::make_shared<ModbusRawFrame>(0, MODBUS_WRITE_SINGLE_REGISTER, Bytes{0x00, 0x10, 0x00, 0x07}, false, 60000);
    link->queue({0x55}); // not read: no slave answers a broadcast
    auto [code, reply] = engine.sendFrame(write);
    EXPECT_EQ(code, 0);
    // Code 0 does not promise a frame: after a broadcast the caller gets success and an empty
    // pointer.
    EXPECT_FALSE(reply);
    ASSERT_EQ(link->flushed().size(), 1u);
    EXPECT_EQ(link->flushed()[0], withCrc({0x00, 0x06, 0x00, 0x10, 0x00, 0x07}));
    EXPECT_EQ(link->pending(), 1u);
}

TEST_F(RtuEngine, TruncatedRepliesAndSilenceAreTimeouts) {
    const Bytes full = tenRegistersReply();
    // The cuts fall before the first byte, after the address, after the function, after the byte
    // count, inside the data (9 of its 20 bytes) and just before the last CRC byte.
    for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(12), full.size() - 1}) {
        link->queue(Bytes(full.begin(), full.begin() + static_cast<long>(keep)));
        EXPECT_THROW((void)engine.sendFrame(readHolding(1, 0, 10)), UtilsCpp::TimeoutException) << keep;
    }
}

TEST_F(RtuEngine, FramesAreLoggedAsHexadecimalWhenAsked) {
    tolmtest::LogCapture log(13);
    link->queue(tenRegistersReply());
    (void)engine.sendFrame(readHolding(1, 0, 10));
    EXPECT_FALSE(log.contains("--> "));

    auto frame = readHolding(1, 0, 10);
    frame->m_logFrame = true;
    link->queue(tenRegistersReply());
    (void)engine.sendFrame(frame);
    EXPECT_TRUE(log.contains("--> 01 03 00 00 00 0A C5 CD "));
    // 14 is the byte count 20 in hexadecimal. The log writes capitals, while the communication
    // trace writes the same bytes in lower case.
    EXPECT_TRUE(log.contains("<-- 01 03 14 00 01 00 02"));

    // With true the engine logs every frame, though this request leaves m_logFrame unset. The
    // exception reply is enough to end the exchange normally.
    ModbusProtocolRTU all(13, true);
    all.bind(link);
    log.clear();
    link->queue(withCrc({0x11, 0x83, 0x02}));
    (void)all.sendFrame(readHolding(0x11, 0x6B, 3));
    EXPECT_TRUE(log.contains("--> 11 03 00 6B 00 03 76 87 "));
}

TEST_F(RtuEngine, ResyncDrainsAtMostFiveHundredBytes) {
    link->queue(Bytes(600, 0x55));
    engine.resyncModbus();
    // The first call stops at its limit, 600 - 500 = 100. The second runs out of input before the
    // limit and returns without throwing.
    EXPECT_EQ(link->pending(), 100u);
    EXPECT_EQ(link->readTimeout(), 1000);
    engine.resyncModbus();
    EXPECT_EQ(link->pending(), 0u);
}

TEST(RtuSilence, IsThreeAndAHalfCharactersOfTheLineFramingAndFixedAboveNineteenThousandTwoHundredBaud) {
    using std::chrono::microseconds;
    // A character is a start bit, the data bits, an optional parity bit and one or two stop bits.
    // 3.5 of them are rounded up to a whole microsecond: 38.5 bits at 9600 baud last 4010.4, hence
    // 4011. Above 19200 the framing no longer counts and the silence is 1750.
    struct Case {
        long long speed;
        int dataBits;
        bool parity, twoStop;
        long long micros;
    } cases[] = {
        {9600, 8, false, false, 3646},  // 10 bits a character
        {9600, 8, true, false, 4011},   // 11
        {1200, 7, true, true, 32084},   // 11
        {19200, 8, false, false, 1823}, // the last speed that counts characters
        {38400, 8, false, false, 1750}, {115200, 8, true, true, 1750},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModbusProtocolRTU::interFrameSilence(c.speed, c.dataBits, c.parity, c.twoStop),
                  microseconds(c.micros))
            << c.speed;
}

TEST_F(RtuEngine, ARequestWaitsForTheSilenceSinceTheLastByteOfTheReply) {
    using namespace std::chrono;
    engine.setInterFrameSilence(milliseconds(30));
    link->queue(tenRegistersReply());
    (void)engine.sendFrame(readHolding(1, 0, 10));
    // Taken once sendFrame has returned, a little after the reply's last byte, from which the
    // silence runs. The remaining wait can thus measure slightly under 30 ms, hence the 29 below.
    const auto replied = steady_clock::now();
    (void)engine.sendFrameNotWaitingForResponse(readHolding(1, 0, 10));
    EXPECT_GE(steady_clock::now() - replied, milliseconds(29));
}

// The communication trace is what a field engineer reads: each exchange says what went wrong.
TEST(RtuEngineTrace, EachExchangeEndsWithWhatHappened) {
    tolmtest::CommTraceBoard sandbox{tolmtest::CommTraceBoard::Tick::Real};
    sandbox.trace("serial1");
    // The name ties things together: the traced name, the link's name and the log file read at the
    // end must all say serial1.
    auto link = std::make_shared<MemoryStreams>("serial1");
    ModbusProtocolRTU engine(13, false);
    engine.bind(link);

    Bytes badCrc = tenRegistersReply();
    badCrc.back() ^= 0xFF;
    Bytes otherSlave = tenRegistersReply();
    otherSlave.resize(otherSlave.size() - 2);
    otherSlave[0] = 2;
    const struct {
        Bytes reply;
        const char* comment;
    } cases[] = {
        {badCrc, "*** INVALID CRC ***"},
        {withCrc(otherSlave), "*** IGNORED FRAME FROM SLAVE 0x2 FCT 0x3 ***"},
        {{0x01, 0x2B}, "*** INVALID FCT 0x2b ***"},
        {withCrc({0x01, 0x83, 0x02}), "*** MODBUS EXCEPTION : 0x2 ***"},
        {{0x01, 0x03}, "*** TIMEOUT ***"},
    };
    // All cases run on one link, so each reply must leave nothing behind: the invalid function
    // comes as just the two bytes that get read. Exceptions are swallowed because only the trace
    // is judged here.
    for (const auto& c : cases) {
        link->queue(c.reply);
        try {
            (void)engine.sendFrame(readHolding(1, 0, 10));
        } catch (const std::exception&) {
        }
    }
    const std::string trace = tolmtest::CommTraceBoard::body("DeviceComms_serial1.log");
    EXPECT_NE(trace.find("-> 01 03 00 00 00 0a c5 cd"), std::string::npos) << trace;
    for (const auto& c : cases)
        EXPECT_NE(trace.find(c.comment), std::string::npos) << c.comment << "\n" << trace;
}

} // namespace

} // namespace modbus_protocol_rtu_test
