#include "protocols/tic/TicPortWatch.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tic {

namespace {

// A name of the directory that came or went, or the directory itself.
constexpr uint32_t kDirectoryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A parent of a directory not there yet: the next name on the way comes, or the parent goes.
constexpr uint32_t kWayEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// The watched directory itself went (deleted, renamed, unmounted): the watch no longer follows
// the board path.
constexpr uint32_t kGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

} // namespace

TicPortWatch::TicPortWatch(int logModule, std::vector<Directory> directories)
    : m_logModule(static_cast<unsigned>(logModule)), m_directories(std::move(directories)) {}

TicPortWatch::~TicPortWatch() {
    close();
}

void TicPortWatch::refresh() {
    (void)consume();
    if (m_fd >= 0 ? m_rearm : U_GetTickCount64() >= m_nextAttemptTick)
        arm();
}

void TicPortWatch::arm() {
    close();
    m_rearm = false;
    std::string failure;
    m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd < 0)
        failure = std::string("inotify: ") + strerror(errno);
    for (size_t i = 0; m_fd >= 0 && i < m_directories.size(); ++i)
        if (!watch(i, failure))
            break;
    m_watching = failure.empty();
    if (!m_watching) {
        close();
        m_nextAttemptTick = U_GetTickCount64() + kRetryMs;
        if (failure != m_failure)
            U_LogWarning(m_logModule,
                         "TIC port: the board's device directories cannot be watched (%s): "
                         "the port is looked for on a timer\n",
                         failure.c_str());
    } else if (!m_failure.empty()) {
        U_LogNotice(m_logModule, "TIC port: the board's device directories are watched again\n");
    }
    m_failure = failure;
}

bool TicPortWatch::watch(size_t index, std::string& failure) {
    std::filesystem::path path(m_directories[index].boardPath);
    std::string way;
    for (;;) {
        const std::string host = U_BoardPath(path.string());
        // Several directories may share a parent: each adds its events to the one watch.
        const uint32_t events = (way.empty() ? kDirectoryEvents : kWayEvents) | IN_ONLYDIR | IN_MASK_ADD;
        const int wd = inotify_add_watch(m_fd, host.c_str(), events);
        if (wd >= 0) {
            m_watches.push_back({wd, way.empty(), index, way});
            return true;
        }
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || !path.has_relative_path()) {
            failure = host + ": " + strerror(error);
            return false;
        }
        way = path.filename().string();
        path = path.parent_path();
    }
}

void TicPortWatch::close() {
    if (m_fd >= 0)
        (void)::close(m_fd);
    m_fd = -1;
    m_watches.clear();
    m_watching = false;
}

bool TicPortWatch::consume() {
    bool matters = false;
    while (m_fd >= 0) {
        alignas(struct inotify_event) char buffer[4096];
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            // Events that cannot be read may be lost: the port is looked for and the watches set again.
            m_rearm = true;
            return true;
        }
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            matters = seen(*event) || matters;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return matters;
}

bool TicPortWatch::seen(const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        m_rearm = true;
        return true;
    }
    const std::string name(event.name, event.len == 0 ? 0 : strnlen(event.name, event.len));
    bool matters = false;
    for (const Watch& watch : m_watches) {
        if (watch.wd != event.wd)
            continue;
        if ((event.mask & kGoneEvents) != 0) {
            m_rearm = true;
            matters = true;
            continue;
        }
        if (name.empty())
            continue;
        if (!watch.itself && name == watch.wayName) {
            // The way to the directory grew: the watch moves down it.
            m_rearm = true;
            matters = true;
            continue;
        }
        const std::vector<std::string>& names = m_directories[watch.directory].names;
        if (watch.itself && std::find(names.begin(), names.end(), name) != names.end())
            matters = true;
    }
    return matters;
}

} // namespace tic
