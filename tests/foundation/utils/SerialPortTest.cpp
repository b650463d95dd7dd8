#include "foundation/utils/SerialPort.h"

#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/PtyPair.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace serial_port_test {

namespace {

using tolmtest::Thrown;

using UtilsCpp::ExceptionRoot;
using UtilsCpp::IOException;
using UtilsCpp::SerialPort;
using UtilsCpp::TimeoutException;

const std::string kSimulated = "Simulation d'erreurs IO";

U_SerialPortConf Conf(uint32_t speed, uint32_t mode = U_SP_MODE_RS232, bool twoStop = false, bool flow = false) {
    U_SerialPortConf c = U_SerialPortConfPrototypeDefault;
    c.mode = mode;
    c.speed = speed;
    c.twoStopBits = twoStop;
    c.hwFlowControl = flow;
    return c;
}

// A port over the slave side of a pty pair; the test plays the device on the master.
class SerialPortObjectTest : public testing::Test {
protected:
    // Opens the port as a raw RS-232 line so that bytes pass unchanged in both directions.
    void OpenRaw() {
        port.SetConf(Conf(115200));
        port.Open(true);
    }
    std::string PortMsg(const char* operation) const {
        return std::string("Thrown in ") + operation + "() for serial port " + pty.slavePath();
    }
    static uint32_t Since(uint32_t start) { return U_TickElapsed(start, U_GetTickCount()); }

    tolmtest::PtyPair pty;
    SerialPort port{pty.slavePath(), -1};
};

TEST(SerialPortObject, ConstructionCopiesThePathAndRefusesAnEmptyOne) {
    std::string path = "/dev/ttymxc1";
    SerialPort port(path, 4);
    EXPECT_STREQ(port.GetPath(), "/dev/ttymxc1");
    EXPECT_NE(port.GetPath(), path.c_str());
    EXPECT_FALSE(port.IsOpened());
    EXPECT_EQ(port.GetIOHandle(), -1);

    auto e = Thrown<UtilsCpp::SystemException>([] { SerialPort bad("", 0); });
    EXPECT_EQ(e.GetCode(), EWINVAL);
    EXPECT_EQ(std::string(e.what()).rfind("[SystemException] <30003> Thrown in SerialPort() / file SerialPort.cpp", 0),
              0u)
        << e.what();
}

TEST(SerialPortObject, PathViewWithoutTerminatingNulIsAssertedAndCopied) {
    tolmtest::AssertCapture asserts;
    const char text[] = "/dev/ttymxc1X";
    SerialPort port(std::string_view(text, sizeof text - 2), -1);
    EXPECT_STREQ(port.GetPath(), "/dev/ttymxc1");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(path)"), std::string::npos);
}

TEST_F(SerialPortObjectTest, StateErrorsAreIOExceptionsNamingTheOperationAndThePort) {
    char buf[8] = {};
    struct Case {
        const char* operation;
        int code;
        std::function<void()> call;
    } closed[] = {
        {"Close", EWSTATE, [&] { port.Close(); }},
        {"PurgeBuffer", EWSTATE, [&] { port.PurgeBuffer(); }},
        {"WriteTimed", EWSTATE, [&] { port.WriteTimed(buf, sizeof buf, 10); }},
        {"ReadTimed", EWSTATE, [&] { port.ReadTimed(buf, sizeof buf, 10); }},
        {"ReadTimed", EWSTATE, [&] { port.ReadTimed(8, 10); }},
    };
    for (const Case& c : closed) {
        SCOPED_TRACE(c.operation);
        auto e = Thrown<IOException>(c.call);
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(std::string(e.what()), "[IOException] <" + std::to_string(c.code) + "> " + PortMsg(c.operation));
    }

    OpenRaw();
    auto again = Thrown<IOException>([&] { port.Open(true); });
    EXPECT_EQ(again.GetCode(), EWALREADY);
    EXPECT_EQ(std::string(again.what()), "[IOException] <30023> " + PortMsg("Open"));
    EXPECT_TRUE(port.IsOpened());
    port.Close();
    EXPECT_FALSE(port.IsOpened());
}

TEST_F(SerialPortObjectTest, ConfigurationIsAppliedAtOnceOrAtTheNextOpen) {
    port.SetConf(Conf(9600, U_SP_MODE_RS232, true, false)); // stored while closed
    port.Open(true);
    struct termios tio = pty.slaveAttributes();
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);

    port.SetConf(Conf(57600, U_SP_MODE_RS232, false, true)); // applied at once
    tio = pty.slaveAttributes();
    EXPECT_EQ(cfgetospeed(&tio), B57600);
    EXPECT_EQ(cfgetispeed(&tio), B57600);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);

    U_SerialPortConf invalid = Conf(460801);
    auto e = Thrown<IOException>([&] { port.SetConf(invalid); });
    EXPECT_EQ(e.GetCode(), EWINVAL);
    EXPECT_EQ(std::string(e.what()), "[IOException] <30003> " + PortMsg("SetConf"));
}

