#include "scripting/LuaContext.h"

#include "devices/model/AppLogFileTee.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/TextFile.h"
#include "foundation/base/Time.h"
#include "scripting/LuaSandbox.h"
#include "scripting/LuaThread.h"
#include "scripting/ScriptCipher.h"
#include "scripting/ScriptNames.h"
#include "scripting/ZxLuaObject.h"
#include "web/http/RequestLogger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace ZxLua {

namespace {

constexpr const char* CONTEXT_GLOBAL = "__LuaContext";
constexpr const char* LUA_FILE_EXT = ".lua";
constexpr int COUNT_HOOK_STEP = 1000;
constexpr int RUNNING_HOOK_MASK = LUA_MASKLINE | LUA_MASKCALL;

int panicHandler(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    U_LogErr(LuaContext::LOG_MODULE, "Lua panic: %s\n", text ? text : "no message");
    return 0;
}

// The script's allocator: `ud` is the context. While the limit is armed (script code runs), a
// growth past it is refused, which the interpreter raises as a memory error of that script.
void* limitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    return static_cast<LuaContext*>(ud)->allocate(ptr, osize, nsize);
}

int publishContext(lua_State* L) {
    lua_pushlightuserdata(L, lua_touserdata(L, 1));
    lua_setglobal(L, CONTEXT_GLOBAL);
    return 0;
}

// The hook runs at every line: it finds the context in the state's extra space (the same pointer
// as "__LuaContext") instead of a global lookup.
// It also runs at every call, of C functions too: a C function of the libraries that calls
// others (a metamethod, a comparator, a replacement function) in a loop of its own runs no line.
void cHook(lua_State* L, lua_Debug* ar) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    if (context == nullptr || !context->hook(ar))
        return;
    luaL_where(L, 0); // in a hook, level 0 is the running Lua function
    lua_pushliteral(L, "break requested");
    lua_concat(L, 2);
    lua_error(L);
}

// The context is not published while the main chunk runs: it travels in the state's extra space.
// A coroutine made by the main chunk inherits this hook: once the main chunk has run, it takes the
// line hook instead, so that a stop request reaches code running in it too.
void countHook(lua_State* L, lua_Debug* ar) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    if (context == nullptr)
        return;
    if (context->mainChunkHasRun()) {
        lua_sethook(L, cHook, RUNNING_HOOK_MASK, 0);
        return;
    }
    // A call counts as one instruction; the clock is read at each, as one call of a C function
    // may be long work.
    const char* reason = ar->event == LUA_HOOKCALL ? context->chargeLibrarySteps(1) : context->countBudget();
    if (reason == nullptr)
        return;
    // Code of the script that catches the stop (pcall, xpcall, a coroutine, the reader function
    // of load) meets it again at its next instruction, and the chunk fails all the same.
    lua_sethook(L, countHook, LUA_MASKCOUNT | LUA_MASKCALL, 1);
    lua_pushstring(L, reason);
    lua_error(L);
}

// The load error of a binary chunk refused by the text mode.
bool isBinaryChunkError(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    return text != nullptr && strncmp(text, "attempt to load a binary chunk", 30) == 0;
}

std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
        if (start == text.size())
            break;
    }
    return parts;
}

std::atomic<bool> g_allScriptsStopping{false};
std::atomic<uint64_t> g_mainChunkBudget{LuaContext::DEFAULT_INSTRUCTION_BUDGET};
std::atomic<unsigned int> g_mainChunkMs{LuaContext::DEFAULT_MAIN_CHUNK_MS};

} // namespace

void LuaContext::setMainChunkLimits(uint64_t instructions, unsigned int ms) {
    g_mainChunkBudget = instructions != 0 ? instructions : DEFAULT_INSTRUCTION_BUDGET;
    g_mainChunkMs = ms != 0 ? ms : DEFAULT_MAIN_CHUNK_MS;
}

