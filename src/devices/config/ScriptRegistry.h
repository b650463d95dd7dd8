// What the script settings ask of the script registry, which lives in the Lua scripting library
// built on this one: the snapshot of the installed scripts and the operations that change them.
// The scripting library implements it and the application shell installs it at start-up; until
// then the registry holds no script.
//
// Script names are registry names: the file name without its suffix.
//
// Threads: called from any thread; the registry has its own mutex. Callers never hold it while
// taking the script manager's list mutex (the other order only while loading at start-up). The
// installed object is handed out as a shared pointer; the install point locks only to copy or
// swap the pointer.
#pragma once

#include "foundation/utils/Exceptions.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Common {
class AppLogFileTee;
}
namespace UtilsCpp {
class JsonVal;
}

namespace LuaMod {
// A script was installed but could not be enabled.
class ScriptEnableException : public UtilsCpp::InvalidStateException {
public:
    explicit ScriptEnableException(std::string_view message)
        : UtilsCpp::InvalidStateException(message, EWSTATE, "[ScriptEnableException]") {}
};
} // namespace LuaMod

namespace platform {

class LuaScriptConfigFile;

class ScriptRegistry {
public:
    // One installed script as the snapshot shows it.
    struct ScriptInfo {
        std::string name;     // the registry name
        std::string filePath; // the script file, in the scripts directory
        bool disabled = true; // no thread runs the script
        std::string args;     // its argument string
    };

    // The kind of an import's refusal, which says who must act: the caller for a name taken (also
    // one that is one name with another script's) or for a name or content refused, the board for
    // its own failure. A caller maps its answer from the kind, never from the message's text.
    enum class ImportRefusal : int {
        NONE = 0,     // imported
        NAME_TAKEN,   // a script holds the name
        REFUSED,      // the name or the content is refused (does not load, has no header)
        BOARD_FAILURE // the board could not write or install the file
    };
    // The answer of an import of a file name and contents: its refusal and the message shown.
    struct ImportAnswer {
        ImportRefusal refusal = ImportRefusal::NONE;
        std::string message; // "" when imported
        bool imported() const { return refusal == ImportRefusal::NONE; }
    };

    // What an import of a script file does to its state.
    enum class ScriptStateAfterImport : int {
        ARGS_ONLY = 0,                 // sets the argument string only; the script stays disabled
        ENABLE = 1,                    // enables it
        ENABLE_IF_REPLACED_ENABLED = 2 // enables it only when the script it replaces was enabled
    };

    // The scripts directory of a registry that does not say where its scripts are.
    static constexpr const char* kDefaultScriptsDir = "./data/scripts";

    virtual ~ScriptRegistry() = default;

    // Whether a script of that name is installed.
    virtual bool hasScript(const std::string& name) = 0;
    // All scripts in ascending name order.
    virtual std::vector<ScriptInfo> getScriptInfos() = 0;
    // The registry name of a file name: the name without its suffix. Throws
    // UtilsCpp::InvalidArgumentException for an empty name, an exception derived from
    // UtilsCpp::ExceptionRoot when the name cannot be converted. Takes no lock.
    virtual std::string getIndexForFileName(const std::string& fileName) = 0;
    // Brings the script to the wanted state and, when `args` is given, to that argument string.
    // A name it does not hold throws UtilsCpp::InvalidStateException "Script <name> not found"; a
    // failed enable throws "Error enabling script <name>". `zombie` is set when a script's thread
    // did not stop in time.
    virtual void setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                           bool* zombie) = 0;
    // Changes the argument string only when it differs; a running script restarts with it.
    virtual void setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie) = 0;
    // Switches the script between enabled and disabled.
    virtual void changeScriptState(const std::string& name, bool* zombie) = 0;
    // Deletes the script, its file and its own configuration file.
    virtual void deleteScript(const std::string& name, bool* zombie) = 0;
    // Writes and loads a new script: no refusal on success, else NAME_TAKEN "Scripts already
    // exists" (or "error:" and the clash of a name that is one name with another script's),
    // BOARD_FAILURE "Error opening script file", or REFUSED "error:" followed by the load error.
    virtual ImportAnswer importScript(const std::string& fileName, const std::string& contents) = 0;
    // Copies a script file into the scripts directory (over an existing one only when `replace`,
    // else UtilsCpp::DataExistsException), loads it and applies the state; `args` null keeps the
    // argument string of the script it replaces. A file that does not load throws
    // UtilsCpp::MalformedDataException.
    virtual void importScript(std::string_view path, bool replace, ScriptStateAfterImport state,
                              const std::string* args, bool* zombie) = 0;
    // The log the script writes (kept once per server under "./data/log1" and "./data/log2"), or
    // an empty pointer when the script keeps none. A name it does not hold throws
    // UtilsCpp::IndexOutOfRangeException whose message ends in ", script not found : <name>".
    virtual std::shared_ptr<Common::AppLogFileTee> GetDedicatedLog(const std::string& name) = 0;
    // ---- what the REST interface reads -----------------------------------------------------------
    // The web records of all scripts ("label", "version", "name", "status", "error", "isLocked",
    // "args", "paramDialog"; never "context") as a JSON array, in ascending name order.
    virtual std::shared_ptr<UtilsCpp::JsonVal> listScripts() = 0;
    // The web record of one script; a name it does not hold throws UtilsCpp::RestException 404
    // "Script <name> not found".
    virtual std::shared_ptr<UtilsCpp::JsonVal> getRestScript(const std::string& name) = 0;
    // The path of the file of the script named by a file name (looked up by its registry name),
    // for a download. UtilsCpp::RestException 404 "Script <fileName> not found" when none, 403
    // "Script <fileName> is locked" for a script whose file may not be read back (enciphered, or
    // a name beginning with "_").
    virtual std::string getExportFile(const std::string& fileName) = 0;
    // The snapshot of one script; a name it does not hold throws UtilsCpp::IndexOutOfRangeException
    // whose message ends in ", script not found : <name>".
    virtual ScriptInfo getScriptInfo(const std::string& name) = 0;
    // The configuration file of one script by its file name (see LuaScriptConfigFile), whose V1
    // exchange sends a changed script or fetches a newer one from the server; read from disk. The
    // index comes from getIndexForFileName, whose exceptions pass. This default places the script
    // in kDefaultScriptsDir.
    virtual std::shared_ptr<LuaScriptConfigFile> getLuaScriptConfigFile(const std::string& fileName);

    // The installed registry; one without any script when none is installed. Never empty.
    static std::shared_ptr<ScriptRegistry> getInstance();
    // Installs the registry (an empty pointer puts back the empty one) and returns the one it
    // replaces (empty when none was installed).
    static std::shared_ptr<ScriptRegistry> install(std::shared_ptr<ScriptRegistry> registry);
};

} // namespace platform
