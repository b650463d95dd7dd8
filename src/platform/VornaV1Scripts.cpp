// The central module's script installation: the synchronisation of the installed scripts with a
// V1 file server's script list, the import of every script file of a directory at start-up, and
// the import of one script sent by the web or REST interface. Each borrows the writable script
// list for its whole work, so at most one of them changes scripts at a time.
//
// Names taken from outside (the server's list, an imported "fileName") are plain script file
// names or the request is refused before anything changes: such a name becomes a path under the
// scripts directory and under the connection's inbound directory.
#include "devices/config/LuaScriptConfigFile.h"
#include "devices/config/ScriptConfig.h"
#include "devices/config/ScriptManager.h"
#include "devices/config/ScriptRegistry.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

constexpr int kWarning = 4;
constexpr int kNotice = 5;
constexpr size_t kImportPathBytes = 2048;
constexpr const char* kDuplicateScripts = "SCL file contains several entries with same name";
constexpr const char* kBadSuffix = "Unsupported script file suffix: only .lua, .luax and .luaw are accepted";

const char* StateText(bool enable) {
    return enable ? "enabled" : "disabled";
}

void ThrowIfCanceled(UtilsCpp::Cancel& cancel) {
    if (cancel.GetEvent().WaitQuietly(0))
        cancel.Throw();
}

// The work of one ftpV1Scripts call: the connection, its status log and the counts.
class ScriptSync {
public:
    ScriptSync(std::shared_ptr<FtpConnection> connection, ScriptManagerWritable& writable,
               std::shared_ptr<ScriptConfig> pending)
        : m_connection(std::move(connection)), m_status(m_connection->m_statusManagement), m_writable(writable),
          m_pending(std::move(pending)), m_registry(ScriptRegistry::getInstance()) {}

    // Refuses a list naming a script twice (the same index under two suffixes included) or
    // holding a name that is not a plain script file name; nothing has changed yet.
    void checkScriptsAreUnique() {
        notice("Check if scripts are unique in SCL...\n");
        std::set<std::string> indexes;
        bool duplicate = false;
        for (const auto& entry : m_pending->m_scripts) {
            if (!ScriptFields::isValidScriptFileName(entry->m_scriptFilename)) {
                const std::string text = "SCL file holds an invalid script file name";
                m_status->log(text, kNotice);
                throw UtilsCpp::InvalidArgumentException(text);
            }
            if (!indexes.insert(m_registry->getIndexForFileName(entry->m_scriptFilename)).second)
                duplicate = true;
        }
        notice("Check if scripts are unique in SCL -> done\n");
        if (duplicate) {
            m_status->log(kDuplicateScripts, kNotice);
            throw UtilsCpp::InvalidStateException(kDuplicateScripts);
        }
    }

    void deleteScriptsNotInConfig() {
        notice("Delete scripts not in config...\n");
        for (const auto& info : m_registry->getScriptInfos()) {
            const size_t slash = info.filePath.rfind('/');
            const std::string fileName = slash == std::string::npos ? info.filePath : info.filePath.substr(slash + 1);
            if (findEntry(fileName) != nullptr)
                continue;
            notice("Delete script %s aka %s ...\n", fileName.c_str(), info.name.c_str());
            bool zombie = false;
            try {
                m_writable.deleteScript(info.name, &zombie);
                m_status->log("Delete script " + fileName + " successfully", kNotice);
            } catch (const std::exception& e) {
                m_status->log("Delete script " + fileName + " failed: " + UtilsCpp::GetWebMsg(e), kWarning);
                ++m_failures;
            }
            if (zombie)
                ++m_zombies;
        }
        notice("Delete scripts not in config -> done\n");
    }

    void synchroScripts(UtilsCpp::Cancel& cancel) {
        notice("Sync scripts...\n");
        for (const auto& entry : m_pending->m_scripts)
            synchroScript(*entry, cancel);
        notice("Sync scripts -> done\n");
    }

    unsigned failures() const { return m_failures; }
    unsigned zombies() const { return m_zombies; }

private:
    const ScriptFields* findEntry(const std::string& fileName) const {
        for (const auto& entry : m_pending->m_scripts)
            if (entry->m_scriptFilename == fileName)
                return entry.get();
        return nullptr;
    }

