// The device acquisition file: construction, reads, loading and the V1 exchange. The setters
// and listener registration are in DeviceConfigFileApply.cpp, the device editing operations in
// DeviceConfigFileEdit.cpp.
#include "devices/config/DeviceConfigFile.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/PrivateFile.h"
#include "devices/config/TicConfig.h"
#include "devices/config/VornaDeviceConfig.h"
#include "devices/model/IoConfig.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonFileWriter.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Network.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/JsonConfig.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "settings/ServerConfig.h"

#include <set>
#include <sstream>

namespace platform {

namespace {

constexpr const char* kV1Suffix = "_daq.csv";

void CheckIndex(int index, int count, const char* what) {
    if (index < 0 || index >= count)
        throw UtilsCpp::InvalidArgumentException(std::string("Invalid ") + what + " " + std::to_string(index));
}

} // namespace

DeviceConfigFile* DeviceConfigFile::getInstance() {
    return Singleton<DeviceConfigFile, DeviceConfigFileWritable>::getConcreteInstance();
}

void DeviceConfigFile::releaseInstance() {
    Singleton<DeviceConfigFile, DeviceConfigFileWritable>::releaseInstance();
}

DeviceConfigFile::DeviceConfigFile(DeviceConfigFileWritable* writable)
    : ConfigFile(kDeviceConfigFilePath), PreemptableConfigFile<DeviceConfigFileWritable>(writable),
      m_currentConfig(std::make_shared<DaqFileConfig>()) {}

DeviceConfigFileWritable::DeviceConfigFileWritable() : DeviceConfigFile(this) {}

// ---- reads -----------------------------------------------------------------------------------

std::shared_ptr<Device::SerialParameters> DeviceConfigFile::getSerialConfig(int line) {
    CheckIndex(line, kSerialLines, "serial line");
    LockScope lock(m_mutex);
    return m_currentConfig->m_serialConfig[line];
}

std::shared_ptr<ModemConfig> DeviceConfigFile::getModemConfig() {
    LockScope lock(m_mutex);
    return m_currentConfig->m_modemConfig;
}

std::shared_ptr<NetworkConfig> DeviceConfigFile::getNetworkConfig(int networkInterface) {
    CheckIndex(networkInterface, kNetworkInterfaces, "network interface");
    LockScope lock(m_mutex);
    return m_currentConfig->m_networkConfig[networkInterface];
}

std::vector<std::shared_ptr<NetworkConfig>> DeviceConfigFile::getNetworkConfigs() {
    LockScope lock(m_mutex);
    return {m_currentConfig->m_networkConfig[0], m_currentConfig->m_networkConfig[1]};
}

std::shared_ptr<DaqFileConfig> DeviceConfigFile::getDaqConfig() {
    LockScope lock(m_mutex);
    return m_currentConfig;
}

std::string DeviceConfigFile::getIoFileName() {
    LockScope lock(m_mutex);
    return m_currentConfig->m_ioFileName;
}

std::shared_ptr<DeviceConfig> DeviceConfigFile::getDevice(std::string name) {
    // The record is never changed once installed: the search needs only the snapshot.
    return getDaqConfig()->getDeviceConfigByName(name);
}

std::shared_ptr<tic::TicConfig> DeviceConfigFile::getTicDevice(std::string name) {
    return getDaqConfig()->getTicConfigByName(name);
}

std::string DeviceConfigFileWritable::getPendingIoFileName(const FtpConnection& connection) {
    // The pending record belongs to the connection's run, which is the caller's thread.
    const auto pending = connection.m_futureDaqFileConfig;
    return pending ? pending->m_ioFileName : std::string();
}

std::string DeviceConfigFileWritable::getModbusSlaveFileName() {
    return getDaqConfig()->m_modbusSlaveFileName;
}

std::vector<std::string> DeviceConfigFile::getIoDeviceList() {
    const auto config = getDaqConfig();
    const auto ioTemplate = config->m_ioDevice ? config->m_ioDevice->getTemplateVorna() : nullptr;
    return ioTemplate ? ioTemplate->getIoDeviceList() : std::vector<std::string>();
}

std::shared_ptr<io::IoConfig> DeviceConfigFile::getIoDevice(std::string name) {
    const auto config = getDaqConfig();
    const auto ioTemplate = config->m_ioDevice ? config->m_ioDevice->getTemplateVorna() : nullptr;
    return ioTemplate ? ioTemplate->getIoConfig(name) : nullptr;
}

std::vector<std::string> DeviceConfigFile::getDeviceList(std::string category) {
    LockScope lock(m_mutex);
    std::vector<std::string> names;
    if (category.empty()) {
        for (const auto& device : m_currentConfig->m_devices)
            if (device)
                names.push_back(device->m_name);
        return names;
    }
    const std::string webIndex = TemplateManager::getConcreteInstance()->getCategory(category);
    if (webIndex.empty())
        return names;
    for (const auto& device : m_currentConfig->m_devices)
        if (device && device->getTemplate() && device->getCategoryWebIndex() == webIndex)
            names.push_back(device->m_name);
    return names;
}

void DeviceConfigFile::logNetworkConfigs(std::function<void(const std::string&)>&& sink) {
    std::set<std::string> others;
    try {
        for (const std::string& server : UtilsCpp::SystemDnsGetList(UtilsCpp::SystemDnsGetConf()))
            others.insert(server);
    } catch (const std::exception& e) {
        // Without a readable resolver file there is no other server to report.
        U_LogDebug(CONFIG_LOG_MODULE, "Reading the resolver configuration failed: %s\n", e.what());
    }
    for (const auto& network : getNetworkConfigs()) {
        if (!network)
            continue;
        sink("Network configuration for " + network->toString4Log());
        others.erase(network->m_dns1);
        others.erase(network->m_dns2);
    }
    others.erase("");
    if (others.empty())
        return;
    std::string line = "Other DNS : ";
    for (auto it = others.begin(); it != others.end(); ++it)
        line += (it == others.begin() ? "" : ", ") + *it;
    sink(line);
}

// ---- saving ----------------------------------------------------------------------------------

void DeviceConfigFile::preSaveConfig() {
    KeepFilePrivate(getPath());
    // With hundreds of devices their trees and text would be megabytes at once (a start-up's
    // first exchange saves the file): the list is written one device at a time.
    m_savedConfig = m_currentConfig;
    m_devicesStand = m_savedConfig->saveConfigWithoutDevices(m_configHeader);
}

const UtilsCpp::JsonVal* DeviceConfigFile::streamedPart() {
    return m_devicesStand.get();
}

void DeviceConfigFile::writeStreamedPart(UtilsCpp::JsonFileWriter& out) {
    // Not kept once written: a save that fails keeps no record alive behind the file's back.
    const std::shared_ptr<DaqFileConfig> config = std::move(m_savedConfig);
    if (config)
        config->writeDevices(out);
}

void DeviceConfigFile::postSaveConfig() {
    releaseRecordTree();
}

void DeviceConfigFile::releaseRecordTree() {
    m_devicesStand.reset();
    m_savedConfig.reset();
    const std::shared_ptr<UtilsCpp::JsonVal>& configs = m_configHeader->m_configs;
    if (m_currentConfig && configs && configs->m_type == UtilsCpp::JsonVal::TYPE_OBJECT)
        configs->removeAttrib(m_currentConfig->getConfigName());
}

// ---- loading ---------------------------------------------------------------------------------

void DeviceConfigFileWritable::loadConfig(bool quietly, int logChannel) {
    const unsigned channel = static_cast<unsigned>(logChannel);
    auto config = std::make_shared<DaqFileConfig>();
    {
        LockScope lock(m_mutex);
        // The board's own file: one written before a check of this release refused some value
        // still loads, that value costing itself alone.
        StoredFileReading reading(logChannel);
        readConfig();
        config->loadConfig(m_configHeader);
        m_currentConfig = config;
        releaseRecordTree();
    }
    // At start-up a module that refuses its record must not keep the others from theirs.
    auto step = [&](const std::function<void()>& apply) {
        if (!quietly)
            return apply();
        try {
            apply();
        } catch (const std::exception& e) {
            U_LogAlert(channel, "Error loading DeviceConfigFile -> system could be erratic : %s\n", e.what());
        }
    };
    step([&] { m_daqListener.apply(config); });
    for (int line = 0; line < kSerialLines; ++line)
        step([&] { m_serialListener[line].apply(config->m_serialConfig[line]); });
    step([&] { m_modemListener.apply(config->m_modemConfig); });
    for (int index = 0; index < kNetworkInterfaces; ++index)
        step([&] { m_networkListener[index].apply(config->m_networkConfig[index]); });
    step([&] { DeviceDataStore::getInstance()->updateDevices(config); });
}

// ---- the V1 exchange -------------------------------------------------------------------------

std::string DeviceConfigFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    if (ftpConnection && ftpConnection->m_serverConfig)
        return ftpConnection->m_serverConfig->m_ftp.m_dir_config;
    return "/CONFIG";
}

