// Starting and stopping the modem. ModemSwitcher powers the modem on, finds out which modem it
// is (unless its type is fixed), creates its driver, unlocks the SIM with the configured PIN and
// initialises it; or sends the modem's own shutdown and cuts its power. StartAndIdentifyModem is
// the start the off state runs when the manager leaves OFF: it takes the PIN from the manager
// data, installs the new driver, records the type, marks a refused PIN so that it is never sent
// again in this process (a SIM is never driven to its PUK by retries), and publishes the device
// records.
//
// Failures: the SIM exceptions of ModemExceptions.h (the modem is shut down and powered off
// before they leave CreateModem), the identification and port exceptions of the drivers,
// UtilsCpp::LockException for a record lock not taken in time. A PIN never reaches a log.
//
// No lock of its own: it runs on the thread that holds the manager's operation lock, with the
// monitor stopped.
#pragma once

#include "network/modem/DevicePowerControl.h"
#include "network/modem/ModemDevice.h"
#include "network/modem/ModemIdentifier.h"
#include "network/modem/ModemManagerData.h"

#include <memory>
#include <string>

namespace ModemManagerMod {

class ModemSwitcher {
public:
    // A missing power control: UtilsCpp::InvalidArgumentException.
    ModemSwitcher(Utils2::DevicePowerControl* powerControl, int logId);

    std::unique_ptr<ModemDevice> TurnOn(const ModemSerialPorts& serialPorts, ModemType modemType,
                                        const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                        ModemManagerData& data);
    std::unique_ptr<ModemDevice> TurnOn(const ModemSerialPorts& serialPorts, ModemIdentifier& identifier,
                                        const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                        ModemManagerData& data);
    std::unique_ptr<ModemDevice> CreateModem(const ModemSerialPorts& serialPorts, ModemType modemType,
                                             const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                             ModemManagerData& data);
    // `device` may be null. Never throws for the modem's own failures.
    void Shutdown(ModemDevice* device);

private:
    void ManageCodePin(ModemDevice& device, const std::string& pin, bool pinHasFailed, ModemManagerData& data);
    CodePinState ReadPinState(ModemDevice& device, ModemManagerData& data, std::string* answer);

    int m_logId;
    Utils2::DevicePowerControl* m_modemPowerControl;
};

// Powers on, identifies and unlocks the modem of `data` and installs its driver; on success the
// five device-state flags are set and published. The exception of the failed step otherwise,
// after the device data has been published.
void StartAndIdentifyModem(ModemManagerData& data);

} // namespace ModemManagerMod