    void synchroScript(const ScriptFields& entry, UtilsCpp::Cancel& cancel) {
        const std::string& fileName = entry.m_scriptFilename;
        notice("Sync %s %s...\n", fileName.c_str(), StateText(entry.m_enable));
        ThrowIfCanceled(cancel);
        std::shared_ptr<LuaScriptConfigFile> configFile;
        std::shared_ptr<ConfigCheckResult> result;
        try {
            configFile = m_registry->getLuaScriptConfigFile(fileName);
            result = configFile->ftpSynchroV1(m_connection, false);
        } catch (const UtilsCpp::CanceledException&) {
            throw;
        } catch (const std::exception& e) {
            // One script's exchange failing must not keep the others from theirs.
            m_status->log(fileName + " is invalid : " + UtilsCpp::GetWebMsg(e), kWarning);
            ++m_failures;
            return;
        }
        bool zombie = false;
        const bool complete = result->action == ConfigCheckResult::GET_REMOTE
                                  ? installRemote(entry, *configFile, *result, &zombie)
                                  : applyState(entry, &zombie);
        if (complete)
            configFile->finalizeFtpSynchroV1(m_connection, result);
        if (zombie)
            ++m_zombies;
    }

    // The server holds a newer script file: install it in the listed state.
    bool installRemote(const ScriptFields& entry, LuaScriptConfigFile& configFile, ConfigCheckResult& result,
                       bool* zombie) {
        const std::string& fileName = entry.m_scriptFilename;
        if (!result.success || configFile.getDownloadedPath().empty()) {
            // The file did not arrive: nothing to install, and the exchange is tried again next time.
            m_status->log(fileName + " is invalid : the script file could not be fetched", kWarning);
            ++m_failures;
            return false;
        }
        notice("Load ftp script %s ...\n", fileName.c_str());
        const auto state = entry.m_enable ? ScriptRegistry::ScriptStateAfterImport::ENABLE
                                          : ScriptRegistry::ScriptStateAfterImport::ARGS_ONLY;
        const bool replacing = m_writable.hasScript(m_registry->getIndexForFileName(fileName));
        try {
            m_writable.importScript(configFile.getDownloadedPath(), true, state, &entry.m_args, zombie);
            // The operator sees in the web log that the script in force is no longer the one there was.
            if (replacing)
                m_status->log("Script " + fileName + " replaced by the copy from the server", kNotice);
            return true;
        } catch (const LuaMod::ScriptEnableException&) {
            if (replacing)
                m_status->log("Script " + fileName + " replaced by the copy from the server", kNotice);
            m_status->log(fileName + " has been imported but not enabled", kWarning);
            ++m_failures;
            return true;
        } catch (const std::exception& e) {
            m_status->log(fileName + " is invalid : " + UtilsCpp::GetWebMsg(e), kWarning);
            result.success = false;
            ++m_failures;
            return false;
        }
    }

    // The installed script is brought to the listed state and arguments.
    bool applyState(const ScriptFields& entry, bool* zombie) {
        const std::string& fileName = entry.m_scriptFilename;
        const std::string index = m_registry->getIndexForFileName(fileName);
        if (!m_writable.hasScript(index)) {
            m_status->log("Script " + fileName + " not found", kWarning);
            ++m_failures;
            return false;
        }
        notice("Set script state %s on %s with args '%s' ...\n", StateText(entry.m_enable), fileName.c_str(),
               entry.m_args.c_str());
        try {
            m_writable.setScriptStateIfNecessary(index, entry.m_enable, &entry.m_args, zombie);
            return true;
        } catch (const LuaMod::ScriptEnableException& e) {
            m_status->log(e.GetMessage(), kWarning);
            ++m_failures;
            return true;
        } catch (const std::exception& e) {
            m_status->log("Set state failed for script " + fileName + " : " + UtilsCpp::GetWebMsg(e), kWarning);
            ++m_failures;
            return false;
        }
    }

