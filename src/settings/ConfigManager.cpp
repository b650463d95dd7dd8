#include "settings/ConfigManager.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Strings.h"
#include "settings/AccessConfig.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConcentratorIdFollower.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/DebugToolsConfig.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/LogConfig.h"
#include "settings/NtpConfig.h"
#include "settings/PermanentRoutes.h"
#include "settings/VornaConfigGroup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace platform {

namespace {

constexpr const char* kConfigPath = "./data/config/config.json";
constexpr const char* kBackupDir = "./data/config.backup";

[[noreturn]] void ThrowCallerMistake(const char* function, const char* file, int line) {
    throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(function, file, line));
}

// Puts the record in the slot and saves the file with the counter raised; a failed save puts the
// previous record back, so that the slot, the file and the listeners still agree. The caller
// holds the manager's mutex.
template <class T> void SwapAndSave(ConfigFile& file, std::shared_ptr<T>& slot, std::shared_ptr<T> config) {
    std::shared_ptr<T> previous = slot;
    slot = std::move(config);
    try {
        file.saveConfig(true);
    } catch (...) {
        slot = previous;
        throw;
    }
}

bool OverEthernet(const std::shared_ptr<rsi::ServerConfig>& server) {
    return server && server->m_interface == rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
}

} // namespace

ConfigManager::ConfigManager() : ConfigFile(kConfigPath), m_configGroup(std::make_shared<VornaConfigGroup>()) {}

ConfigManager::~ConfigManager() = default;

// ---- life cycle ------------------------------------------------------------------------------------

void ConfigManager::init(int logId, bool noCrashDetection) {
    m_logId = logId;
    m_noCrashDetection = noCrashDetection;
}

void ConfigManager::loadConfig() {
    protectConfigBeforeLoad();
    {
        LockScope lock(m_mutex);
        // The board's own file: one written by an earlier release, before a check of this one
        // refused some value, still loads, and such a value costs itself alone.
        StoredFileReading reading(m_logId);
        readConfig();
        auto group = std::make_shared<VornaConfigGroup>();
        group->loadConfig(m_configHeader);
        m_configGroup = group;
    }
    applyToAllListeners();
}

void ConfigManager::protectConfigBeforeLoad() {
    // A backup left by a start that did not stay up is put back before anything is read; the
    // backups go once this start has stayed up long enough. The folder stays from one start to
    // the next: it is made only by the first.
    try {
        if (!U_DirExists(kBackupDir))
            UtilsCpp::File::DirCreate(kBackupDir);
    } catch (const std::exception& e) {
        std::cerr << "Backup files restoration failed : " << e.what() << std::endl;
    }
    restoreBackupFiles(); // reports its own failures and never throws
    // A save cut short leaves a whole copy of a settings file (secrets included) under a
    // temporary name; an older archive may hold such copies too.
    removeReplaceLeftovers();
    if (!m_noCrashDetection)
        detectCrashReboot();
    // Armed after the detection, so that the archive it may have made is deleted once this
    // start has been up for the delay, and the counter with it.
    m_deleteBackupFilesTask.ResetCrashDetectionAt(DeleteBackupFilesTask::Clock::now() +
                                                  m_deleteBackupFilesTask.Delay());
    try {
        delayDeleteBackupFiles();
    } catch (const std::exception& e) {
        std::cerr << "Backup files restoration failed : " << e.what() << std::endl;
    }
}

// ---- current records -------------------------------------------------------------------------------

std::shared_ptr<ConcentratorConfig> ConfigManager::getConcentratorConfig() {
    LockScope lock(m_mutex);
    return m_configGroup->m_concentratorConfig;
}

std::string ConfigManager::getConcentratorId() {
    LockScope lock(m_mutex);
    return m_configGroup->m_concentratorConfig->m_identifier;
}

std::shared_ptr<rsi::ServerConfig> ConfigManager::getServerConfig(int serverNumber) {
    if (serverNumber < 0 || serverNumber >= rsi::NB_SERVERS)
        return nullptr;
    LockScope lock(m_mutex);
    return m_configGroup->m_serverConfigs[serverNumber];
}

std::shared_ptr<NtpConfig> ConfigManager::getNtpConfig() {
    LockScope lock(m_mutex);
    return m_configGroup->m_ntpConfig;
}

std::shared_ptr<DebugToolsConfig> ConfigManager::getDebugToolsConfig() {
    LockScope lock(m_mutex);
    return m_configGroup->m_debugToolsConfig;
}

// ---- new records -----------------------------------------------------------------------------------

