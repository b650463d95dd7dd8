/*
 * Tests the serial port of the meter line against a pseudo-terminal: the port opens the slave
 * side, and the test or the meter simulator writes to the master side. Where the exact attributes
 * matter, the port gets a setter from a PtyAttributeLog, which records what is handed over and can
 * be told to refuse it. Error texts printed to stderr are captured and compared in full, because a
 * repeated failure to open or set up the port may print only once. Reads wait about a second at
 * most, so longer waits go through ReadUntil with a generous limit.
 */
#include "protocols/tic/TicSerial.h"

#include "support/CaptureStderr.h"
#include "support/PtyAttributeLog.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"
#include "support/sim/TicMeterSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tic_serial_test {

namespace {

using tic::TicSerial;
using Clock = std::chrono::steady_clock;

// Asks the pty itself, not the log, so it shows the speed the line really has.
speed_t LineSpeed(const tolmtest::PtyPair& pty) {
    const struct termios attributes = pty.slaveAttributes();
    return cfgetispeed(&attributes);
}

// Gives the text of the exception, or a marker that cannot be mistaken for one if the body returns
// normally. Only exceptions derived from std::exception are caught.
template <typename F> std::string ThrownText(F body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Reads until `enough` says the bytes suffice or the limit passes.
template <typename F> std::string ReadUntil(TicSerial& port, F enough, std::chrono::seconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    // The limit is looked at between reads only, so the last read can overrun it by its own
    // waiting time.
    while (!enough(got) && Clock::now() < deadline) {
        uint8_t buffer[512];
        // Read takes the room in size and returns the number of bytes there, so it must be set
        // again each round; after an empty read it would be 0.
        unsigned size = sizeof buffer;
        port.Read(buffer, &size);
        got.append(reinterpret_cast<const char*>(buffer), size);
    }
    return got;
}

TEST(TicSerial, OpenPutsTheLineInto7E1Raw1200WithOneSecondReads) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    TicSerial port(log.setter());
    port.Open(pty.slavePath());
    ASSERT_EQ(log.count(), 1u);
    const struct termios t = log.handed(0);
    EXPECT_EQ(log.action(0), TCSANOW);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_NE(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u); // raw
    // With VMIN 0 and VTIME 10, a read returns as soon as bytes are there, or with nothing after
    // ten tenths of a second.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 10);
    EXPECT_EQ(LineSpeed(pty), static_cast<speed_t>(B1200)); // the pty keeps the speed
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Device(), pty.slavePath());

    port.Close(); // the same format again on a line that has it
    port.Open(pty.slavePath());
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.handed(1).c_cflag, t.c_cflag);
}

TEST(TicSerial, ReadWithoutDataReturnsZeroAfterAboutASecond) {
    tolmtest::PtyPair pty;
    TicSerial port;
    port.Open(pty.slavePath());
    uint8_t buffer[64];
    unsigned size = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, &size), 0u);
    EXPECT_EQ(size, 0u);
    // Only a lower bound is checked, with 100 ms of slack, so a busy machine that takes longer
    // does not fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));

    pty.send("\x02\nADCO 123 -\r");
    // The empty read above left 0 in size. With room for 4, the read takes the first four bytes
    // and leaves the rest of the group on the line.
    size = 4;
    EXPECT_EQ(port.Read(buffer, &size), 4u); // at most the room given
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "\x02\nAD");
}

TEST(TicSerial, AnUnknownSpeedIsRefusedAndChangesNothing) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    TicSerial port(log.setter());
    port.Open(pty.slavePath());
    const size_t before = log.count();
    // 38400 and 115200 are speeds a terminal can have, yet the port refuses them like the
    // meaningless ones.
    for (int speed : {600, 0, -1200, 38400, 115200}) {
        EXPECT_THROW(port.SetBaudrate(speed), std::invalid_argument) << speed;
        EXPECT_EQ(ThrownText([&] { port.SetBaudrate(speed); }), "speed argument invalid");
    }
    // The refusal comes before the attribute setter is called, so the line is never touched.
    EXPECT_EQ(log.count(), before);
    EXPECT_EQ(LineSpeed(pty), static_cast<speed_t>(B1200));
}

