/*
 * Takes one script through its life: the constructor loads the file and reads its `header` table,
 * enabling hands it a thread, method calls are scheduled on that thread as executors, and
 * disabling stops it. m_recordMutex guards the published settings and the arguments, m_threadMutex
 * the running thread and the kept loaded state; no method here takes one while holding the other.
 * Methods copy the thread's shared pointer under its mutex and then work without it, so a slow
 * script does not block the getters. updateModel tells the observers and takes m_recordMutex
 * itself, so it is called with that mutex free. A thread that does not stop in time moves to a
 * list that is never freed, and its script cannot start again while it runs.
 */
#include "scripting/LuaScript.h"

#include "data/DataManager.h"
#include "devices/config/ScriptManager.h"
#include "devices/model/AppLogFileTee.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/LuaButtons.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaExecutor.h"
#include "scripting/LuaScripts.h"
#include "scripting/ScriptNames.h"
#include "scripting/ScriptTable.h"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace LuaMod {

const uint64_t LuaScript::LOG_FILE_BOUND = TOLM_SCRIPT_LOG_BOUND;

namespace {

// Threads that did not end after their stop: they may still run and use their members, so they
// are kept here, never freed (the list itself is never destroyed either).
std::mutex& zombiesMutex() {
    // Allocated and never deleted, like the list it guards: no static destructor can take it away
    // at exit while a call still needs it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::vector<std::shared_ptr<ZxLua::LuaThread>>& zombies() {
    static auto* list = new std::vector<std::shared_ptr<ZxLua::LuaThread>>;
    return *list;
}

// The reference stored here is never given back, so the thread's destructor cannot run, whoever
// else lets go of it.
void abandon(std::shared_ptr<ZxLua::LuaThread> thread) {
    std::lock_guard lock(zombiesMutex());
    zombies().push_back(std::move(thread));
}

// Whether an abandoned thread of the script still runs: a second one would run beside it.
bool abandonedThreadRuns(const std::string& scriptName) {
    std::lock_guard lock(zombiesMutex());
    // A name may be in the list more than once, and ended threads stay in it. The scan therefore
    // goes past a match that no longer runs; once all of a script's old threads have ended, it may
    // start again.
    for (const auto& thread : zombies())
        if (thread->getLuaContext()->getScriptName() == scriptName && thread->runs())
            return true;
    return false;
}

// The text of a header value: a string, or a number as its text; else `otherwise`. The value is
// at the top of the stack and stays there.
std::string headerText(lua_State* L, const char* otherwise) {
    int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return otherwise;
    lua_pushvalue(L, -1); // lua_tolstring turns a number into a string in place: convert a copy
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // Built with the length, so a zero byte inside a header string does not cut it short.
    std::string value(text != nullptr ? text : "", text != nullptr ? length : 0);
    // Popped only after the copy above: `text` points into the Lua value, which may be collected
    // once it is off the stack.
    lua_pop(L, 1);
    return value;
}

} // namespace

LuaScriptFields::LuaScriptFields() {
    bind();
}

// The fields hold raw pointers to the members of this very object. An object copied from another
// needs its own map, or parsing JSON into the copy would write into the source.
void LuaScriptFields::bind() {
    using UtilsCpp::FIELD_STRING;
    for (auto [key, member] : {std::pair<const char*, std::string*>{"label", &label},
                               {"version", &version},
                               {"name", &name},
                               {"error", &error},
                               {"context", &context},
                               {"args", &args},
                               {"paramDialog", &paramDialog}})
        m_fields[key] = std::make_shared<JsonField>(FIELD_STRING, static_cast<void*>(member));
    m_fields["status"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, static_cast<void*>(&status));
    m_fields["isLocked"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, static_cast<void*>(&isLocked));
}

// A load that fails still leaves an object: its record says ERROR with the text, and m_valid stays
// false.
LuaScript::LuaScript(const std::string& name, const std::string& path, int logModule, unsigned int initMs,
                     unsigned int stopMs, unsigned int methodMs, bool keepLoaded)
    : m_logModule(logModule), m_initTimeoutMs(initMs), m_stopTimeoutMs(stopMs), m_methodTimeoutMs(methodMs) {
    initLua(name, path, keepLoaded);
}

LuaScript::~LuaScript() = default;

// Reads the name, path and log of the script, so all three must be set before. The thread gets the
// timeouts of this moment.
std::unique_ptr<ZxLua::LuaThread> LuaScript::makeThread() {
    auto thread = std::make_unique<ZxLua::LuaThread>(m_scriptName, m_scriptPath, m_scriptLog);
    thread->setTimeouts(m_initTimeoutMs, m_stopTimeoutMs);
    return thread;
}

