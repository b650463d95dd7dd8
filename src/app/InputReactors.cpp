#include "app/InputReactors.h"

#include "app/PowerSupplyStateManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "gateway/System.h"
#include "remote/RSI2.h"
#include "settings/NetworkConfig.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Tolm2Fw {

namespace {

constexpr unsigned kInputReactorTerminationMs = 10000;

// The button's level in a GPIO value text: 0 or 1, a line end allowed after it; -1 otherwise.
int ParseButtonLevel(const char* text, size_t length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    if (length != 1 || (text[0] != '0' && text[0] != '1'))
        return -1;
    return text[0] - '0';
}

int64_t EventMs(const UtilsCpp::input_event& event) {
    return static_cast<int64_t>(event.tv_sec) * 1000 + event.tv_usec / 1000;
}

} // namespace

ButtonActions BoardButtonActions() {
    ButtonActions actions;
    actions.stopRemoteLink = [] { RSI2Mod::RSI2::getConcreteInstance()->StopModule(); };
    actions.startRemoteLink = [] { RSI2Mod::RSI2::getConcreteInstance()->StartModule(); };
    actions.restartApp = [](const std::string& reason) { RestartAppAsync(0, reason); };
    actions.factoryReset = [](const std::string& reason) { FactoryReset(reason); };
    actions.resetEthernet = [](int logId) { ResetEthernetToFactory(logId); };
    actions.tickMs = [] { return U_GetTickCount(); };
    return actions;
}

void ResetEthernetToFactory(int logId, platform::DeviceConfigFile* file) {
    if (file == nullptr)
        file = platform::DeviceConfigFile::getInstance();
    // The lend waits for the file to come back or be erased, for kDeviceConfigLendMs in all.
    auto writable = file->preemptToChangeConfig(kResetButtonOwner, kDeviceConfigLendMs);
    for (int index = 0; index < platform::DeviceConfigFile::kNetworkInterfaces; ++index)
        writable->setNetworkConfig(index, std::make_shared<platform::NetworkConfig>(index), true, logId);
}

// ---- power button -------------------------------------------------------------------------

HandlePowerButton::HandlePowerButton(int logId, ButtonActions actions)
    : m_logId(logId), m_actions(std::move(actions)) {}

void HandlePowerButton::operator()(const UtilsCpp::input_event& event) {
    const unsigned module = static_cast<unsigned>(m_logId);
    U_LogWarning(module, "Power request %d\n", static_cast<int>(event.value));
    if (event.value == 1) {
        m_pressMs = EventMs(event);
        m_pressed = true;
        U_LogNotice(module, "Power stop or restart requested: stop all access on database \n");
        m_actions.stopRemoteLink();
        m_actions.showPowerOff(true);
        return;
    }
    if (event.value != 0) {
        // Key repeat while held: the release decides.
        U_ASSERT(false);
        return;
    }
    if (!m_pressed) {
        U_LogNotice(module, "Power release ignored: no press since the last release \n");
        return;
    }
    m_pressed = false;
    const int64_t heldMs = EventMs(event) - m_pressMs;
    if (heldMs > kRestartHeldMs) {
        U_LogNotice(module, "Power stop or restart requested: restart \n");
        m_actions.restartApp("requested by user via power button");
        return;
    }
    U_LogNotice(module, "Power stop or restart requested: cancel \n");
    m_actions.showPowerOff(false);
    m_actions.startRemoteLink();
}

// ---- reset-factory button -----------------------------------------------------------------

HandleResetFactoryButton::HandleResetFactoryButton(int logId, ButtonActions actions)
    : m_logId(logId), m_actions(std::move(actions)) {}

void HandleResetFactoryButton::operator()(int fd) {
    const uint32_t nowMs = m_actions.tickMs();
    char buf[kReadMax + 1] = {};
    ssize_t n = -1;
    if (::lseek(fd, 0, SEEK_SET) == 0)
        n = ::read(fd, buf, kReadMax);
    if (n < 0) {
        U_ASSERT_MSG("read(%d) failed %d", fd, errno);
        return;
    }
    const size_t length = static_cast<size_t>(n);
    const int level = ParseButtonLevel(buf, length);
    const unsigned module = static_cast<unsigned>(m_logId);
    U_LogWarning(module, "ResetFactory request read %zu %d\n", length, level);
    if (level < 0) {
        // Neither pressed nor released: acting on it could reset the board.
        U_ASSERT_MSG("ResetFactory level of %zu bytes", length);
        return;
    }
    if (level == 0) {
        m_pressMs = nowMs;
        m_pressed = true;
        U_LogWarning(module, "ResetFactory request KEY PRESSED %ld\n", static_cast<long>(nowMs / 1000));
        m_actions.showResetFactory(true);
        return;
    }
    if (!m_pressed)
        return;
    m_pressed = false;
    OnRelease(nowMs);
}

