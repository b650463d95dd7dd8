/*
 * Exercises the U_SerialPort functions from record setup through configuration, opening, timed
 * transfer and closing. The SerialPortRecord tests need no device: they check argument handling,
 * configuration rules, text conversion and the termios settings built from a configuration. The
 * SerialPortTest cases run against a pseudo-terminal, so what the port does can be seen from the
 * far end as bytes, line attributes or log lines. A configuration passes two gates, a validity
 * check when it is set and a check for a standard speed when it is applied, and several tests
 * depend on that difference. Fixture tests start with an initialised but closed port, and may
 * leave it open because cleaning the record closes it.
 */
#include "foundation/base/SerialPort.h"

#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/LogCapture.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace serial_port_test {

namespace {

// The fixture's record logs under this number and the log captures are built with the same one, so
// the two must stay equal for the captured line counts to hold.
constexpr int kLogModule = 9;

U_SerialPortConf Conf(uint32_t speed, uint8_t dataBits, uint32_t parity, bool twoStop, bool flow,
                      uint32_t mode = U_SP_MODE_RS232) {
    // Starts from the prototype and then overwrites the six fields that SameConf compares, so a
    // field added to one helper belongs in the other as well.
    U_SerialPortConf c = U_SerialPortConfPrototypeDefault;
    c.mode = mode;
    c.speed = speed;
    c.dataBits = dataBits;
    c.parity = parity;
    c.twoStopBits = twoStop;
    c.hwFlowControl = flow;
    return c;
}

// Compares field by field because a memcmp would also take in any padding bytes, which may differ
// between equal configurations.
bool SameConf(const U_SerialPortConf& a, const U_SerialPortConf& b) {
    return a.mode == b.mode && a.speed == b.speed && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.twoStopBits == b.twoStopBits && a.hwFlowControl == b.hwFlowControl;
}

// Covers the rates used in the read-back table of AppliedConfigurationReadsBackOnTheLine. A new
// rate there needs a case here too, otherwise the line speed is compared with B0 and the test
// fails.
speed_t SpeedCode(uint32_t bps) {
    switch (bps) {
    case 1200:
        return B1200;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 115200:
        return B115200;
    case 460800:
        return B460800;
    default:
        return B0;
    }
}

// A port record over the slave side of a pty pair; the test plays the device on the master.
class SerialPortTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(U_SerialPortInit(&sp, pty.slavePath().c_str(), kLogModule), 0); }
    void TearDown() override { EXPECT_EQ(U_SerialPortClean(&sp), 0); }

    // Opens the port as a raw RS-232 line so that bytes pass unchanged in both directions.
    void OpenRaw(uint32_t speed = 115200) {
        U_SerialPortConf c = Conf(speed, 8, U_PARITY_NONE, false, false);
        // A failed ASSERT returns from this helper only. The calling test carries on, possibly
        // with the port still closed, so its later checks may fail as a consequence.
        ASSERT_EQ(U_SerialPortSetConf(&sp, &c), 0);
        ASSERT_EQ(U_SerialPortOpen(&sp, true), 0);
    }

    // Declared before sp and therefore destroyed after it. TearDown runs before either is
    // destroyed, so the pair still exists while the record closes its descriptor.
    tolmtest::PtyPair pty;
    U_SerialPort sp;
};

TEST(SerialPortRecord, NewRecordIsClosedWithTheDefaultConfiguration) {
    U_SerialPort sp;
    const char* path = "/dev/ttymxc1";
    ASSERT_EQ(U_SerialPortInit(&sp, path, 3), 0);
    EXPECT_STREQ(U_SerialPortGetPath(&sp), path);
    // The copy is what lets other tests pass c_str() of a string that need not outlive the init
    // call.
    EXPECT_NE(U_SerialPortGetPath(&sp), path); // a copy owned by the record
    EXPECT_EQ(sp.logModule, 3);
    EXPECT_FALSE(U_SerialPortIsOpened(&sp));
    EXPECT_EQ(U_SerialPortGetIOHandle(&sp), -1);
    EXPECT_TRUE(SameConf(sp.conf, Conf(115200, 8, U_PARITY_NONE, false, false, U_SP_MODE_RS232)));
    EXPECT_EQ(U_SerialPortClean(&sp), 0);
    EXPECT_EQ(U_SerialPortGetPath(&sp), nullptr);
    EXPECT_EQ(U_SerialPortClean(&sp), 0); // a second clean finds nothing to release
}

