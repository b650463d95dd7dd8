// ZxLua::LuaContext: the interpreter side of one script. It owns the script's Lua state, loads the
// script file, watches every executed line so that a stop request interrupts the script, turns
// interpreter errors into short texts, writes the script's log lines (trace, web log, script log
// file) and converts between Lua values and JSON.
//
// Ownership: made and owned by the script's ZxLua::LuaThread (not owned back). Threads: the state is
// used only by the owning thread; the recursive mutex guards what other threads may reach (the
// listeners and value objects added by the script library).
//
// Lua is entered only through lua_pcall. Every C function given to Lua runs through `guarded`, so
// that no C++ object is alive when a Lua error unwinds its frame.
//
// Memory: the state allocates through the context, within a limit of its own (the build setting
// TOLM_LUA_MEMORY_LIMIT). The limit is armed only while script code runs in a protected call, so
// that running out is a Lua error of that script, never the interpreter's panic; host code (the
// library's C functions, conversions outside a call) is not refused.
#pragma once

#include "scripting/LuaException.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace Common {
class AppLogFileTee;
}
namespace Http {
class RequestLogger;
}
namespace UtilsCpp {
class JsonVal;
}
namespace platform {
class VirtualDeviceTemplate;
}
namespace sidata {
class DataDevice;
}

namespace ZxLua {

class LuaThread;
class ClearScriptFile;
class ZxLuaTolm2Value;
class LuaVarListener;

// A Lua error raised by a guarded C function of the library: LuaContext::guarded raises its text
// with the position of the calling Lua line in front, once the C++ objects of the call are gone.
class LuaRaise : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LuaContext {
public:
    static constexpr int LOG_MODULE = 15;
    static constexpr uint32_t WEB_LOG_LINES = 100;
    // Nesting limit of the conversions between Lua tables and JSON.
    static constexpr int MAX_CONVERT_DEPTH = 64;
    // Instructions the main chunk may run before the script is declared invalid.
    static constexpr uint64_t DEFAULT_INSTRUCTION_BUDGET = 200'000'000;
    static constexpr const char* BUDGET_EXCEEDED = "main chunk exceeded its instruction budget";
    // A script file is loaded as text only: Lua does not verify a binary chunk.
    static constexpr const char* PRECOMPILED_REFUSED = "precompiled scripts are not accepted: send the source";

    // `thread` may be null (a context that is never interrupted). `scriptLog` must not be null.
    LuaContext(LuaThread* thread, std::string scriptName, std::string scriptFullName,
               std::shared_ptr<Common::AppLogFileTee> scriptLog);
    ~LuaContext();
    LuaContext(const LuaContext&) = delete;
    LuaContext& operator=(const LuaContext&) = delete;

    // Makes the state, loads and runs the file's main chunk: "" on success, else the error text.
    std::string init(const std::string& path, int logModule);
    // Instruction budget of the main chunk (tests lower it).
    void setInstructionBudget(uint64_t instructions) { m_instructionBudget = instructions; }
    // Time the main chunk may run, as a call of the script's thread may (tests lower it).
    static constexpr unsigned int DEFAULT_MAIN_CHUNK_MS = 30000;
    static constexpr const char* TIME_EXCEEDED = "main chunk exceeded its time limit";
    void setMainChunkTimeLimit(unsigned int ms) { m_mainChunkMs = ms; }
    // The budget and time of the main chunks of the contexts made from now on (tests lower them;
    // 0 restores the defaults).
    static void setMainChunkLimits(uint64_t instructions, unsigned int ms);
    // While set (the scripts are stopping), a main chunk that runs (an import's) ends at its next
    // check; the running scripts have their own stop requests.
    static void stopAllScripts(bool stopping);
    static bool allScriptsStopping();
    // Called by long library work (pattern matching) every so many steps: the reason it must end
    // now, or null. In the main chunk the steps count against its budget and its time.
    const char* chargeLibrarySteps(uint64_t steps);
    // Long work of a C function over a script's data (a comparison, a scanned byte, a moved
    // element): `steps` more, checked every so many; raises the Lua error of the reason it must
    // end. The caller must hold no C++ object with a destructor in its frame.
    static void chargeWork(lua_State* L, uint64_t steps);
    // Steps counted between two checks of chargeWork; a step of work that reads bytes (a search,
    // a comparison of strings) is this many bytes.
    static constexpr uint64_t WORK_CHECK_STEPS = 4096;
    static constexpr size_t WORK_BYTES_PER_STEP = 16;

    static LuaContext* getLuaContext(lua_State* L);
    // The folder of the scripts' data files, the only one their `io` functions reach.
    static std::string getDataFolder();
    static std::string getDataFilePath(const std::string& scriptName);
    // The folder scripts load code from: the scripts folder of the script file given to init.
    const std::string& getCodeFolder() const { return m_codeFolder; }

