#include "app/ModemHook.h"

#include "app/HandleLedsManagement.h"
#include "app/LedsHook.h"
#include "app/ModemDetection.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "network/modem/Modem2.h"
#include "platform/CommandServices.h"
#include "remote/ModemLink.h"

#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace Tolm2Fw {

namespace {

using namespace ModemManagerMod;

ModemMod::Modem2* Module() {
    return ModemMod::Modem2::getConcreteInstance();
}

// The modem's log module, as the context's init step gave it.
std::atomic<int> g_logId{0};
// Set once the module is initialised: a board without the modem's lines leaves every later step
// without effect.
std::atomic<bool> g_present{false};

// The steps after init act only on a module that was initialised.
std::function<void()> IfPresent(std::function<void()> step) {
    return [step = std::move(step)] {
        if (g_present.load())
            step();
    };
}
template <class Listener> std::function<void(Listener)> IfPresent(std::function<void(Listener)> step) {
    return [step = std::move(step)](Listener listener) {
        if (g_present.load())
            step(std::move(listener));
    };
}

// The power control exports its lines when it is built; a line the kernel then does not show is
// a board without the modem, where every power-on would wait in vain for the module's files.
// The kernel shows a line's files once it is exported: each line is exported first (left
// exported, as the power control keeps it), then looked for, before anything opens its files.
std::string MissingLine(const ModemPowerControlDesc& desc) {
    for (const std::string& gpio : desc.gpios) {
        Gpio exported(gpio, "ModemPowerLine_" + gpio, false);
        const std::string value = "/sys/class/gpio/gpio" + gpio + "/value";
        if (!U_FileExists(U_BoardPath(value).c_str()))
            return value;
    }
    return std::string();
}

// A listener of the shell runs on the modem's notifying thread: what it throws is logged there and
// goes no further, so the thread that changed the state carries on.
template <class Record>
std::function<void(const Record&)> Guarded(const char* what, std::function<void(const Record&)> listener) {
    return [what, listener = std::move(listener)](const Record& record) {
        try {
            listener(record);
        } catch (const std::exception& e) {
            U_LogWarning(g_logId.load(), "Exception in %s listener : %s\n", what, e.what());
        }
    };
}

class ModuleLink : public Tolm2_RSI2Mod::ModemLink {
public:
    std::shared_ptr<platform::ModemConfig> GetAppliedConfig() override { return Module()->GetAppliedConfig(); }
    int RequestForConnection() override {
        int ticket = Module()->RequestForConnection();
        if (ticket == INT_MAX) {
            // No positive ticket is left for it: the module's next one is 0 again.
            Module()->AllowDisconnection(ticket);
            ticket = Module()->RequestForConnection();
        }
        return ticket + 1;
    }
    void AllowDisconnection(int ticket) override {
        if (ticket > 0)
            Module()->AllowDisconnection(ticket - 1);
    }
    const UtilsCpp::Event& ConnectedEvent() override { return Module()->ConnectedEvent(); }
    Tolm2_RSI2Mod::ModemNetworkState GetNetworkState() override { return Module()->GetNetworkState(); }
    Tolm2_RSI2Mod::ModemConnectionState GetConnectionState() override { return Module()->GetConnectionState(); }
    Tolm2_RSI2Mod::ModemDeviceData GetModemDeviceData() override { return Module()->GetModemDeviceData(); }
    ModemType GetModemType() override { return Module()->GetModemType(); }

    void AddNetworkStateListener(std::function<void(const NetworkState&)> listener) override {
        Module()->AddNetworkStateListener(Guarded("network state", std::move(listener)));
    }
    void AddConnectionStateListener(std::function<void(const ConnectionState&)> listener) override {
        Module()->AddConnectionStateListener(Guarded("connection state", std::move(listener)));
    }
    void AddModemDeviceDataListener(std::function<void(const ModemDeviceData&)> listener) override {
        Module()->AddModemDeviceDataListener(Guarded("device data", std::move(listener)));
    }
    void AddModemDeviceStateListener(std::function<void(const ModemDeviceState&)> listener) override {
        Module()->AddModemDeviceStateListener(Guarded("device state", std::move(listener)));
    }