TEST(SerialPortRecord, BadPathOrNullRecordIsRefused) {
    U_SerialPort sp;
    EXPECT_EQ(U_SerialPortInit(&sp, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_SerialPortClean(&sp), 0); // a failed init still leaves a record that cleans
    // The same record is initialised again after a clean, so a failed init followed by a clean
    // does not spoil the record for reuse.
    EXPECT_EQ(U_SerialPortInit(&sp, "", 0), EWINVAL);
    EXPECT_EQ(U_SerialPortClean(&sp), 0);

    U_SerialPortConf c = U_SerialPortConfPrototypeDefault;
    char buf[8];
    size_t n = 0;
    int err = 0;
    EXPECT_EQ(U_SerialPortInit(nullptr, "/dev/ttymxc1", 0), EWINVAL);
    EXPECT_EQ(U_SerialPortClean(nullptr), EWINVAL);
    EXPECT_EQ(U_SerialPortOpen(nullptr, true), EWINVAL);
    EXPECT_EQ(U_SerialPortClose(nullptr), EWINVAL);
    EXPECT_EQ(U_SerialPortSetConf(nullptr, &c), EWINVAL);
    EXPECT_EQ(U_SerialPortReadTimed(nullptr, buf, sizeof buf, &n, 0), EWINVAL);
    EXPECT_EQ(U_SerialPortWriteTimed(nullptr, buf, sizeof buf, &n, 0), EWINVAL);
    EXPECT_EQ(U_SerialPortPurgeBuffer(nullptr), EWINVAL);
    // Here the return value carries the answer, so the reason for a refusal comes back through
    // err. False or 0 alone does not tell a refusal from a real negative answer.
    EXPECT_FALSE(U_SerialPortWaitReadable(nullptr, 0, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_EQ(U_SerialPortGetCts(nullptr, &err), 0);
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_SerialPortIsOpened(nullptr));
    EXPECT_EQ(U_SerialPortGetPath(nullptr), nullptr);
    EXPECT_EQ(U_SerialPortGetIOHandle(nullptr), -1);
}

// Probes both sides of each limit: speeds 1200 to 460800 and data bits 5 to 8 are accepted, while
// 1199, 460801, 4 and 9 are not. Each verdict is checked twice, through the validity function and
// through SetConf on a closed port.
TEST(SerialPortRecord, ConfigurationValidity) {
    struct Case {
        U_SerialPortConf conf;
        bool valid;
    } cases[] = {
        {Conf(1199, 8, U_PARITY_NONE, false, false), false},
        {Conf(1200, 8, U_PARITY_NONE, false, false), true},
        {Conf(460800, 8, U_PARITY_NONE, false, false), true},
        {Conf(460801, 8, U_PARITY_NONE, false, false), false},
        {Conf(1234, 8, U_PARITY_NONE, false, false), true}, // not a standard rate: refused when applied
        {Conf(9600, 4, U_PARITY_NONE, false, false), false},
        {Conf(9600, 5, U_PARITY_NONE, false, false), true},
        {Conf(9600, 9, U_PARITY_NONE, false, false), false},
        {Conf(9600, 8, U_PARITY_EVEN, true, true), true},
        {Conf(9600, 8, U_PARITY_EOL, false, false), false},
        {Conf(9600, 8, U_PARITY_NONE, false, false, U_SP_MODE_RS485_4W), true},
        {Conf(9600, 8, U_PARITY_NONE, false, false, 3), false},
    };
    for (const Case& c : cases) {
        // dataBits is a uint8_t and would be streamed as a character, so it is converted to int to
        // print as a number.
        SCOPED_TRACE(testing::Message() << "speed " << c.conf.speed << " bits " << int(c.conf.dataBits) << " parity "
                                        << c.conf.parity << " mode " << c.conf.mode);
        EXPECT_EQ(U_SerialPortConfIsValid(&c.conf), c.valid);
        // A new record for each case means that a refused configuration must leave the prototype
        // values in place. Speed 1199 gives EWINVAL and the record keeps 115200, while 1234 gives
        // 0 and is stored.
        U_SerialPort sp;
        // The path is only stored, since this test never opens the port, so the device need not
        // exist.
        ASSERT_EQ(U_SerialPortInit(&sp, "/dev/ttymxc1", -1), 0);
        EXPECT_EQ(U_SerialPortSetConf(&sp, &c.conf), c.valid ? 0 : EWINVAL);
        EXPECT_TRUE(SameConf(sp.conf, c.valid ? c.conf : U_SerialPortConfPrototypeDefault));
        EXPECT_EQ(0, U_SerialPortClean(&sp));
    }
    EXPECT_FALSE(U_SerialPortConfIsValid(nullptr));
}

TEST(SerialPortRecord, ModeAndParityTexts) {
    const char* modes[] = {"rs232", "rs485_2", "rs485_4"};
    const char* parities[] = {"none", "odd", "even"};
    // The loop value serves both as the enum value and as the array index, so the texts must stay
    // in the numeric order of the modes and parities.
    for (uint32_t v = 0; v < 3; ++v) {
        EXPECT_STREQ(U_ModeToStr(v), modes[v]);
        EXPECT_EQ(U_ModeFromStr(modes[v]), v);
        EXPECT_STREQ(U_ParityToStr(v), parities[v]);
        EXPECT_EQ(U_ParityFromStr(parities[v]), v);
    }
    EXPECT_EQ(U_ModeToStr(3), nullptr);
    EXPECT_EQ(U_ParityToStr(3), nullptr);
    // Near misses show that matching is exact: a capital letter, a shortened name and a trailing
    // space are each refused, as is the empty string.
    for (const char* other : {"Even", "NONE", "rs485", "rs232 ", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(U_ModeFromStr(other), 3u);
        EXPECT_EQ(U_ParityFromStr(other), U_PARITY_EOL);
    }
    EXPECT_EQ(U_ModeFromStr(nullptr), 3u);
    EXPECT_EQ(U_ParityFromStr(nullptr), U_PARITY_EOL);
}

TEST(SerialPortRecord, StandardSpeeds) {
    for (uint32_t bps : {1200u, 9600u, 19200u, 115200u, 460800u})
        EXPECT_TRUE(U_SerialPortSpeedIsStandard(bps)) << bps;
    // 300 and 921600 are real line rates but lie outside the range a configuration accepts, 9601
    // is a near miss, and the last value is the largest a uint32_t can hold.
    for (uint32_t bps : {0u, 300u, 9601u, 921600u, 4294967295u})
        EXPECT_FALSE(U_SerialPortSpeedIsStandard(bps)) << bps;
}

TEST(SerialPortRecord, ConfToTermiosBuildsARawLineFromTheConfigurationAlone) {
    struct Case {
        uint8_t dataBits;
        uint32_t parity;
        tcflag_t size;
        tcflag_t parityBits;
    } cases[] = {
        {5, U_PARITY_NONE, CS5, 0},
        {6, U_PARITY_ODD, CS6, PARENB | PARODD},
        {7, U_PARITY_EVEN, CS7, PARENB},
        {8, U_PARITY_NONE, CS8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dataBits));
        struct termios tio;
        memset(&tio, 0, sizeof tio);
        // The structure starts with cooked-mode flags and a conflicting character format, so a bit
        // that the conversion merely left alone would show up in the checks below.
        tio.c_iflag = ICRNL | IXON;
        tio.c_oflag = OPOST | ONLCR;
        tio.c_lflag = ICANON | ECHO | ISIG;
        tio.c_cflag = HUPCL | CS8 | PARENB | PARODD | CSTOPB | CRTSCTS; // none of it may survive
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 5;
        tio.c_cc[VINTR] = 3;
        U_SerialPortConf conf = Conf(19200, c.dataBits, c.parity, false, false);
        ASSERT_EQ(U_SerialPortConfToTermios(&conf, &tio), 0);
        EXPECT_EQ(tio.c_iflag, 0u);
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        // On Linux the speed is encoded in c_cflag, so CBAUD is masked out here and the speed is
        // checked separately. For 7 data bits with even parity the remainder must be exactly
        // CREAD, CLOCAL, CS7 and PARENB.
        EXPECT_EQ(tio.c_cflag & ~CBAUD, CREAD | CLOCAL | c.size | c.parityBits);
        EXPECT_EQ(cfgetispeed(&tio), B19200);
        EXPECT_EQ(cfgetospeed(&tio), B19200);
        // With VMIN and VTIME both 0 a read returns at once with whatever is queued, so the line
        // discipline adds no waiting of its own to the time limits of the port functions.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ(tio.c_cc[VINTR], 3); // the other control characters stay as read
    }

    struct termios tio;
    memset(&tio, 0, sizeof tio);
    U_SerialPortConf odd = Conf(1234, 8, U_PARITY_NONE, false, false);
    // The two codes separate the two gates: 1234 is in range but has no termios speed code and
    // gives EINVAL, while 9 data bits fail the validity check and give EWINVAL.
    EXPECT_EQ(U_SerialPortConfToTermios(&odd, &tio), EINVAL);
    U_SerialPortConf invalid = Conf(9600, 9, U_PARITY_NONE, false, false);
    EXPECT_EQ(U_SerialPortConfToTermios(&invalid, &tio), EWINVAL);
    // The configuration is the one that gave EINVAL above, so EWINVAL here shows that the null
    // target is reported ahead of the unsupported speed.
    EXPECT_EQ(U_SerialPortConfToTermios(&odd, nullptr), EWINVAL);
}

TEST_F(SerialPortTest, OperationsNeedingAnOpenPortAreRefusedWhileClosed) {
    char buf[8];
    size_t n = 7;
    int err = 0;
    EXPECT_EQ(U_SerialPortClose(&sp), EWSTATE);
    EXPECT_EQ(U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 10), EWSTATE);
    EXPECT_EQ(U_SerialPortReadTimedEx(&sp, buf, sizeof buf, &n, 10, 0), EWSTATE);
    EXPECT_EQ(U_SerialPortReadTimedStr(&sp, buf, sizeof buf, &n, 10), EWSTATE);
    EXPECT_EQ(U_SerialPortWriteTimed(&sp, buf, sizeof buf, &n, 10), EWSTATE);
    EXPECT_EQ(U_SerialPortPurgeBuffer(&sp), EWSTATE);
    EXPECT_FALSE(U_SerialPortWaitReadable(&sp, 10, &err));
    EXPECT_EQ(err, EWSTATE);
    // Cleared so that the EWSTATE left by the previous call cannot satisfy the next check.
    err = 0;
    EXPECT_FALSE(U_SerialPortWaitWritable(&sp, 10, &err));
    EXPECT_EQ(err, EWSTATE);
    err = 0;
    EXPECT_EQ(U_SerialPortGetCts(&sp, &err), 0);
    EXPECT_EQ(err, EWSTATE);

    OpenRaw();
    EXPECT_TRUE(U_SerialPortIsOpened(&sp));
    EXPECT_GE(U_SerialPortGetIOHandle(&sp), 0);
    // A second open is refused rather than replacing the descriptor, and the port remains open for
    // the close that follows.
    EXPECT_EQ(U_SerialPortOpen(&sp, true), EWALREADY);
    EXPECT_EQ(U_SerialPortClose(&sp), 0);
    EXPECT_FALSE(U_SerialPortIsOpened(&sp));
    EXPECT_EQ(U_SerialPortGetIOHandle(&sp), -1);
    EXPECT_EQ(U_SerialPortClose(&sp), EWSTATE);
}

TEST_F(SerialPortTest, OpenOfAMissingDeviceGivesItsErrno) {
    // A path inside a temporary directory where no such file was created makes ENOENT predictable
    // on any machine. The system's errno is passed through unchanged instead of being mapped to an
    // EW code.
    tolmtest::TempDir dir;
    U_SerialPort missing;
    ASSERT_EQ(U_SerialPortInit(&missing, dir.file("ttyNone").c_str(), -1), 0);
    EXPECT_EQ(U_SerialPortOpen(&missing, true), ENOENT);
    EXPECT_FALSE(U_SerialPortIsOpened(&missing));
    EXPECT_EQ(U_SerialPortClean(&missing), 0);
}

TEST_F(SerialPortTest, AppliedConfigurationReadsBackOnTheLine) {
    // A pty forces 8 data bits and clears PARENB; the character format itself is checked on
    // U_SerialPortConfToTermios above. Everything else must read back as configured.
    struct Case {
        U_SerialPortConf conf;
        bool whileOpen; // SetConf on the open port, or stored first and applied by Open
    } cases[] = {
        {Conf(9600, 7, U_PARITY_EVEN, true, false), true},    {Conf(1200, 8, U_PARITY_ODD, false, true), true},
        {Conf(460800, 5, U_PARITY_NONE, true, true), false},  {Conf(19200, 8, U_PARITY_ODD, true, false), false},
        {Conf(115200, 8, U_PARITY_NONE, false, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.conf.speed << (c.whileOpen ? " while open" : " at open"));
        if (c.whileOpen) {
            // Opened without applying, so the SetConf on the next line is what has to change the
            // line. The record still holds the previous case's configuration at this point.
            ASSERT_EQ(U_SerialPortOpen(&sp, false), 0);
            ASSERT_EQ(U_SerialPortSetConf(&sp, &c.conf), 0);
        } else {
            ASSERT_EQ(U_SerialPortSetConf(&sp, &c.conf), 0);
            ASSERT_EQ(U_SerialPortOpen(&sp, true), 0);
        }
        EXPECT_TRUE(SameConf(sp.conf, c.conf));
        struct termios tio = pty.slaveAttributes();
        EXPECT_EQ(cfgetispeed(&tio), SpeedCode(c.conf.speed));
        EXPECT_EQ(cfgetospeed(&tio), SpeedCode(c.conf.speed));
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, bool(c.conf.twoStopBits));
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, bool(c.conf.hwFlowControl));
        // PARODD is the only trace of parity that a pty keeps, so this tells odd from the rest but
        // cannot tell even from none.
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.conf.parity == U_PARITY_ODD);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_iflag, 0u);
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        // Each case must end closed, because opening an open port gives EWALREADY and would stop
        // the next case.
        ASSERT_EQ(U_SerialPortClose(&sp), 0);
    }
}

