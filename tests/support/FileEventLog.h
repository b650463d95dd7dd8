// Records, in order, which files of some folders the code under test wrote or read, for fakes of
// sysfs attributes where the order of the writes matters (a direction before a value, a trigger
// before a brightness) and an ordinary file only keeps what was written last.
//
// Each closed file gives one entry "write <folder>/<file>" or "read <folder>/<file>", <folder>
// being the last component of the watched folder. The kernel queues the events while the code
// runs, so events() right after the code sees all of them.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

class FileEventLog {
public:
    explicit FileEventLog(const std::vector<std::string>& folders) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("inotify_init1 failed");
        for (const std::string& folder : folders) {
            int wd = inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
            if (wd < 0) {
                close(m_fd);
                throw std::runtime_error("inotify_add_watch failed for " + folder);
            }
            size_t slash = folder.find_last_of('/');
            m_names[wd] = slash == std::string::npos ? folder : folder.substr(slash + 1);
        }
    }
    ~FileEventLog() { close(m_fd); }
    FileEventLog(const FileEventLog&) = delete;
    FileEventLog& operator=(const FileEventLog&) = delete;

    // The entries since the previous call.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->len == 0 || (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) == 0)
                    continue;
                std::string kind = (ev->mask & IN_CLOSE_WRITE) != 0 ? "write " : "read ";
                out.push_back(kind + m_names[ev->wd] + "/" + ev->name);
            }
        }
        return out;
    }

private:
    int m_fd = -1;
    std::map<int, std::string> m_names;
};

} // namespace tolmtest
