// The watch of the board's main power supply: when the supply GPIO reports a loss, the manager
// waits, asks the charger whether a supply is online, tells its listeners, waits again and, when
// the supply is still missing, makes the way out a low-power one and asks the application to
// stop. At start-up the same confirmation runs once (without the first wait), so that a board
// started on battery goes back to low-power mode.
//
// The supply state comes from the charger driver's uevent file, read directly with a bound
// (PowerSupplyState.h): a stuck driver cannot keep the task waiting on an outside program.
//
// Ownership: the manager keeps a pointer to the supply GPIO, which its owner (the application
// context) keeps alive longer than the manager. Each task works on copies of the listeners and
// delays; the manager's own executor runs at most one task.
//
// Threads: the edge handler runs on the GPIO reactor's thread, the start-up check and the stop on
// the frame's thread; all take the manager's recursive timed mutex (kLockMs). The task runs on the
// executor's thread "PowerSupplyStateManager" and touches only its copies, its cancel event and
// the low-power function.
#pragma once

#include "app/PowerSupplyState.h"
#include "foundation/utils/Event.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SharedGpio;
namespace UtilsCpp {
class SingleThreadExecutor;
} // namespace UtilsCpp

namespace Tolm2Fw {

class PowerSupplyStateManager {
public:
    using Listener = std::function<void(bool)>;
    // Waits `ms` on the task's cancel event; true when the task was cancelled. The board's form
    // waits on the event itself; a test steps the task through its waits.
    using Waiter = std::function<bool(UtilsCpp::Event& cancel, unsigned ms)>;

    static constexpr unsigned kFirstCheckDelayMs = 10000;
    static constexpr unsigned kDelayToLowPowerMs = 60000;
    static constexpr unsigned kLockMs = 5000;
    static constexpr unsigned kTaskTerminateMs = 10000;
    static constexpr size_t kGpioReadMax = 9;

    // A null GPIO or an empty function: UtilsCpp::InvalidArgumentException. An empty waiter is
    // the board's one.
    PowerSupplyStateManager(SharedGpio* gpio, std::function<void()> setLowPowerOnExit, int logId, Waiter waiter = {});
    ~PowerSupplyStateManager();
    PowerSupplyStateManager(const PowerSupplyStateManager&) = delete;
    PowerSupplyStateManager& operator=(const PowerSupplyStateManager&) = delete;

    // The GPIO reactor's call at each edge, with the descriptor of the supply GPIO's value file.
    // Anything but a clear non-zero level asks the charger (the confirmation decides).
    void operator()(int fd);

    // Starts a task unless one runs ("Power supply manager already running"); never throws.
    void ForceTestForPowerSupplyState(bool startup);
    void ForceTestForPowerSupplyStateOnStartup() { ForceTestForPowerSupplyState(true); }

    // Cancels a running task and waits for it (kTaskTerminateMs): true when no task is left.
    // UtilsCpp::LockException when the mutex is not taken within kLockMs.
    bool TerminateWaitForTasks();

    // Called with false on a confirmed loss and true on a comeback. UtilsCpp::LockException as
    // above.
    void AddListener(Listener listener);

    bool GetPowerSupplyState() const { return ReadPowerSupplyState(); }

private:
    int m_logId;
    unsigned m_firstCheckDelayMs = kFirstCheckDelayMs;
    unsigned m_delayToLowPowerMs = kDelayToLowPowerMs;
    SharedGpio* m_gpio;
    std::function<void()> m_setLowPowerOnExit;
    Waiter m_waiter;
    std::unique_ptr<UtilsCpp::SingleThreadExecutor> m_executor;
    std::vector<Listener> m_listeners;
    mutable std::recursive_timed_mutex m_mutex;
};

} // namespace Tolm2Fw
