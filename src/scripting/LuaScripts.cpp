#include "scripting/LuaScripts.h"

#include "devices/config/LuaScriptConfigFile.h"
#include "devices/config/ScriptConfig.h"
#include "devices/model/AppLogFileTee.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/Tools.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "scripting/LuaContext.h"
#include "scripting/ScriptNames.h"
#include "web/model/IfWebValue.h"
#include "web/model/ObjectRegistry.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <iostream>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace LuaMod {

namespace {

constexpr size_t kInputLimit = 8191;
constexpr const char* kScriptSuffixes[] = {".lua", ".luax", ".luaw"};

// A file that may never have existed; anything else is reported.
void removeQuietly(const std::string& path) {
    if (U_FileExists(path.c_str()) && U_FileRemoveEx(path.c_str(), false) != 0)
        U_ASSERT_MSG("RemoveQuietly %s", path.c_str());
}

// One console line, the newline removed; false at the end of the input.
bool getInput(std::string& line) {
    if (!std::getline(std::cin, line))
        return false;
    if (line.size() > kInputLimit)
        line.resize(kInputLimit);
    return true;
}

} // namespace

LuaScripts::LuaScripts()
    : ZxCpp::CppWebContext("scripts"), m_importScript(this, &LuaScripts::doImportScriptViaManager, "importScript") {
    registerMethod(&m_importScript);
}

LuaScripts::~LuaScripts() {
    // No call through the object registry may reach a registry on its way out.
    unRegister();
    StopModule();
}

void LuaScripts::Init(int logModule, const std::string& relativeDir) {
    U_Log(static_cast<unsigned>(logModule), 7, "Init\n");
    char cwd[1024] = {0};
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    {
        LockScope lock(m_mutex);
        m_scriptsDir = std::string(cwd) + relativeDir;
        m_logModule = logModule;
    }
    repos::ObjectRegistry::getConcreteInstance()->registerSharedObject(this);
}

void LuaScripts::setNode(repos::ZxNode* node) {
    ZxCpp::CppWebContext::setNode(node);
    if (node != nullptr)
        node->registerCapability(repos::ZxCapLuaInterpreter::ID, static_cast<repos::ZxCapLuaInterpreter*>(this), false);
}

std::shared_ptr<LuaScript> LuaScripts::makeScript(const std::string& name, const std::string& path,
                                                  bool keepLoaded) {
    // The limits are applied before the header is read: the reading thread is made with them.
    auto script = std::make_shared<LuaScript>(name, path, m_logModule, m_initTimeoutMs, m_stopTimeoutMs,
                                              m_methodTimeoutMs, keepLoaded);
    return script;
}

void LuaScripts::StartModule() {
    LockScope lock(m_mutex);
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "Searching scripts in path=%s\n", m_scriptsDir.c_str());
    DIR* dir = opendir(m_scriptsDir.c_str());
    if (dir == nullptr) {
        // Nothing tells then which logs have no script: they all stay.
        U_LogWarning(module, "Unable to open scripts directory %s (%d)\n", m_scriptsDir.c_str(), errno);
        return;
    }
    removeImportLeftovers();
    while (struct dirent* entry = readdir(dir)) {
        const std::string fileName = entry->d_name;
        if (fileName.empty() || fileName[0] == '.')
            continue;
        const std::string path = m_scriptsDir + "/" + fileName;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const std::string suffix = scriptFileSuffix(fileName);
        if (suffix != ".lua" && suffix != ".luax" && suffix != ".luaw")
            continue;
        const std::string name = fileName.substr(0, fileName.size() - suffix.size());
        auto script = makeScript(name, path);
        if (!script->isValid())
            continue;
        m_scripts[name] = script;
        jsonCtrl::IfWebValueOwner::registerWebValue(script);
        signalScriptChange(name, ScriptOperation::Added);
    }
    closedir(dir);
}