void ConfigManager::setServerConfig(int serverNumber, std::shared_ptr<rsi::ServerConfig> config) {
    U_ASSERT(serverNumber >= 0 && serverNumber < rsi::NB_SERVERS);
    U_ASSERT(config);
    // A record of the other server would be saved under the other server's name.
    if (serverNumber < 0 || serverNumber >= rsi::NB_SERVERS || !config || config->m_serverNumber != serverNumber)
        ThrowCallerMistake(__func__, __FILE__, __LINE__);
    std::shared_ptr<VornaConfigGroup> group;
    {
        LockScope lock(m_mutex);
        group = m_configGroup;
    }
    // Every writer comes here (web, remote commands, the MQTT client identifier, the migration):
    // a value that would reach the server's control channel is refused before anything changes.
    // What the save leaves as it stands in force is not judged: a value stored before a check
    // refused it stays, held where it is used, and never blocks the save of another field.
    config->checkFieldsOver(group->m_serverConfigs[serverNumber].get());
    config->setCoherentConfig();
    setAndSaveAndApplyConfigSafely(config, m_mutex, group->m_serverConfigs[serverNumber],
                                   m_serverConfigListeners[serverNumber], 0);
    replaceAllRoutes();
}

void ConfigManager::setNtpConfig(std::shared_ptr<NtpConfig> config) {
    if (!config)
        ThrowCallerMistake(__func__, __FILE__, __LINE__);
    {
        LockScope lock(m_mutex);
        SwapAndSave(*this, m_configGroup->m_ntpConfig, config);
    }
    m_ntpConfigListeners.apply(config);
    replaceAllRoutes();
}

void ConfigManager::setConcentratorConfig(std::shared_ptr<ConcentratorConfig> config,
                                          ConcentratorIdFollower& follower) {
    // The identifier heads file names here and on the servers.
    if (!config || !ConcentratorConfig::namesAFile(config->m_identifier))
        ThrowCallerMistake(__func__, __FILE__, __LINE__);
    std::string previousId;
    {
        LockScope lock(m_mutex);
        previousId = m_configGroup->m_concentratorConfig->m_identifier;
        SwapAndSave(*this, m_configGroup->m_concentratorConfig, config);
    }
    // Outside the manager's mutex, like every other record: a listener may read the manager
    // back, and the listeners' own lock must never be taken under the manager's.
    m_concentratorConfigListeners.apply(config);
    follower.changeConcentratorId(previousId, config->m_identifier, m_logId);
}

void ConfigManager::setAccessConfig(std::shared_ptr<AccessConfig> config) {
    if (!config || config->m_password.empty())
        ThrowCallerMistake(__func__, __FILE__, __LINE__);
    {
        LockScope lock(m_mutex);
        SwapAndSave(*this, m_configGroup->m_accessConfig, config);
    }
    m_accessConfigListeners.apply(config);
}

void ConfigManager::setDebugToolsConfig(std::shared_ptr<DebugToolsConfig> config) {
    if (!config)
        ThrowCallerMistake(__func__, __FILE__, __LINE__);
    {
        LockScope lock(m_mutex);
        SwapAndSave(*this, m_configGroup->m_debugToolsConfig, config);
    }
    m_debugToolsConfigListeners.apply(config);
}

// ---- records from a server and listeners -----------------------------------------------------------

void ConfigManager::setRemoteConfigs(std::shared_ptr<VornaConfigGroup> group) {
    if (!group)
        return;
    {
        LockScope lock(m_mutex);
        m_configGroup->setRemoteConfigs(group);
    }
    applyToAllListeners();
}

void ConfigManager::applyToAllListeners() {
    m_serverConfigListeners[0].apply(getServerConfig(0));
    m_serverConfigListeners[1].apply(getServerConfig(1));
    m_ntpConfigListeners.apply(getNtpConfig());
    replaceAllRoutes();
    m_concentratorConfigListeners.apply(getConcentratorConfig());
    std::shared_ptr<AccessConfig> access;
    std::shared_ptr<LogConfig> log;
    {
        LockScope lock(m_mutex);
        access = m_configGroup->m_accessConfig;
        log = m_configGroup->m_logConfig;
    }
    m_accessConfigListeners.apply(access);
    m_logConfigListeners.apply(log);
    m_debugToolsConfigListeners.apply(getDebugToolsConfig());
}

void ConfigManager::registerServerConfigListener(int serverNumber,
                                                 std::shared_ptr<ConfigListener<rsi::ServerConfig>> listener) {
    U_ASSERT(serverNumber >= 0 && serverNumber < rsi::NB_SERVERS);
    if (serverNumber >= 0 && serverNumber < rsi::NB_SERVERS)
        m_serverConfigListeners[serverNumber].addListener(std::move(listener));
}

void ConfigManager::registerNtpConfigListener(std::shared_ptr<ConfigListener<NtpConfig>> listener) {
    m_ntpConfigListeners.addListener(std::move(listener));
}

void ConfigManager::registerConcentratorConfigListener(std::shared_ptr<ConfigListener<ConcentratorConfig>> listener) {
    m_concentratorConfigListeners.addListener(std::move(listener));
}

void ConfigManager::registerAccessConfigListener(std::shared_ptr<ConfigListener<AccessConfig>> listener) {
    U_ASSERT(listener);
    if (listener)
        m_accessConfigListeners.addListener(std::move(listener));
}

void ConfigManager::unregisterAccessConfigListener(const std::shared_ptr<ConfigListener<AccessConfig>>& listener) {
    if (listener)
        m_accessConfigListeners.removeListener(listener);
}

