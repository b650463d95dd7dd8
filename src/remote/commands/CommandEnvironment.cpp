#include "remote/commands/CommandEnvironment.h"

#include "data/DataManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "discovery/DeviceScannerImpl.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/commands/ScanCommands.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"

#include <mutex>
#include <utility>

namespace Tolm2CmdSMS {

namespace {

std::mutex g_mutex;

CommandEnvironment& current() {
    static CommandEnvironment environment;
    return environment;
}

} // namespace

CommandEnvironment installCommandEnvironment(CommandEnvironment environment) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(current(), std::move(environment));
}

CommandEnvironment commandEnvironment() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return current();
}

namespace internal {

RSI2Mod::ConnectionFuture requestConnection(unsigned connectionId) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.requestConnection)
        return environment.requestConnection(connectionId);
    return RSI2Mod::RSI2::getConcreteInstance()->ApplyStrategy(connectionId, RSI2Mod::ON_REQUEST_COMMAND);
}

RSI2Mod::ConnectionFuture requestConnection(std::shared_ptr<rsi::ServerConfig> record) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.requestRecordConnection)
        return environment.requestRecordConnection(std::move(record));
    return RSI2Mod::RSI2::getConcreteInstance()->ApplyStrategy(std::move(record), RSI2Mod::ON_REQUEST_COMMAND);
}

platform::ScriptManager* scriptManager() {
    CommandEnvironment environment = commandEnvironment();
    if (environment.scriptManager)
        return environment.scriptManager();
    return platform::Vorna::getConcreteInstance()->getScriptManager();
}

platform::DeviceConfigFile* deviceConfigFile() {
    CommandEnvironment environment = commandEnvironment();
    if (environment.deviceConfigFile)
        return environment.deviceConfigFile();
    return platform::DeviceConfigFile::getInstance();
}

platform::ConfigManager* configManager() {
    CommandEnvironment environment = commandEnvironment();
    if (environment.configManager)
        return environment.configManager();
    return platform::ConfigManager::getConcreteInstance();
}

std::string firmwareVersion() {
    CommandEnvironment environment = commandEnvironment();
    if (environment.firmwareVersion)
        return environment.firmwareVersion();
    std::shared_ptr<Modbus::FirmwareInfoServices> info = platform::vornaProviders().firmwareInfo;
    if (!info)
        throw UtilsCpp::InvalidStateException("No firmware information");
    return info->FwBase_GetInfos().firmwareVersion;
}

RSI2Mod::LastConnectionStatus connectionStatus(unsigned connectionId) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.connectionStatus)
        return environment.connectionStatus(connectionId);
    return RSI2Mod::RSI2::getConcreteInstance()->GetConnectionStatus(connectionId);
}

void onSmsCommand(const std::string& sender, const std::string& second, const std::string& text) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.onSmsCommand)
        return environment.onSmsCommand(sender, second, text);
    platform::Vorna::getConcreteInstance()->onSmsCommand(sender, second, text);
}

void requestParameterCollect() {
    CommandEnvironment environment = commandEnvironment();
    if (environment.requestParameterCollect)
        return environment.requestParameterCollect();
    sidata::DataManager::getConcreteInstance()->requestParameterCollect();
}

void requestVariable67Collect(uint32_t waitLimitMs) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.requestVariable67Collect)
        return environment.requestVariable67Collect(waitLimitMs);
    if (waitLimitMs == 0)
        return sidata::DataManager::getConcreteInstance()->requestVariable67Collect();
    sidata::DataManager::getConcreteInstance()->requestVariable67CollectAndWaitForFileReady(waitLimitMs);
}

std::shared_ptr<rsi::ServerConfig> serverConfig(int index) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.serverConfig)
        return environment.serverConfig(index);
    return platform::ConfigManager::getConcreteInstance()->getServerConfig(index);
}

void setRelayState(bool closed) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.setRelayState)
        return environment.setRelayState(closed);
    platform::Vorna::getConcreteInstance()->setRelayState(closed);
}

uint32_t runScanAndCreateAllDevices(const ScanRequest& request) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.runScanAndCreateAllDevices)
        return environment.runScanAndCreateAllDevices(request);
    platform::DeviceScannerImpl* scanner =
        platform::DeviceScannerImpl::of(platform::Vorna::getConcreteInstance()->getDeviceScanner());
    if (!scanner)
        throw UtilsCpp::InvalidStateException("No device scanner");
    return scanner->unifiedRunScanAndCreateAllDevices(request.interface, request.family, request.timeoutMs,
                                                      request.maxDevices, request.ethernetIndex, request.port, true);
}

void startCommunicationTrace(const std::string& interface, int64_t minutes) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.startCommunicationTrace)
        return environment.startCommunicationTrace(interface, minutes);
    platform::ConfigManager* settings = platform::ConfigManager::getConcreteInstance();
    std::shared_ptr<platform::DebugToolsConfig> current = settings->getDebugToolsConfig();
    auto updated = std::make_shared<platform::DebugToolsConfig>();
    if (current)
        updated->copyFrom(*current);
    updated->m_deviceCommunicationDebugInterface = interface;
    updated->m_deviceCommunicationDebugInterfaceDuration = minutes;
    settings->setDebugToolsConfig(updated);
}

void writeVariable(const std::string& deviceName, const std::string& tag,
                   const std::variant<double, std::string>& value) {
    CommandEnvironment environment = commandEnvironment();
    if (environment.writeVariable)
        return environment.writeVariable(deviceName, tag, value);
    si::TagOrVarName key{tag, false};
    sidata::DataManager::Value stored =
        std::holds_alternative<double>(value)
            ? sidata::DataManager::Value(std::get<double>(value))
            : sidata::DataManager::Value(std::string_view(std::get<std::string>(value)));
    sidata::DataManager* data = sidata::DataManager::getConcreteInstance();
    if (deviceName == "*") {
        (void)data->setVariableValueForAllDevicesSync(key, stored);
        return;
    }
    data->setVariableValueSync(deviceName, key, stored);
}

} // namespace internal
} // namespace Tolm2CmdSMS