void LuaScripts::InitHook(ImportHook&& hook) {
    U_ASSERT(hook);
    LockScope lock(m_mutex);
    m_hookToImportScript = std::move(hook);
}

void LuaScripts::StopModule() {
    LockScope lock(m_mutex);
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "Stop scripts...\n");
    // A main chunk that an import runs meanwhile ends too.
    ZxLua::LuaContext::stopAllScripts(true);
    // Every stop is asked first, so the scripts end side by side; then each is waited for under
    // the same two deadlines.
    std::vector<std::pair<std::shared_ptr<LuaScript>, std::shared_ptr<ZxLua::LuaThread>>> stopping;
    for (auto& [name, script] : m_scripts) {
        U_ASSERT(script);
        if (!script || !script->isEnabled())
            continue;
        U_LogDebug(module, "Stop scripts %s...\n", name.c_str());
        if (auto thread = script->beginDisable())
            stopping.emplace_back(script, std::move(thread));
    }
    const auto stopFunctionDeadline = ZxLua::LuaThread::deadlineIn(ZxLua::LuaThread::stopFunctionMs(m_stopTimeoutMs));
    std::vector<std::string> texts;
    for (auto& [script, thread] : stopping) {
        texts.push_back(thread->waitStopFunction(stopFunctionDeadline));
        thread->terminateThread();
    }
    const auto threadDeadline = ZxLua::LuaThread::deadlineIn(m_stopTimeoutMs);
    for (size_t i = 0; i < stopping.size(); ++i) {
        auto& [script, thread] = stopping[i];
        int code = thread->waitThreadEnd(threadDeadline);
        bool zombie = false;
        script->finishDisable(thread, texts[i], code, &zombie, true);
    }
    ZxLua::LuaContext::stopAllScripts(false);
    U_LogDebug(module, "Stop scripts -> done\n");
}

std::string LuaScripts::doImportScriptViaManager(std::shared_ptr<UtilsCpp::JsonVal> in,
                                                 std::shared_ptr<UtilsCpp::JsonVal> out) {
    ImportHook hook;
    {
        LockScope lock(m_mutex);
        hook = m_hookToImportScript;
    }
    U_ASSERT(hook);
    return hook(std::move(in), std::move(out)); // an empty hook throws std::bad_function_call
}

std::string LuaScripts::interprete(const std::string& script, const std::string& method, repos::JsonPtr in,
                                   repos::JsonPtr out) {
    auto found = getScript(script);
    if (!found)
        return script + " is absent";
    return found->executeMethod(method, std::move(in), std::move(out));
}

void LuaScripts::interpreter() {
    std::string line;
    while (true) {
        std::cout << "\nEnter script name\n> " << std::flush;
        if (!getInput(line) || line == "quit")
            return;
        if (auto script = getScript(line)) {
            script->interpreter();
            U_ASSERT(script->isEnabled());
            return;
        }
    }
}

std::shared_ptr<LuaScript> LuaScripts::getScript(const std::string& name) {
    LockScope lock(m_mutex);
    auto found = m_scripts.find(name);
    return found == m_scripts.end() ? nullptr : found->second;
}

std::shared_ptr<LuaScript> LuaScripts::getScriptThrowing(const std::string& name) {
    auto script = getScript(name);
    if (!script)
        throw UtilsCpp::InvalidStateException("Script " + name + " not found");
    return script;
}

LuaScriptInfo LuaScripts::getScriptInfo(const std::string& name) {
    auto script = getScript(name);
    if (!script)
        throw UtilsCpp::IndexOutOfRangeException(", script not found : " + name);
    return script->getInfo();
}

std::vector<LuaScriptInfo> LuaScripts::getScriptInfos() {
    LockScope lock(m_mutex);
    std::vector<LuaScriptInfo> infos;
    infos.reserve(m_scripts.size());
    for (auto& [name, script] : m_scripts)
        infos.push_back(script->getInfo());
    return infos;
}

