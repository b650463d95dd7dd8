// Status codes of the base library, the assertion facility and signal installation.
//
// A status is a signed 32-bit integer: 0 success, EWDEF (-1) "nothing known yet", errno values
// passed on unchanged, the library's own codes from 30001, and bands into which the codes of
// outside libraries and the exit statuses of outside programs are moved.
#pragma once

#include <cstdint>

constexpr int EWDEF = -1;

constexpr int EWNOMEM = 30001;
constexpr int EWNOTIMPL = 30002;
constexpr int EWINVAL = 30003;
constexpr int EWOVERFLOW = 30004;
constexpr int EWRANGE = 30005;
constexpr int EWSTATE = 30020;
constexpr int EWNOTAUTHORIZED = 30021;
constexpr int EWNOTINIT = 30022;
constexpr int EWALREADY = 30023;
constexpr int EWINPROGRESS = 30024;
constexpr int EWCANCELED = 30025;
constexpr int EWNOTRECOVERABLE = 30026;
constexpr int EWTIMEDOUT = 30027;
constexpr int EWTRYAGAIN = 30040;
constexpr int EWBUSY = 30041;
constexpr int EWMALFORMED = 30050;
constexpr int EWCHECKSUM = 30052;
constexpr int EWDECODE = 30053;
constexpr int EWBUF2SHORT = 30070;
constexpr int EWNOROOM = 30071;
constexpr int EWFULL = 30072;
constexpr int EWEMPTY = 30073;
constexpr int EWINDEX = 30074;
constexpr int EWNODATA = 30075;
constexpr int EWDATAEXISTS = 30076;
constexpr int EWIO = 30100;
constexpr int EWEOF = 30101;
constexpr int EWREAD = 30102;
constexpr int EWWRITE = 30103;
constexpr int EWPOLLERR = 30104;
constexpr int EWPOLLHUP = 30105;
constexpr int EWPOLLNVAL = 30106;
constexpr int EWFS = 30120;
constexpr int EWNOFILE = 30121;
constexpr int EWEXISTS = 30122;
constexpr int EWISDIR = 30124;
constexpr int EWNOTREG = 30127;
constexpr int EWTHREADRUNNING = 30170;
constexpr int EWNOTJOINED = 30171;

// Bands for outside codes: the band base plus the outside value.
constexpr int U_ERR_BAND_EXIT_STATUS = 31000; // process exit status 1..254
constexpr int U_ERR_BAND_CURL = 63000;        // libcurl code (<100) or FTP/HTTP reply status
constexpr int U_ERR_BAND_DIGEST = 68000;      // digest program exit status
constexpr int U_ERR_BAND_IP = 70000;          // "/sbin/ip" exit status
constexpr int U_ERR_BAND_PING6 = 71000;       // IPv6 ping exit status
constexpr int U_ERR_BAND_SYSCTL = 72000;      // sysctl exit status
constexpr int U_ERR_BAND_IPTABLES = 75000;    // packet-filter program exit status
constexpr int U_ERR_BAND_PING = 77000;        // ping exit status
constexpr int U_ERR_BAND_HWCLOCK = 81000;     // "/sbin/hwclock" exit status
constexpr int U_ERR_BAND_RESOLVER = 85000;    // 85000 - (negative getaddrinfo error)
constexpr int U_ERR_BAND_UTF8 = 89000;        // UTF-8 conversion script exit status

// Maps a status to a process exit status: 0 stays 0, 31001..31254 give back 1..254, all else 1.
int U_ErrorToExitStatus(int status);

// ---- assertions -----------------------------------------------------------------------------
// An assertion reports a broken precondition and goes on: it never stops the process, never
// throws and never changes the status of the operation.

using U_AssertFunc = void (*)(const char* format, ...);

// Process-wide sink of assertion messages; initially U_SyslogErr. Set once, before threads start.
extern U_AssertFunc g_assertImpl;

// Called after every failed assertion; an empty place for a debugger breakpoint.
void U_debugbreak();

#define U_ASSERT(expr)                                                                                                 \
    do {                                                                                                               \
        if (!(expr)) {                                                                                                 \
            g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", #expr, __func__, __FILE__, __LINE__);            \
            U_debugbreak();                                                                                            \
        }                                                                                                              \
    } while (0)

// Message form, for a failure the code detects itself: U_ASSERT_MSG("Open failed %d", err).
#define U_ASSERT_MSG(fmt, ...)                                                                                         \
    do {                                                                                                               \
        g_assertImpl("***** [ASSERT] " fmt " in %s (%s, %d)\n" __VA_OPT__(, ) __VA_ARGS__, __func__, __FILE__,         \
                     __LINE__);                                                                                        \
        U_debugbreak();                                                                                                \
    } while (0)

// The unconditional assertion of a branch that must not be reached.
#define U_ASSERT_FALSE()                                                                                               \
    do {                                                                                                               \
        g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", "FALSE", __func__, __FILE__, __LINE__);              \
        U_debugbreak();                                                                                                \
    } while (0)

// ---- signals --------------------------------------------------------------------------------

using U_SignalHandler = void (*)(int signal);

// Installs a handler for one signal: 0, 30003 for a null handler, errno when signal() fails.
int U_SetSignalHandler(int signal, U_SignalHandler handler);

// Installs the handler for SIGTERM, then for SIGINT; the first failure is returned and SIGINT is
// left untouched when SIGTERM failed.
int U_SetTerminateSignalHandler(U_SignalHandler handler);

// ---- names ------------------------------------------------------------------------------------

// The name of one of the library's own codes ("EWTIMEDOUT" for 30027, "EWDEF" for -1); null for
// any other status (0, errno values, band codes), which has no name of its own here.
const char* U_StatusName(int status);
