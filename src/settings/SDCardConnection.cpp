#include "settings/SDCardConnection.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Status.h"
#include "foundation/base/ToolCommand.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "settings/ConnectionStatusSetter.h"
#include "settings/ServerConfig.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr int kNotice = 5;
constexpr const char* kMountTool = "/bin/mount";
constexpr const char* kUmountTool = "/bin/umount";
// A card from outside must not bring programs, set-user-id files or device nodes with it.
constexpr const char* kMountOptions = "nosuid,nodev,noexec";
constexpr const char* kMountError = "SD card mount error. Failed to open SD card. Please check that the SD card is "
                                    "correctly inserted and formatted.";
constexpr const char* kWriteHint = ". Please check that the SD card is correctly inserted, formatted and writable.";

std::mutex g_statusMutex;
SDCardConnection::SDCardConnectionStatus g_status;
std::atomic<SDCardConnection::StatvfsFunction> g_statvfs{nullptr};

// The state listeners in registration order, under their own lock.
std::mutex g_listenersMutex;
std::vector<std::pair<SDCardConnection::StateListenerId, SDCardConnection::StateListener>> g_listeners;
SDCardConnection::StateListenerId g_lastListenerId = 0;

std::string MountPoint() {
    return U_BoardPath(SDCardConnection::SDCARD_MOUNT_POINT);
}

[[noreturn]] void Refuse(std::string_view remote, const char* why) {
    throw UtilsCpp::InvalidArgumentException("Refused SD card path " + std::string(remote) + ": " + why);
}

// Calls `each` with the path of every entry from the mount point down to the card path, the
// mount point itself first; empty and "." elements add nothing.
template <class Each> void ForEachEntry(std::string_view remote, Each each) {
    std::string path = MountPoint();
    each(path);
    size_t start = 0;
    while (start <= remote.size()) {
        size_t end = remote.find('/', start);
        if (end == std::string_view::npos)
            end = remote.size();
        std::string_view element = remote.substr(start, end - start);
        if (!element.empty() && element != ".") {
            path += '/';
            path += element;
            each(path);
        }
        start = end + 1;
    }
}

// The card path of a remote path: the mount point, "/" and the remote path as it stands. A ".."
// element would leave the card, and a link on the card could point anywhere on the board: both
// are refused. The walk ends at the first entry that does not exist.
std::string CardPath(std::string_view remote) {
    bool parent = false;
    ForEachEntry(remote, [&](const std::string& path) { parent = parent || path.ends_with("/.."); });
    if (parent)
        Refuse(remote, "a \"..\" element leaves the card");
    bool missing = false;
    ForEachEntry(remote, [&](const std::string& path) {
        mode_t mode = 0;
        if (missing || !U_FileExistsEx(path.c_str(), &mode, false)) {
            missing = true;
            return;
        }
        if (S_ISLNK(mode))
            Refuse(remote, "links on the card are not followed");
    });
    return MountPoint() + "/" + std::string(remote);
}

void ThrowIfFailed(int err, const std::string& path) {
    if (err != 0)
        throw UtilsCpp::FileSystemException(UtilsCpp::GetStdExceptionMsgForFile(UTILS_LOCATION, path.c_str()), err);
}

// Copies the file to "<dst>.tmp" and renames that over the destination once it is complete and
// synced: a reader never meets a half-copied file under the real name.
void CopyThroughTmp(const std::string& src, const std::string& dst, bool followLink) {
    const std::string tmp = dst + ".tmp";
    int err = U_FileRemoveEx(tmp.c_str(), false); // left by an interrupted copy; the entry itself, never a target
    ThrowIfFailed(err == ENOENT ? 0 : err, tmp);
    UtilsCpp::File::Copy(src.c_str(), tmp.c_str(), followLink);
    ThrowIfFailed(U_FileCommitTmp(tmp.c_str(), dst.c_str()), dst); // removes the temporary file on failure
}

// Every transfer runs between a mount and its unmount, which set the state; unknown means no
// connection was ever built.
void RequireKnownState() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (g_status.status != SDCARD_STATUS_UNKNOWN)
        return;
    U_ASSERT_FALSE();
    throw UtilsCpp::InvalidStateException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
}