std::shared_ptr<UtilsCpp::JsonVal> LuaScripts::listScripts() {
    std::vector<std::shared_ptr<LuaScript>> scripts;
    {
        LockScope lock(m_mutex);
        for (auto& [name, script] : m_scripts)
            scripts.push_back(script);
    }
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->setRaw("[]");
    for (auto& script : scripts)
        list->addItem(script->toJson(false));
    return list;
}

std::shared_ptr<UtilsCpp::JsonVal> LuaScripts::getRestScript(const std::string& name) {
    auto script = getScript(name);
    if (!script)
        throw UtilsCpp::RestException("Script " + name + " not found", 404, {});
    return script->toJson(false);
}

std::string LuaScripts::getExportFile(const std::string& fileName) {
    std::shared_ptr<LuaScript> script;
    try {
        script = getScript(getIndexForFileName(fileName));
    } catch (const UtilsCpp::ExceptionRoot&) {
        // A name that cannot be a script's names no installed script.
    }
    if (!script)
        throw UtilsCpp::RestException("Script " + fileName + " not found", 404, {});
    if (script->isLocked())
        throw UtilsCpp::RestException("Script " + fileName + " is locked", 403, {});
    return script->getScriptPath();
}

std::shared_ptr<Common::AppLogFileTee> LuaScripts::GetDedicatedLog(const std::string& name) {
    auto script = getScript(name);
    if (!script)
        throw UtilsCpp::IndexOutOfRangeException(", script not found : " + name);
    return script->getScriptLog();
}

std::string LuaScripts::getIndexForFileName(std::string_view fileName) {
    return scriptIndexForFileName(fileName);
}

void LuaScripts::throwIfScriptIsNotEnabled(LuaScript& script, bool zombie) {
    if (script.isEnabled())
        return;
    if (zombie)
        U_LogErr(static_cast<unsigned>(m_logModule), "Script %s is a zombie, and the caller cannot be told\n",
                 script.getName().c_str());
    throw ScriptEnableException("Error enabling script " + script.getName());
}

std::vector<std::string> LuaScripts::getScriptFilePaths(const std::string& name) const {
    U_ASSERT(!m_scriptsDir.empty());
    std::vector<std::string> paths;
    for (const char* suffix : kScriptSuffixes)
        paths.push_back(m_scriptsDir + "/" + name + suffix);
    return paths;
}

std::string LuaScripts::stagingPathFor(const std::string& fileName) {
    const std::string dir = m_scriptsDir + "/" + SCRIPT_STAGING_FOLDER;
    if (!U_DirExists(dir.c_str()) && U_DirCreate(dir.c_str()) != 0 && !U_DirExists(dir.c_str()))
        throw UtilsCpp::FileSystemException("Cannot create " + dir, EWIO);
    const std::string path = dir + "/" + fileName;
    removeQuietly(path); // left by an import that was cut short
    return path;
}

bool LuaScripts::hasScriptFile(const std::string& name) const {
    for (const std::string& path : getScriptFilePaths(name))
        if (U_FileExists(path.c_str()))
            return true;
    return false;
}

void LuaScripts::forgetRefusedScript(const std::string& name, LuaScript& refused) {
    // A file of that name already on disk (a script that failed at start) keeps its log.
    if (hasScriptFile(name))
        return;
    if (auto log = refused.getScriptLog())
        log->DeleteAll();
}

