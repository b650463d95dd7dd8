#include "network/modem/PppdHelper.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/Network.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemSettingsCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <resolv.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr const char* kDialerScript = "/tmp/dialer.chat";
constexpr const char* kOptionsFile = "/tmp/options.ppp";
constexpr const char* kPapSecrets = "/etc/ppp/pap-secrets";
constexpr const char* kChapSecrets = "/etc/ppp/chap-secrets";
constexpr unsigned kLockTimeoutMs = 100;
constexpr uint32_t kPppdWaitStepMs = 2000;
constexpr uint32_t kDisconnectJoinMs = 15000;

// The connect event: set by the pppd thread, waited for by the connect.
class ConnectEvent {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = false;
    }
    void Signal() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// The pppd thread and whether it has ended, so a disconnect can wait for it within a limit.
class PppdThread {
public:
    // A thread left running at exit (an uninitialised helper does not stop pppd) is let go.
    ~PppdThread() {
        if (m_thread.joinable())
            m_thread.detach();
    }
    // The previous thread, if any, is joined first: it has signalled and is ending.
    template <typename F> void Start(F body) {
        if (m_thread.joinable())
            m_thread.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = false;
        }
        m_thread = std::thread([this, body] {
            pthread_setname_np(pthread_self(), "_RunPppdThread");
            body();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
            m_cv.notify_all();
        });
    }
    bool InUse() const { return m_thread.joinable(); }
    bool JoinFor(uint32_t ms) {
        if (!m_thread.joinable())
            return true;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; }))
                return false;
        }
        m_thread.join();
        return true;
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ended = true;
};

struct InternalConfig {
    std::atomic<int> state{PPPDH_STATE_UNINITIALISED};
    int logModule = 0;
    PppdH_ModuleConf moduleConfig;
    std::timed_mutex connectLock;
    std::timed_mutex stateLock;
    ConnectEvent connectEvent;
    PppdThread pppdThread;
    std::atomic<int> pppdExitCode{-1};
    std::atomic<int> childPid{0}; // the pppd this helper started, while it runs
    std::atomic<uint32_t> interfaceWaitMs{PPPDH_DEFAULT_INTERFACE_WAIT_MS};
    std::mutex confMutex; // moduleConfig against the pppd thread's reads
};

InternalConfig g_internalConfig;

PppdH_ModuleConf Conf() {
    std::lock_guard<std::mutex> lock(g_internalConfig.confMutex);
    return g_internalConfig.moduleConfig;
}

// Writes `content` to a file created anew for this write: an entry already there (a planted link
// included) is removed first, and O_EXCL|O_NOFOLLOW refuses anything that reappears.
int WriteFresh(const char* boardPath, const std::string& content, mode_t mode) {
    const std::string path = U_BoardPath(boardPath);
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = errno ? errno : EWIO;
            close(fd);
            return err;
        }
        done += static_cast<size_t>(n);
    }
    if (fchmod(fd, mode) != 0 || close(fd) != 0)
        return errno;
    return 0;
}

int RemoveFile(const char* boardPath) {
    const std::string path = U_BoardPath(boardPath);
    return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

void ReplaceAll(std::string& text, const std::string& key, const std::string& value) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
        text.replace(pos, key.size(), value);
}

// One word of pppd's options and secrets files: as it is when it is made of letters, digits and
// "-_.@+" only; otherwise between double quotes, a quote or backslash behind a backslash, so that a
// blank or "#" stays inside the word. The settings check has refused control characters, which
// no quoting of those files carries.
std::string PppdWord(const char* text) {
    const bool plain = *text != '\0' && std::all_of(text, text + strlen(text), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || strchr("-_.@+", c) != nullptr;
    });
    if (plain)
        return text;
    std::string word = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            word += '\\';
        word += *c;
    }
    return word + "\"";
}