void LuaScript::initLua(const std::string& name, const std::string& path, bool keepLoaded) {
    m_scriptName = name;
    m_scriptPath = path;
    // Runs once per object: a second call would find the log already open.
    U_ASSERT(!m_scriptLog);
    U_ASSERT(!m_scriptName.empty());
    m_valid = false;
    try {
        m_scriptLog = std::make_shared<Common::AppLogFileTee>("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false);
        m_scriptLog->SetFileBound(LOG_FILE_BOUND);
    } catch (const std::exception& e) {
        // A name the log refuses ("/", ".." and the like) cannot be a script.
        std::lock_guard lock(m_recordMutex);
        m_settings.status = LuaScriptFields::ERROR;
        m_settings.error = e.what();
        // Leaves m_scriptLog null and the record's name empty, and tells no observer.
        return;
    }
    auto loader = makeThread();
    std::string error = loader->load(m_logModule);
    bool found = false;
    if (error.empty()) {
        // Called before the lock is taken, as readHeader locks m_recordMutex itself.
        readHeader(*loader->getLuaContext());
        std::lock_guard lock(m_recordMutex);
        // Only readHeader sets this name, and only for a header that is a table; an empty name is
        // therefore the sign of a missing header. An empty table still counts as one.
        found = !m_settings.name.empty();
        if (!found) {
            m_settings.status = LuaScriptFields::ERROR;
            m_settings.error = NO_HEADER;
        }
    } else {
        std::lock_guard lock(m_recordMutex);
        m_settings.status = LuaScriptFields::ERROR;
        m_settings.error = loader->hasErrorMessage() ? loader->getErrorMessage() : error;
    }
    // A script that is not taken leaves nothing of its top level behind.
    if (!found)
        loader->getLuaContext()->undoMainChunkWrites();
    // The kept state saves the first enableScript from making a thread of its own.
    if (found && keepLoaded) {
        std::lock_guard lock(m_threadMutex);
        m_loaded = std::move(loader);
    }
    // Empty already when the state was kept; otherwise the loading thread object goes here, before
    // the script is published as STOPPED.
    loader.reset();
    if (found) {
        std::lock_guard lock(m_recordMutex);
        // Locked is a name such as "_demo" or an enciphered file. relocate works this out again
        // for the new path, so the two places must keep the same rule.
        m_settings.isLocked = name[0] == '_' || isEncipheredScript(path);
        m_settings.status = LuaScriptFields::STOPPED;
        m_valid = true;
    }
    updateModel();
}

// The header is read raw: a "header" of any kind, or one with metatables, runs no Lua code here.
// Only a table counts as a header.
void LuaScript::readHeader(ZxLua::LuaContext& context) {
    lua_State* L = context.getState();
    // lua_checkstack reports a lack of room by its result and raises no Lua error. Returning here
    // leaves the name empty, which initLua reports as NO_HEADER.
    if (L == nullptr || !lua_checkstack(L, 4))
        return;
    int top = lua_gettop(L);
    context.pushRawGlobal("header");
    if (lua_type(L, -1) == LUA_TTABLE) {
        // Collected in a local first: the record's mutex is not held during the Lua calls, and the
        // record changes in one go.
        LuaScriptFields fields;
        const std::pair<const char*, std::string*> keys[] = {
            {"version", &fields.version}, {"label", &fields.label}, {"paramDialog", &fields.paramDialog}};
        // For header = {version = 1.2} this gives version "1.2", label BAD_HEADER_VALUE and
        // paramDialog "": the dialog alone may be left out without a mark.
        for (auto [key, member] : keys) {
            lua_pushstring(L, key);
            // The value takes the place of the key on the stack, so headerText finds it on top and
            // one pop restores the balance.
            lua_rawget(L, -2);
            *member = headerText(L, member == &fields.paramDialog ? "" : BAD_HEADER_VALUE);
            lua_pop(L, 1);
        }
        std::lock_guard lock(m_recordMutex);
        m_settings.version = fields.version;
        m_settings.label = fields.label;
        m_settings.paramDialog = fields.paramDialog;
        m_settings.name = m_scriptName;
    }
    // The state may be kept and run later, so its stack is left as it was found.
    lua_settop(L, top);
}

void LuaScript::relocate(const std::string& path) {
    {
        std::lock_guard lock(m_threadMutex);
        // The kept thread was made with the old path and must be told; one made later takes
        // m_scriptPath.
        if (m_loaded)
            m_loaded->relocate(path);
    }
    m_scriptPath = path;
    std::lock_guard lock(m_recordMutex);
    m_settings.isLocked = m_scriptName[0] == '_' || isEncipheredScript(path);
}

void LuaScript::dropLoadedState() {
    // Declared outside the block so that the thread is destroyed after m_threadMutex is released.
    std::unique_ptr<ZxLua::LuaThread> loaded;
    {
        std::lock_guard lock(m_threadMutex);
        loaded = std::move(m_loaded);
    }
}

// Empty for a script whose header was not taken, while m_scriptName still holds its name.
std::string LuaScript::getName() {
    std::lock_guard lock(m_recordMutex);
    return m_settings.name;
}

std::string LuaScript::getArgs() {
    std::lock_guard lock(m_recordMutex);
    return m_args;
}

// True as long as a thread is held, even one that failed: its status is then ERROR, and it still
// has to be disabled.
bool LuaScript::isEnabled() {
    return thread() != nullptr;
}

bool LuaScript::isLocked() {
    std::lock_guard lock(m_recordMutex);
    return m_settings.isLocked;
}

LuaScriptInfo LuaScript::getInfo() {
    bool disabled = !isEnabled();
    std::lock_guard lock(m_recordMutex);
    return {m_scriptName, m_scriptPath, disabled, m_args};
}

std::shared_ptr<UtilsCpp::JsonVal> LuaScript::toJson(bool withContext) {
    std::shared_ptr<UtilsCpp::JsonVal> json;
    {
        std::lock_guard lock(m_recordMutex);
        json = m_settings.toJsonVal();
    }
    // The context is the id of the thread, set by a successful start and cleared by a stop without
    // error.
    if (!withContext)
        json->removeAttrib("context");
    return json;
}

// The returned pointer keeps the thread object alive for the caller, even when another call resets
// m_thread meanwhile.
std::shared_ptr<ZxLua::LuaThread> LuaScript::thread() {
    std::lock_guard lock(m_threadMutex);
    return m_thread;
}

// Null `args` keep the current arguments, while a pointer to an empty string clears them.
void LuaScript::enableScript(const std::string* args) {
    if (thread())
        throw UtilsCpp::AlreadyDoneException("Context already initialized");
    if (abandonedThreadRuns(m_scriptName)) {
        {
            std::lock_guard lock(m_recordMutex);
            m_settings.status = LuaScriptFields::ERROR;
            m_settings.error = PREVIOUS_RUN_LIVES;
        }
        U_LogErr(0, "%s not started: %s\n", m_scriptName.c_str(), PREVIOUS_RUN_LIVES);
        updateModel();
        return;
    }
    std::string argsNow;
    {
        std::lock_guard lock(m_recordMutex);
        if (args != nullptr && *args != m_args) {
            m_args = *args;
            m_settings.args = *args;
        }
        argsNow = m_args;
        // Set before the start, so that an error of the start or of threadFailed comes later and
        // replaces it.
        m_settings.status = LuaScriptFields::RUNNING;
        m_settings.error.clear();
    }
    U_ASSERT(m_scriptLog);
    std::shared_ptr<ZxLua::LuaThread> started;
    {
        std::lock_guard lock(m_threadMutex);
        // The kept state serves one start only: after a disable, the next start gets a new thread
        // and nothing of the old run.
        started = std::move(m_loaded);
    }
    if (!started)
        started = makeThread();
    // The script holds the thread and the thread holds this listener: a strong pointer to either
    // would be a cycle that frees neither. `raw` is only compared, never followed.
    started->setFailureListener([self = weak_from_this(), raw = started.get()](const std::string& error) {
        if (auto script = self.lock())
            script->threadFailed(raw, error);
    });
    {
        // Stored before the start, since threadFailed ignores a failure of any thread that is not
        // m_thread.
        std::lock_guard lock(m_threadMutex);
        m_thread = started;
    }
    auto [error, code] = started->enableScript(argsNow, m_logModule);
    {
        std::lock_guard lock(m_recordMutex);
        if (error.empty()) {
            m_settings.context = started->getId();
        } else {
            m_settings.status = LuaScriptFields::ERROR;
            m_settings.error = error;
        }
    }
    // With any other code m_thread stays set: the script counts as enabled, and disableScript can
    // still stop the thread.
    if (!error.empty() && code == 0) {
        // The thread gives its work up; it goes with the last call holding it.
        std::lock_guard lock(m_threadMutex);
        m_thread.reset();
    }
    // Gives up this call's reference before the observers are told; after the reset above it may
    // be the last.
    started.reset();
    updateModel();
}

// The thread stays until the script is disabled: it ended its work and waits to be joined.
void LuaScript::threadFailed(const ZxLua::LuaThread* failed, const std::string& error) {
    // A late report of an earlier thread must not mark a newer run as failed.
    if (thread().get() != failed)
        return;
    {
        std::lock_guard lock(m_recordMutex);
        m_settings.status = LuaScriptFields::ERROR;
        m_settings.error = error;
    }
    updateModel();
}

void LuaScript::disableScript(bool* zombie, bool quiet) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    auto running = thread();
    if (!running)
        throw UtilsCpp::NotInitializedException("Context not initialized");
    *zombie = false;
    auto [error, code] = running->disableScript();
    // Moved, not copied, so that finishDisable can let the thread go before it updates the model.
    finishDisable(std::move(running), error, code, zombie, quiet);
}

