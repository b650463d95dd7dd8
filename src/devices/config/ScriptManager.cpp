#include "devices/config/ScriptManager.h"

#include "devices/config/FetchedV1File.h"
#include "devices/config/LuaScriptConfigFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/StringToNum.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/JsonConfig.h"
#include "settings/ServerConfig.h"

#include <cstdio>
#include <set>

namespace platform {

namespace {

// Holds the list mutex for a scope, or throws LockException when it is not taken in time.
class ListLock {
public:
    ListLock(Mutex& mutex, unsigned timeoutMs) : m_mutex(mutex) {
        if (!m_mutex.Lock(timeoutMs))
            throw UtilsCpp::LockException(UtilsCpp::Internal::kTimedLockFailed);
    }
    ~ListLock() { m_mutex.Unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    Mutex& m_mutex;
};

std::shared_ptr<ScriptRegistry> Registry() {
    return ScriptRegistry::getInstance();
}

void CheckArgs(const std::string* args) {
    if (args && !ScriptFields::isValidScriptArgs(*args))
        throw UtilsCpp::InvalidArgumentException("Invalid script arguments: line breaks are not allowed");
}

} // namespace

ScriptManager::ScriptManager(ScriptManagerWritable* writable, int logModule, unsigned lockTimeoutMs)
    : ConfigFile("./data/config/scripts.json"), PreemptableConfigFile<ScriptManagerWritable>(writable),
      m_logModule(logModule), m_lockTimeoutMs(lockTimeoutMs) {}

ScriptManager::~ScriptManager() = default;

bool ScriptManager::isValid() const {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    return m_localScriptConfig != nullptr;
}

bool ScriptManager::hasScript(const std::string& name) const {
    return Registry()->hasScript(name);
}

std::vector<std::string> ScriptManager::getSortedScriptNames() const {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_ASSERT(m_localScriptConfig);
    std::vector<std::string> names;
    if (!m_localScriptConfig)
        return names;
    std::shared_ptr<ScriptRegistry> registry = Registry();
    for (const auto& entry : m_localScriptConfig->m_scripts)
        names.push_back(registry->getIndexForFileName(entry->m_scriptFilename));
    return names;
}

bool ScriptManager::isLocalConfigEqualTo(const ScriptConfig& other) const {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_ASSERT(m_localScriptConfig);
    return m_localScriptConfig && *m_localScriptConfig == other;
}

bool ScriptManager::isLocalConfigEquivalentTo(const ScriptConfig& other) const {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_ASSERT(m_localScriptConfig);
    return m_localScriptConfig && m_localScriptConfig->isEquivalent(other);
}

bool ScriptManager::isLocalConfigEqualToLuaScripts() const {
    // The registry first, with the list mutex free.
    std::unique_ptr<ScriptConfig> fromRegistry = getScriptConfigFromLuaScripts();
    return isLocalConfigEqualTo(*fromRegistry);
}

bool ScriptManager::isLocalConfigEqualToJsonFile() const {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    // Read as the start read it, without saying its stored values again.
    UtilsCpp::ReadProblems quiet;
    UtilsCpp::StoredTextsAsUsed asUsed;
    ScriptConfig fromFile;
    fromFile.loadConfig(m_configHeader);
    return isLocalConfigEqualTo(fromFile);
}

void ScriptManager::preSaveConfig() {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_ASSERT(m_localScriptConfig);
    if (m_localScriptConfig)
        m_localScriptConfig->saveConfig(m_configHeader);
}

std::unique_ptr<ScriptConfig> ScriptManager::getScriptConfigFromLuaScripts() const {
    auto list = std::make_unique<ScriptConfig>();
    for (const ScriptRegistry::ScriptInfo& info : Registry()->getScriptInfos()) {
        list->m_scripts.push_back(
            std::make_shared<ScriptFields>(UtilsCpp::FindLastToken(info.filePath, '/'), !info.disabled, info.args));
    }
    return list;
}

void ScriptManager::checkConsistency() const {
    U_ASSERT(isLocalConfigEqualToJsonFile());
    U_ASSERT(isLocalConfigEqualToLuaScripts());
}

// ---- the V1 exchange ---------------------------------------------------------------------------

std::string ScriptManager::getV1FtpPath(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    U_ASSERT(ftpConnection && ftpConnection->m_serverConfig);
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_config;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_config;
}

std::string ScriptManager::getV1FtpFileName(ConnectionPtr) {
    return ConfigManager::getConcreteInstance()->getConcentratorId() + "_scl.ini";
}

std::shared_ptr<ConfigCheckResult> ScriptManager::ftpSynchroV1(ConnectionPtr ftpConnection, bool reportMissingRemote) {
    U_LogDebug(logModule(), "ScriptManager::ftpSynchroV1\n");
    checkConsistency();
    return ConfigFile::ftpSynchroV1(ftpConnection, reportMissingRemote);
}

std::shared_ptr<FtpOutFile> ScriptManager::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_LogDebug(logModule(), "ScriptManager::createV1FtpOutFile\n");
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    U_ASSERT(m_localScriptConfig);
    if (m_localScriptConfig)
        m_localScriptConfig->saveV1Config(ftpConnection, tree);
    return writeV1IniOutFile(ftpConnection, tree, "_scl.ini", logModule());
}

bool ScriptManager::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    U_LogDebug(logModule(), "ScriptManager::getFutureConfigFromV1File\n");
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    // An unreadable file would give an empty list, and applying it would delete every script.
    std::shared_ptr<UtilsCpp::JsonVal> tree = ReadFetchedV1IniFile(ftpConnection, getV1FtpFileName(ftpConnection));
    if (!tree)
        return false;
    auto list = std::make_shared<ScriptConfig>();
    ftpConnection->m_futureScriptConfig = list;
    return list->loadV1Config(ftpConnection, tree);
}

