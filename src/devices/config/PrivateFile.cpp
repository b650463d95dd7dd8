#include "devices/config/PrivateFile.h"

#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigFile.h"

#include <sys/stat.h>

namespace platform {

void KeepFilePrivate(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
        return;
    // The atomic replacement keeps an existing file's mode: narrow it before new content lands.
    const int err = U_FileSetMode(path.c_str(), 0600);
    if (err != 0)
        U_LogWarning(CONFIG_LOG_MODULE, "Restricting the mode of %s failed (%d)\n", path.c_str(), err);
}

void WritePrivateFile(const std::string& path, const std::string& text) {
    KeepFilePrivate(path);
    const int err = U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0600);
    if (err != 0)
        throw UtilsCpp::FileSystemException("Writing " + path + " failed", err);
}

} // namespace platform