void LuaScripts::removeImportLeftovers() {
    const unsigned module = static_cast<unsigned>(m_logModule);
    const std::string staging = m_scriptsDir + "/" + SCRIPT_STAGING_FOLDER;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
        std::error_code removeError;
        std::filesystem::remove(entry.path(), removeError);
        if (removeError)
            U_LogWarning(module, "Cannot remove %s, left by an import cut short: %s\n", entry.path().c_str(),
                         removeError.message().c_str());
        else
            U_LogNotice(module, "Removed %s, left by an import cut short\n", entry.path().filename().c_str());
    }
    // A log of a name that has no script file was left by a refused import.
    constexpr std::string_view prefix = "LUA_";
    constexpr std::string_view suffix = ".log";
    std::set<std::string> names;
    for (const char* folder : {"./data/log1", "./data/log2"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string file = entry.path().filename().string();
            if (file.size() > prefix.size() + suffix.size() && file.starts_with(prefix) && file.ends_with(suffix))
                names.insert(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
        }
    }
    for (const std::string& name : names) {
        if (!platform::ScriptFields::isValidScriptName(name) || hasScriptFile(name))
            continue;
        try {
            Common::AppLogFileTee("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false).DeleteAll();
            U_LogNotice(module, "Removed the log of %s, a script that is not installed\n", name.c_str());
        } catch (const std::exception& e) {
            U_LogWarning(module, "Cannot remove the log of %s: %s\n", name.c_str(), e.what());
        }
    }
}

void LuaScripts::registerScript(const std::string& name, const std::shared_ptr<LuaScript>& script) {
    {
        LockScope lock(m_mutex);
        m_scripts[name] = script;
    }
    jsonCtrl::IfWebValueOwner::registerWebValue(script);
}

std::string LuaScripts::templateClash(const std::string& name) {
    using Templates = platform::TemplateManager;
    // Templates are kept under the web index of their file name, which lowers case and makes one
    // sign of every other character: two names of one index would share one entry.
    auto indexOf = [](const std::string& script) {
        std::string defFileName = Templates::getDefaultDefFileNameForScriptVirtualDevice(script);
        return Tools::stringToIndex(defFileName);
    };
    const std::string index = indexOf(name);
    LockScope lock(m_mutex);
    for (const auto& [other, script] : m_scripts)
        if (other != name && indexOf(other) == index)
            return "Script name " + name + " is one name with script " + other +
                   " (names that differ only by case or by signs are one name)";
    return {};
}

platform::ScriptRegistry::ImportAnswer LuaScripts::importScript(const std::string& fileName,
                                                                const std::string& content) {
    using Refusal = platform::ScriptRegistry::ImportRefusal;
    // The name is the only part of the path that comes from outside: a plain script file name
    // keeps the file in the scripts directory.
    if (!platform::ScriptFields::isValidScriptFileName(fileName))
        return {Refusal::REFUSED, "error:Invalid script file name"};
    std::string name;
    try {
        name = getIndexForFileName(fileName);
    } catch (const std::exception& e) {
        return {Refusal::REFUSED, std::string("error:") + UtilsCpp::GetWebMsg(e)};
    }
    if (getScript(name))
        return {Refusal::NAME_TAKEN, "Scripts already exists"};
    if (const std::string clash = templateClash(name); !clash.empty())
        return {Refusal::NAME_TAKEN, "error:" + clash};
    const std::string target = m_scriptsDir + "/" + fileName;
    std::string staged;
    try {
        staged = stagingPathFor(fileName);
    } catch (const std::exception&) {
        return {Refusal::BOARD_FAILURE, "Error opening script file"};
    }
    if (U_FileReplaceAtomic(staged.c_str(), content.data(), content.size(), 0644) != 0) {
        removeQuietly(staged);
        return {Refusal::BOARD_FAILURE, "Error opening script file"};
    }
    // Loaded under its staging name first: a file of that name already on disk stays when the
    // new content does not load. Its top level runs once: the loaded script is the one installed.
    auto script = makeScript(name, staged);
    if (!script->isValid()) {
        removeQuietly(staged);
        forgetRefusedScript(name, *script);
        return {Refusal::REFUSED, "error:" + script->toJson(false)->getString("error")};
    }
    if (U_FileCommitTmp(staged.c_str(), target.c_str()) != 0) {
        removeQuietly(staged);
        return {Refusal::BOARD_FAILURE, "Error opening script file"};
    }
    script->relocate(target);
    registerScript(name, script);
    incLocalChanges(fileName);
    signalScriptChange(name, ScriptOperation::Added);
    script->updateModel();
    return {};
}

void LuaScripts::importScript(std::string_view srcFilepath, bool allowReplace, ScriptStateAfterImport state,
                              const std::string* args, bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    LockScope lock(m_mutex);
    if (srcFilepath.empty())
        throw UtilsCpp::InvalidArgumentException("Empty script path");
    *zombie = false;
    const std::string source(srcFilepath);
    const size_t slash = source.rfind('/');
    const std::string fileName = slash == std::string::npos ? source : source.substr(slash + 1);
    if (!platform::ScriptFields::isValidScriptFileName(fileName))
        throw UtilsCpp::InvalidArgumentException("Invalid script file name " + fileName);
    const std::string name = getIndexForFileName(fileName);
    U_ASSERT(!name.empty());
    std::shared_ptr<LuaScript> previous = getScript(name);
    if (previous && !allowReplace)
        throw UtilsCpp::DataExistsException("Data exists");
    if (const std::string clash = templateClash(name); !clash.empty())
        throw UtilsCpp::InvalidArgumentException(clash);

    // Loaded under its staging name first: a file that does not load changes nothing installed.
    // Its top level runs once: the state it leaves is the one an enable below starts on.
    const std::string staged = stagingPathFor(fileName);
    try {
        UtilsCpp::File::Copy(source.c_str(), staged.c_str(), true);
    } catch (...) {
        removeQuietly(staged);
        throw;
    }
    auto script = makeScript(name, staged, true);
    if (!script->isValid()) {
        const std::string error = script->toJson(false)->getString("error");
        removeQuietly(staged);
        if (previous) // the probe published its own record under the script's path
            previous->updateModel();
        else
            forgetRefusedScript(name, *script);
        throw UtilsCpp::MalformedDataException(error);
    }

    bool wasRunning = false;
    std::string arguments = args != nullptr ? *args : (previous ? previous->getArgs() : std::string());
    if (previous && previous->isEnabled()) {
        previous->disableScript(zombie, false);
        wasRunning = true;
    }
    // The same name under another suffix would be found again by the next start-up scan.
    const std::string target = m_scriptsDir + "/" + fileName;
    for (const std::string& path : getScriptFilePaths(name))
        if (path != target)
            removeQuietly(path);
    if (U_FileCommitTmp(staged.c_str(), target.c_str()) != 0) {
        removeQuietly(staged);
        throw UtilsCpp::FileSystemException("Cannot install " + target, EWIO);
    }
    script->relocate(target);
    registerScript(name, script);
    signalScriptChange(name, previous ? ScriptOperation::Updated : ScriptOperation::Added);
    if (state == ScriptStateAfterImport::ENABLE ||
        (state == ScriptStateAfterImport::ENABLE_IF_REPLACED_ENABLED && wasRunning)) {
        script->enableScript(&arguments);
        script->dropLoadedState();
        throwIfScriptIsNotEnabled(*script, *zombie);
    } else {
        script->dropLoadedState();
        script->setScriptArgs(arguments);
    }
}

void LuaScripts::deleteScript(const std::string& name, bool* zombie) {
    LockScope lock(m_mutex);
    doDeleteScript(name, zombie);
}

void LuaScripts::doDeleteScript(const std::string& name, bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "Delete script %s...\n", name.c_str());
    *zombie = false;
    try {
        auto script = getScriptThrowing(name);
        U_ASSERT(name == script->getName());
        script->prepareDelete(zombie);
        jsonCtrl::IfWebValueOwner::unRegisterWebValue(script);
        {
            LockScope lock(m_mutex);
            m_scripts.erase(name);
        }
        bool removed = false;
        for (const std::string& path : getScriptFilePaths(name))
            if (U_FileExists(path.c_str()) && U_FileRemoveEx(path.c_str(), false) == 0)
                removed = true;
        U_ASSERT(removed);
        removeQuietly(platform::LuaScriptConfigFile::getConfigFilePath(name));
        U_LogNotice(module, "Delete script %s -> done\n", name.c_str());
    } catch (const std::exception& e) {
        U_LogWarning(module, "Delete script %s -> error : %s\n", name.c_str(), e.what());
        throw;
    }
}