// Only asks for the stop and does not wait, so a caller can ask several scripts before waiting for
// any. The caller then ends the stop and passes its outcome to finishDisable. Null when nothing
// runs.
std::shared_ptr<ZxLua::LuaThread> LuaScript::beginDisable() {
    auto running = thread();
    if (running)
        running->requestStop();
    return running;
}

void LuaScript::finishDisable(std::shared_ptr<ZxLua::LuaThread> stopped, const std::string& error, int code,
                              bool* zombie, bool quiet) {
    {
        std::lock_guard lock(m_recordMutex);
        if (error.empty()) {
            m_settings.status = LuaScriptFields::STOPPED;
            m_settings.context.clear();
        } else {
            m_settings.status = LuaScriptFields::ERROR;
            m_settings.error = error;
        }
    }
    // Whatever the stop said, the listeners and buttons go now: they point at the context of
    // this thread, which may be abandoned below.
    stopped->getLuaContext()->unRegisterListeners();
    ZxLua::LuaButtons::getConcreteInstance()->removeAllButtons(stopped->getLuaContext().get());
    if (code != 0) {
        U_LogErr(0, "Failure to stop %s in expected time. It's now a zombie thread.\n", m_scriptName.c_str());
        // Must come before the resets below, which could otherwise destroy a thread that still
        // runs.
        abandon(stopped);
        if (zombie != nullptr)
            *zombie = true;
    } else if (zombie != nullptr) {
        *zombie = false;
    }
    {
        std::lock_guard lock(m_threadMutex);
        // From here on the script counts as disabled, a zombie's too; enableScript refuses it
        // through abandonedThreadRuns.
        m_thread.reset();
    }
    stopped.reset();
    if (!quiet)
        updateModel();
}