TEST(TicSerial, SetBaudrateKeepsTheFormatAndDropsWhatCameBefore) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    TicSerial port(log.setter());
    port.Open(pty.slavePath());
    pty.send("old bytes at 1200");
    // The old bytes must have arrived before the speed changes; otherwise they could come in
    // afterwards and be taken for new ones.
    ASSERT_TRUE(pty.waitSlaveReadable(10000));
    // Taken before the change, so that the only difference allowed is the speed set on the next
    // line. On Linux the speed is part of c_cflag and is compared with it.
    struct termios expected = pty.slaveAttributes(); // every attribute as the line has it
    cfsetispeed(&expected, B9600);
    port.SetBaudrate(9600);
    ASSERT_EQ(log.count(), 2u);
    const struct termios t = log.handed(1);
    EXPECT_EQ(t.c_cflag, expected.c_cflag);
    EXPECT_EQ(t.c_iflag, expected.c_iflag);
    EXPECT_EQ(t.c_oflag, expected.c_oflag);
    EXPECT_EQ(t.c_lflag, expected.c_lflag);
    // Arrays cannot be compared with ==, so the control characters are copied into vectors.
    EXPECT_EQ(std::vector<cc_t>(t.c_cc, t.c_cc + NCCS), std::vector<cc_t>(expected.c_cc, expected.c_cc + NCCS));
    EXPECT_EQ(LineSpeed(pty), static_cast<speed_t>(B9600));

    pty.send("new");
    const std::string got = ReadUntil(
        port, [](const std::string& s) { return s.size() >= 3; }, std::chrono::seconds(60));
    // Exact equality shows the drop: any leftover of the old text would stand in front of "new".
    EXPECT_EQ(got, "new");
}