// The parent of a path: the text before its last "/" ("" when it has none).
std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

SDCardConnection::SDCardConnection(int server,
                                   std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                                   UtilsCpp::Event* cancelEvent, std::shared_ptr<rsi::ServerConfig> serverConfig)
    : FtpConnection(server, std::move(statusManagement), cancelEvent, std::move(serverConfig)),
      m_serverNumber(server + 1) {
    if (!mountSDCard()) {
        RSI2Mod::ReportConnectionStatus(static_cast<unsigned>(m_serverNumber), RSI2Mod::SDCARD_MOUNT_FAILED);
        setSDCardStatus(SDCARD_STATUS_MOUNT_ERROR);
        throw UtilsCpp::InvalidStateException(kMountError);
    }
    // The destructor does not run for a constructor that throws: a listener's failure must not
    // leave the card mounted.
    try {
        setSDCardStatus(SDCARD_STATUS_OK);
        refreshSDCardStats();
    } catch (...) {
        (void)unmountSDCard(); // the listener's failure is the one to report
        throw;
    }
}

SDCardConnection::~SDCardConnection() {
    (void)unmountSDCard(); // nothing more to do when it fails: the next mount reports the card
}

bool SDCardConnection::mountSDCard() {
    const std::string mountPoint = MountPoint();
    mode_t mode = 0;
    // Mounting over a link would put the card wherever the link points.
    if (U_FileExistsEx(mountPoint.c_str(), &mode, false) && S_ISLNK(mode))
        return false;
    if (!U_DirExists(mountPoint.c_str()) && U_DirCreateEx(mountPoint.c_str(), 0777) != 0)
        return false;
    U_ToolCommand cmd(kMountTool, U_TOOL_COMMAND_MAX);
    cmd.Add("-o");
    cmd.Add(kMountOptions);
    cmd.Add(U_BoardPath(SDCARD_DEVICE).c_str());
    cmd.Add(mountPoint.c_str());
    return cmd.Run(0, 0) == 0;
}

bool SDCardConnection::unmountSDCard() {
    U_ToolCommand cmd(kUmountTool, U_TOOL_COMMAND_MAX);
    cmd.Add(MountPoint().c_str());
    return cmd.Run(0, 0) == 0;
}

SDCardConnection::StatvfsFunction SDCardConnection::setStatvfsFunction(StatvfsFunction function) {
    return g_statvfs.exchange(function);
}

void SDCardConnection::refreshSDCardStats() {
    StatvfsFunction read = g_statvfs.load();
    struct statvfs fs {};
    const int err = (read != nullptr ? read : ::statvfs)(MountPoint().c_str(), &fs);
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        if (err != 0) {
            g_status.freeSpace = 0;
            g_status.totalSpace = 0;
            g_status.freeSpacePercent = 0;
        } else {
            // f_frsize is the unit of the block counts; 64 bits, as a card passes 4 GiB.
            const uint64_t unit = fs.f_frsize;
            g_status.freeSpace = unit * fs.f_bfree;
            g_status.totalSpace = unit * fs.f_blocks;
            if (fs.f_blocks != 0)
                g_status.freeSpacePercent = static_cast<uint32_t>(uint64_t{fs.f_bfree} * 100 / fs.f_blocks);
        }
    }
    setSDCardStatus(err != 0 ? SDCARD_STATUS_READ_ERROR : SDCARD_STATUS_OK);
}

void SDCardConnection::setSDCardStatus(e_sdCardStatus status) {
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status.status = status;
    }
    callStateListeners();
}

void SDCardConnection::callStateListeners() {
    SDCardConnectionStatus copy;
    getSDCardConnectionStatus(copy);
    std::vector<std::pair<StateListenerId, StateListener>> listeners;
    {
        std::lock_guard<std::mutex> lock(g_listenersMutex);
        listeners = g_listeners;
    }
    for (const auto& entry : listeners)
        entry.second(copy);
}

SDCardConnection::StateListenerId SDCardConnection::addStateListener(StateListener listener) {
    if (!listener)
        return 0;
    std::lock_guard<std::mutex> lock(g_listenersMutex);
    g_listeners.emplace_back(++g_lastListenerId, std::move(listener));
    return g_lastListenerId;
}

