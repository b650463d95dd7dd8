#include "remote/RemoteLinkServices.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Log.h"
#include "remote/RSI2.h"
#include "settings/ConnectionStatusSetter.h"

#include <memory>

namespace RSI2Mod {

namespace {

// The schedules, the alarm manager and the REST actions ask for connections through this.
class RemoteLinkAdapter : public platform::RemoteLinkService {
public:
    void ApplyStrategyQuietly(unsigned connectionId, int mode) noexcept override {
        RSI2::getConcreteInstance()->ApplyStrategyQuietly(connectionId, static_cast<ExecutionMode>(mode));
    }

    void ApplyStrategy(unsigned connectionId, int mode) override {
        RSI2::getConcreteInstance()->startService(connectionId, static_cast<ExecutionMode>(mode));
    }

    std::string stopService(unsigned connectionId) override {
        return RSI2::getConcreteInstance()->stopService(connectionId);
    }

    void ApplyStrategiesOnAlarmQuietly() noexcept override {
        try {
            RSI2::getConcreteInstance()->ApplyStrategiesOnAlarmQuietly();
        } catch (const std::exception& e) {
            // The alarms stay waiting; the alarm manager asks again on its next pass.
            U_LogNotice(6, "Alarm connections not started: %s\n", e.what());
        } catch (...) {
            U_LogNotice(6, "Alarm connections not started: unknown error\n");
        }
    }
};

// The file-server transports of the settings layer report their statuses through this.
class StatusSetterAdapter : public ConnectionStatusSetter {
public:
    void SetConnectionStatus(unsigned id, RSI2_Status status) override {
        RSI2::getConcreteInstance()->SetConnectionStatus(id, status);
    }
};

// Lives as long as the process, so the setter installed stays valid on every thread.
StatusSetterAdapter g_statusSetter;

} // namespace

void installRemoteLinkServices() {
    if (InstallConnectionStatusSetter(&g_statusSetter) == &g_statusSetter)
        return;
    platform::RemoteLinkService::install(std::make_shared<RemoteLinkAdapter>());
}

void uninstallRemoteLinkServices() {
    InstallConnectionStatusSetter(nullptr);
    platform::RemoteLinkService::install(nullptr);
}

} // namespace RSI2Mod
