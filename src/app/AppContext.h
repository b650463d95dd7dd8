// The application's context: the composition root of the process. It decides in one fixed order
// how every module of the gateway is initialised, started, stopped and released, which module
// listens to which settings, and what the process does on its way out (LastGasp).
//
// The modules are process-wide singletons of other folders; modules that later folders build are
// reached through the hooks of ModuleHooks.h, each empty until that module installs it (an empty
// hook logs one line and its step goes on).
//
// Threads: every step runs on the frame's thread. The termination state and the initial connection
// state are written by module threads (remote link, power-supply manager, modem notifications)
// and read by the frame's thread: both are lock-free atomics. LastGaspFromSignal is the only
// operation safe in a signal handler.
#pragma once

#include "app/FwBase.h"

#include "app/ModuleHooks.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace UtilsCpp {
class Runnable;
class ThreadedExecutor;
} // namespace UtilsCpp
class SharedGpio;

namespace Tolm2Fw {

// What the start step does about a first connection (see IsInitialConnectionNeeded).
enum InitialConnectionState : int {
    NTP_VIA_MODEM = 0,
    NTP_VIA_ETHERNET = 1,
    IMMEDIATE_VIA_MODEM = 2,
    IMMEDIATE_VIA_ETHERNET = 3,
    NONE = 4,
};

// Marker asking the next start to connect at once; its content is not read.
inline constexpr const char* FILE_FOR_IMMEDIATE_CONNECTION = "/APP/data/immediate_connection";

class AppContext : public UtilsZXB::FwBaseContext {
public:
    // The parsed command line: twelve one-byte flags, all false unless an option sets them. The
    // order is the record's layout; single flags are handed to the modules named beside them.
    struct CliOptions {
        bool noPwdForRoot = false;              // main: creates "/APP/data/no_passwd_for_dev"
        bool disableAllNetConf = false;         // Ethernet init
        bool disableStartupNetConf = false;     // Ethernet init
        bool reserved3 = false;                 // access manager init; always false
        bool noLowPower = false;                // LastGasp: no low-power switch on power loss
        bool noDetectCrash = false;             // configuration manager init
        bool noNtp = false;                     // time module init, initial connection decision
        bool cmdRebootIsOnlyRestart = false;    // central module init
        bool simPeriodicChangeForPulse = false; // central module init
        bool logAllModbusFrames = false;        // central module init
        bool logDiag = false;                   // start step: traces copied under log module 24
        bool serial3IsUsb0 = false;             // central module init; always false
    };

    enum TerminationState : int {
        TERMINATION_NONE = 0,
        TERMINATION_IMMEDIATE_CONNECTION = 1,
        TERMINATION_LOW_POWER = 2,
    };

    static constexpr int LOG_MODULE = 12;

    // Builds the members in order; a failure destroys those already built and passes on.
    AppContext(bool scriptsMissing, bool configMissing, const CliOptions& options);
    ~AppContext() override;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    void DoInitModules() override;
    void DoStartModules() override;
    void DoStopModules() override;
    void DoUnInitModules() override;
    void OnStartUpgrade() override;
    void OnStopUpgrade() override;
    void LastGasp() override;

    // Any thread; the last value written wins.
    void SetTerminationState(TerminationState state);
    TerminationState GetTerminationState() const;

    bool IsV1ToV2Due() const { return m_v1ToV2Due; }
    InitialConnectionState GetInitialConnectionState() const;
    const CliOptions& GetOptions() const { return m_options; }
    int GetLogModule() const { return m_logModule; }

    // The directory of reference files for the running firmware version, else the newest present.
    std::string GetDirForZumlexReferenceFiles(std::string_view basePath, int logId) const;

    // The termination actions of the context that lives now, for the frame's stop alarm: only
    // async-signal-safe calls (open, fork/execve, write). Does nothing when no context exists.
    static void LastGaspFromSignal() noexcept;

    // The programs and markers of the way out, as board paths.
    static constexpr const char* kUpdatePendingMarker = "/APP/data/update_pending";
    static constexpr const char* kBackupDir = "/APP/data/backup";
    static constexpr const char* kUpdateOkScript = "/APP/signal_update_ok.sh";
    static constexpr const char* kLowPowerCommand = "/usr/sbin/i2cset -f -y 1 8 0x5B 2";

private:
    void StartModulesInOrder();
    void StartNetworkAndModem();
    void StartWebServerAndAccess();
    void StartCentralModule();
    void StartRemoteLinkAndScripts();
    void StartWebTexts();
    void StartModemAndReactors();
    void RunUpdatePendingScript();
    void StartHousekeeping();
    void ImportReferenceScripts();
    void OnModemConnectState(bool connected);
    void ExecuteOnSigExecutor(std::unique_ptr<UtilsCpp::Runnable> reactor);
    void JoinHousekeeping();
    void SwitchToLowPower();

    int m_logModule = LOG_MODULE;
    std::atomic<int> m_terminationState{TERMINATION_NONE};
    ModuleHooks m_hooks;
    // The LED manager (HandleLedsManagement), made by the LEDs' hook; it goes after the GPIOs.
    std::shared_ptr<void> m_leds;
    std::unique_ptr<SharedGpio> m_resetGpio;
    std::unique_ptr<SharedGpio> m_powerSupplyGpio;
    // The web page objects: those kept as long as the context, and those the stop step drops.
    std::vector<std::shared_ptr<void>> m_webObjects;
    std::vector<std::shared_ptr<void>> m_webObjectsReleasedAtStop;
    std::unique_ptr<UtilsCpp::ThreadedExecutor> m_sigExecutor;
    bool m_v1ToV2Due = false;
    std::atomic<int> m_initialConnectionState{NONE};
    bool m_scriptsMissing;
    bool m_configMissing;
    CliOptions m_options;
    // The clean-up of the servers' working directories, joined before the central module stops
    // (it reads the configuration manager, which that stop releases).
    std::thread m_housekeeping;
    // Host paths of the last actions, formed once so that the stop alarm's handler needs no
    // allocation.
    std::string m_immediateConnectionPath;
    std::string m_i2csetPath;
    std::string m_gpioExportPath;
    std::string m_lowPowerDirectionPath;
    std::string m_lowPowerValuePath;
    // Restores what the context installed for the other folders when it goes.
    std::shared_ptr<void> m_providers;
    // The USB serial ports the modem and serial line 3 own, which the TIC layer leaves alone.
    std::vector<std::string> m_claimedUsbPorts;
};

static_assert(sizeof(AppContext::CliOptions) == 12, "twelve one-byte flags");

} // namespace Tolm2Fw
