#include "app/FwBase.h"

#include "app/Inbox.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Heap.h"
#include "foundation/base/Process.h"
#include "foundation/base/ThreadCpu.h"
#include "foundation/base/Time.h"
#include "gateway/Led.h"
#include "gateway/Logger.h"
#include "gateway/StopFlag.h"
#include "gateway/SysInfo.h"
#include "gateway/System.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/StatusManager.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace UtilsZXB {

namespace {

// The frame writes its lines under the application's module whatever it is handed.
constexpr int kFrameLogModule = trivial_logger::tri_logger_t::LOG_MODULE_APP;
// How often the watch loop hands the heap's free pages back (U_ReleaseFreeHeapPages), for what the
// rest of the process frees; an exchange with a server gives its own back as it ends. Otherwise
// the loop sleeps until an inbox event, a stop signal or a stop request (AskAppStop) wakes it.
constexpr uint32_t kHeapReleasePeriodMs = 10 * 1000;
// Only without the stop event (the kernel gave none): how often the loop looks at the stop flag,
// which bounds the delay of a stop asked by another thread.
constexpr uint32_t kStopFlagLookMs = 1000;

// The process-wide texts. Written by the frame thread before the start step; the lock only keeps
// a reader of an earlier run (tests run the frame several times in one process) from a torn read.
std::mutex s_infosMutex;
std::string s_defaultUid;
std::string s_firmwareVersion;
std::string s_kernelVersion;

// The stop signal noted by the handler for the frame thread: both lock-free, so that the handler
// stays safe in signal context.
std::atomic<int> s_stopSignal{0};
std::atomic<pid_t> s_stopSender{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

std::atomic<StopAlarmAction> s_stopAlarmAction{nullptr};
static_assert(std::atomic<StopAlarmAction>::is_always_lock_free);

std::mutex s_hooksMutex;
FwBaseHooks s_hooks;

void AlarmHandler(int) {
    StopAlarmAction action = s_stopAlarmAction.load();
    if (action != nullptr)
        action();
    // The alarm's own default action then ends the process, as if no handler had been there.
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

int DefaultInotifyInit() {
    return inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

void DefaultRunConsole() {
    TRI_LOG(kFrameLogModule, LOG_LEVEL_WARNING, "Script console not available");
}

FwBaseHooks CurrentHooks() {
    std::lock_guard lock(s_hooksMutex);
    FwBaseHooks hooks = s_hooks;
    if (!hooks.emptyInbox)
        hooks.emptyInbox = EmptyInbox;
    if (!hooks.processInboxFile)
        hooks.processInboxFile = ProcessInboxFile;
    if (!hooks.runConsole)
        hooks.runConsole = DefaultRunConsole;
    if (!hooks.inotifyInit)
        hooks.inotifyInit = DefaultInotifyInit;
    return hooks;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void WritePidFile() {
    int fd = open(U_BoardPath(kAppPidFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Cannot open app pid file");
        return;
    }
    std::string pid = std::to_string(getpid());
    const char* data = pid.data();
    size_t left = pid.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Cannot open app pid file");
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    close(fd);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_sigaction = SignalAction;
    // No SA_RESTART: the inbox wait must return when a stop signal arrives.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT}) {
        if (sigaction(signal, &action, nullptr) != 0)
            TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Cannot install signal handler");
    }
}

// The signals the frame's wait takes: the thread's own mask without the stop signals.
sigset_t StopSignalsIn() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGINT);
    return mask;
}

void LetStopSignalsIn() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void BlockSigPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The stop line of a noted signal, written by the frame thread.
void LogStopSignal() {
    int signal = s_stopSignal.exchange(0);
    if (signal == 0)
        return;
    pid_t sender = s_stopSender.load();
    char name[256] = "";
    if (sender <= 0 || U_ProcessGetNameByPid(sender, name, sizeof name) != 0)
        name[0] = '\0';
    TRI_LOG(kFrameLogModule, LOG_LEVEL_CRIT,
            "=== Signal " << signal << " received from process " << name << " (pid = " << sender << ") ===");
}

// Counts this start; the first start of a configuration changes the root password unless the
// board is marked to keep it.
void CountStart() {
    unsigned long long starts = 0;
    try {
        auto status = platform::StatusManager::getConcreteInstance();
        starts = status->getStartupNb();
        status->setStartupNb(starts + 1);
    } catch (const std::exception& e) {
        // Without a readable counter this start is not taken for a first one.
        TRI_LOG(kFrameLogModule, LOG_LEVEL_ERROR, "Cannot count the start: " << e.what());
        return;
    }
    if (starts == 0 && access(U_BoardPath(kNoPasswdForDevMarker).c_str(), F_OK) != 0)
        UpdateRootPasswd("eth0");
}

// Reads every pending event; the intake looks at the folder itself.
void DrainEvents(int fd) {
    alignas(struct inotify_event) char buffer[sizeof(struct inotify_event) + NAME_MAX + 1];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Read event failed.");
        return;
    }
}

// The watch loop; returns when the process must stop.
void WatchInbox(int inotifyFd, const std::string& fwName, FwBaseContext& context, const FwBaseHooks& hooks) {
    const sigset_t waitMask = StopSignalsIn();
    const int stopFd = AppStopEventFd();
    uint32_t lastRelease = U_GetTickCount();
    for (;;) {
        uint32_t sinceRelease = U_TickElapsed(lastRelease, U_GetTickCount());
        if (sinceRelease >= kHeapReleasePeriodMs) {
            U_ReleaseFreeHeapPages();
            lastRelease = U_GetTickCount();
            sinceRelease = 0;
        }
        uint32_t waitMs = kHeapReleasePeriodMs - sinceRelease;
        if (stopFd < 0 && waitMs > kStopFlagLookMs)
            waitMs = kStopFlagLookMs;
        const struct timespec waitTime = {static_cast<time_t>(waitMs / 1000),
                                          static_cast<long>(waitMs % 1000) * 1000000L};
        // A negative descriptor is ignored: without inotify the wait only ends on a stop or the
        // time-out.
        struct pollfd wait[2] = {};
        wait[0].fd = inotifyFd;
        wait[0].events = POLLIN;
        wait[1].fd = stopFd;
        wait[1].events = POLLIN;
        // The stop signals held back elsewhere come in here, and end the wait at once.
        int ready = ppoll(wait, 2, &waitTime, &waitMask);
        int waitError = errno;
        // Emptied before the flag is looked at: a request whose wake-up is read away here is seen
        // below, and one that comes later wakes the next wait.
        if (ready > 0 && wait[1].revents != 0)
            DrainAppStopEvent();
        if (g_ZODereAppStopAsked.load() != 0) {
            LogStopSignal();
            CheckAppStop(true, fwName);
            return;
        }
        if (ready == 0 || (ready < 0 && waitError == EINTR) || wait[0].revents == 0)
            continue;
        // The events are read before the intake looks at the folder: a package closed while the
        // intake runs leaves its event pending and wakes the next pass, instead of being read
        // away unserved.
        DrainEvents(inotifyFd);
        if (!hooks.processInboxFile(kInboxDir, fwName, context)) {
            AskAppStop();
            return;
        }
    }
}

class FirmwareInfoFromFrame : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        FwBaseInfos infos = UtilsZXB::FwBase_GetInfos();
        Modbus::FirmwareInfos out;
        out.uniqueId = std::move(infos.uid);
        out.firmwareVersion = std::move(infos.firmwareVersion);
        out.kernelVersion = std::move(infos.kernelVersion);
        out.productId = std::move(infos.hardwareName);
        out.lastUpdateTime = infos.lastUpdateTime;
        return out;
    }
};

} // namespace

