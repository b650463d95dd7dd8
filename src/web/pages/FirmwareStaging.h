// The file work of a firmware upload, shared by the page "config.firmware" and the REST endpoint
// "/actions/firmware/": the private staging directory of sliced uploads and the drop of a decoded
// package into the inbox. Each caller keeps its own answers; these report errno values and the
// messages the web log shows.
//
// Threads: no state of its own; callers hold their upload mutex around a step.
#pragma once

#include <cstddef>
#include <string>

namespace Update {

// A descriptor closed with its scope.
class FirmwareFd {
public:
    explicit FirmwareFd(int fd) : m_fd(fd) {}
    ~FirmwareFd();
    FirmwareFd(const FirmwareFd&) = delete;
    FirmwareFd& operator=(const FirmwareFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// "Error opening firmware file <boardPath>. Error code=<error>".
std::string FirmwareOpenError(const std::string& boardPath, int error);
// "Error writing firmware file <boardPath>. Error code=<error>".
std::string FirmwareWriteError(const std::string& boardPath, int error);

// 0 or errno.
int FirmwareWriteAll(int fd, const char* data, size_t size);

// The staging directory, made private to this process's user on first use and never reached
// through a link; -1 with errno set (EPERM when it is not ours or cannot be made private).
int OpenFirmwareStagingDir();
// Opens the staging file of a slice for appending, in the staging directory `dir`. The first
// slice starts a new file: whatever stood under the name (a link included) goes, and nothing that
// appears meanwhile is written through. A later slice creates the file only when `createLater`.
// One upload is staged at a time, so that the cap of FirmwareUploadMax holds for the whole
// directory (on the board it is RAM): a file started here, by a first slice or a later one,
// removes every other entry of the directory, the uploads of other names left unfinished.
// The descriptor, or -1 with errno set.
int OpenFirmwareSlice(int dir, const std::string& fileName, bool first, bool createLater);
// The board path of a staging file.
std::string FirmwareStagingPath(const std::string& fileName);
// Removes the staging directory and what it holds: at start, no upload of an earlier run can be
// finished. A failure is ignored (the next start tries again; a first slice replaces its file).
void RemoveFirmwareStaging();

// The web log's line once a package is in the inbox: the intake checks it next, and the log's
// result says whether it is taken (the restart) or refused (its reason).
inline constexpr const char* FIRMWARE_RECEIVED = "Firmware file received, checking...";

// Writes the package under a dot name in the inbox (which its intake passes over), checks its
// size and renames it to `fileName` in whole; "" or the open or write message.
std::string DropFirmwareIntoInbox(const std::string& inboxDir, const std::string& fileName, const std::string& bytes);

// The most Base64 text one upload by slices may stage, for the page and the REST endpoint alike:
// the build setting TOLM_FIRMWARE_UPLOAD_MAX (128 MiB).
size_t FirmwareUploadMax();
// The message of an upload refused past FirmwareUploadMax.
inline constexpr const char* FIRMWARE_TOO_LARGE = "Firmware package too large";
// The message of a staged text that is not strict Base64.
inline constexpr const char* FIRMWARE_BAD_BASE64 = "invalid Base64 data";

// Decodes the staged Base64 text read from `stagedFd` piece by piece (never held whole) into a
// dot name in the inbox and renames it to `fileName` once whole, as DropFirmwareIntoInbox does.
// The text must be strict Base64 (IsStrictBase64), white space left out first when
// `skipWhiteSpace`. "" when delivered; FIRMWARE_BAD_BASE64, or the read, open or write message,
// with nothing left in the inbox.
std::string DropStagedFirmwareIntoInbox(int stagedFd, const std::string& inboxDir, const std::string& fileName,
                                        bool skipWhiteSpace);

} // namespace Update