TEST(TicSerial, EverySpeedOfTheLineIsAccepted) {
    tolmtest::PtyPair pty;
    tolmsim::TicMeterSim meter("CBEMM"); // never silent: each discarding read ends at once
    meter.setPaced(false);
    meter.start(pty.master());
    TicSerial port;
    port.Open(pty.slavePath());
    // 1200 comes last because Open has already set it; after 19200 it is a real change.
    const std::pair<int, speed_t> speeds[] = {
        {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {1200, B1200}};
    for (const auto& [baud, code] : speeds) {
        port.SetBaudrate(baud);
        EXPECT_EQ(LineSpeed(pty), code) << baud;
    }
    meter.stop();
}

TEST(TicSerial, AClosedPortRefusesReadsAndSpeedChanges) {
    tolmtest::PtyPair pty;
    TicSerial port;
    uint8_t buffer[8];
    unsigned size = sizeof buffer;
    std::string thrown;
    // The failed read and the failed speed change each print the line, so unlike a failing open
    // this message is not held back on repetition.
    const std::string err = tolmtest::CaptureStderr([&] {
        EXPECT_THROW(port.Read(buffer, &size), tic::TicSerialError);
        thrown = ThrownText([&] { port.SetBaudrate(1200); });
    });
    EXPECT_EQ(thrown, "Serial port not opened");
    EXPECT_EQ(err, "Serial port not opened\nSerial port not opened\n");

    port.Open(pty.slavePath());
    // Close returns 0 when it closed something and -1 when there was nothing to close; the second
    // call does no harm.
    EXPECT_EQ(port.Close(), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Close(), -1);
    EXPECT_EQ(ThrownText([&] { port.Read(buffer, &size); }), "Serial port not opened");
}

TEST(TicSerial, OpenFailuresAreReportedOnceUntilAnOpenSucceeds) {
    tolmtest::TempDir dir;
    tolmtest::PtyPair pty;
    TicSerial port;
    const std::string missing = dir.file("no-such-tty");
    const std::string err = tolmtest::CaptureStderr([&] {
        // Three failures in a row print one line. The successful open that follows resets this, so
        // the fourth failure prints again, which makes two lines in total.
        for (int i = 0; i < 3; ++i) {
            EXPECT_THROW(port.Open(missing), tic::TicSerialOpenError);
            EXPECT_FALSE(port.IsOpen());
        }
        port.Open(pty.slavePath());
        port.Close();
        EXPECT_EQ(ThrownText([&] { port.Open(missing); }), "Failed to open serial port");
    });
    // Error 2 is ENOENT, as the device path does not exist.
    const std::string line = "Failed to open serial port error: 2: No such file or directory\n";
    EXPECT_EQ(err, line + line);
}

TEST(TicSerial, AnOpenErrorIsNotASerialError) {
    tolmtest::TempDir dir;
    TicSerial port;
    tolmtest::CaptureStderr([&] {
        // The order of the handlers is the test: if the open error derived from TicSerialError,
        // the first handler would catch it. Callers that handle serial errors must therefore
        // handle a failed open separately.
        try {
            port.Open(dir.file("none"));
            ADD_FAILURE() << "no exception";
        } catch (const tic::TicSerialError&) {
            ADD_FAILURE() << "caught as a serial error";
        } catch (const tic::TicSerialOpenError&) {
        }
    });
}

TEST(TicSerial, OpeningAnOpenPortClosesTheOldOne) {
    tolmtest::PtyPair first, second;
    TicSerial port;
    port.Open(first.slavePath());
    const std::string err = tolmtest::CaptureStderr([&] { port.Open(second.slavePath()); });
    EXPECT_EQ(err, "Device already opened, close it\n");
    EXPECT_EQ(port.Device(), second.slavePath());
    // Both lines get a byte, so receiving just "B" shows that the port listens to the second one.
    second.send("B");
    first.send("A");
    EXPECT_EQ(ReadUntil(
                  port, [](const std::string& s) { return !s.empty(); }, std::chrono::seconds(60)),
              "B");
}

TEST(TicSerial, ARefusedAttributeChangeThrowsAndLeavesThePortOpen) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    // Makes the setter refuse with this error from the very first open.
    log.failWith(EIO);
    TicSerial port(log.setter());
    std::string thrown;
    const std::string err = tolmtest::CaptureStderr([&] { thrown = ThrownText([&] { port.Open(pty.slavePath()); }); });
    EXPECT_EQ(thrown, "tcsetattr failed");
    EXPECT_EQ(err, "tcsetattr error ret: " + std::to_string(EIO) + "\n");
    EXPECT_TRUE(port.IsOpen());
    // The port is still open after the failed set-up, so this call gets as far as the setter and
    // fails there, not with "Serial port not opened".
    EXPECT_EQ(ThrownText([&] { port.SetBaudrate(2400); }), "tcsetattr failed");
}

// A port that keeps refusing to be set up prints its line once until a set-up succeeds; each
// failure carries the system's reason for the caller that says how the retries go.
TEST(TicSerial, ARefusedSetUpIsPrintedOnceUntilASetUpSucceeds) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    log.failWith(EINVAL);
    TicSerial port(log.setter());
    std::vector<std::string> reasons;
    const auto refusedOpen = [&] {
        try {
            port.Open(pty.slavePath());
            ADD_FAILURE() << "no exception";
        } catch (const tic::TicSerialError& e) {
            EXPECT_EQ(e.error(), EINVAL);
            reasons.push_back(e.reason());
        }
        // A refused set-up leaves the port open. Without this close the next Open would also print
        // that the device was already open, and the captured text would no longer be the single
        // line.
        port.Close(); // as the layer does before it tries again
    };
    const std::string line = "tcsetattr error ret: " + std::to_string(EINVAL) + "\n";
    EXPECT_EQ(tolmtest::CaptureStderr([&] {
                  for (int i = 0; i < 3; ++i)
                      refusedOpen();
              }),
              line);
    // Only the printing is held back: all three exceptions still carry the full reason.
    EXPECT_EQ(reasons, std::vector<std::string>(3, "tcsetattr failed: " + std::string(strerror(EINVAL))));
    // With 0 the setter accepts again. The successful open ends the run of failures, so the next
    // refusal counts as new and is printed.
    log.failWith(0);
    port.Open(pty.slavePath());
    port.Close();
    log.failWith(EINVAL);
    EXPECT_EQ(tolmtest::CaptureStderr(refusedOpen), line) << "a new failure after a success is printed";
}