void SDCardConnection::removeStateListener(StateListenerId id) {
    std::lock_guard<std::mutex> lock(g_listenersMutex);
    std::erase_if(g_listeners, [id](const auto& entry) { return entry.first == id; });
}

void SDCardConnection::getSDCardConnectionStatus(SDCardConnectionStatus& out) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    out = g_status;
}

bool SDCardConnection::isSDCardConfigured(std::shared_ptr<rsi::ServerConfig> serverConfig) {
    return serverConfig && serverConfig->isSDCardInterface();
}

bool SDCardConnection::isSDCardConfigured() const {
    return isSDCardConfigured(m_serverConfig);
}

// ---- transport ------------------------------------------------------------------------------

bool SDCardConnection::doPreparePutFile(std::string_view remoteFilePath) {
    RequireKnownState();
    const std::string cardPath = CardPath(remoteFilePath);
    const std::string dir = ParentOf(cardPath);
    U_ASSERT(cardPath.starts_with(dir));
    if (!U_DirExists(dir.c_str())) {
        log("Creating folder " + dir, kNotice);
        try {
            UtilsCpp::File::DirCreate(dir.c_str());
        } catch (const std::exception&) {
            log("SD card write error. Failed to create folder " + dir + kWriteHint, kNotice);
            RSI2Mod::ReportConnectionStatus(static_cast<unsigned>(m_serverNumber), RSI2Mod::SDCARD_WRITE_FAILED);
            throw;
        }
    }
    if (!U_FileExistsEx(cardPath.c_str(), nullptr, false))
        return false;
    UtilsCpp::File::Remove(cardPath.c_str(), false);
    return true;
}

void SDCardConnection::doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) {
    RequireKnownState();
    const std::string cardPath = CardPath(remoteFilePath);
    try {
        CopyThroughTmp(std::string(localFilePath), cardPath, true);
    } catch (const std::exception&) {
        log("SD card write error. Failed to write " + cardPath + kWriteHint, kNotice);
        RSI2Mod::ReportConnectionStatus(static_cast<unsigned>(m_serverNumber), RSI2Mod::SDCARD_WRITE_FAILED);
        throw;
    }
}

int32_t SDCardConnection::doGetLastChange(std::string_view remoteFilePath) {
    RequireKnownState();
    const std::string cardPath = CardPath(remoteFilePath);
    int err = 0;
    const time_t date = U_FileGetModificationDate(cardPath.c_str(), &err);
    if (date >= 0)
        return static_cast<int32_t>(date);
    if (err == ENOENT || err == ENOTDIR)
        throw UtilsCpp::RemoteFileNotFoundException(remoteFilePath, EWNOFILE);
    U_ASSERT_FALSE();
    throw UtilsCpp::InvalidStateException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
}

void SDCardConnection::doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) {
    RequireKnownState();
    const std::string cardPath = CardPath(remoteFilePath);
    mode_t mode = 0;
    if (!U_FileExistsEx(cardPath.c_str(), &mode, false))
        throw UtilsCpp::RemoteFileNotFoundException(remoteFilePath, EWNOFILE);
    try {
        // A folder of that name would be copied as a whole tree.
        ThrowIfFailed(S_ISREG(mode) ? 0 : EWNOTREG, cardPath);
        // A file over the fetch's limit is not copied at all.
        std::error_code ec;
        if (fetchLimit() != 0 && std::filesystem::file_size(cardPath, ec) > fetchLimit() && !ec)
            throw UtilsCpp::IOException(
                "File larger than " + std::to_string(fetchLimit()) + " bytes refused : " + cardPath, EWRANGE);
        CopyThroughTmp(cardPath, std::string(localFilePath), false);
    } catch (const std::exception&) {
        RSI2Mod::ReportConnectionStatus(static_cast<unsigned>(m_serverNumber), RSI2Mod::SDCARD_READ_FAILED);
        throw;
    }
}

void SDCardConnection::doRemoveFile(std::string_view) {
    RequireKnownState();
    throw UtilsCpp::NotImplementedException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
}

} // namespace platform