TEST_F(SerialPortTest, OpenWithoutApplyKeepsTheDeviceAttributes) {
    struct termios before = pty.slaveAttributes();
    ASSERT_EQ(U_SerialPortOpen(&sp, false), 0);
    struct termios after = pty.slaveAttributes();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // The descriptor is non-blocking and close-on-exec.
    int fd = U_SerialPortGetIOHandle(&sp);
    // Non-blocking mode keeps a read or write from stalling inside the system call beyond its time
    // limit, and close-on-exec keeps programs started by the process from inheriting the port.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SerialPortTest, AppliedConfigurationIsLoggedOnTheRecordsModule) {
    // Created before the port is opened because the open itself logs. One line from the open and
    // one from SetConf make up the two expected below.
    tolmtest::LogCapture log(kLogModule);
    OpenRaw(9600);
    U_SerialPortConf c = Conf(19200, 7, U_PARITY_EVEN, true, false);
    ASSERT_EQ(U_SerialPortSetConf(&sp, &c), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Contains the descriptor number, so it has to be built while the port is open.
    std::string prefix = "Conf of serial port " + pty.slavePath() + " (" + std::to_string(sp.fd) + ") : ";
    EXPECT_EQ(lines[0].level, U_LOG_INFO);
    EXPECT_EQ(lines[0].text, prefix + "mode rs232, speed 9600, data bits 8, parity none, stop bits 1\n");
    EXPECT_EQ(lines[1].text, prefix + "mode rs232, speed 19200, data bits 7, parity even, stop bits 2\n");

    // A negative module switches the log off.
    U_SerialPort quiet;
    ASSERT_EQ(U_SerialPortInit(&quiet, pty.slavePath().c_str(), -1), 0);
    // Drops the two lines already captured, so that an empty log afterwards speaks for the quiet
    // record alone.
    log.clear();
    ASSERT_EQ(U_SerialPortOpen(&quiet, true), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(U_SerialPortClean(&quiet), 0);
}

TEST_F(SerialPortTest, NonStandardSpeedFailsWhenAppliedAndChangesNothing) {
    OpenRaw(9600);
    U_SerialPortConf stored = sp.conf;
    // Two stop bits differ from the single one in force, so a partly applied configuration would
    // show in CSTOPB even if the speed had stayed at 9600.
    U_SerialPortConf odd = Conf(1234, 8, U_PARITY_NONE, true, false);
    EXPECT_EQ(U_SerialPortSetConf(&sp, &odd), EINVAL);
    EXPECT_TRUE(SameConf(sp.conf, stored));
    struct termios tio = pty.slaveAttributes();
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);

    // Stored while closed, it makes the next open with apply fail and leaves the port closed.
    ASSERT_EQ(U_SerialPortClose(&sp), 0);
    // The same configuration that failed on the open port is accepted here, because a closed port
    // checks only the ranges and 1234 lies between 1200 and 460800.
    ASSERT_EQ(U_SerialPortSetConf(&sp, &odd), 0);
    EXPECT_EQ(U_SerialPortOpen(&sp, true), EINVAL);
    EXPECT_FALSE(U_SerialPortIsOpened(&sp));
}

TEST_F(SerialPortTest, Rs485ModeOnALineWithoutRs485IsReportedAndKeepsTheLineSettings) {
    OpenRaw(9600);
    U_SerialPortConf stored = sp.conf;
    for (uint32_t mode : {U_SP_MODE_RS485_2W, U_SP_MODE_RS485_4W}) {
        SCOPED_TRACE(U_ModeToStr(mode));
        // Captured anew for each mode, so the count of two lines below belongs to a single SetConf
        // call.
        tolmtest::LogCapture log(kLogModule);
        // Speed, parity, stop bits and flow control all differ from the open line, so whichever of
        // them leaked through a refused mode change would be noticed.
        U_SerialPortConf c = Conf(19200, 8, U_PARITY_ODD, true, true, mode);
        // ENOTTY is the errno for a control request the device does not support, which is how a
        // pty answers an RS-485 request.
        EXPECT_EQ(U_SerialPortSetConf(&sp, &c), ENOTTY);
        EXPECT_TRUE(SameConf(sp.conf, stored));
        struct termios tio = pty.slaveAttributes();
        EXPECT_EQ(cfgetospeed(&tio), B9600);
        EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS | PARODD), 0u);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, U_LOG_ERR);
        EXPECT_NE(lines[1].text.find("Serial port " + pty.slavePath()), std::string::npos) << lines[1].text;
        EXPECT_NE(lines[1].text.find(std::string("refused mode ") + U_ModeToStr(mode)), std::string::npos);
        EXPECT_NE(lines[1].text.find("line settings left unchanged"), std::string::npos);
    }
    EXPECT_TRUE(U_SerialPortIsOpened(&sp)); // the line stays usable as it was

    // Stored while closed, the mode makes the open with apply fail and leaves the port closed.
    ASSERT_EQ(U_SerialPortClose(&sp), 0);
    U_SerialPortConf rs485 = Conf(9600, 8, U_PARITY_NONE, false, false, U_SP_MODE_RS485_2W);
    ASSERT_EQ(U_SerialPortSetConf(&sp, &rs485), 0);
    EXPECT_EQ(U_SerialPortOpen(&sp, true), ENOTTY);
    EXPECT_FALSE(U_SerialPortIsOpened(&sp));
}

