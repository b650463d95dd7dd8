// LuaMod::LuaScripts: the process-wide registry of the installed scripts of the scripts directory,
// keyed by script name (the file name without its last suffix). It finds the script files at
// start-up, holds one LuaScript per script whose file loaded and declared a header, lists and
// looks them up for the script manager, the REST endpoints and the command execution, announces
// every change to its observers, and stops every running script at shutdown. It is also the
// native web context "scripts" with the method "importScript", and the Lua-interpreter capability
// through which "/lua?script.method" calls a script function.
//
// Ownership: a singleton, made on first use and released only by the application shell at the
// end; it owns the script objects.
//
// Locking: the recursive registry mutex serialises the start-up scan, the stop and the state
// changes; lookups hold it for the look-up only. Observers are appended at start-up, before any
// concurrent use, and are called on the announcing thread, sometimes under the registry mutex:
// an observer must not wait for another thread that needs it.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "scripting/LuaScript.h"
#include "web/http/Repository.h"
#include "web/model/ZxCppWebContext.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class LuaScriptConfigFile;
}

namespace LuaMod {

enum class ScriptOperation : int { Added = 0, Deleted = 1, Updated = 2 };

class LuaScripts : public Singleton<LuaScripts, LuaScripts>,
                   public ZxCpp::CppWebContext,
                   public repos::ZxCapLuaInterpreter {
public:
    using ImportHook =
        std::function<std::string(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>)>;
    using Observer = std::function<void(const std::string&, ScriptOperation)>;

    LuaScripts();
    // Stops the running scripts quietly.
    ~LuaScripts() override;

    // The scripts directory is the working directory followed by `relativeDir`.
    void Init(int logModule, const std::string& relativeDir);
    void setNode(repos::ZxNode* node) override;
    // Registers every valid script of the directory, stopped.
    void StartModule();
    void InitHook(ImportHook&& hook);
    // Asks every running script to stop, then waits for all of them under shared deadlines (the
    // stop function's and the thread's, as one script's stop has): the shutdown takes no longer
    // with many scripts than with one.
    void StopModule();

    // The web method "importScript": the hook's answer.
    std::string doImportScriptViaManager(std::shared_ptr<UtilsCpp::JsonVal> in, std::shared_ptr<UtilsCpp::JsonVal> out);
    // "/lua": "<script> is absent", or LuaScript::executeMethod's answer.
    std::string interprete(const std::string& script, const std::string& method, repos::JsonPtr in,
                           repos::JsonPtr out) override;
    // The console: "Enter script name", then that script's console, until "quit" or the end.
    void interpreter();

    std::shared_ptr<LuaScript> getScript(const std::string& name);
    // InvalidStateException (30020) "Script <name> not found".
    std::shared_ptr<LuaScript> getScriptThrowing(const std::string& name);
    // IndexOutOfRangeException "Index out of range , script not found : <name>".
    LuaScriptInfo getScriptInfo(const std::string& name);
    std::vector<LuaScriptInfo> getScriptInfos();
    // The records without "context", in name order.
    std::shared_ptr<UtilsCpp::JsonVal> listScripts();
    // RestException 404 "Script <name> not found".
    std::shared_ptr<UtilsCpp::JsonVal> getRestScript(const std::string& name);
    // The file to download: RestException 404 "Script <file> not found", 403 "Script <file> is
    // locked".
    std::string getExportFile(const std::string& fileName);
    std::shared_ptr<Common::AppLogFileTee> GetDedicatedLog(const std::string& name);
    static std::string getIndexForFileName(std::string_view fileName);
    const std::string& getScriptsDir() const { return m_scriptsDir; }

    using ScriptStateAfterImport = platform::ScriptRegistry::ScriptStateAfterImport;

    // Installs a new script from uploaded content, stopped with empty arguments: "" on success,
    // "Scripts already exists", "Error opening script file", or "error:" followed by the reason (a
    // file name that is not a plain script file name, content that does not load or has no
    // header), each with its kind (platform::ScriptRegistry::importScript). Nothing is left on
    // disk when it fails.
    platform::ScriptRegistry::ImportAnswer importScript(const std::string& fileName, const std::string& content);
    // Installs the script file at `srcFilepath`, replacing an installed script of the same name
    // only when `allowReplace` (else DataExistsException "Data exists"). The file is copied to a
    // staging name inside the scripts directory and loaded there first: a file that does not load
    // throws MalformedDataException with the load error and leaves the installed script as it was
    // (running, arguments, data and virtual device kept). A replacement removes the other suffixes
    // of the name. `args` null keeps the replaced script's arguments ("" for a new name).
    void importScript(std::string_view srcFilepath, bool allowReplace, ScriptStateAfterImport state,
                      const std::string* args, bool* zombie);
    // Stops and forgets the script and removes every trace of it: its file in every suffix, its
    // configuration file, its logs, data file and virtual device. InvalidStateException "Script
    // <name> not found".
    void deleteScript(const std::string& name, bool* zombie);
    // The V1 configuration file of a script file name, read from disk.
    std::shared_ptr<platform::LuaScriptConfigFile> getLuaScriptConfigFile(const std::string& fileName);
    // Raises the change counter of that configuration file, so that the next V1 exchange sends the
    // script; a file that cannot be saved is logged.
    void incLocalChanges(const std::string& fileName);
    // The candidate files of a name: ".lua", ".luax", ".luaw", in that order.
    std::vector<std::string> getScriptFilePaths(const std::string& name) const;

    // State changes of the script manager and the commands; InvalidStateException "Script <name>
    // not found" for a name not installed, ScriptEnableException "Error enabling script <name>"
    // when a wanted start left no thread.
    void setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args, bool* zombie);
    void setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie);
    void changeScriptState(const std::string& name, bool* zombie);

    void addScriptObserver(Observer observer);
    void signalScriptChange(std::string name, ScriptOperation op);
    void signalAllScripts();

    // Time limits handed to the scripts made afterwards (tests shorten them).
    void setScriptTimeouts(unsigned int initMs, unsigned int stopMs, unsigned int methodMs);

