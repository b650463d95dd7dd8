/*
 * Exercises the Modbus frame classes and the exceptions derived from frame states, using in-memory
 * objects and no real bus or socket. Frames are built through their constructors, then their
 * payload is read back as a vector, an array, an in-place view or a copy into a caller's buffer,
 * and these readings must agree. State flows through setError and setReply, which store the state
 * and then run a listener if one is attached. The last tests turn such states into thrown
 * exceptions. Where an invalid argument should trip an assertion, an AssertCapture is created just
 * before the call and its count is compared afterwards.
 */
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusException.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace modbus_frame_test {

namespace {

using namespace Modbus;
using Common::InterfaceType;
using Bytes = std::vector<uint8_t>;

constexpr InterfaceType kSerial = InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr InterfaceType kEthernet = InterfaceType::INTERFACE_TYPE_ETHERNET;

// Start and count are each split into two bytes, high byte first: 2008 is 0x07D8 and becomes 07
// D8. The expected reply length depends on the function: registers take two bytes each, so 125
// give 250, while coils and discrete inputs are packed eight to a byte and rounded up, so 8 give
// 1, 10 give 2 and 2008 give 251.
TEST(ModbusFrame, QueryPayloadIsStartAndCountBigEndianAndTheReplyLengthFollowsTheTable) {
    struct Case {
        ModbusFunctionCode code;
        int start;
        int number;
        Bytes payload;
        unsigned expected;
    } cases[] = {
        {MODBUS_READ_HOLDING, 0x1234, 10, {0x12, 0x34, 0x00, 0x0A}, 20},
        {MODBUS_READ_COILS, 0, 10, {0, 0, 0, 10}, 2},
        {MODBUS_READ_COILS, 0, 8, {0, 0, 0, 8}, 1},
        {MODBUS_READ_INPUT_REGISTERS, 0xFFFF, 125, {0xFF, 0xFF, 0x00, 0x7D}, 250},
        {MODBUS_READ_DISCRETE_INPUTS, 7, 2008, {0, 7, 0x07, 0xD8}, 251},
    };
    for (const auto& c : cases) {
        ModbusQueryFrame frame(kSerial, 1, c.code, c.start, c.number, 1000);
        EXPECT_EQ(frame.getFullPayloadAsVector(), c.payload) << c.number;
        auto array = frame.getFullPayload();
        ASSERT_TRUE(array);
        EXPECT_EQ(Bytes(array->getData(), array->getData() + array->getSize()), c.payload);
        // A query has no byte count prefix, so its useful payload equals the full one.
        EXPECT_EQ(frame.getUtilPayloadAsVector(), c.payload);
        EXPECT_EQ(frame.getExpectedByteCountInResponse(), c.expected) << c.number;
    }
}

// 126 registers would need 252 bytes, and 2009 coils also round up to 252, one more than the
// largest length accepted in the previous test. A count of 0 is refused as well. In these cases
// the constructor still finishes and the expected length is 0, which here means that no length is
// checked.
TEST(ModbusFrame, ReplyLengthsBeyondOneByteCountAreAssertedAndMeanNoCheck) {
    // Just the first element names std::pair; the bare brace lists after it take the type deduced
    // from that one.
    for (auto [code, number] :
         {std::pair{MODBUS_READ_HOLDING, 126}, {MODBUS_READ_COILS, 2009}, {MODBUS_READ_HOLDING, 0}}) {
        // A new capture on each pass keeps the count per case, and it must exist before the frame
        // because the assertion fires during construction.
        tolmtest::AssertCapture asserts;
        ModbusQueryFrame frame(kSerial, 1, code, 0, number, 1000);
        EXPECT_EQ(frame.getExpectedByteCountInResponse(), 0u) << number;
        EXPECT_EQ(asserts.count(), 1u) << number;
    }
}

// The byte count is part of the full payload but not of the useful one: four data bytes read with
// a count give 4 1 2 3 4 in full and 1 2 3 4 as useful payload.
TEST(ModbusFrame, RawPayloadCarriesAByteCountOnlyForReadsThatAskForIt) {
    const Bytes data{1, 2, 3, 4};
    ModbusRawFrame withCount(1, MODBUS_READ_HOLDING, data, true, 1000);
    EXPECT_EQ(withCount.getFullPayloadAsVector(), (Bytes{4, 1, 2, 3, 4}));
    EXPECT_EQ(withCount.getUtilPayloadAsVector(), data);
    auto util = withCount.getUtilPayload();
    ASSERT_TRUE(util);
    EXPECT_EQ(util->getSize(), 4);

    ModbusRawFrame withoutCount(1, MODBUS_READ_HOLDING, data, false, 1000);
    EXPECT_EQ(withoutCount.getFullPayloadAsVector(), data);
    EXPECT_EQ(withoutCount.getUtilPayloadAsVector(), data);

    ModbusRawFrame write(1, MODBUS_WRITE_SINGLE_REGISTER, data, true, 1000); // a write never has one
    EXPECT_EQ(write.getFullPayloadAsVector(), data);
    EXPECT_EQ(write.getUtilPayloadAsVector(), data);

    // A frame built without data differs from one given zero bytes. The first has no full payload
    // at all; after setUtilPayload with length 0 and a count requested, the full payload is the
    // single byte 0, while the useful payload is still absent.
    ModbusRawFrame empty(1, MODBUS_READ_HOLDING, 1000);
    EXPECT_FALSE(empty.getFullPayload());
    EXPECT_FALSE(empty.getUtilPayload());
    empty.setUtilPayload(nullptr, 0, true);
    EXPECT_EQ(empty.getFullPayloadAsVector(), (Bytes{0}));
    EXPECT_TRUE(empty.getUtilPayloadAsVector().empty());
    EXPECT_FALSE(empty.getUtilPayload());
}

// What a reader sees in place is what a copy of the useful payload holds, and what a request
// lays in a buffer is its payload, for every kind of frame and payload.
TEST(ModbusFrame, ThePayloadInPlaceIsTheOneCopiedOut) {
    const Bytes data{1, 2, 3, 4};
    std::vector<std::unique_ptr<ModbusGenericFrame>> frames;
    frames.push_back(std::make_unique<ModbusRawFrame>(1, MODBUS_READ_HOLDING, data, true, 1000));
    frames.push_back(std::make_unique<ModbusRawFrame>(1, MODBUS_READ_HOLDING, data, false, 1000));
    frames.push_back(std::make_unique<ModbusRawFrame>(1, MODBUS_WRITE_SINGLE_REGISTER, data, true, 1000));
    frames.push_back(std::make_unique<ModbusRawFrame>(1, MODBUS_READ_HOLDING, Bytes{}, true, 1000));
    frames.push_back(std::make_unique<ModbusRawFrame>(1, MODBUS_READ_HOLDING, 1000));
    frames.push_back(std::make_unique<ModbusQueryFrame>(kSerial, 1, MODBUS_READ_COILS, 0x1234, 0x0A0B, 1000));
    frames.push_back(std::make_unique<ModbusExceptionFrame>(1, MODBUS_READ_HOLDING, 2, 1000));
    // The loop goes through the base class, so whichever frame type is stored must honour the same
    // contract.
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ModbusGenericFrame& frame = *frames[i];
        const uint8_t* at = nullptr;
        unsigned size = 0;
        // A false result means there is no view to compare, in which case at and size are not
        // used; the copy checks below still run.
        if (frame.viewUtilPayload(&at, &size)) {
            EXPECT_EQ(Bytes(at, at + size), frame.getUtilPayloadAsVector());
        }
        const Bytes full = frame.getFullPayloadAsVector();
        // Three extra bytes of 0xEE act as a guard zone. For the payload 4 1 2 3 4 the buffer
        // holds 8 bytes, but the capacity passed is 5, so a write past the end shows up as a
        // changed guard byte.
        Bytes room(full.size() + 3, 0xEE);
        EXPECT_EQ(frame.copyFullPayload(room.data(), static_cast<unsigned>(full.size())), full.size());
        EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<long>(full.size())), full);
        EXPECT_EQ(Bytes(room.begin() + static_cast<long>(full.size()), room.end()), Bytes(3, 0xEE));
        // Too little room: the size, and nothing written.
        if (!full.empty()) {
            // The emptiness test above matters because size() is unsigned and subtracting 1 from 0
            // would wrap to a huge length. For the one-byte exception payload the buffer here is
            // empty, so the call gets a capacity of 0.
            Bytes small(full.size() - 1, 0xEE);
            // The return value is the size needed, not the number of bytes written, so a caller
            // detects a short buffer by comparing it with the capacity.
            EXPECT_EQ(frame.copyFullPayload(small.data(), static_cast<unsigned>(small.size())), full.size());
            EXPECT_EQ(small, Bytes(full.size() - 1, 0xEE));
        }
    }
    // The query frame's own bytes: start and count, big-endian.
    Bytes four(4);
    // Index 5 is the query frame by order of insertion; adding a frame before it in the list means
    // changing this index.
    EXPECT_EQ(frames[5]->copyFullPayload(four.data(), 4), 4u);
    EXPECT_EQ(four, (Bytes{0x12, 0x34, 0x0A, 0x0B}));
}