LuaContext::LuaContext(LuaThread* thread, std::string scriptName, std::string scriptFullName,
                       std::shared_ptr<Common::AppLogFileTee> scriptLog)
    : m_scriptName(std::move(scriptName)), m_scriptFullName(std::move(scriptFullName)), m_thread(thread),
      m_scriptLog(std::move(scriptLog)), m_instructionBudget(g_mainChunkBudget.load()),
      m_mainChunkMs(g_mainChunkMs.load()), m_memoryLimit(TOLM_LUA_MEMORY_LIMIT) {
    U_ASSERT(!m_scriptName.empty());
    U_ASSERT(m_scriptFullName.rfind(m_scriptName, 0) == 0);
    U_ASSERT(m_scriptLog != nullptr);
    m_webLog = Http::WebLogger::getConcreteInstance()->getWebLogger("status.scripts.log." + m_scriptName);
}

LuaContext::~LuaContext() {
    {
        std::lock_guard lock(m_traceMutex);
        sayTraceLinesLeftOut();
    }
    unRegisterListeners();
    std::lock_guard lock(m_mutex);
    m_listeners.clear();
    if (m_state != nullptr)
        lua_close(m_state);
    m_valueObjects.clear();
    if (m_removeOnDestroy)
        m_clearFile.reset();
}

std::string LuaContext::init(const std::string& path, int logModule) {
    m_fileToLoad = path;
    m_codeFolder = LuaMod::scriptCodeFolder(path);
    m_state = lua_newstate(limitedAlloc, this);
    if (m_state == nullptr)
        return "not enough memory";
    lua_atpanic(m_state, panicHandler);
    *static_cast<LuaContext**>(lua_getextraspace(m_state)) = this;
    lua_pushcfunction(m_state, openSandboxLibraries);
    if (lua_pcall(m_state, 0, 0, 0) != LUA_OK) {
        std::stringstream out;
        logLuaError(out);
        return out.str();
    }
    lua_pushglobaltable(m_state);
    lua_pushnil(m_state);
    while (lua_next(m_state, -2) != 0) {
        if (lua_type(m_state, -2) == LUA_TSTRING)
            m_libraryGlobals.insert(lua_tostring(m_state, -2));
        lua_pop(m_state, 1);
    }
    lua_pop(m_state, 1);

    std::string error = decipherIfNeeded(path, logModule);
    if (!error.empty())
        return error;

    m_instructionsRun = 0;
    m_mainChunkStop = nullptr;
    m_mainChunkDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_mainChunkMs);
    lua_sethook(m_state, countHook, LUA_MASKCOUNT | LUA_MASKCALL, COUNT_HOOK_STEP);
    bool wasArmed = armMemoryLimit(true);
    int status = luaL_loadfilex(m_state, m_fileToLoad.c_str(), "t");
    // The clear text of an enciphered script lives only until the interpreter has read it.
    if (m_clearFile)
        m_clearFile->remove();
    if (status == LUA_ERRSYNTAX && isBinaryChunkError(m_state)) {
        lua_pop(m_state, 1);
        lua_pushstring(m_state, PRECOMPILED_REFUSED);
    }
    if (status == LUA_OK)
        status = lua_pcall(m_state, 0, LUA_MULTRET, 0);
    armMemoryLimit(wasArmed);
    lua_sethook(m_state, nullptr, 0, 0);
    if (status == LUA_OK && m_memoryExhausted) { // caught by the script itself: it fails all the same
        lua_pushnil(m_state);
        status = LUA_ERRMEM;
    }
    if (status == LUA_OK && m_mainChunkStop != nullptr) { // the same for its budget and its time
        lua_pushstring(m_state, m_mainChunkStop);
        status = LUA_ERRRUN;
    }
    if (status != LUA_OK) {
        describeMemoryError(status);
        std::string text = logLuaError();
        lua_settop(m_state, 0);
        return text;
    }
    m_mainChunkRan = true;
    lua_settop(m_state, 0);
    lua_pushcfunction(m_state, publishContext);
    lua_pushlightuserdata(m_state, this);
    if (lua_pcall(m_state, 1, 0, 0) != LUA_OK) {
        std::stringstream out;
        logLuaError(out);
        return out.str();
    }
    lua_pushcfunction(m_state, [](lua_State* L) -> int {
        static_cast<LuaContext*>(lua_touserdata(L, 1))->registerZxFunctions();
        return 0;
    });
    lua_pushlightuserdata(m_state, this);
    if (lua_pcall(m_state, 1, 0, 0) != LUA_OK) {
        std::stringstream out;
        logLuaError(out);
        return out.str();
    }
    lua_sethook(m_state, cHook, RUNNING_HOOK_MASK, 0);
    return "";
}

