#include "foundation/base/SerialPort.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

const U_SerialPortConf U_SerialPortConfPrototypeDefault = {
    U_SP_MODE_RS232, 115200, 8, U_PARITY_NONE, false, false,
};

namespace {

const char* const s_modeTexts[] = {"rs232", "rs485_2", "rs485_4"};
const char* const s_parityTexts[] = {"none", "odd", "even"};

struct SpeedEntry {
    uint32_t bps;
    speed_t code;
};

// The platform's standard rates within the valid range.
const SpeedEntry s_speeds[] = {
    {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

bool SpeedCode(uint32_t bps, speed_t* code) {
    for (const SpeedEntry& e : s_speeds) {
        if (e.bps == bps) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

} // namespace

bool U_SerialPortSpeedIsStandard(uint32_t bps) {
    speed_t code;
    return SpeedCode(bps, &code);
}

namespace {

tcflag_t CharSize(uint8_t dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

const char* TextOrUnknown(const char* text) {
    return text != nullptr ? text : "unknown";
}

// Sets the electrical mode with the driver's RS-485 request. Runs before the attributes are
// written, so a refused mode leaves the speed and format of the line as they were.
int ApplyRs485Mode(const U_SerialPort* sp, uint32_t mode) {
    struct serial_rs485 rs485;
    memset(&rs485, 0, sizeof rs485);
    if (mode == U_SP_MODE_RS485_2W)
        rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    else if (mode == U_SP_MODE_RS485_4W)
        rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX;
    if (ioctl(sp->fd, TIOCSRS485, &rs485) == 0)
        return 0;
    int err = errno;
    // A device without RS-485 support (a USB adapter, a pty) simply stays RS-232.
    if (mode == U_SP_MODE_RS232 && err == ENOTTY)
        return 0;
    if (sp->logModule >= 0)
        U_LogErr(static_cast<unsigned>(sp->logModule),
                 "Serial port %s (%d) refused mode %s : %s (%d), line settings left unchanged\n", sp->path, sp->fd,
                 TextOrUnknown(U_ModeToStr(mode)), strerror(err), err);
    return err;
}

int ApplyConf(U_SerialPort* sp, const U_SerialPortConf* conf) {
    U_ASSERT(sp != NULL && U_SerialPortIsOpened(sp));
    U_ASSERT(conf != NULL && U_SerialPortConfIsValid(conf));
    if (sp == nullptr || !U_SerialPortIsOpened(sp))
        return sp == nullptr ? EWINVAL : EWSTATE;
    if (conf == nullptr || !U_SerialPortConfIsValid(conf))
        return EWINVAL;

    if (sp->logModule >= 0)
        U_LogInfo(static_cast<unsigned>(sp->logModule),
                  "Conf of serial port %s (%d) : mode %s, speed %u, data bits %u, parity %s, stop bits %d\n", sp->path,
                  sp->fd, TextOrUnknown(U_ModeToStr(conf->mode)), conf->speed, static_cast<unsigned>(conf->dataBits),
                  TextOrUnknown(U_ParityToStr(conf->parity)), conf->twoStopBits ? 2 : 1);

    struct termios tio;
    if (tcgetattr(sp->fd, &tio) != 0)
        return errno;
    int ret = ApplyRs485Mode(sp, conf->mode);
    if (ret != 0)
        return ret;
    ret = U_SerialPortConfToTermios(conf, &tio);
    if (ret != 0)
        return ret;
    if (tcsetattr(sp->fd, TCSANOW, &tio) != 0)
        return errno;
    return 0;
}

// Linux releases the descriptor even when close reports a failure, so the record lets go of it
// in every case: closing the number again could close a descriptor opened since by someone else.
int CloseDescriptor(U_SerialPort* sp) {
    int ret = close(sp->fd) == 0 ? 0 : errno;
    sp->fd = -1;
    return ret;
}

int CheckOpen(const U_SerialPort* sp) {
    if (sp == nullptr)
        return EWINVAL;
    return U_SerialPortIsOpened(sp) ? 0 : EWSTATE;
}

// A wait of the generic I/O layer on the port's descriptor; a port that is not open fails it.
bool WaitOnPort(const U_SerialPort* sp, uint32_t timeoutMs, int* err, bool (*wait)(int, uint32_t, int*)) {
    int ret = CheckOpen(sp);
    if (ret != 0) {
        if (err != nullptr)
            *err = ret;
        return false;
    }
    return wait(sp->fd, timeoutMs, err);
}

uint32_t IndexOf(const char* const* texts, uint32_t count, const char* text) {
    if (text == nullptr)
        return count;
    for (uint32_t i = 0; i < count; ++i) {
        if (strcmp(texts[i], text) == 0)
            return i;
    }
    return count;
}

} // namespace

int U_SerialPortInit(U_SerialPort* sp, const char* path, int logModule) {
    if (sp == nullptr)
        return EWINVAL;
    // Zeroed first, so that a record whose init failed can still be cleaned.
    memset(sp, 0, sizeof *sp);
    sp->fd = -1;
    sp->conf = U_SerialPortConfPrototypeDefault;
    sp->logModule = logModule;
    if (path == nullptr || *path == '\0')
        return EWINVAL;
    sp->path = strdup(path);
    if (sp->path == nullptr)
        return EWNOMEM;
    return 0;
}

int U_SerialPortClean(U_SerialPort* sp) {
    if (sp == nullptr)
        return EWINVAL;
    int ret = 0;
    if (U_SerialPortIsOpened(sp))
        ret = CloseDescriptor(sp);
    free(sp->path);
    sp->path = nullptr;
    return ret;
}

int U_SerialPortOpen(U_SerialPort* sp, bool apply) {
    if (sp == nullptr)
        return EWINVAL;
    if (U_SerialPortIsOpened(sp))
        return EWALREADY;
    if (sp->path == nullptr)
        return EWINVAL;
    int fd = open(sp->path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    sp->fd = fd;
    if (!apply)
        return 0;
    int ret = ApplyConf(sp, &sp->conf);
    if (ret != 0) {
        int tmp = CloseDescriptor(sp);
        U_ASSERT(tmp == 0);
    }
    return ret;
}

int U_SerialPortClose(U_SerialPort* sp) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return CloseDescriptor(sp);
}

bool U_SerialPortIsOpened(const U_SerialPort* sp) {
    return sp != nullptr && sp->fd != -1;
}

int U_SerialPortSetConf(U_SerialPort* sp, const U_SerialPortConf* conf) {
    if (sp == nullptr || !U_SerialPortConfIsValid(conf))
        return EWINVAL;
    if (U_SerialPortIsOpened(sp)) {
        int ret = ApplyConf(sp, conf);
        if (ret != 0)
            return ret;
    }
    sp->conf = *conf;
    return 0;
}

bool U_SerialPortConfIsValid(const U_SerialPortConf* conf) {
    return conf != nullptr && conf->speed >= U_SP_SPEED_MIN && conf->speed <= U_SP_SPEED_MAX &&
           conf->dataBits >= SP_DATA_BITS_MIN && conf->dataBits <= SP_DATA_BITS_MAX && conf->parity < U_PARITY_EOL &&
           conf->mode <= U_SP_MODE_RS485_4W;
}

int U_SerialPortConfToTermios(const U_SerialPortConf* conf, struct termios* tio) {
    if (tio == nullptr || !U_SerialPortConfIsValid(conf))
        return EWINVAL;
    speed_t speed;
    if (!SpeedCode(conf->speed, &speed))
        return EINVAL;

    // Raw mode: no canonical input, echo, signal characters, translations or software flow control.
    tio->c_iflag = 0;
    tio->c_oflag = 0;
    tio->c_lflag = 0;
    // The control flags come from the configuration alone; nothing of the previous ones is kept.
    tcflag_t cflag = CREAD | CLOCAL | CharSize(conf->dataBits);
    if (conf->parity == U_PARITY_EVEN)
        cflag |= PARENB;
    else if (conf->parity == U_PARITY_ODD)
        cflag |= PARENB | PARODD;
    if (conf->twoStopBits)
        cflag |= CSTOPB;
    if (conf->hwFlowControl)
        cflag |= CRTSCTS;
    tio->c_cflag = cflag;
    // A read never blocks: the timed reads do the waiting.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    if (cfsetspeed(tio, speed) != 0)
        return errno;
    return 0;
}

bool U_SerialPortWaitReadable(U_SerialPort* sp, uint32_t timeoutMs, int* err) {
    return WaitOnPort(sp, timeoutMs, err, U_IOWaitReadable);
}

bool U_SerialPortWaitWritable(U_SerialPort* sp, uint32_t timeoutMs, int* err) {
    return WaitOnPort(sp, timeoutMs, err, U_IOWaitWritable);
}

int U_SerialPortWriteTimed(U_SerialPort* sp, const void* buf, size_t size, size_t* nwritten, uint32_t timeoutMs) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return U_IOWriteTimed(sp->fd, buf, size, nwritten, timeoutMs);
}

int U_SerialPortReadTimed(U_SerialPort* sp, void* buf, size_t size, size_t* nread, uint32_t timeoutMs) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return U_IOReadTimed(sp->fd, buf, size, nread, timeoutMs);
}

int U_SerialPortReadTimedEx(U_SerialPort* sp, void* buf, size_t size, size_t* nread, uint32_t timeout1,
                            uint16_t timeout2) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return U_IOReadTimedEx(sp->fd, buf, size, nread, timeout1, timeout2);
}

int U_SerialPortReadTimedStr(U_SerialPort* sp, char* buf, size_t size, size_t* nread, uint32_t timeoutMs) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return U_IOReadTimedStr(sp->fd, buf, size, nread, timeoutMs);
}

int U_SerialPortPurgeBuffer(U_SerialPort* sp) {
    int ret = CheckOpen(sp);
    if (ret != 0)
        return ret;
    return U_IOFlushPendingInput(sp->fd);
}

int U_SerialPortGetCts(U_SerialPort* sp, int* err) {
    int ret = CheckOpen(sp);
    int bits = 0;
    if (ret == 0 && ioctl(sp->fd, TIOCMGET, &bits) != 0)
        ret = errno;
    if (err != nullptr)
        *err = ret;
    return ret == 0 && (bits & TIOCM_CTS) != 0 ? 1 : 0;
}

const char* U_SerialPortGetPath(const U_SerialPort* sp) {
    return sp != nullptr ? sp->path : nullptr;
}

int U_SerialPortGetIOHandle(const U_SerialPort* sp) {
    return sp != nullptr ? sp->fd : -1;
}

const char* U_ModeToStr(uint32_t mode) {
    return mode < 3 ? s_modeTexts[mode] : nullptr;
}

uint32_t U_ModeFromStr(const char* text) {
    return IndexOf(s_modeTexts, 3, text);
}

const char* U_ParityToStr(uint32_t parity) {
    return parity < U_PARITY_EOL ? s_parityTexts[parity] : nullptr;
}

uint32_t U_ParityFromStr(const char* text) {
    return IndexOf(s_parityTexts, 3, text);
}
