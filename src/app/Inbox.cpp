#include "app/Inbox.h"

#include "app/FwBase.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/utils/Cleaner.h"
#include "gateway/I18nTexts.h"
#include "gateway/Logger.h"
#include "gateway/Update.h"
#include "gateway/WebService.h"
#include "remote/WebLogRegistry.h"
#include "web/pages/FirmwareStaging.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace UtilsZXB {

namespace {

namespace fs = std::filesystem;

// The work directory the package is unpacked into.
constexpr const char* kWorkDir = "/tmp/update";
// The private folder a package is moved into: a name of the inbox can never meet another entry of
// "/tmp" (the work directory, the file exchange folders) there.
constexpr const char* kMoveDirPattern = "/tmp/inbox.XXXXXX";
// The message of a package that cannot be unpacked, as UtilsMod::Update gives it.
constexpr const char* kExtractError = UtilsMod::Update::EXTRACT_ERROR;

// A directory stream closed on every path.
using DirCloser = std::unique_ptr<DIR, int (*)(DIR*)>;

bool IsDotName(const char* name) {
    return name[0] == '.';
}

bool IsDirectoryEntry(int dirFd, const char* name) {
    struct stat st {};
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The first entry in directory order that is neither a dot-name nor a directory, leaving out the
// names already taken during this call; none when the directory holds no other or cannot be read.
std::optional<std::string> FindCandidate(const std::string& dir, const std::set<std::string>& taken) {
    DirCloser stream(opendir(U_BoardPath(dir).c_str()), closedir);
    if (!stream) {
        TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_ERROR, "Error(" << errno << ") opening " << dir);
        return std::nullopt;
    }
    while (const struct dirent* entry = readdir(stream.get())) {
        if (IsDotName(entry->d_name) || taken.count(entry->d_name) != 0)
            continue;
        if (IsDirectoryEntry(dirfd(stream.get()), entry->d_name))
            continue;
        return std::string(entry->d_name);
    }
    return std::nullopt;
}

// Whether the board path is a regular file itself (a link, a FIFO or a device is not: a FIFO would
// hold the unpacking forever).
bool IsRegularFile(const std::string& boardPath) {
    struct stat st {};
    return lstat(U_BoardPath(boardPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the private folder the package is moved into; "" when it cannot be made.
std::string MakeMoveDir() {
    std::string host = U_BoardPath(kMoveDirPattern);
    if (mkdtemp(host.data()) == nullptr)
        return std::string();
    // Back to a board path: the root is in front of the pattern, the drawn suffix at its end.
    return host.substr(U_BoardRoot().size());
}

// A fresh, empty work directory: whatever an earlier intake left there (the files of a package
// whose unpacking stopped half-way) must never be installed with the next one. remove_all takes a
// link in its place away without following it. The creation's status.
int MakeWorkDir() {
    std::error_code ignored;
    fs::remove_all(U_BoardPath(kWorkDir), ignored); // a failure shows in the creation's status
    return U_DirCreate(U_BoardPath(kWorkDir).c_str());
}

// The web log of the firmware upload ends with the failure: the upload had told the user to wait
// for a restart that will not come.
void ReportFailureToWeb(const std::string& reason) {
    if (auto log = Tolm2_RSI2Mod::WebLogRegistry::webLog(Update::FirmwareUpdateContext::LOG_NAME)) {
        const std::string text = "Update failed: " + reason;
        log->setResult(false, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, Http::WebService::Arguments({&text}));
    }
}

// The upload has told the user that the package is being checked: it is taken, the restart comes.
void ReportSuccessToWeb() {
    if (auto log = Tolm2_RSI2Mod::WebLogRegistry::webLog(Update::FirmwareUpdateContext::LOG_NAME))
        log->setResult(true, i18n::ZX_UPDATE_MSG_FINALIZING_UPDATE);
}

// Whether a name of "/tmp" is one MakeMoveDir draws.
bool IsMoveDirName(const std::string& name) {
    const std::string pattern = fs::path(kMoveDirPattern).filename().string();
    const size_t fixed = pattern.find('X');
    return name.size() == pattern.size() && name.compare(0, fixed, pattern, 0, fixed) == 0;
}

// What an intake cut short by a kill or a power cut left: the folders packages were moved into
// and the work directory with its listing files. Nothing of it can be taken again: the package
// is sent once more by whoever sent it.
void RemoveIntakeLeftovers() {
    const std::string tmp = fs::path(kMoveDirPattern).parent_path().string();
    DirCloser stream(opendir(U_BoardPath(tmp).c_str()), closedir);
    if (stream) {
        const int dirFd = dirfd(stream.get());
        while (const struct dirent* entry = readdir(stream.get())) {
            if (!IsMoveDirName(entry->d_name) || !IsDirectoryEntry(dirFd, entry->d_name))
                continue;
            TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_NOTICE,
                    "Removing " << tmp << "/" << entry->d_name << ": a package check cut short left it");
            std::error_code ignored;
            fs::remove_all(U_BoardPath(tmp + "/" + entry->d_name), ignored); // what stays goes at the next start
        }
    }
    UtilsMod::Update::RemoveLeftovers(kWorkDir);
}

void RemoveWorkDir() {
    std::error_code ignored;
    fs::remove_all(U_BoardPath(kWorkDir), ignored); // what stays is removed by the next intake
}

// Moves, unpacks and installs one package; true when it was installed (the stop is then asked).
bool InstallCandidate(const std::string& dir, const std::string& name, const std::string& appName,
                      FwBaseContext& context) {
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_NOTICE, "File detected in " << dir << " : " << name);
    context.OnStartUpgrade();
    const std::string source = dir + "/" + name;
    // Whatever happens below, the package leaves the inbox: a bad one must not come back at the
    // next wake-up.
    std::shared_ptr<void> sourceRemover = UtilsCpp::MakeFileRemover(U_BoardPath(source), false);
    try {
        if (!IsRegularFile(source))
            throw UtilsMod::InvalideFile(kExtractError);
        const std::string moveDir = MakeMoveDir();
        if (moveDir.empty()) {
            context.OnStopUpgrade();
            return false;
        }
        // Released in reverse order: the moved package, then its folder.
        std::shared_ptr<void> moveDirRemover = UtilsCpp::MakeFileRemover(U_BoardPath(moveDir), false);
        const std::string moved = moveDir + "/" + name;
        std::shared_ptr<void> movedRemover = UtilsCpp::MakeFileRemover(U_BoardPath(moved), false);
        if (U_FileMoveEx(U_BoardPath(source).c_str(), U_BoardPath(moved).c_str(), false) != 0) {
            context.OnStopUpgrade();
            return false;
        }
        // The package has left the inbox: a file that a writer renames in under the same name
        // meanwhile is a new package and stays for the next wake-up.
        sourceRemover.reset();
        int status = MakeWorkDir();
        TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_NOTICE, "mkdir(" << kWorkDir << ")=>" << status);
        {
            UtilsMod::Update update(moved, kWorkDir);
            // A package of a version this board does not take is refused before anything of it
            // is installed.
            update.CheckVersion();
            update.Apply();
        }
        ReportSuccessToWeb();
        (void)CheckAppStop(true, appName); // asked: always true
        return true;
    } catch (const std::exception& e) {
        TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_ERROR, "Update failed : " << e.what());
        ReportFailureToWeb(e.what());
        RemoveWorkDir();
        context.OnStopUpgrade();
        return false;
    }
}

} // namespace

void EmptyInbox(const std::string& dir) {
    RemoveIntakeLeftovers();
    // No upload of an earlier run can be finished: its slices would only hold the board's RAM.
    Update::RemoveFirmwareStaging();
    DirCloser stream(opendir(U_BoardPath(dir).c_str()), closedir);
    if (!stream)
        return;
    const int dirFd = dirfd(stream.get());
    while (const struct dirent* entry = readdir(stream.get())) {
        if (IsDotName(entry->d_name) || IsDirectoryEntry(dirFd, entry->d_name))
            continue;
        (void)unlinkat(dirFd, entry->d_name, 0); // what stays is removed or taken later
    }
}

bool ProcessInboxFile(const std::string& dir, const std::string& appName, FwBaseContext& context) {
    std::set<std::string> taken;
    for (;;) {
        std::optional<std::string> name = FindCandidate(dir, taken);
        if (!name) {
            if (taken.empty())
                TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "No file found in " << dir);
            return true;
        }
        // A package that could not be removed is not taken again in this call.
        taken.insert(*name);
        if (InstallCandidate(dir, *name, appName, context))
            return false;
    }
}

} // namespace UtilsZXB
