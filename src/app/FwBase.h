// The process frame: the life of the gateway's main process, from the pid file to the last step
// of the stop, driven through an abstract context that owns the modules.
//
// FwBase_main runs on the main thread. It writes "/var/run/app.pid", has the CPU of the threads
// that end kept in "/var/run/app.threads", installs the SIGTERM and
// SIGINT handlers, derives the default unique identifier from the MAC address of "eth0", asks the
// context to initialise its modules, records the firmware and kernel versions, empties and
// watches "/INBOX", asks the context to start its modules and counts the start in the status
// file. It then waits for a stop request or an update package (or runs the script console), asks
// the context to stop and release its modules and to take its last action, and returns 0.
//
// The wait sleeps until an inbox event, a stop signal or a stop request (AskAppStop, StopFlag.h)
// wakes it, the last two at once, and otherwise wakes only every 10 seconds to hand the heap's
// free pages back.
//
// The stop handlers only raise g_ZODereAppStopAsked (AskAppStop) and note the signal in lock-free
// atomics; every line of the stop is written by the frame's own thread.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Modbus {
class FirmwareInfoServices;
}

namespace UtilsZXB {

// What the frame drives. Exceptions of DoInitModules and DoStartModules leave the frame (the
// stop steps are then not run); the others are the context's to handle.
class FwBaseContext {
public:
    virtual ~FwBaseContext() = default;
    virtual void DoInitModules() = 0;
    virtual void DoStartModules() = 0;
    virtual void DoStopModules() = 0;
    virtual void DoUnInitModules() = 0;
    // Called by the inbox intake when a package is found, and when it was not installed.
    virtual void OnStartUpgrade() = 0;
    virtual void OnStopUpgrade() = 0;
    // The last step before FwBase_main returns.
    virtual void LastGasp() = 0;
};

struct FwBaseInfos {
    std::string uid;
    std::string firmwareVersion;
    std::string kernelVersion;
    std::string hardwareName;
    // Seconds since 1970 of the last firmware update; 0 when unknown.
    int32_t lastUpdateTime = 0;
};

// The fixed identification text of the board.
constexpr const char* kHardwareName = "ZumlexVOR-NA_1.0";
// The board paths the frame uses.
constexpr const char* kAppPidFile = "/var/run/app.pid";
// The CPU of the process's threads that have ended, by name (foundation/base/ThreadCpu.h).
constexpr const char* kEndedThreadsCpuFile = "/var/run/app.threads";
constexpr const char* kInboxDir = "/INBOX";
constexpr const char* kLastUpdateTimestampFile = "/last_update_timestamp";
constexpr const char* kNoPasswdForDevMarker = "/APP/data/no_passwd_for_dev";
// Seconds the stop may take once asked on the signal and update paths.
constexpr unsigned kStopAlarmSeconds = 60;

// Always answers 0. fwName, version and productPrefix must not be null (assertion messages
// only); ledName may be null (no LED).
int FwBase_main(const char* fwName, const char* version, const char* productPrefix, const char* ledName,
                FwBaseContext& context, bool luaConsole, int logModule, bool killPppdAtStop);

// The process information, from any thread once the init step has returned.
FwBaseInfos FwBase_GetInfos();

// The frame's answer to a stop request: false and nothing done when stopAsked is false;
// otherwise logs the stop lines, arms the 60-second alarm and answers true.
bool CheckAppStop(bool stopAsked, const std::string& name);

// The handler of SIGTERM and SIGINT: raises the stop flag and notes the signal and its sender.

// Holds SIGTERM and SIGINT back in the calling thread and in every thread it starts from then on;
// main calls it first, before any thread exists. The frame's inbox wait alone lets them in, so a
// stop signal is always taken by the frame thread in that wait, and one that comes while the
// frame is busy stays pending in the kernel until the next wait: no other thread's state (a
// blocking call, a runtime that defers signals to its own points of delivery) can delay or lose it.
void FwBase_HoldStopSignals();
void SignalAction(int signal, siginfo_t* info, void* context);

// An action run from the SIGALRM handler when the stop alarm fires, just before the alarm's
// default action ends the process. It runs in signal context: only async-signal-safe calls.
// nullptr (the default) leaves SIGALRM to its default action.
using StopAlarmAction = void (*)();
void FwBase_SetStopAlarmAction(StopAlarmAction action);

// The firmware information the built-in Modbus slave reads, filled from FwBase_GetInfos. The
// application context installs it.
std::unique_ptr<Modbus::FirmwareInfoServices> MakeFirmwareInfoServices();

// The parts of the frame that belong to other subsystems or to the board, replaceable by tests.
// Empty members take the frame's own defaults (the inbox intake of Inbox.h, inotify, no console).
struct FwBaseHooks {
    // Empties the inbox at start-up.
    std::function<void(const std::string& inboxPath)> emptyInbox;
    // Serves the inbox after a wake-up; false when an update was installed (the process stops).
    std::function<bool(const std::string& inboxPath, const std::string& fwName, FwBaseContext& context)>
        processInboxFile;
    // The script console on standard input; returns when it ends.
    std::function<void()> runConsole;
    // Creates the inotify instance: a descriptor, or -1 with errno set.
    std::function<int()> inotifyInit;
};
// Replaces the hooks for the next runs of FwBase_main; FwBase_SetHooks({}) restores the defaults.
void FwBase_SetHooks(FwBaseHooks hooks);
// The hooks set last (empty members stay empty), to change one and keep the others.
FwBaseHooks FwBase_GetHooks();

} // namespace UtilsZXB
