#include "web/pages/FirmwareStaging.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Update {

FirmwareFd::~FirmwareFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string FirmwareOpenError(const std::string& boardPath, int error) {
    return "Error opening firmware file " + boardPath + ". Error code=" + std::to_string(error);
}

std::string FirmwareWriteError(const std::string& boardPath, int error) {
    return "Error writing firmware file " + boardPath + ". Error code=" + std::to_string(error);
}

int FirmwareWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int FirmwareReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out.append(buffer, static_cast<size_t>(n));
    }
}

int OpenFirmwareStagingDir() {
    const std::string host = U_BoardPath(FirmwareUpdateContext::STAGING_DIR);
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int OpenFirmwareSlice(int dir, const std::string& fileName, bool first, bool createLater) {
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    if (first) {
        if (::unlinkat(dir, fileName.c_str(), 0) != 0 && errno != ENOENT)
            return -1;
        flags |= O_CREAT | O_EXCL;
    } else {
        flags |= O_APPEND | (createLater ? O_CREAT : 0);
    }
    return ::openat(dir, fileName.c_str(), flags, 0600);
}

std::string FirmwareStagingPath(const std::string& fileName) {
    return std::string(FirmwareUpdateContext::STAGING_DIR) + "/" + fileName;
}

std::string DropFirmwareIntoInbox(const std::string& inboxDir, const std::string& fileName, const std::string& bytes) {
    const std::string boardPath = inboxDir + "/" + fileName;
    std::string tmp = U_BoardPath(inboxDir + "/." + fileName + ".XXXXXX");
    {
        FirmwareFd out(::mkostemp(tmp.data(), O_CLOEXEC));
        if (out.get() < 0)
            return FirmwareOpenError(boardPath, errno);
        struct stat st {};
        int error = FirmwareWriteAll(out.get(), bytes.data(), bytes.size());
        if (error == 0 && (::fstat(out.get(), &st) != 0 || static_cast<size_t>(st.st_size) != bytes.size()))
            error = EIO;
        if (error != 0) {
            (void)::unlink(tmp.c_str());
            return FirmwareWriteError(boardPath, error);
        }
    }
    if (const int error = U_FileCommitTmp(tmp.c_str(), U_BoardPath(boardPath).c_str()); error != 0)
        return FirmwareWriteError(boardPath, error);
    return "";
}

} // namespace Update