// Whether chat would read the value as something else than its characters: a control character,
// a backslash (chat's escapes) or "^" ("^M" is carriage return to chat). The settings check has
// refused them; no escape of chat carries them as they are.
bool ChatChangesWord(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7f || *c == '\\' || *c == '^')
            return true;
    }
    return false;
}

// A value of the dial script stays one chat word wherever the template puts it: a blank is
// chat's "\s".
std::string ChatWord(const char* text) {
    std::string word;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ' ')
            word += "\\s";
        else
            word += *c;
    }
    return word;
}

int MakeDialerChatScript(const PppdH_ConnectRequest& request) {
    std::ifstream in(U_BoardPath(request.chatTemplate), std::ios::binary);
    if (!in)
        return EWNOFILE;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string script = buffer.str();
    const std::string authType = std::to_string(request.authType);
    const std::pair<const char*, const char*> values[] = {{"$CPIN", request.pin},          {"$APN", request.apn},
                                                          {"$PHONE", request.phone},       {"$USER", request.user},
                                                          {"$PASSWORD", request.password}, {"$AUTH", authType.c_str()}};
    for (const auto& [key, value] : values) {
        if (!value)
            break;
        if (ChatChangesWord(value))
            return EWINVAL;
        ReplaceAll(script, key, ChatWord(value));
    }
    return WriteFresh(kDialerScript, script, 0600);
}

bool HasText(const char* text) {
    return text && *text;
}

std::string OptionsText(const PppdH_ConnectRequest& request, const PppdH_ModuleConf& conf) {
    // A script holding the PIN or the password is never echoed by chat into a log.
    const bool secretInScript = HasText(request.pin) || HasText(request.password);
    const bool verbose = (conf.chatSyslog || conf.chatStderr) && !secretInScript;
    std::string text = "nodetach\nlocal\nlock\nnoauth\nnoipdefault\n";
    text += std::string(conf.tty) + "\n";
    text += conf.rtsCts ? "crtscts\n" : "nocrtscts\n";
    if (request.usePeerDns)
        text += "usepeerdns\n";
    if (conf.debug)
        text += "debug\n";
    text += "connect-delay 10\n";
    char line[512];
    snprintf(line, sizeof line, "connect '%s %s %s %s -f %s'\n", conf.chatPath, verbose ? "-v" : "",
             conf.chatStderr && verbose ? "-s" : "", conf.chatSyslog ? "" : "-S", U_BoardPath(kDialerScript).c_str());
    text += line;
    if (HasText(request.user))
        text += "user " + PppdWord(request.user) + "\n";
    if (HasText(request.extraOptions))
        text += std::string(request.extraOptions) + "\n";
    return text;
}

int WriteSecrets(const PppdH_ConnectRequest& request) {
    if (!HasText(request.password)) {
        int err = RemoveFile(kPapSecrets);
        return err ? err : RemoveFile(kChapSecrets);
    }
    const std::string line =
        (HasText(request.user) ? PppdWord(request.user) : "*") + "\t*\t" + PppdWord(request.password) + "\n";
    int err = WriteFresh(kPapSecrets, line, 0600);
    return err ? err : WriteFresh(kChapSecrets, line, 0600);
}

// The host path of `pppdPath` resolved, to tell a pppd process by its executable.
std::string PppdExecutable(const PppdH_ModuleConf& conf) {
    char real[PATH_MAX];
    const std::string host = U_BoardPath(conf.pppdPath);
    return realpath(host.c_str(), real) ? std::string(real) : host;
}

bool IsPppd(int pid, const std::string& executable) {
    if (pid > 0 && pid == g_internalConfig.childPid.load())
        return true;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return executable == target;
}

// SIGTERM to every process whose executable is pppd's; the count.
unsigned TerminateAllPppd(const std::string& executable) {
    unsigned count = 0;
    DIR* dir = opendir("/proc");
    if (!dir)
        return 0;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid())
            continue;
        if (IsPppd(static_cast<int>(pid), executable) && kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            ++count;
    }
    closedir(dir);
    return count;
}