void HandleResetFactoryButton::OnRelease(uint32_t nowMs) {
    const unsigned module = static_cast<unsigned>(m_logId);
    const long elapsed = static_cast<long>(U_TickElapsed(m_pressMs, nowMs) / 1000);
    U_LogWarning(module, "ResetFactory request KEY PRESSED %ld elapsed  %ld \n", static_cast<long>(nowMs / 1000),
                 elapsed);
    if (elapsed > 14) {
        U_LogWarning(module, "ResetFactory request > 15s \n");
        m_actions.factoryReset("reset factory button");
        return;
    }
    if (elapsed < 6) {
        U_LogWarning(module, "ResetFactory request < 5s : cancel\n");
        m_actions.showResetFactory(false);
        return;
    }
    U_LogWarning(module, "ResetFactory request > 5s : reset Ethernet configuration only\n");
    // A refusal leaves the pattern on until the next press and release; the reactor logs it.
    m_actions.resetEthernet(m_logId);
    m_actions.showResetFactory(false);
}

// ---- GPIO reactor -------------------------------------------------------------------------

int SysfsGpioEdgeSource::EdgeDescriptor(const std::string&, int valueFd, bool& urgent) {
    urgent = true;
    return valueFd;
}

void SysfsGpioEdgeSource::Acknowledge(int) {}

GpioReactor::GpioReactor(int logId, std::shared_ptr<GpioEdgeSource> edges)
    : m_edges(edges ? std::move(edges) : std::make_shared<SysfsGpioEdgeSource>()),
      m_reactor(std::make_unique<FdReactor>(logId)) {}

GpioReactor::~GpioReactor() {
    m_reactor.reset();
    for (int fd : m_valueFds)
        ::close(fd);
}

void GpioReactor::SubscribeLine(SharedGpio& gpio, const std::string& gpioNumber, std::function<void(int)> handler) {
    gpio.DoSetEdge(true, true);
    const int valueFd = gpio.DoOpenEdge();
    if (valueFd < 0)
        throw UtilsCpp::InvalidArgumentException("SubscribeLine", __FILE__, __LINE__, "GPIO " + gpioNumber);
    m_valueFds.push_back(valueFd);
    bool urgent = true;
    const int edgeFd = m_edges->EdgeDescriptor(gpioNumber, valueFd, urgent);
    auto edges = m_edges;
    m_reactor->Subscribe(
        edgeFd, urgent,
        [edges, edgeFd, valueFd, handler = std::move(handler)](int) {
            edges->Acknowledge(edgeFd);
            handler(valueFd);
        },
        kTerminationTimeMs);
}

void GpioReactor::Run() {
    m_reactor->Run();
}

uint32_t GpioReactor::Terminate() {
    return m_reactor->Terminate();
}

// ---- the reactors of the start step ---------------------------------------------------------

std::unique_ptr<UtilsCpp::Runnable> MakeInputEventReactor(int logId, const ButtonActions& actions) {
    auto reactor = std::make_unique<UtilsCpp::InputEventReactor>(kInputEventDevice, logId);
    reactor->Subscribe(kPowerKeyCode, HandlePowerButton(logId, actions), kInputReactorTerminationMs);
    return reactor;
}

std::unique_ptr<UtilsCpp::Runnable> MakeGpioReactor(int logId, SharedGpio& resetGpio, SharedGpio& powerSupplyGpio,
                                                    std::shared_ptr<PowerSupplyStateManager> powerSupply,
                                                    const ButtonActions& actions,
                                                    std::shared_ptr<GpioEdgeSource> edges) {
    auto reactor = std::make_unique<GpioReactor>(logId, std::move(edges));
    reactor->SubscribeLine(resetGpio, "65", HandleResetFactoryButton(logId, actions));
    if (powerSupply)
        reactor->SubscribeLine(powerSupplyGpio, "66", [powerSupply](int fd) { (*powerSupply)(fd); });
    return reactor;
}

} // namespace Tolm2Fw