void ConfigManager::registerLogConfigListener(std::shared_ptr<ConfigListener<LogConfig>> listener) {
    U_ASSERT(listener);
    if (listener)
        m_logConfigListeners.addListener(std::move(listener));
}

void ConfigManager::registerDebugToolsConfigListener(std::shared_ptr<ConfigListener<DebugToolsConfig>> listener) {
    m_debugToolsConfigListeners.addListener(std::move(listener));
}

// ---- routes ----------------------------------------------------------------------------------------

void ConfigManager::setPermanentRoutes(std::shared_ptr<PermanentRoutes> routes) {
    LockScope lock(m_mutex);
    m_permanentRoutes = std::move(routes);
}

std::shared_ptr<PermanentRoutes> ConfigManager::getPermanentRoutes() {
    LockScope lock(m_mutex);
    return m_permanentRoutes;
}

void ConfigManager::replaceAllRoutes() {
    std::shared_ptr<rsi::ServerConfig> servers[rsi::NB_SERVERS];
    std::shared_ptr<NtpConfig> ntp;
    std::shared_ptr<PermanentRoutes> routes;
    {
        LockScope lock(m_mutex);
        for (int i = 0; i < rsi::NB_SERVERS; ++i)
            servers[i] = m_configGroup->m_serverConfigs[i];
        ntp = m_configGroup->m_ntpConfig;
        routes = m_permanentRoutes;
    }
    std::vector<std::string> destinations;
    for (const auto& server : servers) {
        if (OverEthernet(server) && !server->getServerAddress().empty())
            destinations.push_back(server->getServerAddress());
    }
    // The clock follows the main server's way out, whatever the second server uses.
    if (ntp && OverEthernet(servers[0])) {
        for (const std::string* host : {&ntp->m_ntp1, &ntp->m_ntp2}) {
            if (!host->empty())
                destinations.push_back(*host);
        }
    }
    if (!routes)
        return;
    try {
        routes->ReplaceAllPermanentRoutes(destinations, true);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "Error managing routes : %s\n", e.what());
    }
}

// ---- the V1 exchange -------------------------------------------------------------------------------

std::string ConfigManager::getV1FtpPath(ConnectionPtr ftpConnection) {
    if (ftpConnection && ftpConnection->m_serverConfig)
        return ftpConnection->m_serverConfig->m_ftp.m_dir_config;
    return "/CONFIG";
}

std::string ConfigManager::getV1FtpFileName(ConnectionPtr) {
    return getConcentratorId() + "_config.ini";
}

std::shared_ptr<FtpOutFile> ConfigManager::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    LockScope lock(m_mutex);
    auto document = std::make_shared<UtilsCpp::JsonVal>();
    m_configGroup->saveV1Config(ftpConnection, document);
    // This manager's identifier names the file (the same as the process-wide one in service).
    auto outFile = newV1FtpOutFile(ftpConnection, getV1FtpFileName(ftpConnection));
    UtilsCpp::JsonVal trace; // a deep copy: the masks must not reach the file
    trace.copyFrom(*document);
    UtilsCpp::MaskSecrets(trace);
    printf("%s\n", trace.toJson(0).c_str());
    fflush(stdout);
    convertJonValToV1IniFile(ftpConnection, document, outFile->m_dir, outFile->m_fileName);
    return outFile;
}

bool ConfigManager::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    if (!ftpConnection)
        return false;
    auto group = std::make_shared<VornaConfigGroup>();
    {
        // The file is read over the group in force: a key it leaves out keeps its value, a
        // refused value costs its key alone (named in the status log by the readers) and the
        // rest of the file is taken.
        LockScope lock(m_mutex);
        group->copyInForce(*m_configGroup);
    }
    std::shared_ptr<UtilsCpp::JsonVal> document =
        convertV1IniFileToJsonVal(ftpConnection, ftpConnection->getTmpInDir(), getV1FtpFileName(ftpConnection));
    // A file that cannot be read, or holds no section at all, says nothing: refused whole.
    if (!document || document->m_attribs.empty())
        return false;
    (void)group->loadV1Config(ftpConnection, document);
    ftpConnection->m_futureConfigGroup = group;
    return true;
}

void ConfigManager::getFutureConfigFromLocal(ConnectionPtr ftpConnection) {
    if (!ftpConnection)
        return;
    LockScope lock(m_mutex);
    ftpConnection->m_futureConfigGroup = m_configGroup;
}

// ---- firmware check ----------------------------------------------------------------------------------

void ConfigManager::checkUpgrade(ConnectionPtr connection, bool force) {
    std::shared_ptr<FirmwareUpdateConfig> received;
    std::shared_ptr<FirmwareUpdateConfig> current;
    {
        LockScope lock(m_mutex);
        if (connection && connection->m_futureConfigGroup)
            received = connection->m_futureConfigGroup->m_firmwareUpdateConfig;
        current = m_configGroup->m_firmwareUpdateConfig;
    }
    // The records are never changed once shared: they are read without the mutex.
    if (received)
        checkUpgrade(connection, *received, *current, force);
}

void ConfigManager::preSaveConfig() {
    LockScope lock(m_mutex);
    m_configGroup->saveConfig(m_configHeader);
}

} // namespace platform
