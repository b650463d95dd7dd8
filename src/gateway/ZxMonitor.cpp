#include "gateway/ZxMonitor.h"

#include "foundation/base/BoardRoot.h"
#include "gateway/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFifoMode = 0600;

} // namespace

ZxMonitor::ZxMonitor(const std::string& name) : m_name(name) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Create ZxMonitor " << m_name);
    std::string dir = U_BoardPath(m_dir);
    // Usually there already; a failure shows as the FIFO's own below.
    if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "ZxMonitor mkdir failed");
    std::string path = dir + m_name;
    if (mkfifo(path.c_str(), kFifoMode) != 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "ZxMonitor mkfifo failed");
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
}

ZxMonitor::~ZxMonitor() {
    if (m_fd != -1)
        close(m_fd);
}

void ZxMonitor::SetTimeout(int timeout) {
    m_timeout = timeout;
}

void ZxMonitor::Reset() {
    if (m_fd == -1) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "ZxMonitor watchdog fifo not opened.");
        return;
    }
    std::string message = m_timeout == 0 ? std::string("OK ") : std::to_string(m_timeout) + " ";
    ssize_t written = write(m_fd, message.data(), message.size());
    if (written != static_cast<ssize_t>(message.size()))
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "write() failed");
}
