#include "devices/config/ScriptRegistry.h"

#include "devices/config/LuaScriptConfigFile.h"

#include "devices/model/AppLogFileTee.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/InstalledService.h"

#include <utility>

namespace platform {

namespace {

// No script is installed: every name is unknown.
class NoScripts : public ScriptRegistry {
public:
    bool hasScript(const std::string&) override { return false; }
    std::vector<ScriptInfo> getScriptInfos() override { return {}; }
    std::string getIndexForFileName(const std::string& fileName) override {
        if (fileName.empty())
            throw UtilsCpp::InvalidArgumentException("Empty script file name");
        return fileName.substr(0, fileName.rfind('.'));
    }
    void setScriptStateIfNecessary(const std::string& name, bool, const std::string*, bool*) override {
        notFound(name);
    }
    void setScriptArgsIfNecessary(const std::string& name, const std::string&, bool*) override { notFound(name); }
    void changeScriptState(const std::string& name, bool*) override { notFound(name); }
    void deleteScript(const std::string& name, bool*) override { notFound(name); }
    ImportAnswer importScript(const std::string&, const std::string&) override {
        return {ImportRefusal::BOARD_FAILURE, "Error opening script file"};
    }
    void importScript(std::string_view, bool, ScriptStateAfterImport, const std::string*, bool*) override {
        throw UtilsCpp::InvalidStateException("No script registry");
    }
    std::shared_ptr<Common::AppLogFileTee> GetDedicatedLog(const std::string& name) override {
        throw UtilsCpp::IndexOutOfRangeException("GetDedicatedLog, script not found : " + name);
    }
    std::shared_ptr<UtilsCpp::JsonVal> listScripts() override {
        auto list = std::make_shared<UtilsCpp::JsonVal>();
        list->setRaw("[]");
        return list;
    }
    std::shared_ptr<UtilsCpp::JsonVal> getRestScript(const std::string& name) override {
        throw UtilsCpp::RestException("Script " + name + " not found", 404, {});
    }
    std::string getExportFile(const std::string& fileName) override {
        throw UtilsCpp::RestException("Script " + fileName + " not found", 404, {});
    }
    ScriptInfo getScriptInfo(const std::string& name) override {
        throw UtilsCpp::IndexOutOfRangeException(", script not found : " + name);
    }

private:
    [[noreturn]] static void notFound(const std::string& name) {
        throw UtilsCpp::InvalidStateException("Script " + name + " not found");
    }
};

} // namespace

std::shared_ptr<LuaScriptConfigFile> ScriptRegistry::getLuaScriptConfigFile(const std::string& fileName) {
    return std::make_shared<LuaScriptConfigFile>(kDefaultScriptsDir, fileName, getIndexForFileName(fileName));
}

std::shared_ptr<ScriptRegistry> ScriptRegistry::getInstance() {
    return InstalledService<ScriptRegistry>::get<NoScripts>();
}

std::shared_ptr<ScriptRegistry> ScriptRegistry::install(std::shared_ptr<ScriptRegistry> registry) {
    return InstalledService<ScriptRegistry>::swap(std::move(registry));
}

} // namespace platform
