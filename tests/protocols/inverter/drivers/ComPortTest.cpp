// The drivers' port layer on a pty: first-byte and inter-byte time-outs, sending in one piece,
// registration.
#include "protocols/inverter/drivers/ComPort.h"

#include "DriverLine.h"
#include "support/EndlessTalker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace com_port_test {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in whole milliseconds, rounded down. The steady clock keeps a change of the system
// time from disturbing the limits.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ComPortTest, SilenceGivesNothingAfterTheFirstByteTimeout) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 300, 50);
    uint8_t buffer[16];
    // A non-zero start shows that the count is overwritten with 0 even when the read fails.
    uint16_t count = 7;
    const auto start = Clock::now();
    EXPECT_EQ(0, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_EQ(0, count);
    EXPECT_GE(msSince(start), 250);
}

TEST(ComPortTest, HalfAnAnswerIsKept) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 3000, 50);
    line.pty.send("abc");
    uint8_t buffer[16] = {0};
    uint16_t count = 0;
    // Three bytes do not fill the buffer of 16; after the last one 50 ms of silence end the read,
    // which still counts as a success.
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_EQ(3, count);
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(buffer), count));
}

TEST(ComPortTest, AGapLongerThanTheInterByteTimeoutEndsTheAnswer) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 3000, 50);
    // The pause of 400 ms is eight times the inter-byte time-out, so the two halves become two
    // answers. Only non-fatal checks may stand before the join: leaving the test with the thread
    // still joinable would terminate the program.
    std::thread device([&] {
        line.pty.send("12");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        line.pty.send("34");
    });
    uint8_t buffer[16] = {0};
    uint16_t count = 0;
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_EQ("12", std::string(reinterpret_cast<char*>(buffer), count));
    device.join();
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_EQ("34", std::string(reinterpret_cast<char*>(buffer), count));
}

TEST(ComPortTest, TheBufferSizeBoundsTheAnswerAndZeroReadsNothing) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 3000, 50);
    line.pty.send("abcdef");
    uint8_t buffer[4] = {0};
    uint16_t count = 9;
    // A size of zero succeeds without taking a byte off the line, so the next read still starts at
    // "a". The four-byte read then leaves "ef" for the last one.
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, 0, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, 4, &count));
    EXPECT_EQ("abcd", std::string(reinterpret_cast<char*>(buffer), count));
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, 4, &count));
    EXPECT_EQ("ef", std::string(reinterpret_cast<char*>(buffer), count));
}

TEST(ComPortTest, AFrameLeavesInOneWrite) {
    tolmtest::DriverLine line;
    const uint8_t frame[] = {'{', 'F', 'B', '}'};
    EXPECT_EQ(1, COM_PutBuffer(0, frame, sizeof(frame)));
    EXPECT_EQ("{FB}", line.pty.receive(5000));
    EXPECT_EQ(1, COM_ResetBuffer(0));
}

TEST(ComPortTest, ARegisteredPortKeepsItsTimeoutsWithANewLink) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 200, 50);
    SetSerialPort(line.line.link()); // the layer of the line replaced
    uint8_t buffer[4];
    uint16_t count = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    const long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 2500); // not the link's own default of 1000 ms doubled, nor a hang
}

// No port 77 is registered. Setting time-outs, sending and resetting still report success, and
// only the read returns 0, with its count cleared.
TEST(ComPortTest, AnUnknownPortIsAbsorbed) {
    uint8_t buffer[4];
    uint16_t count = 5;
    EXPECT_EQ(1, COM_SetTimeouts(77, 100, 10));
    EXPECT_EQ(1, COM_PutBuffer(77, buffer, 1));
    EXPECT_EQ(1, COM_ResetBuffer(77));
    EXPECT_EQ(0, COM_GetBuffer(77, buffer, sizeof(buffer), &count));
    EXPECT_EQ(0, count);
}

TEST(ComPortTest, TheTestTimeScaleDividesTimeouts) {
    tolmtest::DriverLine line;
    COM_SetTimeDivisor(20);
    // 4000 / 20 gives a real wait of 200 ms, well below the limit checked.
    COM_SetTimeouts(0, 4000, 50);
    uint8_t buffer[4];
    uint16_t count = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_LT(msSince(start), 2000);
    // 5 / 20 would be 0 in whole numbers, but a scaled time does not fall below 1 ms.
    EXPECT_EQ(1u, COM_Scaled(5));
    // The divisor is set without naming a port, so it is put back rather than left to shorten
    // later waits.
    COM_SetTimeDivisor(1);
    EXPECT_EQ(4000u, COM_Scaled(4000));
}

TEST(ComPortTest, ADrainEndsOnALineThatNeverFallsSilent) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 300, 20);
    // A line every 5 ms never leaves the 20 ms gap that would end a read, so the drain needs a
    // bound of its own.
    tolmtest::EndlessTalker talker(line.pty.master(), "0R0,Dn=236D,Dm=283D\r\n", std::chrono::milliseconds(5));
    int dropped = 0;
    EXPECT_TRUE(tolmtest::endsWhileTalking(talker, [&] { dropped = COM_Drain(0, 4); }, 20000));
    EXPECT_GT(dropped, 0);
    // The talker gone, a drain takes what is left and ends on the silence; what comes after is
    // read as ever.
    COM_Drain(0, 100);
    EXPECT_EQ(0, COM_Drain(0, 4));
    line.pty.send("abc");
    uint8_t buffer[16] = {0};
    uint16_t count = 0;
    EXPECT_EQ(1, COM_GetBuffer(0, buffer, sizeof(buffer), &count));
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(buffer), count));
    EXPECT_EQ(0, COM_Drain(77, 4));
}

TEST(ComPortTest, AnAnswerTakesItsTimeoutsAndTwiceItsTimeOnTheWire) {
    tolmtest::DriverLine line;
    COM_SetTimeouts(0, 3000, 50);
    // 100 bytes of 12 bits, twice, at 9600 bit/s: 250 ms.
    EXPECT_EQ(3000u + 50u + 250u, COM_AnswerMs(0, 100));
    // The divisor also applies to time-outs set before it: 3000 / 20 = 150 and 50 / 20 = 2,
    // rounded down. The 250 ms on the wire depend on the bit rate and are not scaled, which gives
    // 402.
    COM_SetTimeDivisor(20);
    EXPECT_EQ(150u + 2u + 250u, COM_AnswerMs(0, 100));
    EXPECT_EQ(0u, COM_AnswerMs(77, 100));
}

} // namespace

} // namespace com_port_test
