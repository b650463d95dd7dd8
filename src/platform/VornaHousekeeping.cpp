// Start-up clean-up of the servers' local working directories: a disabled server consumes none
// of its files any more, and a server that does not collect logs none of its log files, so the
// files older than about a month are removed from those directories.
//
// Runs on a short-lived thread of the shell's, concurrently with the rest of the start-up. Only
// the listed directories are walked, never a sub-directory; nothing is followed through a
// symbolic link (neither the directory itself nor an entry), and only regular files go.
#include "platform/Vorna.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

// 31 days: files older than this before today's local midnight are no longer wanted.
constexpr time_t kMaxFileAgeS = 2678400;
constexpr size_t kMaxPathBytes = 4096;

bool StopRequested(const std::atomic<uint8_t>* terminate) {
    return terminate != nullptr && *terminate != 0;
}

std::vector<std::string> DirsToClean(ConfigManager& configManager) {
    std::vector<std::string> dirs;
    for (int server = 0; server < Vorna::kServers; ++server) {
        const std::shared_ptr<rsi::ServerConfig> serverConfig = configManager.getServerConfig(server);
        U_ASSERT(serverConfig);
        if (!serverConfig)
            continue;
        if (!serverConfig->isEnabled()) {
            for (std::string& dir : serverConfig->getLocalWorkingDirs())
                dirs.push_back(std::move(dir));
        } else if (!serverConfig->isLogUseful()) {
            dirs.push_back(serverConfig->getLocalLogDir());
        }
    }
    return dirs;
}

// Removes the entry when it is a regular file last modified before the limit. lstat looks at
// the entry itself, so a link is never taken for the file it points to.
void CleanEntry(const std::string& path, time_t limit, int logModule) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= limit)
        return;
    U_LogWarning(logModule, "Remove too old file : %s\n", path.c_str());
    const int ret = U_FileRemoveEx(path.c_str(), false);
    if (ret != 0)
        U_ASSERT_MSG("Cannot remove %s: %s", path.c_str(), strerror(ret));
}

void CleanDir(const std::string& dir, time_t limit, const std::atomic<uint8_t>* terminate, int logModule) {
    // O_NOFOLLOW: a working directory replaced by a link is not walked into wherever it points.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        U_LogDebug(logModule, "Working directory %s skipped: %s\n", dir.c_str(), strerror(errno));
        return;
    }
    DIR* handle = ::fdopendir(fd);
    if (handle == nullptr) {
        U_LogDebug(logModule, "Working directory %s skipped: %s\n", dir.c_str(), strerror(errno));
        ::close(fd);
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
    while (!StopRequested(terminate)) {
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr)
            break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + entry->d_name;
        if (path.size() >= kMaxPathBytes)
            continue;
        CleanEntry(path, limit, logModule);
    }
}

} // namespace

void Vorna::cleanLocalWorkingDirs(ConfigManager* configManager, const std::atomic<uint8_t>* terminate, int logModule) {
    U_ASSERT(configManager != nullptr);
    U_ASSERT(terminate == nullptr || !(*terminate));
    if (configManager == nullptr)
        return;
    const std::vector<std::string> dirs = DirsToClean(*configManager);
    const time_t limit = U_GetMidnight(U_Time()) - kMaxFileAgeS;
    for (const std::string& dir : dirs) {
        CleanDir(dir, limit, terminate, logModule);
        if (StopRequested(terminate))
            return;
    }
}

} // namespace platform