void LuaScript::changeScriptState(bool* zombie) {
    if (isEnabled()) {
        disableScript(zombie, false);
        return;
    }
    if (zombie != nullptr)
        *zombie = false;
    enableScript(nullptr);
}

void LuaScript::setScriptArgs(const std::string& args) {
    // A thread is given its arguments when it starts, so they change only while none is held.
    if (isEnabled())
        throw UtilsCpp::InvalidStateException("Context currently initialized");
    {
        std::lock_guard lock(m_recordMutex);
        if (args == m_args)
            return;
        m_args = args;
        m_settings.args = args;
    }
    updateModel();
}

void LuaScript::prepareDelete(bool* zombie) {
    U_ASSERT(zombie != nullptr);
    bool ignored = false;
    if (zombie == nullptr)
        zombie = &ignored;
    *zombie = false;
    // Stopped first, so that a script still running does not use the log and data file removed
    // below.
    if (isEnabled())
        disableScript(zombie, false);
    LuaScripts::getConcreteInstance()->signalScriptChange(getName(), ScriptOperation::Deleted);
    U_ASSERT(m_scriptLog);
    // Null when the log refused the script's name.
    if (m_scriptLog)
        m_scriptLog->DeleteAll();
    (void)U_FileRemoveEx(ZxLua::LuaContext::getDataFilePath(m_scriptName).c_str(), false); // may never have existed
    sidata::DataManager::getConcreteInstance()->deleteVirtualDeviceQuietly(m_scriptName);
    // Only the script's own template: another script whose name cleans to the same file name
    // may be the one that declared it.
    auto* templates = platform::TemplateManager::getConcreteInstance();
    const std::string defFileName =
        platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice(m_scriptName);
    const auto file = templates->checkVirtualDeviceTemplateFromDefFile(defFileName);
    const auto model = file ? file->getTemplateConfig() : nullptr;
    // A file without a readable template is deleted too; one whose template carries another
    // script's name stays.
    if (!model || model->m_templateName == m_scriptName)
        templates->deleteVirtualDeviceDefFileQuietly(defFileName);
}