void SignalAction(int signal, siginfo_t* info, void*) {
    s_stopSignal.store(signal);
    s_stopSender.store(info != nullptr ? info->si_pid : 0);
    AskAppStop();
}

bool CheckAppStop(bool stopAsked, const std::string& name) {
    if (!stopAsked)
        return false;
    TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, name << " stop asked");
    TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, name << " termination in progress...");
    if (s_stopAlarmAction.load() != nullptr) {
        struct sigaction action {};
        action.sa_handler = AlarmHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
    }
    if (alarm(kStopAlarmSeconds) != 0)
        TRI_LOG(kFrameLogModule, LOG_LEVEL_ERROR, "Cannot set alarm");
    return true;
}

void FwBase_HoldStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void FwBase_SetStopAlarmAction(StopAlarmAction action) {
    s_stopAlarmAction.store(action);
}

void FwBase_SetHooks(FwBaseHooks hooks) {
    std::lock_guard lock(s_hooksMutex);
    s_hooks = std::move(hooks);
}

FwBaseHooks FwBase_GetHooks() {
    std::lock_guard lock(s_hooksMutex);
    return s_hooks;
}

FwBaseInfos FwBase_GetInfos() {
    FwBaseInfos fwBaseInfos;
    try {
        {
            std::lock_guard lock(s_infosMutex);
            fwBaseInfos.uid = s_defaultUid;
            fwBaseInfos.firmwareVersion = s_firmwareVersion;
            fwBaseInfos.kernelVersion = s_kernelVersion;
        }
        fwBaseInfos.hardwareName = kHardwareName;
        struct stat st {};
        if (stat(U_BoardPath(kLastUpdateTimestampFile).c_str(), &st) == 0)
            fwBaseInfos.lastUpdateTime = static_cast<int32_t>(st.st_mtim.tv_sec);
    } catch (const std::exception& e) {
        U_ASSERT_MSG("%s", e.what());
        fwBaseInfos.lastUpdateTime = 0;
        return fwBaseInfos;
    }
    U_ASSERT(!fwBaseInfos.uid.empty());
    U_ASSERT(!fwBaseInfos.firmwareVersion.empty());
    U_ASSERT(!fwBaseInfos.kernelVersion.empty());
    return fwBaseInfos;
}