// The chunk name stays the script's own file name, so that messages and the line hook name it.
std::string LuaContext::decipherIfNeeded(const std::string& path, int logModule) {
    if (!LuaMod::isEncipheredScript(path))
        return "";
    m_clearFile = std::make_unique<ClearScriptFile>(m_scriptName);
    std::string error = decipherScript(path, m_clearFile->path(), logModule);
    if (!error.empty()) {
        m_clearFile.reset();
        return error;
    }
    m_fileToLoad = m_clearFile->path();
    m_removeOnDestroy = true;
    if (U_TextFileConvertToUtf8(m_fileToLoad.c_str()) != 0)
        U_ASSERT_MSG("conversion of %s to UTF-8", m_scriptFullName.c_str());
    return "";
}


void LuaContext::stopAllScripts(bool stopping) {
    g_allScriptsStopping.store(stopping);
}

bool LuaContext::allScriptsStopping() {
    return g_allScriptsStopping.load(std::memory_order_relaxed);
}

const char* LuaContext::countBudget() {
    return chargeLibrarySteps(COUNT_HOOK_STEP);
}

const char* LuaContext::chargeLibrarySteps(uint64_t steps) {
    if (m_mainChunkRan)
        return isBreakRequested() ? "break requested" : nullptr;
    if (m_mainChunkStop != nullptr)
        return m_mainChunkStop;
    if (allScriptsStopping())
        return m_mainChunkStop = "break requested";
    m_instructionsRun += steps;
    if (m_instructionsRun > m_instructionBudget)
        return m_mainChunkStop = BUDGET_EXCEEDED;
    if (std::chrono::steady_clock::now() > m_mainChunkDeadline)
        return m_mainChunkStop = TIME_EXCEEDED;
    return nullptr;
}

void LuaContext::chargeWork(lua_State* L, uint64_t steps) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    if (context == nullptr)
        return;
    context->m_workSteps += steps;
    if (context->m_workSteps < WORK_CHECK_STEPS)
        return;
    const uint64_t counted = std::exchange(context->m_workSteps, 0);
    if (const char* reason = context->chargeLibrarySteps(counted))
        luaL_error(L, "%s", reason);
}

LuaContext* LuaContext::getLuaContext(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, CONTEXT_GLOBAL);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    LuaContext* context = lua_islightuserdata(L, -1) ? static_cast<LuaContext*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return context;
}

std::string LuaContext::getDataFolder() {
    return "./data/scriptData";
}

std::string LuaContext::getDataFilePath(const std::string& scriptName) {
    U_ASSERT(!scriptName.empty());
    return getDataFolder() + "/" + scriptName + ".json";
}

void* LuaContext::allocate(void* block, size_t oldSize, size_t newSize) {
    const size_t held = block != nullptr ? oldSize : 0; // without a block, oldSize tells its kind
    if (newSize == 0) {
        free(block);
        m_memoryUsed -= held;
        return nullptr;
    }
    if (newSize > held && m_memoryArmed && m_memoryUsed - held + newSize > m_memoryLimit) {
        m_memoryExhausted = true;
        return nullptr;
    }
    void* grown = realloc(block, newSize);
    if (grown != nullptr)
        m_memoryUsed = m_memoryUsed - held + newSize;
    return grown;
}

bool LuaContext::armMemoryLimit(bool armed) {
    return std::exchange(m_memoryArmed, armed);
}