    // The state's allocator (lua_Alloc with the context as its user data).
    void* allocate(void* block, size_t oldSize, size_t newSize);
    // Whether allocations past the limit are refused; answers the previous setting.
    bool armMemoryLimit(bool armed);
    // Whether the script met its memory limit (its state may be full: it is not run again).
    bool memoryExhausted() const { return m_memoryExhausted; }
    size_t getMemoryLimit() const { return m_memoryLimit; }
    // The error text of a script that met its limit.
    std::string memoryLimitText() const;
    // After a failed protected call (`status`): an error caused by the limit becomes its text.
    void describeMemoryError(int status);
    // Whether the main chunk has run (the line hook is then the state's hook).
    bool mainChunkHasRun() const { return m_mainChunkRan; }
    // Copies that a library call makes of the script's data (conversions, parsed texts, dumps)
    // count against the script's memory limit with what its state holds: `bytes` more for the
    // running call. Throws LuaRaise with the limit's text when they would pass it; nothing is
    // counted outside a library call.
    void chargeHostCopy(size_t bytes);
    // A bound of the bytes a parsed copy of the JSON text takes.
    static size_t jsonTextCopyBytes(std::string_view text);
    // A data file the main chunk opens for writing: noted once, with what it held, so that a
    // refused import takes the write back (undoMainChunkWrites). Nothing once the main chunk ran.
    void noteMainChunkWrite(const std::string& path);
    void undoMainChunkWrites();

    // A log line holds at most this many bytes of the script's text; a longer one is cut, ending
    // in "...".
    static constexpr size_t LOG_LINE_BYTES = 4096;
    // A script's lines reach the trace at most this many a minute; the others go to the script's
    // own log and web log only, and one trace line then gives their count (at the next line after
    // the minute, or when the context goes).
    static constexpr unsigned int TRACE_LINES_PER_MINUTE = 60;
    void log(std::string text);
    // What the script writes to the standard output or error (print, io.write, zx.dump): one log
    // line per line of the text, empty ones left out.
    void logLines(std::string_view text);
    void log(double value);
    void log(int value);
    void log(std::stringstream& text);

    // Pushes the position of the calling Lua code and the text and raises a Lua error. The caller
    // must hold no C++ object with a destructor in its frame.
    [[noreturn]] void triggerError(const char* text);

    std::string getLuaError();
    bool getIsErrorUnknownMethod();
    void logLuaError(std::stringstream& out);
    std::string logLuaError();
    std::string getLuaDebugInfo();

    bool isBreakRequested();
    void updateStatus();
    int callMethod();
    // Sleeps `ms` milliseconds in steps of 100 ms, returning early at a stop request unless
    // `ignoreBreak`; 0 or less returns at once.
    void sleep(long long ms, bool ignoreBreak);

    // The library "zx" as the global "zx"; run once the main chunk has run.
    void registerZxFunctions();
    // Writes the table on the top to `out` in the text form of zx.dump.
    void printTable(std::ostream& out, int depth);
    // Whether the last conversion to JSON cut a cyclic or too deep table.
    bool lastConversionWasCut() const { return m_conversionCut; }
    // The script's object of one device variable, made and registered on first use and kept as
    // long as the context (under the mutex: listeners and the library share the cache).
    std::shared_ptr<ZxLuaTolm2Value> getTolm2Variable(const std::string& device, const std::string& tag);
    std::vector<std::shared_ptr<ZxLuaTolm2Value>> getTolm2Variables(const std::string& device, const std::string& tag);

    // The script's own variables (ScriptVars.cpp), from the values on the stack: the virtual
    // device named after the script and its template "<id>_Script_<name>.csv". Bad arguments are
    // one log line and change nothing; other failures are exceptions.
    void declareScriptVars();
    void updateScriptVars();
    // The two halves of declareScriptVars: the template and the device built from the stack
    // (UtilsCpp::InvalidArgumentException for bad arguments, nothing installed), and the
    // template installed when it differs from the one in place. False, with one log line and
    // nothing installed, when the template in place is another script's.
    void makeVirtualDeviceAndTemplate(std::shared_ptr<platform::VirtualDeviceTemplate>& model,
                                      std::unique_ptr<sidata::DataDevice>& device);
    bool updateTemplateManager(const std::shared_ptr<platform::VirtualDeviceTemplate>& model);

    // Variable-change listeners (LuaVarListener.cpp): made, kept and registered with the data
    // store under the mutex; `reference` is the callback's registry reference. unRegisterListeners
    // takes every listener of the context out of the data store (the context keeps them) and
    // is called before the thread's members go, so that no notification reaches a freed thread.
    void addDeviceVarListener(std::string device, std::string tag, int reference);
    void addCategoryVarListener(std::string category, std::string tag, int reference);
    void unRegisterListeners();
    size_t listenerCount();

    // Outbound (ZxOutbound.cpp): a system alarm, and a message queued on a server's permanent
    // MQTT service (the pushed boolean is the result).
    void sendAlarm();
    int mqttPublish();

    // The script's thread; null for a context that has none.
    LuaThread* getThread() const { return m_thread; }

    // Whether a host call by this name may reach a function: only functions the script defines
    // (not the globals of the libraries, "zx" or "__LuaContext"). Leaves the stack as it was.
    bool isScriptFunction(const std::string& name);
    // Pushes the global without running any metamethod.
    void pushRawGlobal(const std::string& name);