std::unique_ptr<Modbus::FirmwareInfoServices> MakeFirmwareInfoServices() {
    return std::make_unique<FirmwareInfoFromFrame>();
}

int FwBase_main(const char* fwName, const char* version, const char* productPrefix, const char* ledName,
                FwBaseContext& context, bool luaConsole, int logModule, bool killPppdAtStop) {
    (void)logModule;
    U_ASSERT(fwName != NULL);
    U_ASSERT(version != NULL);
    U_ASSERT(productPrefix != NULL);
    const std::string name = fwName != nullptr ? fwName : "";
    const std::string versionText = version != nullptr ? version : "";
    const FwBaseHooks hooks = CurrentHooks();

    TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Starting Version: " << versionText);
    WritePidFile();
    if (U_ThreadSetEndedCpuFile(kEndedThreadsCpuFile) != 0)
        TRI_LOG(kFrameLogModule, LOG_LEVEL_MAJOR, "Cannot keep the ended threads' CPU in " << kEndedThreadsCpuFile);
    // Only a signal of this run is reported (a frame run earlier in the process may have left one).
    s_stopSignal.store(0);
    s_stopSender.store(0);
    InstallStopHandlers();
    BlockSigPipe();

    std::unique_ptr<Led> led;
    if (ledName != nullptr) {
        led = std::make_unique<Led>(ledName);
        led->SetBlinking(200, 200);
    }

    std::string uid;
    try {
        uid = GetUidFromMac("eth0");
    } catch (const std::exception& e) {
        TRI_LOG(kFrameLogModule, LOG_LEVEL_ERROR, "Set default uid failed because of " << e.what());
    }
    {
        std::lock_guard lock(s_infosMutex);
        s_defaultUid = uid;
    }

    context.DoInitModules();

    std::string kernel = GetKernelVersion();
    {
        std::lock_guard lock(s_infosMutex);
        s_firmwareVersion = versionText;
        s_kernelVersion = kernel;
    }

    hooks.emptyInbox(kInboxDir);
    Descriptor inotifyFd(hooks.inotifyInit());
    if (inotifyFd.get() < 0) {
        TRI_LOG(kFrameLogModule, LOG_LEVEL_ERROR, "No kernel support for inotify ?");
    } else {
        // The draining reads must never block, whoever made the descriptor.
        fcntl(inotifyFd.get(), F_SETFL, fcntl(inotifyFd.get(), F_GETFL) | O_NONBLOCK);
    }
    if (inotifyFd.get() < 0 ||
        inotify_add_watch(inotifyFd.get(), U_BoardPath(kInboxDir).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        TRI_LOG(kFrameLogModule, LOG_LEVEL_ERROR, "Add watch failed for " << kInboxDir);

    context.DoStartModules();
    U_ReleaseFreeHeapPages();

    if (led)
        led->SetBlinking(800, 200);
    CountStart();

    if (luaConsole) {
        // A Ctrl-C reaches the console's reading as it always did.
        LetStopSignalsIn();
        hooks.runConsole();
        AskAppStop();
    } else {
        WatchInbox(inotifyFd.get(), name, context, hooks);
    }

    context.DoStopModules();
    context.DoUnInitModules();
    if (killPppdAtStop)
        exec_cmd("killall pppd");
    context.LastGasp();
    return 0;
}

} // namespace UtilsZXB