bool InterfaceUp(const char* name) {
    U_NetworkInterfaceInfos infos{};
    return U_NetworkInterfaceGetInfos(name, &infos) == 0 && infos.upAndRunning;
}

// Stops a pppd that outlived the wait for its interface.
void StopPppd(U_Process& process) {
    (void)U_ProcessTerminate(&process, false);
    int status = -1, err = 0;
    if (!U_ProcessWaitEx(&process, 5000, &status, &err)) {
        (void)U_ProcessTerminate(&process, true);
        (void)U_ProcessWaitEx(&process, 5000, &status, &err);
    }
    g_internalConfig.pppdExitCode = status;
}

void AfterLinkDown(const PppdH_ModuleConf& conf) {
    InternalConfig& g = g_internalConfig;
    if (g.stateLock.try_lock()) {
        const bool disconnecting = g.state == PPPDH_STATE_DISCONNECTING;
        if (!disconnecting)
            g.state = PPPDH_STATE_CONNECTION_BROKEN;
        g.stateLock.unlock();
        if (!disconnecting && conf.linkLostCallback)
            conf.linkLostCallback(conf.linkLostContext);
    }
    res_init();
}

void RunPppdThreadFunction() {
    InternalConfig& g = g_internalConfig;
    const PppdH_ModuleConf conf = Conf();
    const uint32_t start = U_GetTickCount();
    g.pppdExitCode = -1;
    const std::string options = U_BoardPath(kOptionsFile);
    const char* argv[] = {conf.pppdPath, "file", options.c_str()};
    U_Process process{};
    if (U_ProcessInitEx(&process, 3, argv, nullptr, 0) != 0) {
        g.connectEvent.Signal();
        return;
    }
    if (U_ProcessStart(&process) != 0) {
        U_ASSERT_MSG("%s", "U_ProcessStart failed !");
        (void)U_ProcessClean(&process);
        g.connectEvent.Signal();
        return;
    }
    g.childPid = U_ProcessGetPid(&process);
    int status = -1, err = 0;
    for (;;) {
        if (U_ProcessWaitEx(&process, kPppdWaitStepMs, &status, &err)) {
            err = PPPDH_ERR_PPPD_ENDED;
            break;
        }
        if (err != EWTIMEDOUT)
            break;
        if (InterfaceUp(conf.interfaceName)) {
            U_Log(g.logModule, 7, "Interface %s available in %u ms\n", conf.interfaceName,
                  U_TickElapsed(start, U_GetTickCount()));
            g.state = PPPDH_STATE_INTERFACE_UP;
            res_init();
            g.state = PPPDH_STATE_CONNECTED;
            g.connectEvent.Signal();
            (void)U_ProcessWaitEx(&process, U_INFINITE_TIMEOUT, &status, &err);
            g.pppdExitCode = status;
            g.childPid = 0;
            (void)U_ProcessClean(&process);
            AfterLinkDown(conf);
            return;
        }
        if (U_TickElapsed(start, U_GetTickCount()) >= g.interfaceWaitMs) {
            U_LogWarning(g.logModule, "[%s] interface %s not up in %u ms: pppd stopped\n", "_RunPppdThreadFunction",
                         conf.interfaceName, g.interfaceWaitMs.load());
            StopPppd(process);
            status = g.pppdExitCode;
            err = PPPDH_ERR_PPPD_ENDED;
            break;
        }
    }
    g.childPid = 0;
    g.pppdExitCode = status;
    U_Log(g.logModule, 7, "[%s] U_ProcessWait (%d), pppd exit code = %u\r\n", "_RunPppdThreadFunction", err,
          static_cast<unsigned>(status));
    (void)U_ProcessClean(&process);
    g.connectEvent.Signal();
}

void CleanThread(uint32_t ms) {
    if (g_internalConfig.pppdThread.InUse())
        g_internalConfig.pppdThread.JoinFor(ms);
}