    void notice(const char* format, ...) U_PRINTF_LIKE(2, 3) {
        char text[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        U_LogNotice(Vorna::kRemoteLinkLogModule, "%s", text);
    }

    const std::shared_ptr<FtpConnection> m_connection;
    const std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> m_status;
    ScriptManagerWritable& m_writable;
    const std::shared_ptr<ScriptConfig> m_pending;
    const std::shared_ptr<ScriptRegistry> m_registry;
    unsigned m_failures = 0;
    unsigned m_zombies = 0;
};

// A copy of the script list in force, made by the list itself through the connection's pending
// slot (which is left as it was).
std::shared_ptr<ScriptConfig> LocalListCopy(ScriptManager& manager, const std::shared_ptr<FtpConnection>& connection) {
    std::shared_ptr<ScriptConfig> held = connection->m_futureScriptConfig;
    manager.getFutureConfigFromLocal(connection);
    std::shared_ptr<ScriptConfig> copy = connection->m_futureScriptConfig;
    connection->m_futureScriptConfig = std::move(held);
    return copy ? copy : std::make_shared<ScriptConfig>();
}

// The list the exchange applies when the local list changed while the exchange ran (an import or
// a state change from the web or REST between the list's synchronisation and the borrowing of the
// scripts): each script changed locally since the exchange began keeps its local entry (a script
// deleted locally stays deleted, one added stays), every other one takes the exchange's entry.
class ListMerge {
public:
    ListMerge(const ScriptConfig& before, const ScriptConfig& now, ScriptRegistry& registry)
        : m_before(before), m_now(now), m_registry(registry) {}

    std::shared_ptr<ScriptConfig> merged(const ScriptConfig& pending) const {
        auto merged = std::make_shared<ScriptConfig>();
        std::set<std::string> listed;
        for (const auto& entry : pending.m_scripts) {
            const std::string index = indexOf(entry->m_scriptFilename);
            listed.insert(index);
            const ScriptFields* local = find(m_now, index);
            if (!changedLocally(index, local))
                add(*merged, *entry);
            else if (local != nullptr)
                add(*merged, *local);
        }
        for (const auto& entry : m_now.m_scripts) {
            const std::string index = indexOf(entry->m_scriptFilename);
            if (listed.count(index) == 0 && changedLocally(index, entry.get()))
                add(*merged, *entry);
        }
        return merged;
    }

private:
    // A name the registry refuses keys by itself: the exchange's checks refuse it afterwards.
    std::string indexOf(const std::string& fileName) const {
        try {
            return m_registry.getIndexForFileName(fileName);
        } catch (const std::exception&) {
            return fileName;
        }
    }
    const ScriptFields* find(const ScriptConfig& list, const std::string& index) const {
        for (const auto& entry : list.m_scripts)
            if (indexOf(entry->m_scriptFilename) == index)
                return entry.get();
        return nullptr;
    }
    bool changedLocally(const std::string& index, const ScriptFields* now) const {
        const ScriptFields* before = find(m_before, index);
        if (before == nullptr || now == nullptr)
            return before != now;
        return !(*before == *now);
    }
    static void add(ScriptConfig& list, const ScriptFields& entry) {
        list.m_scripts.push_back(std::make_shared<ScriptFields>(entry.m_scriptFilename, entry.m_enable, entry.m_args));
    }

