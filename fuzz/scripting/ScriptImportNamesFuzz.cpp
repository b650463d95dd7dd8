// The name of an uploaded script comes from the browser or a REST client: whatever its bytes,
// the import writes nothing outside the scripts directory and its configuration folder, and a
// name it takes is a plain script file name. The first line is the name, the rest the content.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "devices/config/ScriptConfig.h"
#include "scripting/LuaScripts.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The sandbox working directory with its scripts directory, made once; entered by the caller.
const fs::path& sandbox() {
    static const fs::path dir = [] {
        fs::path made(tolmfuzz::OwnFolder("import"));
        fs::create_directories(made / "data" / "scripts");
        LuaMod::LuaScripts::getConcreteInstance()->Init(15, "/data/scripts");
        return made;
    }();
    return dir;
}

// Every entry of the sandbox lies under data/scripts, data/config or the logs.
void checkNothingOutside(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (relative == "data" || relative.rfind("data/scripts", 0) == 0 || relative.rfind("data/config", 0) == 0 ||
            relative.rfind("data/log", 0) == 0)
            continue;
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A script's error naming another file than the script (a name that holds what the error
    // text holds) is reported through the assertion sink: the report of a script's own text.
    tolmfuzz::Quieten(true, {{"getLuaError", "LuaContext.cpp"}});
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("import"));
    const fs::path& root = sandbox();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string name = input.substr(0, newline);
    const std::string content = newline == std::string::npos ? "header = {label = 'f'}\n" : input.substr(newline + 1);
    auto* registry = LuaMod::LuaScripts::getConcreteInstance();
    const platform::ScriptRegistry::ImportAnswer answer = registry->importScript(name, content);
    // A refusal always says why, and only a refusal does.
    if (answer.imported() != answer.message.empty())
        abort();
    if (answer.imported()) {
        if (!platform::ScriptFields::isValidScriptFileName(name))
            abort();
        bool zombie = false;
        registry->deleteScript(LuaMod::LuaScripts::getIndexForFileName(name), &zombie);
    }
    checkNothingOutside(root);
    return 0;
}