    // Runs `body` as the C function of a Lua call. An exception is turned into a Lua error with its
    // text once every C++ object of the call is gone; a LuaException is also kept for takePending.
    static int guarded(lua_State* L, int (*body)(lua_State*, LuaContext*));
    // The LuaException that a guarded C function raised during the last protected call, if any.
    std::shared_ptr<LuaException> takePendingException();

    // Conversions; "the top" is read and not removed.
    std::shared_ptr<UtilsCpp::JsonVal> luaToJson(std::shared_ptr<UtilsCpp::JsonVal> target = {});
    std::shared_ptr<UtilsCpp::JsonVal> tableToJson(std::shared_ptr<UtilsCpp::JsonVal> target = {});
    int jsonToLua(std::shared_ptr<UtilsCpp::JsonVal> value);
    void jsonToTable(std::shared_ptr<UtilsCpp::JsonVal> value);
    void jsonToArray(std::shared_ptr<UtilsCpp::JsonVal> value);

    lua_State* getState() const { return m_state; }
    const std::string& getScriptName() const { return m_scriptName; }
    const std::string& getScriptFullName() const { return m_scriptFullName; }
    // The debug information, also read by other threads while the script runs (by value, under
    // the debug mutex; the hook itself only stores the line number in an atomic).
    std::string getErrorFileName();
    // The decimal line of the last executed line, or of the last error before any line ran.
    std::string getCurrentLine();
    std::string getLastError();
    const std::string& getFileToLoad() const { return m_fileToLoad; }
    std::recursive_mutex& getMutex() { return m_mutex; }

    // Called by the line hook; true when the script must be interrupted.
    bool hook(lua_Debug* ar);
    // Called by the count hook of the main chunk: the reason it must end (budget or time spent,
    // every script stopping), or null.
    const char* countBudget();

private:
    // The text with the board's folders (the scripts folder, the working folder) taken out.
    std::string withoutBoardFolders(std::string text) const;
    // Whether the next line may go to the trace (counts it, or counts it left out).
    bool takeTraceLine();
    // Under m_traceMutex: the line with the count of lines left out of the trace, if any.
    void sayTraceLinesLeftOut();
    std::string decipherIfNeeded(const std::string& path, int logModule);
    void convertToJson(int index, UtilsCpp::JsonVal& target, int depth, std::set<const void*>& seen);
    void tableInto(int index, UtilsCpp::JsonVal& target, int depth, std::set<const void*>& seen);
    void pushJson(const UtilsCpp::JsonVal* value, int depth);

    std::string m_scriptName;
    std::string m_scriptFullName;
    std::string m_fileToLoad;
    bool m_removeOnDestroy = false;
    std::unique_ptr<ClearScriptFile> m_clearFile;
    LuaThread* m_thread;
    std::recursive_mutex m_mutex;
    lua_State* m_state = nullptr;
    std::mutex m_debugMutex; // guards the three texts below; written only by the Lua thread
    std::string m_errorFileName;
    std::string m_currentLine;
    std::string m_lastError;
    // Written by the hook at every line; turned into text only when asked.
    std::atomic<int> m_hookLine{-1};
    std::shared_ptr<Http::RequestLogger> m_webLog;
    std::mutex m_traceMutex; // guards the three counts of the trace's bound
    uint64_t m_traceWindowStart = 0;
    unsigned int m_traceLines = 0;
    uint64_t m_traceLinesLeftOut = 0;
    std::shared_ptr<Common::AppLogFileTee> m_scriptLog;
    std::set<std::string> m_libraryGlobals;
    std::shared_ptr<LuaException> m_pendingException;
    bool m_conversionCut = false;
    std::map<std::string, std::shared_ptr<ZxLuaTolm2Value>> m_valueObjects; // under m_mutex
    std::vector<std::shared_ptr<LuaVarListener>> m_listeners;               // under m_mutex
    bool m_listenersRegistered = true;                                      // under m_mutex
    uint64_t m_instructionBudget;
    uint64_t m_instructionsRun = 0;
    uint64_t m_workSteps = 0; // chargeWork's steps since its last check
    unsigned int m_mainChunkMs;
    std::chrono::steady_clock::time_point m_mainChunkDeadline;
    // Why the main chunk was stopped (its budget, its time, every script stopping): once set, the
    // chunk fails, whatever the script's own code caught.
    const char* m_mainChunkStop = nullptr;
    std::string m_codeFolder;
    bool m_mainChunkRan = false;
    // The allocator's account; used only by the thread that runs the state.
    size_t m_memoryUsed = 0;
    size_t m_memoryLimit;
    bool m_memoryArmed = false;
    bool m_memoryExhausted = false;
    bool m_inLibraryCall = false;
    size_t m_hostCopyBytes = 0;
    // Path -> previous content (none: the file did not exist).
    std::map<std::string, std::optional<std::string>> m_mainChunkWrites;
};

} // namespace ZxLua