    const ScriptConfig& m_before;
    const ScriptConfig& m_now;
    ScriptRegistry& m_registry;
};

// What an import request carries, once checked.
struct ImportRequest {
    std::string fileName;
    std::string contents;
};

// A refusal of an import request: the web import hears its text, the REST one its status and
// faulty attribute as well.
[[noreturn]] void Refuse(bool rest, const std::string& text, int httpStatus, const char* attribute) {
    if (!rest)
        throw UtilsCpp::InvalidStateException(text);
    std::vector<std::string> attributes;
    if (attribute != nullptr)
        attributes.emplace_back(attribute);
    throw UtilsCpp::RestException(text, httpStatus, std::move(attributes));
}

ImportRequest ReadImportRequest(const std::shared_ptr<UtilsCpp::JsonVal>& params, bool rest) {
    if (!params || params->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        Refuse(rest, "No parameters", 400, nullptr);
    ImportRequest request{params->getString("fileName"), UtilsCpp::base64_decode(params->getString("fileContents"))};
    if (request.fileName.empty())
        Refuse(rest, "No file name", 400, "fileName");
    if (request.contents.empty())
        Refuse(rest, "No file content", 400, "fileContents");
    const char* suffix = U_PathGetFileSuffix(request.fileName.c_str());
    if (suffix == nullptr ||
        (strcmp(suffix, ".lua") != 0 && strcmp(suffix, ".luax") != 0 && strcmp(suffix, ".luaw") != 0))
        Refuse(rest, kBadSuffix, 400, "fileName");
    // The name becomes a file of the scripts directory.
    if (!ScriptFields::isValidScriptFileName(request.fileName))
        Refuse(rest, "Invalid script file name", 400, "fileName");
    return request;
}

// The HTTP status of a refused import, from the kind of the registry's refusal, whatever its
// text: a name already taken (also one that is one name with another script's) is 409, content
// that does not load or has no header, or a name the registry refuses, is 400; only the board's
// own failure is 500.
int ImportRefusalStatus(ScriptRegistry::ImportRefusal refusal) {
    switch (refusal) {
    case ScriptRegistry::ImportRefusal::NAME_TAKEN:
        return 409;
    case ScriptRegistry::ImportRefusal::REFUSED:
        return 400;
    case ScriptRegistry::ImportRefusal::NONE:
    case ScriptRegistry::ImportRefusal::BOARD_FAILURE:
        break;
    }
    return 500;
}

} // namespace

void Vorna::ftpV1Scripts(std::shared_ptr<FtpConnection> connection, bool* zombie, UtilsCpp::Cancel& cancel) {
    U_ASSERT(zombie);
    U_ASSERT(connection && connection->m_statusManagement);
    U_ASSERT(m_scriptManager);
    if (!zombie || !connection || !connection->m_statusManagement || !m_scriptManager)
        throw UtilsCpp::InvalidArgumentException("Script management needs a connection and the script list");
    *zombie = false;
    const auto& status = connection->m_statusManagement;
    // The list as the exchange finds it: a change made while the exchange runs is told from it.
    const std::shared_ptr<ScriptConfig> before = LocalListCopy(*m_scriptManager, connection);
    status->log("Script management...", kNotice);

    std::shared_ptr<ConfigCheckResult> listResult = m_scriptManager->ftpSynchroV1(connection, false);
    U_ASSERT(listResult);
    if (!listResult)
        throw UtilsCpp::InvalidStateException("Script list synchronisation gave no result");
    ThrowIfCanceled(cancel);

    auto writable = m_scriptManager->preemptToChangeConfig("Vorna::ftpV1Scripts()", kScriptListLendMs);
    std::shared_ptr<ScriptConfig> pending = connection->m_futureScriptConfig;
    U_ASSERT(pending);
    if (!pending)
        throw UtilsCpp::InvalidStateException("Script list synchronisation left no pending list");

    // Changed since the exchange began: the local changes win over what the exchange decided on a
    // list that no longer holds, and the list in force goes to the server at the next exchange.
    const bool changedMeanwhile = !writable->isLocalConfigEqualTo(*before);
    if (changedMeanwhile) {
        const std::shared_ptr<ScriptConfig> now = LocalListCopy(*writable, connection);
        pending = ListMerge(*before, *now, *ScriptRegistry::getInstance()).merged(*pending);
        status->log("The script list changed during the exchange: its local changes are kept", kNotice);
    }

    ScriptSync sync(connection, *writable, pending);
    if (listResult->action == ConfigCheckResult::GET_REMOTE) {
        sync.checkScriptsAreUnique();
        sync.deleteScriptsNotInConfig();
        if (sync.zombies() > 0)
            *zombie = true;
    }
    sync.synchroScripts(cancel);
    if (sync.zombies() > 0)
        *zombie = true;

    writable->finalizeFtpSynchroV1(connection, listResult);

    if (sync.failures() > 0) {
        if (!writable->isLocalConfigEqualTo(*pending)) {
            U_LogNotice(kRemoteLinkLogModule, "Force local change for scripts because of %u failures\n",
                        sync.failures());
            writable->forceLocalChange();
        }
    } else if (changedMeanwhile || !writable->isLocalConfigEquivalentTo(*pending)) {
        // The server does not hold the list in force: it is sent at the next exchange.
        U_LogNotice(kRemoteLinkLogModule, "Force local change for scripts changed during the exchange\n");
        writable->forceLocalChange();
    }
    U_LogNotice(kRemoteLinkLogModule, "Script management -> done\n");
}

void Vorna::importAllScriptsFromDirectory(const char* directory) {
    U_ASSERT(m_scriptManager);
    if (directory == nullptr || !U_DirExists(directory))
        throw UtilsCpp::InvalidArgumentException(std::string("No script directory ") + (directory ? directory : ""));
    if (!m_scriptManager)
        throw UtilsCpp::NotInitializedException("No script list");
    U_LogNotice(m_logModule, "Import all scripts from %s...\n", directory);
    auto writable = m_scriptManager->preemptToChangeConfig("Vorna::importAllScriptsFromDirectory()", kScriptListLendMs);
    DIR* handle = ::opendir(directory);
    if (handle == nullptr)
        throw UtilsCpp::SystemException(errno, UTILS_LOCATION, directory);
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
    while (const dirent* entry = ::readdir(handle)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        U_LogNotice(m_logModule, "Import %s...\n", entry->d_name);
        char path[kImportPathBytes];
        const int length = snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof path)
            throw UtilsCpp::SystemException(EWBUF2SHORT, UTILS_LOCATION, entry->d_name);
        bool zombie = false;
        try {
            writable->importScript(path, true, ScriptRegistry::ScriptStateAfterImport::ENABLE_IF_REPLACED_ENABLED,
                                   nullptr, &zombie);
        } catch (const LuaMod::ScriptEnableException&) {
            U_LogWarning(m_logModule, "%s has been imported but not enabled\n", path);
        } catch (const std::exception& e) {
            U_LogWarning(m_logModule, "%s is invalid : %s\n", path, UtilsCpp::GetWebMsg(e));
        }
        U_ASSERT(!zombie);
    }
    U_LogNotice(m_logModule, "Import all scripts -> done\n");
}

