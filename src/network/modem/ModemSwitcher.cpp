#include "network/modem/ModemSwitcher.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "network/modem/ModemExceptions.h"

#include <exception>

namespace ModemManagerMod {

namespace {

// The SIM state after the PIN was entered, as the exception it means; none for pin_ok.
void ThrowForStateAfterPin(CodePinState state, const std::string& answer) {
    switch (state) {
    case CODE_PIN_OK:
        return;
    case CODE_PIN_NEEDED:
        throw CodePinException("Invalid code PIN");
    case CODE_PUK_NEEDED:
        throw CodePinException("Invalid code PIN -> Code PUK needed !");
    case CODE_PIN_SIM_NOT_INSERTED:
        throw SimNotInsertedException();
    case CODE_PIN_UNKNOWN:
        throw InvalidSimStateException::ForAnswer(answer);
    }
    U_ASSERT_MSG("Unexpected SIM state %d", static_cast<int>(state));
}

} // namespace

ModemSwitcher::ModemSwitcher(Utils2::DevicePowerControl* powerControl, int logId)
    : m_logId(logId), m_modemPowerControl(powerControl) {
    if (powerControl == nullptr)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
}

std::unique_ptr<ModemDevice> ModemSwitcher::TurnOn(const ModemSerialPorts& serialPorts, ModemType modemType,
                                                   const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                                   ModemManagerData& data) {
    U_ASSERT(m_modemPowerControl != nullptr);
    m_modemPowerControl->PowerOn();
    return CreateModem(serialPorts, modemType, pin, pinHasFailed, debugAtCommands, data);
}

std::unique_ptr<ModemDevice> ModemSwitcher::TurnOn(const ModemSerialPorts& serialPorts, ModemIdentifier& identifier,
                                                   const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                                   ModemManagerData& data) {
    U_ASSERT(m_modemPowerControl != nullptr);
    m_modemPowerControl->PowerOn();
    const ModemType type = identifier.Identify(serialPorts, debugAtCommands);
    return CreateModem(serialPorts, type, pin, pinHasFailed, debugAtCommands, data);
}

std::unique_ptr<ModemDevice> ModemSwitcher::CreateModem(const ModemSerialPorts& serialPorts, ModemType modemType,
                                                        const std::string& pin, bool pinHasFailed, bool debugAtCommands,
                                                        ModemManagerData& data) {
    std::string apn;
    std::string smsServer;
    {
        UtilsCpp::TimedLockGuard<> lock(data.initialSettingsMutex, kInitialSettingsLockMs);
        apn = data.initialApn;
        smsServer = data.initialSmsServer;
    }
    std::unique_ptr<ModemDevice> device =
        ModemDeviceFactory::Create(modemType, serialPorts, apn, smsServer, true, debugAtCommands, m_logId);
    try {
        U_ASSERT(device->IsSerialPortOpened());
        ManageCodePin(*device, pin, pinHasFailed, data);
        device->InitNeedingCodePin();
    } catch (...) {
        U_LogWarning(m_logId, "Exception initializing modem -> shutdown...\n");
        try {
            Shutdown(device.get());
        } catch (const std::exception& e) {
            U_ASSERT_MSG("Shutdown failed: %s", e.what());
        }
        throw;
    }
    return device;
}

CodePinState ModemSwitcher::ReadPinState(ModemDevice& device, ModemManagerData& data, std::string* answer) {
    const CodePinState state = device.GetCodePinState(answer);
    UtilsCpp::TimedLockGuard<> lock(data.modemDeviceData.mutex, kRecordWriteLockMs);
    data.modemDeviceData.value.pinCodeState = state;
    return state;
}

void ModemSwitcher::ManageCodePin(ModemDevice& device, const std::string& pin, bool pinHasFailed,
                                  ModemManagerData& data) {
    std::string answer;
    const CodePinState state = ReadPinState(device, data, &answer);
    switch (state) {
    case CODE_PIN_OK:
        return;
    case CODE_PIN_NEEDED:
        break;
    case CODE_PUK_NEEDED:
        throw CodePukNeededException();
    case CODE_PIN_SIM_NOT_INSERTED:
        throw SimNotInsertedException();
    case CODE_PIN_UNKNOWN:
        throw InvalidSimStateException::ForAnswer(answer);
    default:
        U_ASSERT_MSG("Unexpected SIM state %d", static_cast<int>(state));
        return;
    }
    if (pin.empty()) {
        U_LogDebug(m_logId, "Code PIN needed... But here it's empty.");
        throw CodePinException("Code PIN needed but not configured");
    }
    if (pinHasFailed) {
        U_LogDebug(m_logId, "Code PIN needed... But this one has previously failed.");
        throw CodePinException("Invalid code PIN");
    }
    U_LogDebug(m_logId, "Code PIN needed... Trying...");
    device.SetCodePin(pin);
    answer.clear();
    ThrowForStateAfterPin(ReadPinState(device, data, &answer), answer);
}

void ModemSwitcher::Shutdown(ModemDevice* device) {
    if (device != nullptr) {
        const std::string path = device->GetPortPath() != nullptr ? device->GetPortPath() : "";
        try {
            if (!device->IsSerialPortOpened()) {
                if (!U_FileExists(path.c_str()))
                    U_ASSERT_MSG("File not found %s. Modem lost before power off ?", path.c_str());
                else
                    device->OpenSerialPort();
            }
            device->Shutdown();
        } catch (const std::exception& e) {
            U_LogErr(m_logId, "Exception during modem shutdown (not blocking) : %s", e.what());
        }
        try {
            if (device->IsSerialPortOpened())
                device->CloseSerialPort();
        } catch (const std::exception& e) {
            U_LogErr(m_logId, "Exception closing serial port %s : %s", path.c_str(), e.what());
        }
    }
    U_ASSERT(m_modemPowerControl != nullptr);
    m_modemPowerControl->PowerOff(false);
}

// ---- the start of the off state ---------------------------------------------------------------

namespace {

void InstallDevice(ModemManagerData& data, std::unique_ptr<ModemDevice> device, ModemType type) {
    data.modem = std::move(device);
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > 255)
        U_ASSERT_MSG("Modem type %d does not fit in 8 bits", static_cast<int>(type));
    UtilsCpp::TimedLockGuard<> lock(data.modemDeviceData.mutex, kRecordWriteLockMs);
    data.modemDeviceData.value.typeId = type == UNDEFINED ? 255 : static_cast<uint8_t>(type);
}

void FlagFailedPin(ModemManagerData& data, const std::string& triedPin) {
    if (!UtilsCpp::TryLockFor(data.initialSettingsMutex, kInitialSettingsLockMs)) {
        U_LogErr(data.logId, "Code PIN %s failed... And we fail to flag it to avoid retries !\n", "****");
        return;
    }
    if (data.codePin.code == triedPin && !data.codePin.hasFailed) {
        data.codePin.hasFailed = true;
        U_LogDebug(data.logId, "Code PIN %s failed. We flag it to avoid retries.\n", "****");
    }
    data.initialSettingsMutex.unlock();
}

void PublishDeviceData(ModemManagerData& data) {
    data.modemDeviceDataListeners.Call(CopyOf(data.modemDeviceData));
}

} // namespace