// One attempt: the files, pppd, the wait for the interface.
int Attempt(const PppdH_ConnectRequest& request, int* exitCode) {
    InternalConfig& g = g_internalConfig;
    g.state = PPPDH_STATE_CONNECTING;
    if (!HasText(request.chatTemplate))
        return EWINVAL;
    int err = MakeDialerChatScript(request);
    if (!err)
        err = WriteFresh(kOptionsFile, OptionsText(request, Conf()), 0600);
    if (!err)
        err = WriteSecrets(request);
    if (err)
        return err;
    g.connectEvent.Reset();
    g.pppdThread.Start(RunPppdThreadFunction);
    g.connectEvent.Wait();
    if (g.state == PPPDH_STATE_CONNECTED)
        return 0;
    if (exitCode)
        *exitCode = g.pppdExitCode;
    CleanThread(2000);
    return PPPDH_ERR_PPPD_ENDED;
}

int CheckRequest(const PppdH_ConnectRequest& request) {
    try {
        ModemManagerMod::CheckModemSettings(request.pin ? request.pin : "", request.apn ? request.apn : "",
                                            request.user ? request.user : "", request.password ? request.password : "",
                                            "");
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        U_LogErr(g_internalConfig.logModule, "[%s] %s\n", "PppdH_Connect", e.GetMessage());
        return EWINVAL;
    }
    return 0;
}

} // namespace

int PppdH_Init(int logModule) {
    InternalConfig& g = g_internalConfig;
    if (g.state != PPPDH_STATE_UNINITIALISED)
        return EWALREADY;
    g.logModule = logModule;
    {
        std::lock_guard<std::mutex> lock(g.confMutex);
        PppdH_ModuleConf defaults;
        defaults.rtsCts = g.moduleConfig.rtsCts;
        defaults.linkLostCallback = g.moduleConfig.linkLostCallback;
        defaults.linkLostContext = g.moduleConfig.linkLostContext;
        g.moduleConfig = defaults;
    }
    g.pppdExitCode = -1;
    g.state = PPPDH_STATE_IDLE;
    return 0;
}

int PppdH_UnInit() {
    if (g_internalConfig.state == PPPDH_STATE_UNINITIALISED)
        return PPPDH_ERR_NOT_INITIALISED;
    g_internalConfig.state = PPPDH_STATE_UNINITIALISED;
    return 0;
}

int PppdH_GetModuleConf(PppdH_ModuleConf* out) {
    if (!out)
        return EWINVAL;
    if (g_internalConfig.state == PPPDH_STATE_UNINITIALISED)
        return PPPDH_ERR_NOT_INITIALISED;
    *out = Conf();
    return 0;
}

int PppdH_SetModuleConf(const PppdH_ModuleConf* in) {
    if (!in)
        return EWINVAL;
    if (g_internalConfig.state == PPPDH_STATE_UNINITIALISED)
        return PPPDH_ERR_NOT_INITIALISED;
    std::lock_guard<std::mutex> lock(g_internalConfig.confMutex);
    g_internalConfig.moduleConfig = *in;
    return 0;
}

int PppdH_GetState() {
    return g_internalConfig.state;
}

void PppdH_SetInterfaceWaitMs(uint32_t ms) {
    g_internalConfig.interfaceWaitMs = ms;
}

