// Makes a file of the test's own folder impossible to remove or change, even for root (the
// file system's immutable attribute), for the life of the object: a store whose removal fails
// the way a failing flash or a locked file would make it fail. The attribute is cleared again
// at the end, so that the folder can go.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tolmtest {

class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : m_path(std::move(path)) { m_error = setFlag(true); }
    ~ImmutableFile() {
        if (m_error.empty())
            (void)setFlag(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    // Empty when the attribute is set; otherwise why not (a file system without it).
    const std::string& error() const { return m_error; }

private:
    std::string setFlag(bool on) const {
        const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return m_path + ": " + std::strerror(errno);
        int flags = 0;
        std::string error;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = m_path + ": reading the attributes: " + std::strerror(errno);
        } else {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                error = m_path + ": the immutable attribute: " + std::strerror(errno);
        }
        close(fd);
        return error;
    }

    std::string m_path;
    std::string m_error;
};

} // namespace tolmtest
