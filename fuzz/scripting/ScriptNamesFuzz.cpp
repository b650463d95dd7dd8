// Script file names come from web imports, remote commands and servers: any bytes must be judged
// without a crash, a name taken as a script file must be plain, and its script name must be a
// prefix of it.
#include "../FuzzQuiet.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/ScriptNames.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    std::string name(reinterpret_cast<const char*>(data), size);
    bool script = LuaMod::isScriptFileName(name);
    if (script && (name.find('/') != std::string::npos || name[0] == '.'))
        abort();
    try {
        std::string index = LuaMod::scriptIndexForFileName(name);
        if (name.compare(0, index.size(), index) != 0 || (script && index.size() >= name.size()))
            abort();
    } catch (const UtilsCpp::ExceptionRoot&) {
        if (!name.empty() && name.size() < LuaMod::SCRIPT_NAME_BUFFER)
            abort();
    }
    return 0;
}
