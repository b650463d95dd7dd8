// What the commands reach outside themselves and how long they wait: the remote-link scheduler
// that runs a connection on request, the data store's parameter collect, and the waits of
// "echo", "sleep" and a connection. The running program keeps the defaults (the scheduler and
// data store singletons, 5 s, 1 s per second of "sleep", 300 s); tests install shorter waits and
// recording stand-ins.
//
// installCommandEnvironment and commandEnvironment lock for themselves; the callables are called
// without that lock, on the command executor.
#pragma once

#include "remote/RSI2.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace rsi {
class ServerConfig;
}

namespace Tolm2CmdSMS {
struct ScanRequest;
}

namespace platform {
class ConfigManager;
class DeviceConfigFile;
class ScriptManager;
} // namespace platform

namespace Tolm2CmdSMS {

struct CommandEnvironment {
    unsigned echoDelayMs = 5000;
    // The length of one second of "sleep".
    unsigned sleepUnitMs = 1000;
    unsigned connectionWaitMs = 300000;
    // (connection id) -> the run's future. Empty: RSI2Mod::RSI2, mode ON_REQUEST_COMMAND.
    std::function<RSI2Mod::ConnectionFuture(unsigned)> requestConnection;
    // Empty: sidata::DataManager::requestParameterCollect.
    std::function<void()> requestParameterCollect;
    // (wait limit in ms, 0: do not wait). Empty: sidata::DataManager::requestVariable67Collect, or
    // requestVariable67CollectAndWaitForFileReady with the limit.
    std::function<void(uint32_t)> requestVariable67Collect;
    // (server index, 0 or 1). Empty: platform::ConfigManager::getServerConfig.
    std::function<std::shared_ptr<rsi::ServerConfig>(int)> serverConfig;
    // (closed). Empty: platform::Vorna::setRelayState.
    std::function<void(bool)> setRelayState;
    // (device name or "*", tag, a number or a text). Empty: sidata::DataManager's
    // setVariableValueForAllDevicesSync for "*", setVariableValueSync otherwise.
    std::function<void(const std::string&, const std::string&, const std::variant<double, std::string>&)> writeVariable;
    // (interface, minutes). Empty: a copy of platform::ConfigManager's debug-tools settings with
    // that trace, stored with setDebugToolsConfig.
    std::function<void(const std::string&, int64_t)> startCommunicationTrace;
    // (request) -> devices created. Empty: the central module's device scanner
    // (unifiedRunScanAndCreateAllDevices, progress forwarded to the web scan page).
    std::function<uint32_t(const ScanRequest&)> runScanAndCreateAllDevices;
    // Waits of "setRelay" PULSE between closing and opening.
    unsigned relayPulseMs = 1000;
    // (server record of a download) -> the run's future. Empty: RSI2Mod::RSI2, mode
    // ON_REQUEST_COMMAND.
    std::function<RSI2Mod::ConnectionFuture(std::shared_ptr<rsi::ServerConfig>)> requestRecordConnection;
    // Empty: the central module's (platform::Vorna::getScriptManager).
    std::function<platform::ScriptManager*()> scriptManager;
    // How long "startScript" and "stopScript" wait for the script manager lent to another.
    unsigned scriptManagerLendMs = 15000;
    // Empty: platform::DeviceConfigFile::getInstance.
    std::function<platform::DeviceConfigFile*()> deviceConfigFile;
    // How long "apn" waits for the device configuration lent to another.
    unsigned deviceConfigLendMs = 60000;
    // The owner of the server settings that "ftp", "sftp" and "https" read and change. Empty:
    // platform::ConfigManager::getConcreteInstance.
    std::function<platform::ConfigManager*()> configManager;
    // Empty: the firmware information of the central module's providers.
    std::function<std::string()> firmwareVersion;
    // (connection 1 to 4). Empty: RSI2Mod::RSI2::GetConnectionStatus.
    std::function<RSI2Mod::LastConnectionStatus(unsigned)> connectionStatus;
    // (sender, second field, text): an SMS handed to the central module as if received. Empty:
    // platform::Vorna::onSmsCommand.
    std::function<void(const std::string&, const std::string&, const std::string&)> onSmsCommand;
};

// Installs the environment and returns the previous one.
CommandEnvironment installCommandEnvironment(CommandEnvironment environment);
// A copy of the environment in force.
CommandEnvironment commandEnvironment();

namespace internal {
// Runs the requester of the environment (or the scheduler's run) for the connection.
RSI2Mod::ConnectionFuture requestConnection(unsigned connectionId);
RSI2Mod::ConnectionFuture requestConnection(std::shared_ptr<rsi::ServerConfig> record);
platform::ScriptManager* scriptManager();
platform::DeviceConfigFile* deviceConfigFile();
platform::ConfigManager* configManager();
std::string firmwareVersion();
RSI2Mod::LastConnectionStatus connectionStatus(unsigned connectionId);
void onSmsCommand(const std::string& sender, const std::string& second, const std::string& text);
void requestParameterCollect();
void requestVariable67Collect(uint32_t waitLimitMs);
std::shared_ptr<rsi::ServerConfig> serverConfig(int index);
void setRelayState(bool closed);
uint32_t runScanAndCreateAllDevices(const ScanRequest& request);
void startCommunicationTrace(const std::string& interface, int64_t minutes);
void writeVariable(const std::string& deviceName, const std::string& tag,
                   const std::variant<double, std::string>& value);
} // namespace internal

} // namespace Tolm2CmdSMS