TEST_F(SerialPortTest, ReadReturnsWhatArrivesWithinTheLimit) {
    OpenRaw();
    std::thread device([this] {
        U_Sleep(300);
        pty.send("ABCDE");
    });
    // Far larger than the five bytes sent, so a full buffer cannot be the reason the read returns.
    char buf[64];
    size_t n = 0;
    uint32_t start = U_GetTickCount();
    // A limit far beyond the device's delay, which a loaded machine may stretch.
    int ret = U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 10000);
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    device.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(std::string(buf, n), "ABCDE");
    // The device thread may begin its 300 ms sleep shortly before start is taken, so the measured
    // time can fall a little below 300. The bound of 290 allows for that.
    EXPECT_GE(elapsed, 290u);
    EXPECT_LT(elapsed, 5000u); // the line fell silent: no waiting out the whole limit
}

TEST_F(SerialPortTest, SilentLineTimesOutAndThePortStaysUsable) {
    OpenRaw();
    char buf[16];
    // A non-zero start value makes the later check meaningful: the count must be written as 0 on a
    // timeout, not just left alone.
    size_t n = 99;
    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 300), EWTIMEDOUT);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 295u);
    EXPECT_EQ(n, 0u);
    int err = 0;
    EXPECT_FALSE(U_SerialPortWaitReadable(&sp, 50, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    EXPECT_TRUE(U_SerialPortIsOpened(&sp));
    // Sent after two timeouts on the same descriptor, to show that a timeout neither closes the
    // port nor loses later input.
    pty.send("ok");
    EXPECT_TRUE(U_SerialPortWaitReadable(&sp, 1000, &err));
    EXPECT_EQ(U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(std::string(buf, n), "ok");
}

TEST_F(SerialPortTest, ReadStopsWhenTheBufferIsFull) {
    OpenRaw();
    pty.send("0123456789");
    char buf[4];
    size_t n = 0;
    // Ten bytes are waiting and four fit, so this call takes 0123. The other six must stay queued
    // for the next call, not be dropped.
    ASSERT_EQ(U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(std::string(buf, n), "0123");
    char rest[16];
    ASSERT_EQ(U_SerialPortReadTimed(&sp, rest, sizeof rest, &n, 1000), 0);
    EXPECT_EQ(std::string(rest, n), "456789");
}

TEST_F(SerialPortTest, ReadWithoutInterCharacterWaitReturnsAfterTheFirstRead) {
    OpenRaw();
    pty.send("abc");
    std::thread device([this] {
        U_Sleep(150);
        pty.send("def");
    });
    char buf[16];
    size_t n = 0;
    // The last argument turns off the wait for further characters. The second batch comes after
    // 150 ms, well inside the 500 ms limit, so a read that kept collecting would return abcdef.
    // EXPECT is used because the thread has not been joined yet.
    EXPECT_EQ(U_SerialPortReadTimedEx(&sp, buf, sizeof buf, &n, 500, 0), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
    device.join();
    // The join guarantees that the second batch has been sent. An inter-character wait far above
    // the overall limit must still end in success with the bytes received, not in a timeout.
    EXPECT_EQ(U_SerialPortReadTimedEx(&sp, buf, sizeof buf, &n, 500, 65535), 0);
    EXPECT_EQ(std::string(buf, n), "def");
}

TEST_F(SerialPortTest, StringReadKeepsZeroBytesAndTerminates) {
    OpenRaw();
    // The explicit length is needed because construction from a plain literal would stop at the
    // first zero byte and hold just the letter a.
    const std::string reply("a\0b\0c", 5);
    pty.send(reply);
    char buf[16];
    // Filled with a visible character so that the terminator found at buf[5] must have been
    // written by the call.
    memset(buf, 'x', sizeof buf);
    size_t n = 0;
    ASSERT_EQ(U_SerialPortReadTimedStr(&sp, buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(std::string(buf, n), reply);
    EXPECT_EQ(buf[n], '\0');

    pty.send("wxyz");
    char small[4];
    // The count pointer may be null when the caller wants only the text.
    ASSERT_EQ(U_SerialPortReadTimedStr(&sp, small, sizeof small, nullptr, 1000), 0);
    EXPECT_STREQ(small, "wxy"); // room for size - 1 bytes and the NUL
    // A size of 1 has room for the terminator but for no data, so it is refused at once as a bad
    // argument instead of waiting for input.
    EXPECT_EQ(U_SerialPortReadTimedStr(&sp, small, 1, &n, 10), EWINVAL);
}

TEST_F(SerialPortTest, WriteReachesTheDevice) {
    OpenRaw();
    // The frame holds zero bytes, hence the explicit length, and a 0x0a, which output processing
    // with ONLCR would send as 0x0d 0x0a. An exact match at the device therefore also proves that
    // the line is raw.
    const std::string frame("\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8);
    size_t n = 0;
    int err = 0;
    EXPECT_TRUE(U_SerialPortWaitWritable(&sp, 100, &err));
    ASSERT_EQ(U_SerialPortWriteTimed(&sp, frame.data(), frame.size(), &n, 1000), 0);
    EXPECT_EQ(n, frame.size());
    EXPECT_EQ(pty.receive(1000), frame);
}

TEST_F(SerialPortTest, PurgeDiscardsInputNotYetRead) {
    OpenRaw();
    pty.send("stale reply");
    int err = 0;
    // Waits until the bytes are in the input queue. Without this the purge could run on an empty
    // queue and the stale bytes would turn up afterwards.
    ASSERT_TRUE(U_SerialPortWaitReadable(&sp, 1000, &err));
    EXPECT_EQ(U_SerialPortPurgeBuffer(&sp), 0);
    EXPECT_FALSE(U_SerialPortWaitReadable(&sp, 50, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    pty.send("fresh");
    char buf[16];
    size_t n = 0;
    ASSERT_EQ(U_SerialPortReadTimed(&sp, buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(std::string(buf, n), "fresh");
}

TEST_F(SerialPortTest, CtsQueryOnALineWithoutModemStatusReportsTheFailure) {
    OpenRaw();
    int err = 0;
    // 0 is also the answer for an inactive CTS line, so a caller must look at err to tell the two
    // apart.
    EXPECT_EQ(U_SerialPortGetCts(&sp, &err), 0);
    EXPECT_NE(err, 0); // a pty has no modem-status lines
}

TEST_F(SerialPortTest, FailedCloseStillReleasesTheDescriptor) {
    OpenRaw();
    close(U_SerialPortGetIOHandle(&sp)); // behind the record's back
    // The system's close fails with EBADF and that error is returned, yet the record must forget
    // the descriptor. If it kept the number, a later call could act on an unrelated file that had
    // been given it.
    EXPECT_EQ(U_SerialPortClose(&sp), EBADF);
    EXPECT_FALSE(U_SerialPortIsOpened(&sp));
    OpenRaw(); // and the record opens again

    // Saved beforehand because the record no longer gives the number after the clean. Asking the
    // system about it then shows that the descriptor was really closed and not merely forgotten.
    int fd = U_SerialPortGetIOHandle(&sp);
    EXPECT_EQ(U_SerialPortClean(&sp), 0); // clean closes an open port
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(U_SerialPortInit(&sp, pty.slavePath().c_str(), kLogModule), 0); // for TearDown
}

} // namespace

} // namespace serial_port_test