std::shared_ptr<platform::LuaScriptConfigFile> LuaScripts::getLuaScriptConfigFile(const std::string& fileName) {
    std::string dir;
    {
        LockScope lock(m_mutex);
        dir = m_scriptsDir;
    }
    return std::make_shared<platform::LuaScriptConfigFile>(dir, fileName, getIndexForFileName(fileName));
}

void LuaScripts::incLocalChanges(const std::string& fileName) {
    try {
        getLuaScriptConfigFile(fileName)->saveConfig(true);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Cannot record the change of %s : %s\n", fileName.c_str(),
                 e.what());
    }
}

void LuaScripts::setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                           bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    *zombie = false;
    auto script = getScriptThrowing(name);
    const std::string wanted = args != nullptr ? *args : script->getArgs();
    const bool sameArgs = wanted == script->getArgs();
    if (enable && sameArgs) {
        try {
            script->enableScript(&wanted);
        } catch (const UtilsCpp::AlreadyDoneException&) {
            // already running with these arguments
        }
        throwIfScriptIsNotEnabled(*script, *zombie);
        return;
    }
    try {
        script->disableScript(zombie, false);
    } catch (const UtilsCpp::NotInitializedException&) {
        // it was stopped
    }
    U_ASSERT(!script->isEnabled());
    if (!enable) {
        if (!sameArgs)
            script->setScriptArgs(wanted);
    } else {
        script->enableScript(&wanted);
        throwIfScriptIsNotEnabled(*script, *zombie);
    }
    U_ASSERT(script->getArgs() == wanted);
}

