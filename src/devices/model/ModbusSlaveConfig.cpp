/*
 * Gives the slave's template its fixed protocol and clears its directory of definition files no
 * longer in use. The cleanup opens the directory, passes over the file to keep, and asks
 * isRemovable about each other entry before removeEntry deletes it. Failing to open or read the
 * directory throws, whereas an entry that cannot be examined is skipped.
 */
#include "devices/model/ModbusSlaveConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Closes the directory on every path out of the walk.
class DirCloser {
public:
    explicit DirCloser(DIR* dir) : m_dir(dir) {}
    ~DirCloser() { closedir(m_dir); }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* m_dir;
};

DIR* openSlaveDir() {
    DIR* dir = opendir(ModbusSlaveConfig::CONFIG_DIR);
    if (dir != nullptr)
        return dir;
    // Saved at once: building the exception's text may allocate and change errno.
    int err = errno;
    if (err == ENOENT)
        throw UtilsCpp::FileNotFoundException(ModbusSlaveConfig::CONFIG_DIR);
    throw UtilsCpp::SystemException(std::string("Cannot open directory ") + ModbusSlaveConfig::CONFIG_DIR, err);
}

// A subdirectory or a link may hold or lead to what is not ours to remove: only the other
// entries (files, and the odd fifo or socket) are removed.
bool isRemovable(DIR* dir, const char* name) {
    struct stat st;
    // The name is looked up in the open directory, not the working directory. Without
    // AT_SYMLINK_NOFOLLOW the link's target would be examined, so a link to a plain file would
    // pass as removable.
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false; // gone meanwhile
    return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

void removeEntry(const char* name, int logModule) {
    char path[4096] = "";
    int err = U_PathConcat2(path, sizeof(path), ModbusSlaveConfig::CONFIG_DIR, name);
    U_ASSERT(err == 0);
    if (err != 0)
        return; // a cut path could name another file
    U_LogWarning(logModule, ">>> Remove unused file : %s\n", path);
    bool b = U_FileRemoveEx(path, false) == 0;
    U_ASSERT(b);
}

} // namespace

ModbusSlaveConfig::ModbusSlaveConfig(std::string defFileName) : SiTemplateConfig(std::move(defFileName)) {
    // Only this constructor sets the protocol here; an object made through an inherited
    // constructor keeps what the base gave it, which getProtocolName checks.
    m_protocolName = PROTOCOL_MODBUS_SLAVE;
}

std::string ModbusSlaveConfig::getProtocolName() {
    std::string tmp = SiTemplateConfig::getProtocolName();
    U_ASSERT(tmp == PROTOCOL_MODBUS_SLAVE);
    return tmp;
}

std::string ModbusSlaveConfig::updateTemplateFromWeb(ModelFields&) {
    U_ASSERT(false);
    return {};
}

bool ModbusSlaveConfig::validateProtocolParameters(std::shared_ptr<FtpConnection>, DeviceConfig*) {
    U_ASSERT(false);
    return false;
}

void ModbusSlaveConfig::deleteUnusedConfigFiles(std::string_view currentConfigFileName, int logModule) {
    U_ASSERT(UtilsCpp::IsNullTerminated(currentConfigFileName));
    U_ASSERT(!currentConfigFileName.empty());
    U_LogNotice(logModule, ">>> Delete unused Modbus Slave config files...\n");
    // The match is exact: for "map", "map.json" stays while "map.json.bak" and "Map.json" go.
    const std::string keep = std::string(currentConfigFileName) + ".json";
    DIR* dir = openSlaveDir();
    // Built only after openSlaveDir has returned, so closedir never gets a null pointer.
    DirCloser closer(dir);
    int readErr = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each turn because the stat, removal and logging of the previous entry
        // may have left a value in it.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            readErr = errno;
            break;
        }
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || keep == name)
            continue;
        if (isRemovable(dir, name))
            removeEntry(name, logModule);
    }
    // Files removed before the read error stay removed; the closing notice is logged only after a
    // complete walk.
    if (readErr != 0)
        throw UtilsCpp::SystemException(std::string("Cannot read directory ") + CONFIG_DIR, readErr);
    U_LogNotice(logModule, ">>> Delete unused Modbus Slave config files -> done\n");
}

} // namespace platform
