#include "web/pages/FirmwareStaging.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/utils/Base64.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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

namespace {

// Removes every entry of the staging directory but `keep`; what cannot go is left to the next
// start.
void RemoveOtherUploads(int dir, const std::string& keep) {
    const int listed = ::dup(dir);
    if (listed < 0)
        return;
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
        ::close(listed);
        return;
    }
    ::rewinddir(stream);
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == keep)
            continue;
        // A staged upload is a file; whatever else stands there is no upload either.
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno == EISDIR) {
            std::error_code ignored;
            std::filesystem::remove_all(U_BoardPath(FirmwareStagingPath(name)), ignored);
        }
    }
    ::closedir(stream);
}

} // namespace

int OpenFirmwareSlice(int dir, const std::string& fileName, bool first, bool createLater) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    if (!first) {
        const int fd = ::openat(dir, fileName.c_str(), flags | O_APPEND);
        if (fd >= 0 || errno != ENOENT || !createLater)
            return fd;
    } else if (::unlinkat(dir, fileName.c_str(), 0) != 0 && errno != ENOENT) {
        return -1;
    }
    RemoveOtherUploads(dir, fileName);
    return ::openat(dir, fileName.c_str(), flags | O_APPEND | O_CREAT | O_EXCL, 0600);
}

void RemoveFirmwareStaging() {
    std::error_code ignored;
    std::filesystem::remove_all(U_BoardPath(FirmwareUpdateContext::STAGING_DIR), ignored);
}

std::string FirmwareStagingPath(const std::string& fileName) {
    return std::string(FirmwareUpdateContext::STAGING_DIR) + "/" + fileName;
}

size_t FirmwareUploadMax() {
    return TOLM_FIRMWARE_UPLOAD_MAX;
}

namespace {

bool IsBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64 read piece by piece: each piece's letters decoded by whole groups of four, the
// last group and its padding at the end.
class StrictBase64Stream {
public:
    explicit StrictBase64Stream(bool skipWhiteSpace) : m_skipWhiteSpace(skipWhiteSpace) {}
    // Takes the next piece of text; false once it cannot be strict Base64. Whole groups go to
    // `decoded`.
    bool add(const char* text, size_t size, std::string& decoded) {
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (m_skipWhiteSpace && std::isspace(static_cast<unsigned char>(c)) != 0)
                continue;
            if (c == '=') {
                if (++m_padding > 2)
                    return false;
                ++m_length;
                continue;
            }
            // Padding ends the text.
            if (m_padding != 0 || !IsBase64Letter(c))
                return false;
            m_group.push_back(c);
            ++m_length;
        }
        const size_t whole = m_group.size() - m_group.size() % 4;
        decoded += UtilsCpp::base64_decode(m_group.substr(0, whole));
        m_group.erase(0, whole);
        return true;
    }
    // The end of the text: the last group's bytes, or false when the text is no strict Base64.
    bool finish(std::string& decoded) {
        const uint64_t letters = m_length - m_padding;
        if (letters % 4 == 1 || (m_padding != 0 && m_length % 4 != 0))
            return false;
        decoded += UtilsCpp::base64_decode(m_group);
        m_group.clear();
        return true;
    }

private:
    const bool m_skipWhiteSpace;
    std::string m_group;
    uint64_t m_length = 0;
    unsigned m_padding = 0;
};

} // namespace

namespace {

// Decodes the staged text into `out`; "" or the message.
std::string DecodeStaged(int stagedFd, int out, const std::string& boardPath, bool skipWhiteSpace) {
    StrictBase64Stream text(skipWhiteSpace);
    std::string decoded;
    uint64_t written = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(stagedFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "Error reading firmware file " + boardPath + ". Error code=" + std::to_string(errno);
        decoded.clear();
        if (n == 0 ? !text.finish(decoded) : !text.add(buffer, static_cast<size_t>(n), decoded))
            return FIRMWARE_BAD_BASE64;
        if (const int error = FirmwareWriteAll(out, decoded.data(), decoded.size()); error != 0)
            return FirmwareWriteError(boardPath, error);
        written += decoded.size();
        if (n == 0)
            break;
    }
    struct stat st {};
    if (::fstat(out, &st) != 0 || static_cast<uint64_t>(st.st_size) != written)
        return FirmwareWriteError(boardPath, EIO);
    return "";
}

} // namespace

std::string DropStagedFirmwareIntoInbox(int stagedFd, const std::string& inboxDir, const std::string& fileName,
                                        bool skipWhiteSpace) {
    const std::string boardPath = inboxDir + "/" + fileName;
    std::string tmp = U_BoardPath(inboxDir + "/." + fileName + ".XXXXXX");
    std::string failed;
    {
        FirmwareFd out(::mkostemp(tmp.data(), O_CLOEXEC));
        if (out.get() < 0)
            return FirmwareOpenError(boardPath, errno);
        failed = DecodeStaged(stagedFd, out.get(), boardPath, skipWhiteSpace);
    }
    if (!failed.empty()) {
        (void)::unlink(tmp.c_str()); // a package that is not whole never stays
        return failed;
    }
    if (const int error = U_FileCommitTmp(tmp.c_str(), U_BoardPath(boardPath).c_str()); error != 0)
        return FirmwareWriteError(boardPath, error);
    return "";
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