std::string DeviceConfigFile::getV1FtpFileName(ConnectionPtr) {
    return ConfigManager::getConcreteInstance()->getConcentratorId() + kV1Suffix;
}

std::shared_ptr<FtpOutFile> DeviceConfigFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    LockScope lock(m_mutex);
    auto outFile = newV1FtpOutFile(ftpConnection, kV1Suffix);
    std::ostringstream text;
    m_currentConfig->writeV1File(text);
    WritePrivateFile(outFile->m_dir + "/" + outFile->m_fileName, text.str());
    return outFile;
}

bool DeviceConfigFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    if (!ftpConnection)
        return false;
    auto config = std::make_shared<DaqFileConfig>();
    {
        // A line the server's file leaves out keeps the setting in force: a default record would
        // drop the board's fixed addresses, its gateway and its access point, and with them the
        // links to its servers.
        LockScope lock(m_mutex);
        config->keepSettingsOf(*m_currentConfig);
    }
    try {
        const auto parsed =
            config->parseFile(ftpConnection->getTmpInDir(), getV1FtpFileName(ftpConnection), ftpConnection);
        if (!config->loadV1Config(ftpConnection, parsed))
            return false;
    } catch (const std::exception& e) {
        // A damaged server file is refused like any other bad file: the local record stays.
        U_LogErr(CONFIG_LOG_MODULE, "Reading the server DAQ file failed: %s\n", e.what());
        return false;
    }
    ftpConnection->m_futureDaqFileConfig = config;
    return true;
}

void DeviceConfigFile::getFutureConfigFromLocal(ConnectionPtr ftpConnection) {
    if (!ftpConnection)
        return;
    // The installed record is never changed, so the pending one can be that record itself: a
    // copy at every exchange, most of which change nothing, would rebuild every device (about a
    // megabyte and thousands of allocations with 100 devices). The one change made to a pending
    // record goes through takePendingDaqFile, which copies it first.
    LockScope lock(m_mutex);
    ftpConnection->m_futureDaqFileConfig = m_currentConfig;
}

std::shared_ptr<DaqFileConfig> DeviceConfigFileWritable::takePendingDaqFile(FtpConnection& connection) {
    LockScope lock(m_mutex);
    if (connection.m_futureDaqFileConfig && connection.m_futureDaqFileConfig == m_currentConfig) {
        auto copy = std::make_shared<DaqFileConfig>();
        copy->copyFrom(*m_currentConfig);
        connection.m_futureDaqFileConfig = copy;
    }
    return connection.m_futureDaqFileConfig;
}

} // namespace platform