TEST_F(SerialPortObjectTest, RefusedRs485ModeKeepsThePortOpenWithItsLineSettings) {
    port.SetConf(Conf(19200));
    port.Open(true);
    auto e = Thrown<IOException>([&] { port.SetConf(Conf(9600, U_SP_MODE_RS485_2W)); });
    EXPECT_EQ(e.GetCode(), ENOTTY); // a pty has no RS-485 driver
    EXPECT_TRUE(port.IsOpened());
    struct termios tio = pty.slaveAttributes();
    EXPECT_EQ(cfgetospeed(&tio), B19200);

    // Stored for the next open, the mode makes that open fail and leaves the port closed.
    port.Close();
    port.SetConf(Conf(9600, U_SP_MODE_RS485_4W));
    auto open = Thrown<IOException>([&] { port.Open(true); });
    EXPECT_EQ(open.GetCode(), ENOTTY);
    EXPECT_EQ(std::string(open.what()), "[IOException] <25> " + PortMsg("Open"));
    EXPECT_FALSE(port.IsOpened());
}

TEST_F(SerialPortObjectTest, ReadReturnsWhatArrivesWithinTheLimit) {
    OpenRaw();
    std::thread device([this] {
        U_Sleep(200);
        pty.send("12345");
    });
    char buf[32];
    uint32_t start = U_GetTickCount();
    // A limit far beyond the device's delay, which a loaded machine may stretch.
    unsigned n = port.ReadTimed(buf, sizeof buf, 10000);
    uint32_t elapsed = Since(start);
    device.join();
    EXPECT_EQ(std::string(buf, n), "12345");
    EXPECT_GE(elapsed, 190u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(SerialPortObjectTest, SilentPeerGivesTheTimeoutExceptionAndThePortStaysUsable) {
    OpenRaw();
    char buf[16];
    uint32_t start = U_GetTickCount();
    auto e = Thrown<TimeoutException>([&] { port.ReadTimed(buf, sizeof buf, 300); });
    EXPECT_GE(Since(start), 295u);
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_EQ(std::string(e.what()), "[TimeoutException] <30027> " + PortMsg("ReadTimed"));

    auto s = Thrown<TimeoutException>([&] { port.ReadTimed(16, 100); });
    EXPECT_EQ(std::string(s.what()), "[TimeoutException] <30027> " + PortMsg("ReadTimed"));

    EXPECT_TRUE(port.IsOpened());
    pty.send("OK\r\n");
    EXPECT_EQ(port.ReadTimed(16, 1000), "OK\r\n");
}

TEST_F(SerialPortObjectTest, StringReadKeepsZeroBytesAndStopsAtTheMaximumLength) {
    OpenRaw();
    const std::string reply("\0AT\0OK\0", 7);
    pty.send(reply);
    EXPECT_EQ(port.ReadTimed(64, 1000), reply);

    pty.send("0123456789");
    EXPECT_EQ(port.ReadTimed(4, 1000), "0123");
    EXPECT_EQ(port.ReadTimed(64, 1000), "456789");
}

TEST_F(SerialPortObjectTest, StringReadAroundTheFixedBufferSize) {
    OpenRaw();
    for (unsigned length : {1023u, 1024u, 3000u}) {
        SCOPED_TRACE(length);
        std::string data;
        for (unsigned i = 0; i < length; ++i)
            data += static_cast<char>(i % 251);
        pty.send(data);
        std::string got;
        while (got.size() < length)
            got += port.ReadTimed(length - static_cast<unsigned>(got.size()), 1000);
        EXPECT_EQ(got, data);
    }
}

TEST_F(SerialPortObjectTest, StringReadRefusesZeroAndTheLargestLengthWithoutTouchingTheDevice) {
    OpenRaw();
    pty.send("x");
    ASSERT_TRUE(port.WaitReadableQuietly(1000));
    for (unsigned length : {0u, 4294967295u}) {
        SCOPED_TRACE(length);
        auto e = Thrown<UtilsCpp::InvalidArgumentException>([&] { port.ReadTimed(length, 10); });
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_EQ(std::string(e.what()).rfind("[InvalidArgumentException] <30003> Thrown in ReadTimed() / file ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(port.ReadTimed(8, 100), "x");
}

TEST_F(SerialPortObjectTest, WriteReachesTheDevice) {
    OpenRaw();
    const std::string frame("\x11\x03\x00\x6b\x00\x03\x76\x87", 8);
    EXPECT_TRUE(port.WaitWritableQuietly(100));
    port.WriteTimed(frame.data(), static_cast<unsigned>(frame.size()), 1000);
    EXPECT_EQ(pty.receive(1000), frame);

    auto e = Thrown<IOException>([&] { port.WriteTimed(frame.data(), 0, 10); });
    EXPECT_EQ(e.GetCode(), EWINVAL);
}

TEST_F(SerialPortObjectTest, PurgeBufferDiscardsInputNotYetRead) {
    OpenRaw();
    pty.send("stale");
    ASSERT_TRUE(port.WaitReadableQuietly(1000));
    port.PurgeBuffer();
    EXPECT_FALSE(port.WaitReadableQuietly(50));
}

TEST_F(SerialPortObjectTest, QuietWaitsNeverThrow) {
    OpenRaw();
    {
        tolmtest::AssertCapture asserts;
        EXPECT_FALSE(port.WaitReadableQuietly(20)); // a plain time-out is no fault
        EXPECT_EQ(asserts.count(), 0u);
    }
    pty.send("?");
    EXPECT_TRUE(port.WaitReadableQuietly(1000));
    port.Close();

    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(port.WaitReadableQuietly(10));
    EXPECT_FALSE(port.WaitWritableQuietly(10));
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[0].find("b || ret == EWTIMEDOUT"), std::string::npos);
}

TEST_F(SerialPortObjectTest, NoResponseSimulationDropsWritesAndSpendsTheWholeLimitOnReads) {
    OpenRaw();
    port.SetSimNoResponse(true);
    const std::string frame = "ping";
    uint32_t start = U_GetTickCount();
    port.WriteTimed(frame.data(), static_cast<unsigned>(frame.size()), 10000);
    EXPECT_LT(Since(start), 5000u);  // not the limit
    EXPECT_EQ(pty.receive(100), ""); // nothing reached the device

    pty.send("pending");
    char buf[16];
    start = U_GetTickCount();
    auto e = Thrown<TimeoutException>([&] { port.ReadTimed(buf, sizeof buf, 250); });
    EXPECT_GE(Since(start), 245u);
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_EQ(std::string(e.what()), "[TimeoutException] <30027> " + kSimulated);

    start = U_GetTickCount();
    auto s = Thrown<TimeoutException>([&] { port.ReadTimed(16, 150); });
    EXPECT_GE(Since(start), 145u);
    EXPECT_EQ(std::string(s.what()), "[TimeoutException] <30027> " + kSimulated);

    start = U_GetTickCount();
    EXPECT_FALSE(port.WaitReadableQuietly(150)); // though input is waiting
    EXPECT_GE(Since(start), 145u);

    // The device was never read: the reply is still there once the simulation is off.
    port.SetSimNoResponse(false);
    EXPECT_EQ(port.ReadTimed(16, 1000), "pending");
}

TEST_F(SerialPortObjectTest, IOErrorSimulationFailsAtOnceAndWinsOverNoResponse) {
    OpenRaw();
    pty.send("pending");
    ASSERT_TRUE(port.WaitReadableQuietly(1000));
    port.SetSimNoResponse(true);
    port.SetSimIOErrors(true);
    char buf[16];
    const std::string frame = "ping";
    // Limits far beyond what a loaded machine may take to run a call: only a wait comes near them.
    std::function<void()> calls[] = {
        [&] { port.WriteTimed(frame.data(), static_cast<unsigned>(frame.size()), 10000); },
        [&] { port.ReadTimed(buf, sizeof buf, 10000); },
        [&] { port.ReadTimed(16, 10000); },
        [&] { port.ReadTimed(0, 10000); }, // the simulation comes before the argument check
        [&] { port.PurgeBuffer(); },
    };
    for (auto& call : calls) {
        uint32_t start = U_GetTickCount();
        auto e = Thrown<IOException>(call);
        EXPECT_LT(Since(start), 5000u);
        EXPECT_EQ(e.GetCode(), EWIO);
        EXPECT_EQ(std::string(e.what()), "[IOException] <30100> " + kSimulated);
    }
    EXPECT_EQ(pty.receive(100), "");

    // Open, Close and SetConf are unaffected, the flags survive them, and nothing was purged.
    port.Close();
    port.SetConf(Conf(115200));
    port.Open(true);
    EXPECT_THROW(port.ReadTimed(buf, sizeof buf, 1000), IOException);
    port.SetSimIOErrors(false);
    port.SetSimNoResponse(false);
    EXPECT_EQ(port.ReadTimed(16, 1000), "pending");
}

TEST_F(SerialPortObjectTest, CorruptedResponseSimulationOverwritesWhatWasRead) {
    OpenRaw();
    port.SetSimCorruptedResponse(true);
    pty.send("hello");
    char buf[16];
    unsigned n = port.ReadTimed(buf, sizeof buf, 1000);
    EXPECT_EQ(std::string(buf, n), "}}}}}");

    pty.send(std::string("\0abc", 4));
    EXPECT_EQ(port.ReadTimed(16, 1000), "}}}}");

    const std::string frame = "write";
    port.WriteTimed(frame.data(), static_cast<unsigned>(frame.size()), 1000);
    EXPECT_EQ(pty.receive(1000), frame);

    // A time-out stays a time-out.
    EXPECT_THROW(port.ReadTimed(buf, sizeof buf, 20), TimeoutException);
}

TEST_F(SerialPortObjectTest, DestructorClosesAnOpenPortWithoutComplaint) {
    tolmtest::AssertCapture asserts;
    int fd = -1;
    {
        SerialPort local(pty.slavePath(), -1);
        local.SetConf(Conf(115200));
        local.Open(true);
        fd = local.GetIOHandle();
        ASSERT_GE(fd, 0);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(asserts.count(), 0u);
}

} // namespace

} // namespace serial_port_test