private:
    void throwIfScriptIsNotEnabled(LuaScript& script, bool zombie);
    void doDeleteScript(const std::string& name, bool* zombie);
    // Where an import writes its file before it is loaded: a hidden folder of the scripts
    // directory (same file system, skipped by the start-up scan), made on first use.
    std::string stagingPathFor(const std::string& fileName);
    void registerScript(const std::string& name, const std::shared_ptr<LuaScript>& script);
    std::shared_ptr<LuaScript> makeScript(const std::string& name, const std::string& path, bool keepLoaded = false);
    // What the load of a refused new name left: its log files (the load's error lines).
    void forgetRefusedScript(const std::string& name, LuaScript& refused);
    // At start: what an import cut short left (staged files, the logs of names that have no
    // script file).
    void removeImportLeftovers();
    // Whether a file of the name is in the scripts directory, under any suffix.
    bool hasScriptFile(const std::string& name) const;
    // The refusal of a new name whose virtual-device template is already another installed
    // script's (two names may clean to one file name, or give one web index: "Kx" and "kx", "m-1"
    // and "m_1"); "" when the name has it to itself.
    std::string templateClash(const std::string& name);

    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::map<std::string, std::shared_ptr<LuaScript>> m_scripts;
    std::string m_scriptsDir;
    int m_logModule = 15;
    ImportHook m_hookToImportScript;
    ZxCpp::WebMethod<LuaScripts> m_importScript;
    std::vector<Observer> m_observers;
    unsigned int m_initTimeoutMs = ZxLua::LuaThread::INIT_TIMEOUT_MS;
    unsigned int m_stopTimeoutMs = ZxLua::LuaThread::STOP_TIMEOUT_MS;
    unsigned int m_methodTimeoutMs = LuaScript::METHOD_TIMEOUT_MS;
};

} // namespace LuaMod