    bool IsScanNeighbourCellsAvailable() override { return Module()->IsScanNeighbourCellsAvailable(); }
    std::vector<NeighbourCell> ScanNeighbourCells() override { return Module()->ScanNeighbourCells(); }
};

void SendSms(const std::string& message, const std::string& number, const std::string& charset, int mode) {
    // The three modes of SmsSendMode: no cut, cut if needed, cut at line ends.
    constexpr int kSendModes = 3;
    if (mode < NO_CUT || mode >= kSendModes)
        throw UtilsCpp::InvalidArgumentException("Unknown SMS send mode : " + std::to_string(mode));
    Module()->SendSMS(message, number, charset, static_cast<SmsSendMode>(mode));
}

// The LED manager that lives now, if any, sees the record.
template <class Record> std::function<void(const Record&)> ToLeds(void (HandleLedsManagement::*on)(const Record&)) {
    return [on](const Record& record) {
        if (auto leds = ContextLedsManagement())
            (leds.get()->*on)(record);
    };
}

} // namespace

void MakeModemHooks(ModuleHooks& hooks) {
    ModemHook& modem = hooks.modem;
    modem.init = [](int logId, const ModemDetectionResult& detected, const std::string& atiLabelFile) {
        g_logId.store(logId);
        const std::string missing = MissingLine(detected.powerControl);
        if (!missing.empty()) {
            U_LogNotice(logId, "No modem on this board (%s missing) -> modem module not started\n", missing.c_str());
            (void)Tolm2_RSI2Mod::ModemLink::install(nullptr);
            return;
        }
        std::unique_ptr<Utils2::DevicePowerControl> power = CreateModemPowerControl(detected.powerControl);
        Module()->Init(logId, detected.modemType, detected.serialPorts, atiLabelFile, std::move(power));
        g_present.store(true);
        (void)Tolm2_RSI2Mod::ModemLink::install(std::make_shared<ModuleLink>());
    };
    modem.addLedListeners = IfPresent([] {
        Module()->AddNetworkStateListener(Guarded("LED", ToLeds(&HandleLedsManagement::OnModemNetworkState)));
        Module()->AddConnectionStateListener(Guarded("LED", ToLeds(&HandleLedsManagement::OnModemConnectState)));
        Module()->AddModemDeviceStateListener(Guarded("LED", ToLeds(&HandleLedsManagement::OnModemDeviceState)));
    });
    modem.addConnectionStateListener = IfPresent<std::function<void(bool)>>([](std::function<void(bool)> listener) {
        Module()->AddConnectionStateListener(Guarded<ConnectionState>(
            "data link", [listener = std::move(listener)](const ConnectionState& s) { listener(s.isConnected); }));
    });
    using SmsListener = std::function<void(const std::string&, const std::string&, const std::string&)>;
    modem.addSmsListener = IfPresent<SmsListener>([](SmsListener listener) {
        Module()->AddSmsListener(Guarded<IncomingSms>("SMS", [listener = std::move(listener)](const IncomingSms& sms) {
            listener(sms.number, sms.date, sms.text);
        }));
    });
    using CallListener = std::function<void(const std::string&)>;
    modem.addCallListener = IfPresent<CallListener>([](CallListener listener) {
        Module()->AddCallListener(Guarded<IncomingCall>(
            "call", [listener = std::move(listener)](const IncomingCall& call) { listener(call.number); }));
    });
    modem.registerModemSettings = IfPresent([] {
        // Not owned: the module lives until the process ends.
        std::shared_ptr<platform::ConfigListener<platform::ModemConfig>> listener(std::shared_ptr<void>(), Module());
        platform::DeviceConfigFile::getInstance()->registerModemConfigListener(listener);
    });
    modem.startModule = IfPresent([] { Module()->StartModule(); });
    modem.stopModule = IfPresent([] { Module()->StopModule(); });
    // The module stays: the device configuration still holds it as a listener.
    modem.releaseInstance = [] {};
}

void installModemHook() {
    ModuleHooks hooks = moduleHooks();
    MakeModemHooks(hooks);
    installModuleHooks(std::move(hooks));
    (void)Tolm2_RSI2Mod::ModemLink::install(std::make_shared<ModuleLink>());
    platform::CommandServices services = platform::commandServices();
    services.sendSms = &SendSms;
    (void)platform::installCommandServices(std::move(services));
}

std::function<bool(uint32_t)> ModemRegisteredWait() {
    return [](uint32_t timeoutMs) { return Module()->RegisteredEvent().WaitQuietly(timeoutMs); };
}

} // namespace Tolm2Fw
