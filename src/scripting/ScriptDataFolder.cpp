#include "scripting/ScriptDataFolder.h"

#include "scripting/LuaContext.h"
#include "scripting/ScriptNames.h"

#include <filesystem>
#include <system_error>

namespace ZxLua {

namespace fs = std::filesystem;

uint64_t dataFolderQuota() {
    return TOLM_SCRIPT_DATA_QUOTA;
}

std::string dataQuotaText() {
    return "the scripts' data folder would pass its quota of " + std::to_string(dataFolderQuota()) + " bytes";
}

namespace {

// The sizes of the folder's files; scripts make no sub-folder, but one made otherwise counts too.
uint64_t folderBytes() {
    uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(LuaContext::getDataFolder(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                total += size;
        }
    }
    return total;
}

} // namespace

bool dataFolderHasRoom(uint64_t bytes, uint64_t replaced) {
    const uint64_t used = folderBytes();
    const uint64_t after = (used > replaced ? used - replaced : 0) + bytes;
    return after <= dataFolderQuota() && after >= bytes;
}

bool isOwnDataFile(const std::string& path, const std::string& scriptName) {
    try {
        std::error_code error;
        const fs::path folder = fs::weakly_canonical(fs::absolute(LuaContext::getDataFolder(), error), error);
        if (error)
            return false;
        const fs::path file = fs::weakly_canonical(fs::absolute(path, error), error);
        if (error || file.parent_path() != folder)
            return false;
        const std::string name = file.filename().string();
        return !name.empty() && name[0] != '.' && LuaMod::scriptIndexForFileName(name) == scriptName;
    } catch (...) {
        return false;
    }
}

} // namespace ZxLua
