#include "app/PowerSupplyStateManager.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/SingleThreadExecutor.h"
#include "gateway/Gpio.h"
#include "gateway/System.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

namespace Tolm2Fw {

namespace {

using Lock = UtilsCpp::TimedLockGuard<>;

// Non-zero when the text read from the GPIO's value file is a clear level above 0 (trailing line
// end allowed); 0 for "0" and -1 for anything that is no level at all.
int ParseGpioLevel(const std::string& text) {
    if (text.empty())
        return -1;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value > 255)
        return -1;
    while (*end == '\n' || *end == '\r' || *end == ' ')
        ++end;
    if (*end != '\0' || text[0] == '-' || text[0] == '+')
        return -1;
    return static_cast<int>(value);
}

void SignalListeners(int logId, const char* what, bool state, const std::vector<PowerSupplyStateManager::Listener>& l) {
    const unsigned module = static_cast<unsigned>(logId);
    U_LogNotice(module, "Signal power supply %s...\n", what);
    const uint32_t start = U_GetTickCount();
    UtilsCpp::ForEachFunctor(logId, l, state);
    U_LogNotice(module, "Signal power supply %s -> done in %u ms\n", what, U_GetTickCount() - start);
}

struct TaskArgs {
    bool startup;
    unsigned firstCheckDelayMs;
    unsigned delayToLowPowerMs;
    std::vector<PowerSupplyStateManager::Listener> listeners;
    std::function<void()> setLowPowerOnExit;
    int logId;
    PowerSupplyStateManager::Waiter waiter;
};

// One confirmation of a reported loss (or the start-up check), on the executor's thread. An
// unreadable charger ends it by exception, without any low-power decision.
void LowPowerTask(UtilsCpp::Event& cancel, const TaskArgs& args) {
    const unsigned module = static_cast<unsigned>(args.logId);
    if (!args.startup) {
        U_LogNotice(module, "Power supply state check in %u s...\n", args.firstCheckDelayMs / 1000);
        if (args.waiter(cancel, args.firstCheckDelayMs)) {
            U_LogNotice(module, "Power supply state check : canceled\n");
            return;
        }
        if (ReadPowerSupplyState()) {
            U_LogNotice(module, "Power supply state check : power supply is available\n");
            return;
        }
        SignalListeners(args.logId, "loss", false, args.listeners);
    }
    U_LogNotice(module, "Power supply state check in %u s...\n", args.delayToLowPowerMs / 1000);
    if (args.waiter(cancel, args.delayToLowPowerMs)) {
        U_LogNotice(module, "Power supply state check : canceled\n");
        return;
    }
    if (ReadPowerSupplyState()) {
        U_LogNotice(module, "Power supply state check : power supply is available\n");
        SignalListeners(args.logId, "comeback", true, args.listeners);
        return;
    }
    U_LogWarning(module, "Power supply state check : power supply is not available => go to low power mode\n");
    if (args.setLowPowerOnExit)
        args.setLowPowerOnExit();
    else
        U_ASSERT_MSG("setLowPowerOnExit");
    RestartAppNotBlocking("requested to go to low power mode");
}

} // namespace

PowerSupplyStateManager::PowerSupplyStateManager(SharedGpio* gpio, std::function<void()> setLowPowerOnExit, int logId,
                                                 Waiter waiter)
    : m_logId(logId), m_gpio(gpio), m_setLowPowerOnExit(std::move(setLowPowerOnExit)), m_waiter(std::move(waiter)) {
    if (m_gpio == nullptr || !m_setLowPowerOnExit)
        throw UtilsCpp::InvalidArgumentException("PowerSupplyStateManager", __FILE__, __LINE__);
    if (!m_waiter)
        m_waiter = [](UtilsCpp::Event& cancel, unsigned ms) { return cancel.WaitQuietly(ms); };
    m_executor = std::make_unique<UtilsCpp::SingleThreadExecutor>("PowerSupplyStateManager", logId);
}

PowerSupplyStateManager::~PowerSupplyStateManager() = default;

void PowerSupplyStateManager::operator()(int fd) {
    char buf[kGpioReadMax + 1] = {};
    ssize_t n = -1;
    if (::lseek(fd, 0, SEEK_SET) == 0)
        n = ::read(fd, buf, kGpioReadMax);
    if (n < 0) {
        U_ASSERT_MSG("read(%d) failed %d", fd, errno);
        n = 0;
    }
    buf[n] = '\0';
    const std::string text(buf);
    U_LogInfo(static_cast<unsigned>(m_logId), "Power supply state change : %s\n", text.c_str());
    const int level = ParseGpioLevel(text);
    if (level < 0)
        U_ASSERT_MSG("level of '%s'", text.c_str());
    if (level > 0)
        return;
    // A loss, or a text that says nothing: the charger decides.
    U_LogNotice(static_cast<unsigned>(m_logId), "Power supply lost ?\n");
    ForceTestForPowerSupplyState(false);
}

void PowerSupplyStateManager::ForceTestForPowerSupplyState(bool startup) {
    try {
        Lock lock(m_mutex, kLockMs);
        auto args = std::make_shared<TaskArgs>(TaskArgs{startup, m_firstCheckDelayMs, m_delayToLowPowerMs, m_listeners,
                                                        m_setLowPowerOnExit, m_logId, m_waiter});
        m_executor->Execute(std::make_unique<UtilsCpp::InterruptibleCallableWrapper>(
            [args](UtilsCpp::Event& cancel) { LowPowerTask(cancel, *args); }, kTaskTerminateMs));
    } catch (const UtilsCpp::TryAgainException&) {
        U_LogNotice(static_cast<unsigned>(m_logId), "Power supply manager already running\n");
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logId), "Power supply manager already running ? %s\n", e.what());
    }
}

bool PowerSupplyStateManager::TerminateWaitForTasks() {
    Lock lock(m_mutex, kLockMs);
    const unsigned waitMs = m_executor->TerminateTasks();
    return m_executor->WaitForTasks(waitMs);
}

void PowerSupplyStateManager::AddListener(Listener listener) {
    Lock lock(m_mutex, kLockMs);
    m_listeners.push_back(std::move(listener));
}

} // namespace Tolm2Fw
