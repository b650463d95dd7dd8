// The PPP helper: brings the cellular data link up and down by running the board's pppd with
// chat. For a connection it writes the dial script from a template ("/tmp/dialer.chat"), the
// pppd options ("/tmp/options.ppp") and the PAP/CHAP secrets ("/etc/ppp/pap-secrets",
// "/etc/ppp/chap-secrets"), starts pppd on a thread of its own ("_RunPppdThreadFunction") and
// reports success once the PPP interface is up; when the link later drops it calls back its owner.
// It knows nothing of modems: the dial-script template, the values put into it and the extra
// options come with each request.
//
// Safety: the request's PIN, APN, user and password pass the modem settings' own check before
// any file is written; the dial script and both secrets hold the PIN or password and are created
// anew (a planted link is never followed) readable by their owner only; chat gets no "-v" while
// the script holds a PIN or password. The wait for the interface is bounded (120 s, then pppd is
// stopped and the attempt gives 102002). A disconnect signals only a process that is pppd: the
// one the helper started, the pid file's when its executable is `pppdPath`, or without a pid file
// the processes whose executable is `pppdPath`.
//
// Result codes: 0; 30001 out of memory; 30003 null or refused argument; 30023 not allowed in the
// current state; 102001 not initialised (or empty tty or interface); 102002 pppd ended before
// the interface came up; 30027 a lock not taken in time; the base library's file and process codes.
//
// Threads: one process-wide state. A connect holds the connect lock during all its attempts (a
// disconnect meanwhile fails after 100 ms); the pppd thread writes only the state, the exit code
// and the connect event, and calls the link-lost callback with no lock held.
#pragma once

#include <cstdint>

constexpr int PPPDH_STATE_UNINITIALISED = 0;
constexpr int PPPDH_STATE_IDLE = 1;
constexpr int PPPDH_STATE_CONNECTING = 2;
constexpr int PPPDH_STATE_INTERFACE_UP = 3;
constexpr int PPPDH_STATE_CONNECTED = 4;
constexpr int PPPDH_STATE_DISCONNECTING = 5;
constexpr int PPPDH_STATE_CONNECTION_BROKEN = 6;

constexpr int PPPDH_ERR_NOT_INITIALISED = 102001;
constexpr int PPPDH_ERR_PPPD_ENDED = 102002;

constexpr uint8_t PPPDH_MAX_DELAY_BEFORE_RETRY_S = 60;
// How long an attempt waits for pppd to bring the interface up.
constexpr uint32_t PPPDH_DEFAULT_INTERFACE_WAIT_MS = 120000;

struct PppdH_ModuleConf {
    uint8_t attempts = 3;           // 0 counts as 1
    uint8_t delayBeforeRetryS = 15; // at most PPPDH_MAX_DELAY_BEFORE_RETRY_S
    char tty[32] = "/dev/ttyS1";
    bool rtsCts = false;
    char interfaceName[16] = "ppp0";
    bool debug = false;
    bool chatSyslog = false;
    bool chatStderr = false;
    char pppdPath[64] = "/bin/pppd";
    char chatPath[64] = "/bin/chat";
    void (*linkLostCallback)(void* context) = nullptr;
    void* linkLostContext = nullptr;
};

// Texts may be null.
struct PppdH_ConnectRequest {
    const char* chatTemplate = nullptr;
    const char* pin = nullptr;      // "$CPIN"
    const char* apn = nullptr;      // "$APN"
    const char* phone = nullptr;    // "$PHONE"
    const char* user = nullptr;     // "$USER", the pppd user and the secrets' client
    const char* password = nullptr; // "$PASSWORD" and the secret
    uint8_t authType = 0;           // "$AUTH" in decimal
    bool usePeerDns = false;
    const char* extraOptions = nullptr; // one more options line
};

// 30023 unless uninitialised; sets the defaults (rtsCts and the callback keep their values).
[[nodiscard]] int PppdH_Init(int logModule);
// 102001 when uninitialised. Does not stop pppd.
[[nodiscard]] int PppdH_UnInit();
[[nodiscard]] int PppdH_GetModuleConf(PppdH_ModuleConf* out);
[[nodiscard]] int PppdH_SetModuleConf(const PppdH_ModuleConf* in);
// `exitCode` (may be null) gets pppd's exit status when the last attempt failed after pppd ran,
// else -1.
[[nodiscard]] int PppdH_Connect(const PppdH_ConnectRequest* request, int* exitCode);
[[nodiscard]] int PppdH_Disconnect();
// The current state (PPPDH_STATE_...).
int PppdH_GetState();
// The bound of the wait for the interface (PPPDH_DEFAULT_INTERFACE_WAIT_MS at start).
void PppdH_SetInterfaceWaitMs(uint32_t ms);