// A reply made again in place is what a new reply is: nothing of its earlier life stays.
TEST(ModbusFrame, ARenewedReplyKeepsNothingOfItsEarlierLife) {
    // The starting values differ from those given to renew below, so a field that renew forgets to
    // reset makes a comparison fail.
    ModbusRawFrame reply(7, MODBUS_READ_HOLDING, Bytes{1, 2, 3, 4}, true, 500);
    reply.m_ipAddress = "10.0.0.1";
    reply.m_port = 502;
    reply.m_transactionId = 9;
    reply.m_keepOpenOnTimeout = true;
    reply.m_logFrame = true;
    reply.m_exceptionCode = 3;
    int calls = 0;
    reply.addReplyListener([&calls] { ++calls; });
    // This runs the listener once, which proves it was attached before renew has to drop it.
    reply.setError(MODBUSE_TIMEOUT);
    ASSERT_EQ(calls, 1);

    reply.renew(1, MODBUS_READ_INPUT_REGISTERS, 1000);
    // Fields that renew takes no argument for are compared with a newly built frame instead of
    // literals, so the test follows the constructor's defaults if they change.
    const ModbusRawFrame fresh(1, MODBUS_READ_INPUT_REGISTERS, 1000);
    EXPECT_EQ(reply.m_ipAddress, fresh.m_ipAddress);
    EXPECT_EQ(reply.m_port, fresh.m_port);
    EXPECT_EQ(reply.m_slaveAddr, 1);
    EXPECT_EQ(reply.m_functionCode, MODBUS_READ_INPUT_REGISTERS);
    EXPECT_EQ(reply.m_transactionId, fresh.m_transactionId);
    EXPECT_EQ(reply.m_timeout, 1000);
    EXPECT_EQ(reply.m_keepOpenOnTimeout, fresh.m_keepOpenOnTimeout);
    EXPECT_EQ(reply.m_logFrame, fresh.m_logFrame);
    EXPECT_EQ(reply.m_error.load(), MODBUSE_PENDING);
    EXPECT_FALSE(reply.m_reply);
    EXPECT_FALSE(reply.m_listener);
    EXPECT_EQ(reply.m_exceptionCode, 0);
    EXPECT_TRUE(reply.getFullPayloadAsVector().empty());
    // The temporary vector dies at the end of this statement and the bytes are read on the next
    // line, so the test depends on the frame keeping its own copy.
    reply.setUtilPayload(Bytes{5, 6}.data(), 2, true);
    EXPECT_EQ(reply.getFullPayloadAsVector(), (Bytes{2, 5, 6}));
    reply.setError(MODBUSE_OK);
    EXPECT_EQ(calls, 1); // the old listener went with the old life
}