std::string Vorna::importScriptFromWeb(std::shared_ptr<UtilsCpp::JsonVal> params,
                                       std::shared_ptr<UtilsCpp::JsonVal> result) {
    U_ASSERT(m_scriptManager);
    try {
        ImportRequest request = ReadImportRequest(params, false);
        if (!m_scriptManager)
            throw UtilsCpp::NotInitializedException("No script list");
        auto writable = m_scriptManager->preemptToChangeConfig("Vorna::importScriptFromWeb()", kScriptListLendMs);
        return writable->importScript(request.fileName, request.contents).message;
    } catch (const std::exception& e) {
        std::string text = UtilsCpp::GetWebMsg(e);
        if (result)
            result->setString(text);
        return text;
    }
}

void Vorna::importRestScript(std::shared_ptr<UtilsCpp::JsonVal> params) {
    U_ASSERT(m_scriptManager);
    ScriptRegistry::ImportAnswer answer;
    try {
        ImportRequest request = ReadImportRequest(params, true);
        if (!m_scriptManager)
            throw UtilsCpp::NotInitializedException("No script list");
        auto writable = m_scriptManager->preemptToChangeConfig("Vorna::importRestScript()", kScriptListLendMs);
        answer = writable->importScript(request.fileName, request.contents);
    } catch (const UtilsCpp::RestException&) {
        throw;
    } catch (const UtilsCpp::TryAgainException&) {
        throw;
    } catch (const std::exception& e) {
        throw UtilsCpp::RestException(UtilsCpp::GetWebMsg(e), 500, {});
    }
    if (!answer.imported())
        throw UtilsCpp::RestException(answer.message, ImportRefusalStatus(answer.refusal), {});
}

} // namespace platform