void LuaScripts::setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    *zombie = false;
    auto script = getScriptThrowing(name);
    if (script->getArgs() == args)
        return;
    bool wasRunning = true;
    try {
        script->disableScript(zombie, false);
    } catch (const UtilsCpp::NotInitializedException&) {
        wasRunning = false;
    }
    U_ASSERT(!script->isEnabled());
    script->setScriptArgs(args);
    if (wasRunning) {
        try {
            script->enableScript(&args);
        } catch (const UtilsCpp::AlreadyDoneException&) {
            U_ASSERT_MSG("false");
        }
    }
    U_ASSERT(script->getArgs() == args);
}

void LuaScripts::changeScriptState(const std::string& name, bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    *zombie = false;
    auto script = getScriptThrowing(name);
    const bool wasRunning = script->isEnabled();
    script->changeScriptState(zombie);
    if (!wasRunning)
        throwIfScriptIsNotEnabled(*script, *zombie);
}

void LuaScripts::addScriptObserver(Observer observer) {
    m_observers.push_back(std::move(observer));
}

void LuaScripts::signalScriptChange(std::string name, ScriptOperation op) {
    for (auto& observer : m_observers) {
        std::string copy = name;
        observer(copy, op);
    }
}

void LuaScripts::signalAllScripts() {
    std::vector<std::string> names;
    {
        LockScope lock(m_mutex);
        for (auto& [name, script] : m_scripts)
            names.push_back(name);
    }
    for (auto& name : names)
        signalScriptChange(name, ScriptOperation::Added);
}

void LuaScripts::setScriptTimeouts(unsigned int initMs, unsigned int stopMs, unsigned int methodMs) {
    LockScope lock(m_mutex);
    m_initTimeoutMs = initMs;
    m_stopTimeoutMs = stopMs;
    m_methodTimeoutMs = methodMs;
}

} // namespace LuaMod