// Function 3 is sent as 0x83, which is 0x03 with bit 0x80 set, and the payload is the exception
// code alone. Code 0 trips one assertion, yet the frame is still constructed.
TEST(ModbusFrame, ExceptionFrameSendsTheFunctionWithItsHighBitAndTheCode) {
    ModbusExceptionFrame frame(1, MODBUS_READ_HOLDING, 2, 1000);
    EXPECT_EQ(frame.getFunctionCodeToSend(), 0x83);
    EXPECT_EQ(frame.getFullPayloadAsVector(), (Bytes{0x02}));
    tolmtest::AssertCapture asserts;
    ModbusExceptionFrame zero(1, MODBUS_READ_HOLDING, 0, 1000);
    EXPECT_EQ(asserts.count(), 1u);
}

// The constructor without an address rejects Ethernet and TIC, and the one with address and port
// rejects serial. A mismatch is reported by an exception, not by an assertion.
TEST(ModbusFrame, ConstructorsRefuseTheWrongInterface) {
    EXPECT_THROW(ModbusQueryFrame(kEthernet, 1, MODBUS_READ_HOLDING, 0, 1, 1000), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ModbusQueryFrame(InterfaceType::INTERFACE_TYPE_TIC, 1, MODBUS_READ_HOLDING, 0, 1, 1000),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ModbusQueryFrame(kSerial, "127.0.0.1", 1502, 1, MODBUS_READ_HOLDING, 0, 1, 1000),
                 UtilsCpp::InvalidArgumentException);
    ModbusQueryFrame tcp(kEthernet, "127.0.0.1", 1502, 1, MODBUS_READ_HOLDING, 0, 1, 1000);
    EXPECT_TRUE(tcp.isTcp());
    EXPECT_FALSE(tcp.m_keepOpenOnTimeout);
    EXPECT_EQ(tcp.m_transactionId, -1);
    ModbusQueryFrame serial(kSerial, 1, MODBUS_READ_HOLDING, 0, 1, 1000);
    EXPECT_FALSE(serial.isTcp());
}

