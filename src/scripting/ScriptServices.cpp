#include "scripting/ScriptServices.h"

#include "devices/config/LuaScriptConfigFile.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/LuaExecutor.h"
#include "scripting/LuaScripts.h"

#include <utility>

namespace LuaMod {

namespace {

// One call of the command execution as an executor of the script's thread: it runs only when the
// call has not ended yet, and its end (run, failed, or dropped unrun) ends the call.
class CallExecutor : public ZxLua::LuaExecutorMethod {
public:
    explicit CallExecutor(std::shared_ptr<platform::ScriptMethodCall> call)
        : LuaExecutorMethod(call->executorName(), call->functionName(), call->parameters()), m_call(std::move(call)) {}

    bool runLua(ZxLua::LuaContext* context) override {
        if (!m_call->begin()) {
            setError(NOT_RUN);
            return true;
        }
        return LuaExecutorMethod::runLua(context);
    }

    const std::shared_ptr<platform::ScriptMethodCall>& call() const { return m_call; }

private:
    std::shared_ptr<platform::ScriptMethodCall> m_call;
};

class Handle : public platform::ScriptHandle {
public:
    explicit Handle(std::shared_ptr<LuaScript> script) : m_script(std::move(script)) {}

    bool isRunning() override { return m_script->isEnabled(); }

    void scheduleExecutor(std::shared_ptr<platform::ScriptMethodCall> call) override {
        auto executor = std::make_shared<CallExecutor>(call);
        std::weak_ptr<CallExecutor> weak = executor;
        executor->addTerminationListener([weak] {
            auto ended = weak.lock();
            if (!ended)
                return;
            const auto& call = ended->call();
            if (!ended->isTerminatedWithError())
                call->succeed(ended->getStatus());
            else if (ended->getErrorText() != ZxLua::LuaExecutor::NOT_RUN || !call->supersede())
                call->fail(ended->getErrorText());
        });
        if (!m_script->scheduleExecutor(executor))
            call->fail(LuaScript::DISABLED);
    }

private:
    std::shared_ptr<LuaScript> m_script;
};

LuaScripts& registry() {
    return *LuaScripts::getConcreteInstance();
}

} // namespace

bool ScriptServices::hasScript(const std::string& name) {
    return registry().getScript(name) != nullptr;
}

std::vector<platform::ScriptRegistry::ScriptInfo> ScriptServices::getScriptInfos() {
    return registry().getScriptInfos();
}

std::string ScriptServices::getIndexForFileName(const std::string& fileName) {
    return LuaScripts::getIndexForFileName(fileName);
}

void ScriptServices::setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                               bool* zombie) {
    registry().setScriptStateIfNecessary(name, enable, args, zombie);
}

void ScriptServices::setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool* zombie) {
    registry().setScriptArgsIfNecessary(name, args, zombie);
}

void ScriptServices::changeScriptState(const std::string& name, bool* zombie) {
    registry().changeScriptState(name, zombie);
}

void ScriptServices::deleteScript(const std::string& name, bool* zombie) {
    registry().deleteScript(name, zombie);
}

platform::ScriptRegistry::ImportAnswer ScriptServices::importScript(const std::string& fileName,
                                                                    const std::string& contents) {
    return registry().importScript(fileName, contents);
}

void ScriptServices::importScript(std::string_view path, bool replace, ScriptStateAfterImport state,
                                  const std::string* args, bool* zombie) {
    // The registry reads the path as a NUL-ended text.
    const std::string terminated(path);
    registry().importScript(terminated, replace, state, args, zombie);
}

std::shared_ptr<platform::LuaScriptConfigFile> ScriptServices::getLuaScriptConfigFile(const std::string& fileName) {
    return registry().getLuaScriptConfigFile(fileName);
}

std::shared_ptr<Common::AppLogFileTee> ScriptServices::GetDedicatedLog(const std::string& name) {
    return registry().GetDedicatedLog(name);
}

std::shared_ptr<UtilsCpp::JsonVal> ScriptServices::listScripts() {
    return registry().listScripts();
}

std::shared_ptr<UtilsCpp::JsonVal> ScriptServices::getRestScript(const std::string& name) {
    return registry().getRestScript(name);
}

std::string ScriptServices::getExportFile(const std::string& fileName) {
    return registry().getExportFile(fileName);
}

platform::ScriptRegistry::ScriptInfo ScriptServices::getScriptInfo(const std::string& name) {
    return registry().getScriptInfo(name);
}

std::shared_ptr<platform::ScriptHandle> ScriptServices::getScript(const std::string& name) {
    auto script = registry().getScript(name);
    return script ? std::make_shared<Handle>(std::move(script)) : nullptr;
}

void installScriptServices() {
    auto services = std::make_shared<ScriptServices>();
    (void)platform::ScriptRegistry::install(services);
    platform::CommandServices commands = platform::commandServices();
    commands.scripts = services;
    (void)platform::installCommandServices(std::move(commands));
}

} // namespace LuaMod