void ScriptManager::getFutureConfigFromLocal(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    U_LogDebug(logModule(), "ScriptManager::getFutureConfigFromLocal\n");
    U_ASSERT(m_localScriptConfig);
    auto copy = std::make_shared<ScriptConfig>();
    if (m_localScriptConfig)
        copy->copyFrom(*m_localScriptConfig);
    if (ftpConnection)
        ftpConnection->m_futureScriptConfig = copy;
}

bool ScriptManager::mergeLocalIntoFutureConfig(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection || !ftpConnection->m_futureScriptConfig)
        return false;
    ScriptConfig local;
    {
        ListLock lock(m_listMutex, m_lockTimeoutMs);
        if (m_localScriptConfig)
            local.copyFrom(*m_localScriptConfig);
    }
    // The registry is asked with the list mutex free.
    std::shared_ptr<ScriptRegistry> registry = Registry();
    auto indexOf = [&registry](const std::string& fileName) {
        try {
            return registry->getIndexForFileName(fileName);
        } catch (const std::exception&) {
            return fileName;
        }
    };
    ScriptConfig& pending = *ftpConnection->m_futureScriptConfig;
    std::set<std::string> named;
    for (const auto& entry : pending.m_scripts)
        named.insert(indexOf(entry->m_scriptFilename));
    // A script the server's list no longer names but that reached it before was removed there.
    auto importedHere = [&](const std::string& fileName) {
        try {
            return registry->getLuaScriptConfigFile(fileName)->hasLocalChange(ftpConnection);
        } catch (const std::exception&) {
            return false;
        }
    };
    bool added = false;
    for (const auto& entry : local.m_scripts) {
        const std::string index = indexOf(entry->m_scriptFilename);
        if (named.count(index) != 0 || !importedHere(entry->m_scriptFilename))
            continue;
        named.insert(index);
        pending.m_scripts.push_back(
            std::make_shared<ScriptFields>(entry->m_scriptFilename, entry->m_enable, entry->m_args));
        added = true;
        if (ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(
                "Script " + entry->m_scriptFilename + " kept: imported here, not in the server's list", 5);
    }
    return added;
}

// ---- changes -----------------------------------------------------------------------------------