// The listener reads m_error itself instead of receiving it as an argument, so recording
// MODBUSE_TIMEOUT shows that the new state was already stored when the callback ran.
TEST(ModbusFrame, StateChangesRunTheListenerAfterTheStateIsStored) {
    ModbusQueryFrame frame(kSerial, 1, MODBUS_READ_HOLDING, 0, 1, 1000);
    EXPECT_EQ(frame.m_error.load(), MODBUSE_PENDING);
    auto reply = std::make_shared<ModbusRawFrame>(1, MODBUS_READ_HOLDING, 1000);
    frame.setReply(reply); // no listener: the state and the reply only
    EXPECT_EQ(frame.m_error.load(), MODBUSE_OK);
    EXPECT_EQ(frame.m_reply, reply);

    std::vector<ModbusError> seen;
    frame.addReplyListener([&] { seen.push_back(frame.m_error.load()); });
    frame.setError(MODBUSE_TIMEOUT);
    EXPECT_EQ(seen, (std::vector<ModbusError>{MODBUSE_TIMEOUT}));
    EXPECT_EQ(frame.getErrorString(), "Timeout");

    tolmtest::AssertCapture asserts;
    frame.addReplyListener([] {}); // a second listener replaces the first, after the report
    EXPECT_EQ(asserts.count(), 1u);
    // The empty second listener is now the one called, so the vector filled by the first keeps its
    // single entry.
    frame.setError(MODBUSE_CRC_ERROR);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ModbusFrame, StateTextsAndFunctionKinds) {
    // Position is the numeric value of ModbusError, so reordering the enum or this list breaks the
    // match. Values 0 to 9 have a text; 10 lies past the end and trips one assertion.
    const char* texts[] = {"Request pending",
                           "Ok",
                           "Timeout",
                           "CRC error",
                           "Modbus exception",
                           "Unexpected answer",
                           "Modbus TCP connection failure",
                           "Modbus TCP socket closed",
                           "Congestion",
                           "Unknown error"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(getErrorString(static_cast<ModbusError>(i)), texts[i]);
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(getErrorString(static_cast<ModbusError>(10)), "");
    EXPECT_EQ(asserts.count(), 1u);

    // Covers the whole byte range, so codes that are neither reads nor writes, such as 0, 7 or
    // 0x83, must be rejected by both functions.
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(IsFunctionCodeForReading(code), code >= 1 && code <= 4) << code;
        EXPECT_EQ(IsFunctionCodeForWriting(code), code == 5 || code == 6 || code == 15 || code == 16) << code;
    }
}

