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
// 0 and the whole content appended to `out`, or errno.
int FirmwareReadAll(int fd, std::string& out);

// The staging directory, made private to this process's user on first use and never reached
// through a link; -1 with errno set (EPERM when it is not ours or cannot be made private).
int OpenFirmwareStagingDir();
// Opens the staging file of a slice for appending, in the staging directory `dir`. The first
// slice starts a new file: whatever stood under the name (a link included) goes, and nothing that
// appears meanwhile is written through. A later slice creates the file only when `createLater`.
// The descriptor, or -1 with errno set.
int OpenFirmwareSlice(int dir, const std::string& fileName, bool first, bool createLater);
// The board path of a staging file.
std::string FirmwareStagingPath(const std::string& fileName);

// Writes the package under a dot name in the inbox (which its intake passes over), checks its
// size and renames it to `fileName` in whole; "" or the open or write message.
std::string DropFirmwareIntoInbox(const std::string& inboxDir, const std::string& fileName, const std::string& bytes);

} // namespace Update