void ScriptManagerWritable::loadConfig(bool apply) {
    U_LogDebug(logModule(), "ScriptManager::loadConfig\n");
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    {
        // The board's own file: a value an earlier release stored that a check of this one
        // refuses costs itself alone, said once by its setting's name.
        StoredFileReading reading(m_logModule);
        readConfig();
        auto list = std::make_unique<ScriptConfig>();
        list->loadConfig(m_configHeader);
        m_localScriptConfig = std::move(list);
    }
    U_ASSERT(isLocalConfigEqualToJsonFile());
    if (!apply)
        return;
    std::shared_ptr<ScriptRegistry> registry = Registry();
    for (const auto& entry : m_localScriptConfig->m_scripts) {
        try {
            const std::string name = registry->getIndexForFileName(entry->m_scriptFilename);
            U_LogNotice(logModule(), "Script %s %s\n", name.c_str(), entry->m_enable ? "enabled" : "disabled");
            bool zombie = false;
            registry->setScriptStateIfNecessary(name, entry->m_enable, &entry->m_args, &zombie);
        } catch (const std::exception& e) {
            printf("ici %s", e.what());
            fflush(stdout);
        }
    }
    U_ASSERT(isLocalConfigEqualToLuaScripts());
}

void ScriptManagerWritable::refreshJsonConfigFromLuaScripts() {
    std::unique_ptr<ScriptConfig> fromRegistry = getScriptConfigFromLuaScripts();
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    if (m_localScriptConfig && *m_localScriptConfig == *fromRegistry) {
        U_LogDebug(logModule(), "No count inc after refresh of json config\n");
        return;
    }
    U_LogDebug(logModule(), "Count inc after refresh of json config\n");
    std::unique_ptr<ScriptConfig> previous = std::move(m_localScriptConfig);
    m_localScriptConfig = std::move(fromRegistry);
    try {
        saveConfig(true);
    } catch (...) {
        // The list must keep agreeing with the file; the next refresh tries again.
        m_localScriptConfig = std::move(previous);
        throw;
    }
}

std::shared_ptr<void> ScriptManagerWritable::makeRefreshJsonConfigFromLuaScripts() {
    return UtilsCpp::MakeCleaner(m_logModule, [this] {
        refreshJsonConfigFromLuaScripts();
        checkConsistency();
    });
}

void ScriptManagerWritable::changeScriptState(const std::string& name, bool* zombie) {
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    Registry()->changeScriptState(name, zombie);
}

void ScriptManagerWritable::setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                                      bool* zombie) {
    CheckArgs(args);
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    Registry()->setScriptStateIfNecessary(name, enable, args, zombie);
}

void ScriptManagerWritable::setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie) {
    CheckArgs(&args);
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    Registry()->setScriptArgsIfNecessary(name, args, zombie);
}

void ScriptManagerWritable::deleteScript(const std::string& name, bool* zombie) {
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    Registry()->deleteScript(name, zombie);
}

ScriptRegistry::ImportAnswer ScriptManagerWritable::importScript(const std::string& fileName,
                                                                 const std::string& contents) {
    if (!ScriptFields::isValidScriptFileName(fileName)) {
        const std::string message = "Invalid script file name " + fileName;
        U_LogWarning(logModule(), "%s\n", UtilsCpp::ReplaceNonPrintable(std::string(message), '?').c_str());
        return {ScriptRegistry::ImportRefusal::REFUSED, message};
    }
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    return Registry()->importScript(fileName, contents);
}

void ScriptManagerWritable::importScript(std::string_view path, bool replace,
                                         ScriptRegistry::ScriptStateAfterImport state, const std::string* args,
                                         bool* zombie) {
    const std::string fileName = UtilsCpp::FindLastToken(path, '/');
    if (!ScriptFields::isValidScriptFileName(fileName))
        throw UtilsCpp::InvalidArgumentException("Invalid script file name " + fileName);
    CheckArgs(args);
    checkConsistency();
    std::shared_ptr<void> refresh = makeRefreshJsonConfigFromLuaScripts();
    Registry()->importScript(path, replace, state, args, zombie);
}

void ScriptManagerWritable::forceLocalChange() {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    saveConfig(true);
}

void ScriptManagerWritable::setRemoteConfig(const ScriptConfig& config) {
    ListLock lock(m_listMutex, m_lockTimeoutMs);
    if (m_localScriptConfig && *m_localScriptConfig == config)
        return;
    auto copy = std::make_unique<ScriptConfig>();
    copy->copyFrom(config);
    m_localScriptConfig = std::move(copy);
    m_configHeader->m_cptModified += 1;
}

} // namespace platform