int PppdH_Connect(const PppdH_ConnectRequest* request, int* exitCode) {
    InternalConfig& g = g_internalConfig;
    if (exitCode)
        *exitCode = -1;
    if (!request)
        return EWINVAL;
    const PppdH_ModuleConf conf = Conf();
    if (g.state == PPPDH_STATE_UNINITIALISED || !conf.tty[0] || !conf.interfaceName[0])
        return PPPDH_ERR_NOT_INITIALISED;
    if (g.state != PPPDH_STATE_IDLE && g.state != PPPDH_STATE_CONNECTION_BROKEN)
        return EWALREADY;
    if (!g.connectLock.try_lock_for(std::chrono::milliseconds(kLockTimeoutMs)))
        return EWTIMEDOUT;
    std::unique_lock<std::timed_mutex> connectLock(g.connectLock, std::adopt_lock);
    if (g.pppdThread.InUse()) {
        if (g.state != PPPDH_STATE_CONNECTION_BROKEN)
            U_ASSERT(g_internalConfig.state == PPPDH_STATE_CONNECTION_BROKEN);
        CleanThread(2000);
    }
    int result = CheckRequest(*request);
    if (result)
        return result;
    const unsigned attempts = conf.attempts == 0 ? 1 : conf.attempts;
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
        result = Attempt(*request, exitCode);
        if (result == 0)
            return 0;
        if (result != PPPDH_ERR_PPPD_ENDED)
            CleanThread(2000);
        if (attempt == attempts)
            break;
        if (conf.delayBeforeRetryS > PPPDH_MAX_DELAY_BEFORE_RETRY_S)
            U_ASSERT_MSG("%s failed",
                         "g_internalConfig.moduleConfig.delayBeforeRetryS <= PPPDH_MAX_DELAY_BEFORE_RETRY_S");
        U_Sleep(1000u * std::min<unsigned>(conf.delayBeforeRetryS, PPPDH_MAX_DELAY_BEFORE_RETRY_S));
    }
    g.state = PPPDH_STATE_IDLE;
    return result;
}

namespace {

// SIGTERM to the pppd of the pid file, or to every pppd without one.
void SignalPppd(const PppdH_ModuleConf& conf) {
    InternalConfig& g = g_internalConfig;
    const std::string executable = PppdExecutable(conf);
    const std::string pidFile = U_BoardPath("/var/run/" + std::string(conf.interfaceName) + ".pid");
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) {
        int own = g.childPid;
        unsigned count = own > 0 ? (kill(own, SIGTERM) == 0 ? 1 : 0) : TerminateAllPppd(executable);
        if (count > 0 && own <= 0)
            U_LogWarning(g.logModule, "[%s] %u processus pppd fantomes tués.\n", "PppdH_Disconnect", count);
        return;
    }
    if (IsPppd(static_cast<int>(pid), executable) && kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
        U_Log(g.logModule, 7, "[%s] kill du process pppd réussi.\n", "PppdH_Disconnect");
        return;
    }
    U_LogErr(g.logModule, "[%s] kill du process pppd echoue.\n", "PppdH_Disconnect");
    (void)RemoveFile(("/var/run/" + std::string(conf.interfaceName) + ".pid").c_str());
    const char* tty = strrchr(conf.tty, '/');
    (void)RemoveFile(("/var/run/LCK.." + std::string(tty ? tty + 1 : conf.tty)).c_str());
}

} // namespace

int PppdH_Disconnect() {
    InternalConfig& g = g_internalConfig;
    if (g.state == PPPDH_STATE_UNINITIALISED)
        return PPPDH_ERR_NOT_INITIALISED;
    if (!g.connectLock.try_lock_for(std::chrono::milliseconds(kLockTimeoutMs)))
        return EWTIMEDOUT;
    std::unique_lock<std::timed_mutex> connectLock(g.connectLock, std::adopt_lock);
    if (!g.stateLock.try_lock_for(std::chrono::milliseconds(kLockTimeoutMs)))
        return EWTIMEDOUT;
    std::unique_lock<std::timed_mutex> stateLock(g.stateLock, std::adopt_lock);
    g.state = PPPDH_STATE_DISCONNECTING;
    SignalPppd(Conf());
    if (!g.pppdThread.InUse()) {
        g.state = PPPDH_STATE_IDLE;
        return 0;
    }
    if (!g.pppdThread.JoinFor(kDisconnectJoinMs)) {
        U_LogErr(g.logModule, "[%s] Impossible de joindre le thread pppd en 15s\n", "PppdH_Disconnect");
        return EWTIMEDOUT;
    }
    g.state = PPPDH_STATE_IDLE;
    return 0;
}