TEST(TicSerial, AStopFromAnotherThreadEndsAWaitingReadAndClosesThePort) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog log;
    TicSerial port(log.setter());
    port.Open(pty.slavePath());
    std::string thrown;
    // The loop in this thread ends only by an exception from Read. The thread writes thrown and
    // the test reads it after join, so the two never touch it at the same time.
    std::thread reader([&] {
        tolmtest::CaptureStderr([&] {
            thrown = ThrownText([&] {
                for (;;) { // reads of nothing until the stop comes
                    uint8_t buffer[16];
                    unsigned size = sizeof buffer;
                    port.Read(buffer, &size);
                }
            });
        });
    });
    // This may come before the reader's first read or during one; the outcome has to be the same,
    // as nothing here waits for the reader to start.
    port.RequestStop();
    reader.join();
    EXPECT_EQ(thrown, "Serial port not opened");
    EXPECT_FALSE(port.IsOpen());

    // A stop that found the port closed does not carry over to the next open.
    port.RequestStop();
    // The reader has already closed the port, so the stop just requested had nothing to act on and
    // this open works as usual.
    port.Open(pty.slavePath());
    pty.send("after");
    EXPECT_EQ(ReadUntil(
                  port, [](const std::string& s) { return s.size() >= 5; }, std::chrono::seconds(60)),
              "after");
}

TEST(TicSerial, AStopDuringASpeedChangeClosesThePort) {
    tolmtest::PtyPair pty;
    TicSerial port;
    port.Open(pty.slavePath());
    // No read is running, so the request stays pending on the open port until the next operation,
    // the speed change below, notices it, closes the port and throws.
    port.RequestStop();
    std::string thrown;
    tolmtest::CaptureStderr([&] { thrown = ThrownText([&] { port.SetBaudrate(4800); }); });
    EXPECT_EQ(thrown, "Serial port not opened");
    EXPECT_FALSE(port.IsOpen());
}

// The meter simulator on the far end reads the line's speed: clean 7-bit frames reach the port
// only at the meter's speed.
TEST(TicSerial, TheMeterIsHeardOnlyAtItsSpeed) {
    tolmtest::PtyPair pty;
    tolmsim::TicMeterSim meter("CBEMM");
    meter.setPaced(false);
    TicSerial port;
    port.Open(pty.slavePath());
    // Started only after Open has put the line at 1200, so what it sends is judged at that speed
    // from the first byte.
    meter.start(pty.master());
    // Asks for more than 100 bytes as well as a frame start, so that the check for clean bytes
    // below covers a fair stretch of the line.
    const auto hasStx = [](const std::string& s) { return s.find('\x02') != std::string::npos && s.size() > 100; };
    const std::string clean = ReadUntil(port, hasStx, std::chrono::seconds(60));
    ASSERT_TRUE(hasStx(clean));
    EXPECT_TRUE(std::all_of(clean.begin(), clean.end(), [](char c) { return (c & 0x80) == 0; }));

    port.SetBaudrate(9600);
    // Taken after the speed change; the simulator's count has to grow beyond it while the port
    // listens at the wrong speed.
    const long garbageBefore = meter.garbage();
    // Once the speed change and what was on its way are over, only noise comes.
    const auto endsInNoise = [](const std::string& s) {
        // Clean bytes have the top bit clear and noise has it set. Only the last 32 are judged,
        // since clean ones may still come first, and the size is tested beforehand because end() -
        // 32 needs that many.
        return s.size() >= 32 && std::all_of(s.end() - 32, s.end(), [](char c) { return (c & 0x80) != 0; });
    };
    EXPECT_TRUE(endsInNoise(ReadUntil(port, endsInNoise, std::chrono::seconds(60))));
    EXPECT_GT(meter.garbage(), garbageBefore);
    // The simulator sees the line at 9600, which shows that the noise comes from the changed speed
    // and not from a lost connection.
    EXPECT_EQ(meter.lineSpeed(), 9600);
    meter.stop();
}

} // namespace

} // namespace tic_serial_test