void StartAndIdentifyModem(ModemManagerData& data) {
    U_ASSERT(!data.serialPorts.application.empty());
    CodePin pin;
    {
        UtilsCpp::TimedLockGuard<> lock(data.initialSettingsMutex, kInitialSettingsLockMs);
        pin = data.codePin;
    }
    ModemSwitcher switcher(data.powerControl, data.logId);
    try {
        if (data.modemType != UNDEFINED) {
            U_LogNotice(data.logId, "Modem type %d forced -> no identification needed\n",
                        static_cast<int>(data.modemType));
            InstallDevice(
                data,
                switcher.TurnOn(data.serialPorts, data.modemType, pin.code, pin.hasFailed, data.debugAtCommands, data),
                data.modemType);
        } else {
            ModemIdentifier identifier(data.atiLabelFile, data.logId);
            std::unique_ptr<ModemDevice> device =
                switcher.TurnOn(data.serialPorts, identifier, pin.code, pin.hasFailed, data.debugAtCommands, data);
            InstallDevice(data, std::move(device), identifier.GetModemType());
        }
    } catch (const CodePinException&) {
        FlagFailedPin(data, pin.code);
        PublishDeviceData(data);
        throw;
    } catch (...) {
        PublishDeviceData(data);
        throw;
    }
    UpdateAndSignal<ModemDeviceState>(data.modemDeviceState, data.modemDeviceStateListeners,
                                      [](ModemDeviceState& state) {
                                          state = {true, true, true, true, true};
                                          return true;
                                      });
}

} // namespace ModemManagerMod