// An empty result means success, any other is the error text. `out` is written only on success,
// and only when the method left a status.
std::string LuaScript::executeMethod(const std::string& method, std::shared_ptr<UtilsCpp::JsonVal> in,
                                     std::shared_ptr<UtilsCpp::JsonVal> out) {
    auto running = thread();
    if (!running)
        return DISABLED;
    auto executor = std::make_shared<ZxLua::LuaExecutorMethod>(EXECUTOR_NAME, method, std::move(in));
    if (!running->scheduleExecutorAndWaitQuietly(executor, m_methodTimeoutMs))
        return "Error: " + running->getTimeoutMessage(method.c_str());
    if (executor->isTerminatedWithError())
        return "Error: " + executor->getErrorText();
    auto status = executor->getStatus();
    if (status && out)
        out->copyFrom(status);
    return "";
}

// Unlike executeMethod, a disabled script is an exception here, and the callback is not called.
void LuaScript::executeMethodAsync(const std::string& method, std::shared_ptr<UtilsCpp::JsonVal> in,
                                   Callback callback) {
    auto running = thread();
    if (!running)
        throw UtilsCpp::InvalidStateException(DISABLED);
    auto executor = std::make_shared<ZxLua::LuaExecutorMethod>(EXECUTOR_NAME, method, std::move(in));
    // The listener runs inside the executor, which is then alive: a weak pointer breaks the cycle.
    std::weak_ptr<ZxLua::LuaExecutor> weak = executor;
    executor->addTerminationListener([weak, callback = std::move(callback)] {
        // Fulfilled before the callback sees its future, so get() never waits there: it gives the
        // JSON text, "null" without a status, or throws the error.
        std::promise<std::string> reply;
        auto ended = weak.lock();
        if (!ended) {
            reply.set_exception(std::make_exception_ptr(UtilsCpp::InvalidStateException("Error: call lost")));
        } else if (ended->isTerminatedWithError()) {
            reply.set_exception(
                std::make_exception_ptr(UtilsCpp::InvalidStateException("Error: " + ended->getErrorText())));
        } else {
            auto status = ended->getStatus();
            reply.set_value(status ? status->toJson(0) : "null");
        }
        if (callback)
            callback(reply.get_future());
    });
    // Scheduled only after the listener is in place, or a quick call could end unnoticed.
    running->scheduleExecutor(std::move(executor));
}

// True says that the executor was handed over, not that it has run; false, that no thread is held
// and it was dropped.
bool LuaScript::scheduleExecutor(std::shared_ptr<ZxLua::LuaExecutor> executor) {
    auto running = thread();
    if (!running)
        return false;
    running->scheduleExecutor(std::move(executor));
    return true;
}

void LuaScript::interpreter() {
    if (!isEnabled())
        enableScript(nullptr);
    // Asked again, as enableScript may return without leaving a thread.
    auto running = thread();
    if (!running) {
        std::cout << "script init error" << std::endl;
        return;
    }
    running->interpreter();
}

void LuaScript::updateModel() {
    std::string name;
    {
        std::lock_guard lock(m_recordMutex);
        updated(&m_settings);
        name = m_settings.name;
    }
    // Outside the record mutex: an observer reads the script again.
    LuaScripts::getConcreteInstance()->signalScriptChange(name, ScriptOperation::Updated);
}

std::string LuaScript::setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) {
    LuaScriptFields merged;
    {
        // Parsing works on a copy: fields missing from `data` keep their present values, and a
        // parse error leaves the record untouched.
        std::lock_guard lock(m_recordMutex);
        merged = m_settings;
    }
    std::string error = merged.fromJsonVal(data);
    (void)value;
    return error.empty() ? set(&merged) : error;
}

// Not a path the pages use: reported, then taken as a toggle through the script manager, as the
// table of scripts does, so that the script list follows.
std::string LuaScript::action(jsonCtrl::JsonPtr, std::string, jsonCtrl::JsonPtr) {
    U_ASSERT_MSG("false");
    const std::string name = getName();
    return Scripts::changeThroughScriptManager("LuaScript::action()", [&](platform::ScriptManagerWritable& writable) {
        bool zombie = false;
        writable.changeScriptState(name, &zombie);
    });
}

// The method timeout counts from the next executeMethod; the other two reach only threads made
// later, not a running or kept one.
void LuaScript::setTimeouts(unsigned int initMs, unsigned int stopMs, unsigned int methodMs) {
    m_initTimeoutMs = initMs;
    m_stopTimeoutMs = stopMs;
    m_methodTimeoutMs = methodMs;
}

} // namespace LuaMod
