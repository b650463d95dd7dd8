// The board's two push buttons and the reactors that carry them, with the supply GPIO.
//
// The power button is key 116 of the input-event device: a short press pauses the remote link,
// a press held more than 2 s restarts the application. The reset-factory button is GPIO 65:
// released after at most 5 s it does nothing, after 6 to 14 s it puts both Ethernet interfaces
// back to their factory addresses, after 15 s or more it performs a factory reset. Durations are
// taken at release, on the monotonic clock: the key events carry the device's time stamps, which
// the input-event reactor asks for on the monotonic clock, and the reset button is timed with the
// tick count. A clock step during a press changes nothing. A release counts once for one press:
// a release with no press since the last one (or since start) is ignored, so a doubled edge or
// event never measures an old press again.
//
// Levels and events from the board are checked: a GPIO text that is not "0" or "1" is reported
// and ignored, a key value other than press or release (key repeat) is reported and ignored.
//
// Ownership: the buttons keep only their press state and the actions they are given. The GPIO
// reactor owns the value files it opened and closes them when it goes.
//
// Threads: each reactor runs on a thread of the signal executor and calls its handlers there;
// the handlers take no lock of their own (the LED manager, remote link and device configuration
// have theirs).
#pragma once

#include "foundation/utils/Reactor.h"
#include "foundation/utils/Runnable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SharedGpio;
namespace platform {
class DeviceConfigFile;
} // namespace platform

namespace Tolm2Fw {

class PowerSupplyStateManager;

inline constexpr const char* kInputEventDevice = "/dev/input/event0";
inline constexpr int kPowerKeyCode = 116;

// What the buttons act on. BoardButtonActions fills every member with the board's form; a test
// puts recording ones in their place.
struct ButtonActions {
    // The LED manager's power-off and reset-factory patterns.
    std::function<void(bool)> showPowerOff;
    std::function<void(bool)> showResetFactory;
    // The remote-link module's StopModule and StartModule.
    std::function<void()> stopRemoteLink;
    std::function<void()> startRemoteLink;
    // RestartAppAsync(0, reason) and FactoryReset(reason).
    std::function<void(const std::string&)> restartApp;
    std::function<void(const std::string&)> factoryReset;
    // Both Ethernet interfaces back to their factory records, through the device configuration's
    // lend (waiting at most kDeviceConfigLendMs for it); throws what the lend or the settings
    // refuse.
    std::function<void(int logId)> resetEthernet;
    // The monotonic clock in milliseconds (U_GetTickCount).
    std::function<uint32_t()> tickMs;
};

// The board's forms of the remote link, restart, factory reset, Ethernet reset and clock; the LED
// functions are left to the caller.
ButtonActions BoardButtonActions();

inline constexpr unsigned kDeviceConfigLendMs = 60000;
inline constexpr const char* kResetButtonOwner = "HandleResetFactoryButton";

// Puts interface 0 and then 1 back to their factory records (NetworkConfig of the index), each
// validated with REST-style errors, saved and applied with rollback by the device configuration
// (the process-wide one when null). UtilsCpp::TryAgainException when the file stays lent for
// kDeviceConfigLendMs; the refusals of the settings otherwise.
void ResetEthernetToFactory(int logId, platform::DeviceConfigFile* file = nullptr);

class HandlePowerButton {
public:
    static constexpr int64_t kRestartHeldMs = 2000;

    HandlePowerButton(int logId, ButtonActions actions);
    void operator()(const UtilsCpp::input_event& event);

private:
    int m_logId;
    bool m_pressed = false;
    int64_t m_pressMs = 0;
    ButtonActions m_actions;
};

class HandleResetFactoryButton {
public:
    static constexpr size_t kReadMax = 10;

    HandleResetFactoryButton(int logId, ButtonActions actions);
    // The descriptor of GPIO 65's value file, read from its start.
    void operator()(int fd);

private:
    void OnRelease(uint32_t nowMs);

    int m_logId;
    bool m_pressed = false;
    uint32_t m_pressMs = 0;
    ButtonActions m_actions;
};

// Tells the GPIO reactor when a line's level changed. On the board the kernel flags the line's
// value file itself with priority data at each edge; where it cannot (ordinary files stand for
// the lines in a sandbox), another descriptor stands in for the edges.
class GpioEdgeSource {
public:
    virtual ~GpioEdgeSource() = default;
    // The descriptor to wait on for the edges of the line whose value file is open as valueFd,
    // and whether it reports them as priority data. It stays the source's.
    virtual int EdgeDescriptor(const std::string& gpioNumber, int valueFd, bool& urgent) = 0;
    // Called on the reactor's thread after that descriptor reported an edge, before the line's
    // handler reads the level.
    virtual void Acknowledge(int edgeFd) = 0;
};

// The kernel's form: the value file itself, as priority data; reading the level acknowledges.
class SysfsGpioEdgeSource : public GpioEdgeSource {
public:
    int EdgeDescriptor(const std::string& gpioNumber, int valueFd, bool& urgent) override;
    void Acknowledge(int edgeFd) override;
};

// The GPIO reactor: one descriptor reactor over the lines' edges, owning their value files.
class GpioReactor : public UtilsCpp::Runnable {
public:
    static constexpr unsigned kTerminationTimeMs = 10000;

    // A null source is the kernel's.
    GpioReactor(int logId, std::shared_ptr<GpioEdgeSource> edges);
    ~GpioReactor() override;

    // Sets the line's edge to both, opens its value file and calls `handler` with that
    // descriptor at each edge. Before Run only; UtilsCpp::InvalidArgumentException when the value
    // file cannot be opened, the reactor's refusals otherwise (17th line, already running).
    void SubscribeLine(SharedGpio& gpio, const std::string& gpioNumber, std::function<void(int)> handler);

    void Run() override;
    uint32_t Terminate() override;

private:
    using FdReactor = UtilsCpp::BasicReactor<int, true, UtilsCpp::BasicReactorManagingUrgentDataBase<int>>;

    std::shared_ptr<GpioEdgeSource> m_edges;
    std::unique_ptr<FdReactor> m_reactor;
    std::vector<int> m_valueFds;
};

// The input-event reactor on kInputEventDevice with a HandlePowerButton for key 116.
std::unique_ptr<UtilsCpp::Runnable> MakeInputEventReactor(int logId, const ButtonActions& actions);

// The GPIO reactor: the reset-factory button on GPIO 65 and the supply manager on GPIO 66.
std::unique_ptr<UtilsCpp::Runnable> MakeGpioReactor(int logId, SharedGpio& resetGpio, SharedGpio& powerSupplyGpio,
                                                    std::shared_ptr<PowerSupplyStateManager> powerSupply,
                                                    const ButtonActions& actions,
                                                    std::shared_ptr<GpioEdgeSource> edges = nullptr);

} // namespace Tolm2Fw
