// The script registry as the layers below see it: platform::ScriptRegistry for the script
// manager, the acquisition file and the data manager, and platform::ScriptMethodHost for the
// command execution, both over LuaMod::LuaScripts. installScriptServices puts them in place
// (keeping the command services already installed); the application shell calls it at start-up.
//
// Threads: any; every call goes to the registry, which locks for itself.
#pragma once

#include "devices/config/ScriptRegistry.h"
#include "platform/CommandServices.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace LuaMod {

class ScriptServices : public platform::ScriptRegistry, public platform::ScriptMethodHost {
public:
    bool hasScript(const std::string& name) override;
    std::vector<ScriptInfo> getScriptInfos() override;
    std::string getIndexForFileName(const std::string& fileName) override;
    void setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                   bool* zombie) override;
    void setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie) override;
    void changeScriptState(const std::string& name, bool* zombie) override;
    void deleteScript(const std::string& name, bool* zombie) override;
    ImportAnswer importScript(const std::string& fileName, const std::string& contents) override;
    void importScript(std::string_view path, bool replace, ScriptStateAfterImport state, const std::string* args,
                      bool* zombie) override;
    std::shared_ptr<Common::AppLogFileTee> GetDedicatedLog(const std::string& name) override;
    std::shared_ptr<platform::LuaScriptConfigFile> getLuaScriptConfigFile(const std::string& fileName) override;
    std::shared_ptr<UtilsCpp::JsonVal> listScripts() override;
    std::shared_ptr<UtilsCpp::JsonVal> getRestScript(const std::string& name) override;
    std::string getExportFile(const std::string& fileName) override;
    ScriptInfo getScriptInfo(const std::string& name) override;

    std::shared_ptr<platform::ScriptHandle> getScript(const std::string& name) override;
};

// Installs the registry's services as platform::ScriptRegistry and as the scripts of the command
// services.
void installScriptServices();

} // namespace LuaMod