void LuaContext::describeMemoryError(int status) {
    if (status != LUA_ERRMEM && !m_memoryExhausted)
        return;
    lua_pop(m_state, 1);
    lua_pushstring(m_state, memoryLimitText().c_str());
}

void LuaContext::chargeHostCopy(size_t bytes) {
    if (!m_inLibraryCall)
        return;
    m_hostCopyBytes += bytes;
    if (m_memoryUsed + m_hostCopyBytes > m_memoryLimit || m_hostCopyBytes < bytes)
        throw LuaRaise(memoryLimitText() + " by a copy of the script's data");
}

void LuaContext::noteMainChunkWrite(const std::string& path) {
    if (m_mainChunkRan || m_mainChunkWrites.count(path) != 0)
        return;
    std::optional<std::string> previous;
    if (U_FileExists(path.c_str())) {
        std::ifstream in(path, std::ios::binary);
        previous = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    m_mainChunkWrites.emplace(path, std::move(previous));
}

void LuaContext::undoMainChunkWrites() {
    // The state may still hold the files open: closed first, so that nothing is written after.
    if (m_state != nullptr) {
        lua_close(m_state);
        m_state = nullptr;
    }
    for (const auto& [path, previous] : m_mainChunkWrites) {
        if (!previous)
            (void)U_FileRemoveEx(path.c_str(), false);
        else if (U_FileReplaceAtomic(path.c_str(), previous->data(), previous->size(), 0644) != 0)
            U_LogErr(LOG_MODULE, "%s: cannot restore %s\n", m_scriptName.c_str(), path.c_str());
    }
    m_mainChunkWrites.clear();
}

std::string LuaContext::memoryLimitText() const {
    return "script memory limit of " + std::to_string(m_memoryLimit) + " bytes reached";
}

void LuaContext::log(std::string text) {
    if (text.size() > LOG_LINE_BYTES) {
        size_t cut = LOG_LINE_BYTES - 3;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        text.resize(cut);
        text += "...";
    }
    std::string info = getLuaDebugInfo();
    std::string line = " [" + info + "] " + text;
    if (takeTraceLine())
        U_Log(LOG_MODULE, 3, "%s\n", line.c_str());
    if (m_webLog)
        m_webLog->logWeb(line);
    m_scriptLog->LogLineTimestamping(text);
}

namespace {

// The window of TRACE_LINES_PER_MINUTE.
constexpr uint64_t kTraceWindowMs = 60000;

} // namespace

bool LuaContext::takeTraceLine() {
    std::lock_guard lock(m_traceMutex);
    const uint64_t now = U_GetTickCount64();
    if (m_traceLines == 0 || now - m_traceWindowStart >= kTraceWindowMs) {
        sayTraceLinesLeftOut();
        m_traceWindowStart = now;
        m_traceLines = 0;
    }
    if (m_traceLines >= TRACE_LINES_PER_MINUTE) {
        ++m_traceLinesLeftOut;
        return false;
    }
    ++m_traceLines;
    return true;
}

void LuaContext::sayTraceLinesLeftOut() {
    if (m_traceLinesLeftOut == 0)
        return;
    U_Log(LOG_MODULE, 3, " [%s] %llu more lines of the script went to its own log only, not to the trace\n",
          m_scriptFullName.c_str(), static_cast<unsigned long long>(m_traceLinesLeftOut));
    m_traceLinesLeftOut = 0;
}

void LuaContext::logLines(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty())
            log(std::string(line.substr(0, LOG_LINE_BYTES + 1)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

void LuaContext::log(double value) {
    std::stringstream text;
    text << value;
    log(text);
}

void LuaContext::log(int value) {
    log(std::to_string(value));
}

void LuaContext::log(std::stringstream& text) {
    log(text.str());
}

void LuaContext::triggerError(const char* text) {
    luaL_where(m_state, 1);
    lua_pushstring(m_state, text);
    lua_concat(m_state, 2);
    lua_error(m_state);
    __builtin_unreachable();
}

std::string LuaContext::getLuaError() {
    int type = lua_type(m_state, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        std::lock_guard lock(m_debugMutex);
        m_lastError = "lua NULL error message";
        return m_lastError;
    }
    size_t length = 0;
    const char* raw = lua_tolstring(m_state, -1, &length);
    std::string text = withoutBoardFolders(std::string(raw, length));
    std::vector<std::string> parts = splitColons(text);
    std::string message = text, line, file;
    if (parts.size() == 3 || parts.size() == 4) {
        size_t n = parts.size();
        message = parts[n - 1];
        line = parts[n - 2];
        const std::string& ref = parts[n - 3];
        size_t slash = ref.rfind('/');
        file = slash == std::string::npos ? ref : ref.substr(slash + 1);
    }
    std::lock_guard lock(m_debugMutex);
    if (m_errorFileName.empty()) {
        m_errorFileName = m_scriptFullName;
        m_currentLine = line;
        m_hookLine.store(-1, std::memory_order_relaxed);
        if (LuaMod::scriptFileSuffix(m_scriptFullName) == LUA_FILE_EXT && !file.empty() && file != m_scriptFullName)
            U_ASSERT_MSG("error file %s is not %s", file.c_str(), m_scriptFullName.c_str());
    }
    m_lastError = message;
    return m_lastError;
}

// The interpreter names a chunk by the path it was loaded from: a script's messages go with its
// log to the servers, and name the script's files as the scripts folder holds them.
std::string LuaContext::withoutBoardFolders(std::string text) const {
    std::vector<std::string> folders;
    if (!m_codeFolder.empty() && m_codeFolder != "/") {
        folders.push_back(m_codeFolder + "/" + LuaMod::SCRIPT_STAGING_FOLDER + "/");
        folders.push_back(m_codeFolder + "/");
    }
    char cwd[4096] = {0};
    if (getcwd(cwd, sizeof cwd) != nullptr && std::string_view(cwd) != "/")
        folders.push_back(std::string(cwd) + "/");
    for (const std::string& folder : folders)
        for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
            text.erase(at, folder.size());
    return text;
}

bool LuaContext::getIsErrorUnknownMethod() {
    return getLuaError() == "attempt to call a nil value";
}

void LuaContext::logLuaError(std::stringstream& out) {
    out << getLuaError();
}

std::string LuaContext::logLuaError() {
    std::string text = getLuaError();
    log(text);
    return text;
}

std::string LuaContext::getCurrentLine() {
    std::lock_guard lock(m_debugMutex);
    int line = m_hookLine.load(std::memory_order_relaxed);
    return line >= 0 ? std::to_string(line) : m_currentLine;
}

std::string LuaContext::getErrorFileName() {
    std::lock_guard lock(m_debugMutex);
    return m_errorFileName;
}

std::string LuaContext::getLastError() {
    std::lock_guard lock(m_debugMutex);
    return m_lastError;
}

std::string LuaContext::getLuaDebugInfo() {
    return getErrorFileName() + " " + getCurrentLine();
}

bool LuaContext::isBreakRequested() {
    return m_thread != nullptr && m_thread->isBreakRequested();
}

void LuaContext::updateStatus() {
    if (m_thread != nullptr)
        m_thread->updateStatus();
}

int LuaContext::callMethod() {
    return m_thread != nullptr ? m_thread->callMethod() : 0;
}

void LuaContext::sleep(long long ms, bool ignoreBreak) {
    if (ms <= 0)
        return;
    const long long steps = ms / 100;
    const long long rest = ms - 100 * steps;
    for (long long i = 0; i < steps; ++i) {
        if (!ignoreBreak && isBreakRequested())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if ((!ignoreBreak && isBreakRequested()) || rest == 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(rest));
}

std::shared_ptr<ZxLuaTolm2Value> LuaContext::getTolm2Variable(const std::string& device, const std::string& tag) {
    std::lock_guard lock(m_mutex);
    auto& object = m_valueObjects[ZxLuaTolm2Value::idOf(device, tag)];
    if (!object)
        object = ZxLuaObject::create<ZxLuaTolm2Value>(device, tag);
    return object;
}

std::vector<std::shared_ptr<ZxLuaTolm2Value>> LuaContext::getTolm2Variables(const std::string& device,
                                                                            const std::string& tag) {
    return {getTolm2Variable(device, tag)};
}

bool LuaContext::hook(lua_Debug* ar) {
    if (ar->event == LUA_HOOKCALL)
        return isBreakRequested();
    if (ar->event != LUA_HOOKLINE)
        return false;
    if (m_errorFileName != m_scriptFullName) {
        {
            std::lock_guard lock(m_debugMutex);
            m_errorFileName = m_scriptFullName;
        }
        if (LuaMod::scriptFileSuffix(m_scriptFullName) == LUA_FILE_EXT && lua_getinfo(m_state, "S", ar) != 0 &&
            ar->source != nullptr && ar->source[0] == '@') {
            std::string source = ar->source + 1;
            size_t slash = source.rfind('/');
            if (slash != std::string::npos)
                source = source.substr(slash + 1);
            if (source != m_scriptFullName)
                U_ASSERT_MSG("chunk %s is not %s", source.c_str(), m_scriptFullName.c_str());
        }
    }
    m_hookLine.store(ar->currentline, std::memory_order_relaxed);
    return isBreakRequested();
}

bool LuaContext::isScriptFunction(const std::string& name) {
    if (m_state == nullptr || name == "zx" || name == CONTEXT_GLOBAL || m_libraryGlobals.count(name) != 0)
        return false;
    pushRawGlobal(name);
    bool function = lua_isfunction(m_state, -1) || lua_isnil(m_state, -1);
    lua_pop(m_state, 1);
    return function;
}

// Outside a protected call no metamethod may run: a script's metatable on _G could raise an error
// there, which would end the process. The global is read raw.
void LuaContext::pushRawGlobal(const std::string& name) {
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(m_state, name.data(), name.size());
    lua_rawget(m_state, -2);
    lua_remove(m_state, -2);
}

// The body is host code: its allocations are not the script's to refuse (a refusal would unwind
// its C++ objects without their destructors).
int LuaContext::guarded(lua_State* L, int (*body)(lua_State*, LuaContext*)) {
    bool failed = false;
    int results = 0;
    LuaContext* host = *static_cast<LuaContext**>(lua_getextraspace(L));
    const bool wasArmed = host != nullptr && host->armMemoryLimit(false);
    const bool wasInCall = host != nullptr && std::exchange(host->m_inLibraryCall, true);
    const size_t copiedBefore = host != nullptr ? std::exchange(host->m_hostCopyBytes, 0) : 0;
    {
        LuaContext* context = getLuaContext(L);
        try {
            if (context == nullptr)
                throw LuaException("no Lua context", LuaAssertException::CODE, "[AssertionFailException]");
            results = body(L, context);
        } catch (const LuaRaise& e) {
            luaL_where(L, 1);
            lua_pushstring(L, e.what());
            lua_concat(L, 2);
            failed = true;
        } catch (const LuaException& e) {
            if (context != nullptr)
                context->m_pendingException = std::make_shared<LuaException>(e);
            lua_pushstring(L, e.what());
            failed = true;
        } catch (const std::exception& e) {
            lua_pushstring(L, e.what());
            failed = true;
        } catch (...) {
            lua_pushliteral(L, "unknown exception");
            failed = true;
        }
    }
    if (host != nullptr) {
        host->armMemoryLimit(wasArmed);
        host->m_inLibraryCall = wasInCall;
        host->m_hostCopyBytes = copiedBefore;
    }
    if (failed)
        return lua_error(L);
    return results;
}

std::shared_ptr<LuaException> LuaContext::takePendingException() {
    return std::exchange(m_pendingException, nullptr);
}

} // namespace ZxLua

void __cpp__assert_fail(const char* expression, const char* file, int line, const char* function) {
    throw ZxLua::LuaAssertException(std::string("assertion ") + expression + " " + file + ":" + std::to_string(line) +
                                    " " + function + "()");
}
