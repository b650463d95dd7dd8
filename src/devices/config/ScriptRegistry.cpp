#include "devices/config/ScriptRegistry.h"

#include "foundation/utils/Exceptions.h"
#include "gateway/Mutex.h"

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
    std::string importScript(const std::string&, const std::string&) override { return "Error opening script file"; }
    void importScript(std::string_view, bool, ScriptStateAfterImport, const std::string*, bool*) override {
        throw UtilsCpp::InvalidStateException("No script registry");
    }

private:
    [[noreturn]] static void notFound(const std::string& name) {
        throw UtilsCpp::InvalidStateException("Script " + name + " not found");
    }
};

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the registry without scripts.
std::shared_ptr<ScriptRegistry>& Installed() {
    static std::shared_ptr<ScriptRegistry> registry;
    return registry;
}

} // namespace

std::shared_ptr<ScriptRegistry> ScriptRegistry::getInstance() {
    {
        LockScope lock(s_mutex);
        if (Installed())
            return Installed();
    }
    static const std::shared_ptr<ScriptRegistry> none = std::make_shared<NoScripts>();
    return none;
}

std::shared_ptr<ScriptRegistry> ScriptRegistry::install(std::shared_ptr<ScriptRegistry> registry) {
    LockScope lock(s_mutex);
    Installed().swap(registry);
    return registry;
}

} // namespace platform