// A function of -1 means none is known and leaves the number out of the text. With a number, code
// 1 appends it, whereas code 7 with function 3 still names just the exception code. Codes without
// a text of their own fall back to a message holding their number.
TEST(ModbusException, ExceptionCodeTexts) {
    struct Case {
        uint8_t code;
        int function;
        std::string text;
    } cases[] = {
        {1, -1, "Illegal function"},
        {1, 3, "Illegal function 3"},
        {2, -1, "Illegal data address"},
        {3, -1, "Invalid data value"},
        {4, -1, "Server device failure"},
        {5, -1, "Acknowledge"},
        {6, -1, "Server device busy"},
        {7, 3, "Unstandard exception code 7"},
        {8, -1, "Memory parity error"},
        {9, -1, "Unstandard exception code 9"},
        {10, -1, "Gateway path unavailable"},
        {11, -1, "Gateway target device failed to respond"},
        {12, -1, "Unstandard exception code 12"},
        {0, -1, "Unstandard exception code 0"},
        {255, -1, "Unstandard exception code 255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetExceptionCodeMsg(c.code, c.function), c.text);
    // Created after the table loop so that it counts the last call alone: 256 does not fit in a
    // byte and is asserted, but it still appears in the text.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(GetExceptionCodeMsg(1, 256), "Illegal function 256");
    EXPECT_EQ(asserts.count(), 1u);
}

// GetMessage returns the plain text, while what() also contains the class name in brackets. Detail
// passed to a constructor follows the fixed text, and TcpConnectionFailureException takes its code
// from the caller when one is given.
TEST(ModbusException, ClassesCarryTheirMessageCodeAndTag) {
    const InvalidCrcException crc;
    EXPECT_STREQ(crc.GetMessage(), "Invalid CRC for Modbus frame");
    EXPECT_EQ(crc.GetCode(), 30050);
    EXPECT_NE(std::string(crc.what()).find("[InvalidCrcException]"), std::string::npos);

    EXPECT_STREQ(UnexpectedFrameException("").GetMessage(), "Unexpected Modbus frame received ");
    EXPECT_STREQ(UnexpectedFrameException("with length 3").GetMessage(),
                 "Unexpected Modbus frame received with length 3");
    EXPECT_EQ(UnexpectedFrameException("x").GetCode(), 30020);
    const TcpConnectionFailureException tcp("127.0.0.1:1502", 30027);
    EXPECT_STREQ(tcp.GetMessage(), "Modbus TCP connection has failed 127.0.0.1:1502");
    EXPECT_EQ(tcp.GetCode(), 30027);
    EXPECT_NE(std::string(tcp.what()).find("[TcpConnectionFailureException]"), std::string::npos);
    EXPECT_NE(std::string(ErrorResponseException(": x", 4).what()).find("[ErrorResponseException]"), std::string::npos);
}

// Calls ThrowModbusException without a function number and returns a copy of the caught exception,
// so the caller can inspect it after the handler ends. The handler also accepts classes derived
// from E, which are cut down to E by the copy. An exception of an unrelated type passes through
// and fails the test.
template <class E> E thrownBy(ModbusError error, uint8_t code = 0) {
    try {
        ThrowModbusException(error, code, -1);
    } catch (const E& e) {
        return e;
    }
    // Reached when nothing was thrown; throwing here makes that a failure too, and spares the
    // function from needing a value of E to return.
    throw std::runtime_error("not thrown as expected");
}

TEST(ModbusException, FrameStatesBecomeTheExceptionsOfSynchronousCallers) {
    // 0 and 1 are the pending and ok states, and 10 and 200 lie outside the known range; none of
    // them may throw.
    for (int state : {0, 1, 10, 200})
        EXPECT_NO_THROW(ThrowModbusException(static_cast<ModbusError>(state), 0, -1)) << state;

    EXPECT_EQ(thrownBy<UtilsCpp::TimeoutException>(MODBUSE_TIMEOUT).GetCode(), 30027);
    EXPECT_EQ(thrownBy<InvalidCrcException>(MODBUSE_CRC_ERROR).GetCode(), 30050);
    // The Modbus exception code becomes the code of the C++ exception, and its text is appended to
    // the message: 2 gives "Illegal data address".
    const auto response = thrownBy<ErrorResponseException>(MODBUSE_EXCEPTION, 2);
    EXPECT_EQ(response.GetCode(), 2);
    EXPECT_STREQ(response.GetMessage(), "Modbus exception response received : Illegal data address");
    const auto unexpected = thrownBy<UnexpectedFrameException>(MODBUSE_UNEXPECTED_ANSWER);
    EXPECT_STREQ(unexpected.GetMessage(), "Unexpected Modbus frame received");
    const auto tcp = thrownBy<TcpConnectionFailureException>(MODBUSE_TCP_CONNECTION_FAILURE);
    EXPECT_STREQ(tcp.GetMessage(), "Modbus TCP connection has failed");
    // No code is passed along this path, so the value differs from the explicit 30027 used in the
    // test of the classes.
    EXPECT_EQ(tcp.GetCode(), 30100);
    const auto closed = thrownBy<UtilsCpp::SocketClosedException>(MODBUSE_SOCKET_CLOSED);
    EXPECT_STREQ(closed.GetMessage(), "Socket closed");
    EXPECT_EQ(closed.GetCode(), 30101);
    // The two remaining error states share SystemException and are told apart by message, since
    // both carry the code -1. The pair holds its text as const char*, which lets strings of
    // different lengths share one list.
    for (auto [state, text] : {std::pair{MODBUSE_CONGESTION, "Congestion"}, {MODBUSE_OTHER_ERROR, "Unknown error"}}) {
        const auto system = thrownBy<UtilsCpp::SystemException>(state);
        EXPECT_STREQ(system.GetMessage(), text);
        EXPECT_EQ(system.GetCode(), -1);
    }
}

} // namespace

} // namespace modbus_frame_test
